// The referential's memory zone: coded lengths written and read byte for
// byte, output zones built and walked back (also across the growth of a
// group's coded length), and malformed zones refused with their statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "ctrl_in/Zone.h"
#include "types/Date.h"
#include "types/Numeriques.h"
#include "types/Texte.h"

namespace tarifref {
namespace {

using korva::test::Bytes;
using korva::test::hex;

// Copies only the bytes in use, not the whole buffer, so comparisons with expected bytes also
// check the data size and ignore spare capacity.
Bytes contenu(const Zone& z) { return Bytes(z.lireBuffer(), z.lireBuffer() + z.lireTailleDonnees()); }

std::string texte(const byte* d, std::size_t n) { return std::string(reinterpret_cast<const char*>(d), n); }

// One length and the hex text of its expected coding.
struct CasLongueur {
  std::size_t longueur;
  const char* octets;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const CasLongueur& c, std::ostream* os) { *os << c.longueur; }

class LongueurCodee : public ::testing::TestWithParam<CasLongueur> {};

// The writer switches at 128, 255, 65535 and 16777215; the reader gives the
// length back from the same bytes.
TEST_P(LongueurCodee, IsWrittenAndReadBack) {
  const auto& c = GetParam();
  const Bytes attendu = hex(c.octets);
  // Eight bytes are enough for the longest case: the coding starts at offset 1 and takes five
  // bytes at most, as in 84 00 FF FF FF.
  Zone z(8);
  EXPECT_EQ(Zone::calculerTailleLongueur(c.longueur), attendu.size());
  // Offset 1 rather than 0 shows that writer and reader both honour the position they are given.
  // The size is asserted because the next line takes that many bytes from the buffer.
  ASSERT_EQ(z.coderLongueur(c.longueur, 1), attendu.size());
  EXPECT_EQ(Bytes(z.lireBuffer() + 1, z.lireBuffer() + 1 + attendu.size()), attendu);
  std::size_t lu = 0, taille = 0;
  ASSERT_EQ(z.decoderLongueur(lu, taille, 1), CR_OK);
  EXPECT_EQ(lu, c.longueur);
  EXPECT_EQ(taille, attendu.size());
}

// Values sit on both sides of each switch. Above 127 the first byte is 0x80 plus the number of
// length bytes that follow, and the largest value of a width already moves to the next one: 254 is
// 81 FE, but 255 is 82 00 FF.
INSTANTIATE_TEST_SUITE_P(Bornes, LongueurCodee,
                         ::testing::Values(CasLongueur{0, "00"}, CasLongueur{127, "7F"}, CasLongueur{128, "81 80"},
                                           CasLongueur{254, "81 FE"}, CasLongueur{255, "82 00 FF"},
                                           CasLongueur{65534, "82 FF FE"}, CasLongueur{65535, "83 00 FF FF"},
                                           CasLongueur{16777214, "83 FF FF FE"},
                                           CasLongueur{16777215, "84 00 FF FF FF"}),
                         [](const auto& i) { return "L" + std::to_string(i.param.longueur); });

TEST(Zone, ReadsEightyAsOneByteAndRefusesMoreThanFourLengthBytes) {
  // Three codings share this buffer, at offsets 0, 1 and 7. The reader takes a lone 80 as 128, a
  // form the writer does not produce, since it codes 128 as 81 80. At offset 1, 85 announces five
  // length bytes and is refused although all five are present.
  const Bytes b = hex("80 85 00 00 00 00 00 82 01");
  Zone z(b.data(), b.size());
  std::size_t lu = 0, taille = 0;
  ASSERT_EQ(z.decoderLongueur(lu, taille, 0), CR_OK);
  EXPECT_EQ(lu, 128u);
  EXPECT_EQ(taille, 1u);
  EXPECT_EQ(z.decoderLongueur(lu, taille, 1), CR_ZONE_MAL_FORMEE);
  // Two length bytes announced, one left in the buffer.
  EXPECT_EQ(z.decoderLongueur(lu, taille, 7), CR_ZONE_MAL_FORMEE);
}

TEST(Zone, FieldAndGroupSizesAtTheSwitchPoints) {
  // A field costs its content plus its coded length: 127 + 1, 128 + 2, 255 + 3.
  EXPECT_EQ(Zone::calculerTailleChamp(127), 128u);
  EXPECT_EQ(Zone::calculerTailleChamp(128), 130u);
  EXPECT_EQ(Zone::calculerTailleChamp(255), 258u);
  // A group adds a two-byte identifier to its coded length, so 254 content bytes cost 2 + 2 more
  // and 255 cost 2 + 3.
  EXPECT_EQ(Zone::calculerTailleGroupe(std::size_t{254}) - 254, 4u);
  EXPECT_EQ(Zone::calculerTailleGroupe(std::size_t{255}) - 255, 5u);
  // Given field sizes, the total counts each field's own length byte: 2 for the identifier, 1 for
  // the group length, then 1 + 5 and 1 + 12.
  EXPECT_EQ(Zone::calculerTailleGroupe({5, 12}), 2u + 1 + 6 + 13);
}

// The consult input of the test referential, walked field by field.
TEST(Zone, WalksTheConsultInput) {
  // 0C 1D is group 3101 and the next 0C its 12 content bytes: 07 with seven characters, then two
  // fields of one character, or 8 + 2 + 2.
  const Bytes b = hex("0C 1D 0C 07 41 41 46 41 30 30 31 01 31 01 30");
  Zone z(b.data(), b.size());
  std::uint16_t id = 0, rang = 0;
  const byte* d = nullptr;
  std::size_t n = 0;
  ASSERT_EQ(z.avancerGroupeSuivant(id), CR_OK);
  EXPECT_EQ(id, 3101);
  std::vector<std::string> champs;
  while (!z.finGroupe()) {
    ASSERT_EQ(z.avancerChampSuivant(rang, d, n), CR_OK);
    champs.push_back(texte(d, n));
  }
  EXPECT_EQ(champs, (std::vector<std::string>{"AAFA001", "1", "0"}));
  EXPECT_EQ(z.lireOrdinalChamp(), 3);
  EXPECT_TRUE(z.finDonnees());
  // Running out of groups exactly at the end of the data is a normal end, with a status distinct
  // from a malformed zone.
  EXPECT_EQ(z.avancerGroupeSuivant(id), CR_ZONE_FIN);
  // Group 3101, first occurrence, second field. The walk has already reached the end, so the
  // search cannot depend on going forward from the current position.
  ASSERT_EQ(z.rechercherChamp(3101, 1, 2, d, n), CR_OK);
  EXPECT_EQ(texte(d, n), "1");
}

// A field that takes the group past 127 content bytes makes its coded
// length two bytes long: the fields already there move on and stay whole.
TEST(Zone, GrowingGroupLengthKeepsEarlierFields) {
  Zone z(300);
  ASSERT_EQ(z.ajouterGroupe(3000), CR_OK);
  const std::string long125(125, 'L');
  ASSERT_EQ(z.ajouterChamp(reinterpret_cast<const byte*>(long125.data()), long125.size()), CR_OK);
  // Two identifier bytes and one length byte, then the field's 1 + 125 bytes.
  EXPECT_EQ(z.lireTailleDonnees(), 3u + 126);
  ASSERT_EQ(z.ajouterChamp(reinterpret_cast<const byte*>("AB"), 2), CR_OK);
  // The second field brings the content to 126 + 3 = 129, which needs 81 81 instead of one byte,
  // so the header grows from 3 to 4 bytes.
  ASSERT_EQ(z.lireTailleDonnees(), 4u + 129);
  const Bytes b = contenu(z);
  // Identifier 3000, group length 129, then 7D, the first field's length of 125, now one byte
  // further on.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), hex("0B B8 81 81 7D"));
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), hex("02 41 42"));

  Zone lue(b.data(), b.size());
  std::uint16_t id = 0, rang = 0;
  const byte* d = nullptr;
  std::size_t n = 0;
  ASSERT_EQ(lue.avancerGroupeSuivant(id), CR_OK);
  ASSERT_EQ(lue.avancerChampSuivant(rang, d, n), CR_OK);
  EXPECT_EQ(texte(d, n), long125);
  ASSERT_EQ(lue.avancerChampSuivant(rang, d, n), CR_OK);
  EXPECT_EQ(texte(d, n), "AB");
  EXPECT_TRUE(lue.finDonnees());
}

// A field appended to the first group while a second group follows moves
// the second group whole.
TEST(Zone, FieldInsertedBeforeALaterGroup) {
  Zone z(64);
  ASSERT_EQ(z.ajouterGroupe(1), CR_OK);
  ASSERT_EQ(z.ajouterChamp(Code("A")), CR_OK);
  ASSERT_EQ(z.ajouterGroupe(2), CR_OK);
  ASSERT_EQ(z.ajouterChamp(Montant(12.5)), CR_OK);
  ASSERT_EQ(z.rechercherGroupe(1), CR_OK);
  std::uint16_t rang = 0;
  const byte* d = nullptr;
  std::size_t n = 0;
  // Stepping over "A" leaves the first group current with its last field passed, and the new field
  // goes right after it. The group length rises from 02 to 05, and the second group moves three
  // bytes on.
  ASSERT_EQ(z.avancerChampSuivant(rang, d, n), CR_OK);
  ASSERT_EQ(z.ajouterChamp(Code("BC")), CR_OK);
  // The amount 12.5 is written in hundredths without a separator, as "1250".
  EXPECT_EQ(contenu(z), hex("00 01 05 01 41 02 42 43 00 02 05 04 31 32 35 30"));
}

TEST(Zone, OutputLimits) {
  Zone vide(0);
  // A requested size of 0 still gives a one-byte buffer, too small for the three bytes of an empty
  // group.
  EXPECT_EQ(vide.lireTailleBuffer(), 1u);
  EXPECT_EQ(vide.ajouterGroupe(1), CR_ZONE_PLEINE);

  // Five bytes hold exactly one group header (3) and one single-character field (2). "AB" would
  // need a sixth byte, and its refusal leaves room for "A".
  Zone z(5);
  EXPECT_EQ(z.ajouterChamp(Code("A")), CR_ZONE_SANS_GROUPE);
  ASSERT_EQ(z.ajouterGroupe(7), CR_OK);
  EXPECT_EQ(z.ajouterChamp(Code("AB")), CR_ZONE_PLEINE);
  EXPECT_EQ(z.ajouterChamp(Code("A")), CR_OK);
  // A field is modified in place, so the new value must have the length of the old one.
  EXPECT_EQ(z.modifierChamp(reinterpret_cast<const byte*>("BB"), 2), CR_ZONE_TAILLE_CHAMP);
  EXPECT_EQ(z.modifierChamp(reinterpret_cast<const byte*>("B"), 1), CR_OK);
  EXPECT_EQ(contenu(z), hex("00 07 02 01 42"));
  // Shrinking below the five bytes in use is refused. Growing keeps them, and the next group is
  // added behind them.
  EXPECT_EQ(z.redimensionner(4), CR_MEMOIRE_SYSTEME);
  ASSERT_EQ(z.redimensionner(12), CR_OK);
  EXPECT_EQ(z.ajouterGroupe(8), CR_OK);
  EXPECT_EQ(contenu(z), hex("00 07 02 01 42 00 08 00"));
}

TEST(Zone, UnsetValueGivesAnEmptyField) {
  // The size is exact: 3 bytes of group header, 1 for the empty field and 13 for the set date.
  Zone z(17);
  ASSERT_EQ(z.ajouterGroupe(3130), CR_OK);
  ASSERT_EQ(z.ajouterChamp(Date()), CR_OK);
  ASSERT_EQ(z.ajouterChamp(Date(2006, 3, 1)), CR_OK);
  EXPECT_EQ(contenu(z), hex("0C 3A 0E 00 0C 32 30 30 36 30 33 30 31 30 30 30 30"));
}

// An amount computed as zero gives "000"; a negative amount read from the
// referential's data has no zone form and is the data's format error, not a
// memory failure.
TEST(Zone, ZeroAndNegativeAmounts) {
  Zone z(32);
  ASSERT_EQ(z.ajouterGroupe(1), CR_OK);
  // In binary floating point this gives a tiny negative residue, not exact zero, so it must round
  // to zero before the sign decides anything.
  ASSERT_EQ(z.ajouterChamp(Montant(0.3 - 0.1 - 0.2)), CR_OK);
  EXPECT_EQ(contenu(z), hex("00 01 04 03 30 30 30"));
  EXPECT_EQ(z.ajouterChamp(Montant(-5.0)), CR_FORMAT_REF);
  // The refused field leaves the zone's bytes as they were, group length included.
  EXPECT_EQ(contenu(z), hex("00 01 04 03 30 30 30"));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CasMalforme {
  const char* nom;
  const char* octets;
  Statut cr;
};

void PrintTo(const CasMalforme& c, std::ostream* os) { *os << c.nom; }

class ZoneMalformee : public ::testing::TestWithParam<CasMalforme> {};

// Every group and field walked with the rest of its group checked: the first
// fault stops the walk with its status and nothing is read past the buffer.
TEST_P(ZoneMalformee, StopsTheWalk) {
  const Bytes b = hex(GetParam().octets);
  Zone z(b.data(), b.size());
  Statut cr = CR_OK;
  // Both loops test the status, so the first one that is not CR_OK leaves both and is the value
  // compared at the end.
  while (cr == CR_OK && !z.finZone()) {
    std::uint16_t id = 0;
    cr = z.avancerGroupeSuivant(id, 1, true);
    if (cr == CR_OK) {
      while (cr == CR_OK && !z.finGroupe()) {
        std::uint16_t rang = 0;
        const byte* d = nullptr;
        std::size_t n = 0;
        cr = z.avancerChampSuivant(rang, d, n);
      }
    }
  }
  EXPECT_EQ(cr, GetParam().cr);
}

// "Sound" ends with an empty group, which is valid. In "FieldPastGroup" the field's bytes are in
// the buffer but run past the two the group announces. In "HugeGroupLength" the length is
// 4294967295, which would wrap if added to a position in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cas, ZoneMalformee,
    ::testing::Values(CasMalforme{"Sound", "00 01 02 01 41 00 02 00", CR_OK},
                      CasMalforme{"GroupPastData", "00 01 05 01 41", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"LastGroupPastData", "00 01 02 01 41 00 02 03 01 41", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"FieldPastGroup", "00 01 02 02 41 42", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"HeaderCut", "00 01 02 01 41 00", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"GroupLengthTooLong", "00 01 85 00 00 00 00 00", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"HugeGroupLength", "00 01 84 FF FF FF FF 01 41", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"HugeFieldLength", "00 01 05 84 FF FF FF FF", CR_ZONE_MAL_FORMEE},
                      CasMalforme{"FieldLengthCut", "00 01 01 82", CR_ZONE_MAL_FORMEE}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Zone, LaterOccurrences) {
  // Three empty groups of three bytes each: 5, 6 and 5 again.
  const Bytes b = hex("00 05 00 00 06 00 00 05 00");
  Zone z(b.data(), b.size());
  EXPECT_EQ(z.rechercherGroupe(5, 2), CR_OK);
  // The ordinal counts groups of every identifier, so the second group 5 is number 3.
  EXPECT_EQ(z.lireOrdinalGroupe(), 3);
  EXPECT_EQ(z.rechercherGroupe(5, 3), CR_ZONE_OCCURRENCE);
  // An identifier found too few times gives CR_ZONE_OCCURRENCE; one that is absent gives
  // CR_ZONE_FIN.
  EXPECT_EQ(z.rechercherGroupe(6, 2), CR_ZONE_OCCURRENCE);
  EXPECT_EQ(z.rechercherGroupe(7, 2), CR_ZONE_FIN);
  z.positionnerDebut();
  std::uint16_t id = 0, occurrence = 0;
  // This form only looks ahead: the ordinal stays 0, and the three calls below still start from
  // the first group and end on the third.
  ASSERT_EQ(z.lireGroupeSuivant(id), CR_OK);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(z.lireOrdinalGroupe(), 0);
  ASSERT_EQ(z.lireGroupeSuivant(id, occurrence), CR_OK);
  ASSERT_EQ(z.lireGroupeSuivant(id, occurrence), CR_OK);
  ASSERT_EQ(z.lireGroupeSuivant(id, occurrence), CR_OK);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(occurrence, 2);
  EXPECT_EQ(z.lireGroupeSuivant(id), CR_ZONE_FIN);
}

TEST(Zone, PrintableFormIsCut) {
  const std::string cent(100, 'x');
  // The limit of 60 includes the three dots, which leaves 57 characters of text.
  const std::string f = Zone::dumpChamp(reinterpret_cast<const byte*>(cent.data()), cent.size(), 60);
  EXPECT_EQ(f, std::string(57, 'x') + "...");
  EXPECT_EQ(Zone::dumpChamp(reinterpret_cast<const byte*>("abc"), 3), "abc");
}

}  // namespace
}  // namespace tarifref
