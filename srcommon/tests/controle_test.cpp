// Input zones read against small grammars made by hand: every fault located
// by its position code (0x9000 + field, 0xA000 + group, 0xA800 + group,
// 0xB000 + identifier), skipped groups in non-exhaustive reading, field
// checks and trimming, and the parameter checks of the VKD_ functions.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "OutilsServices.h"
#include "ctrl_in/Controleurs.h"
#include "types/Numeriques.h"

namespace tarifref {
namespace {

using test::Bytes;
using test::fils;
using test::GroupeZone;
using test::superGroupe;
using test::zoneDe;

// The shapes the cases below read: a header group 10 once, then group 20 at
// least once; 3530 at most twice; 1150 optional before a required 1511.
class Grammaires {
 public:
  // Each field descriptor gives a format letter, a type letter, a smallest size and a largest
  // size, so {'A', 'C', 1, 13} takes 1 to 13 characters. Where the largest size is 0, as in some
  // Champ tests below, the length has no upper limit.
  Grammaires() {
    const auto* g10 = g.groupe(10, {{'A', 'C', 1, 13}, {'A', 'C', 1, 1}, {'A', 'C', 0, 1}});
    const auto* g20 = g.groupe(20, {{'A', 'C', 0, 4}, {'N', 'M', 0, 9}});
    const auto* g3530 = g.groupe(3530, {{'N', 'N', 1, 3}});
    const auto* g1150 = g.groupe(1150, {{'A', 'C', 1, 9}});
    const auto* g1511 = g.groupe(1511, {{'A', 'C', 1, 9}});
    const auto* g40 = g.groupe(40, {{'A', 'T', 0, 9}});
    const auto* g41 = g.groupe(41, {{'A', 'B', 1, 3}});
    // The two numbers passed to fils are the fewest and the most occurrences of the child, and a
    // most of 0 means no upper bound. Group 10 must therefore come exactly once, while group 20
    // must come at least once and may repeat freely, which the large zones further down rely on.
    entete = superGroupe("ENTETE", [&] {
      std::vector<test::Fils> f;
      f.push_back(fils(g10, 1, 1));
      f.push_back(fils(g20, 1, 0));
      return f;
    }());
    maximum = superGroupe("MAXIMUM", [&] {
      std::vector<test::Fils> f;
      f.push_back(fils(g3530, 0, 2));
      return f;
    }());
    requis = superGroupe("REQUIS", [&] {
      std::vector<test::Fils> f;
      f.push_back(fils(g1150, 0, 1));
      f.push_back(fils(g1511, 1, 1));
      return f;
    }());
    // A super-group whose first child is itself a super-group.
    imbrique = superGroupe("IMBRIQUE", [&] {
      // Built from the inside out: Y holds group 40, X holds Y then group 41, and the root holds
      // X. Reaching the first group of the zone means going down through two super-groups, and a
      // missing group 40 must still be reported under its own identifier.
      std::vector<test::Fils> interne;
      interne.push_back(fils(g40, 1, 1));
      std::vector<test::Fils> milieu;
      milieu.push_back(fils(superGroupe("Y", std::move(interne)), 1, 1));
      milieu.push_back(fils(g41, 1, 1));
      std::vector<test::Fils> f;
      f.push_back(fils(superGroupe("X", std::move(milieu)), 1, 1));
      return f;
    }());
  }
  // Declared ahead of the super-groups, so it is destroyed after them; they were built from group
  // pointers that it returned.
  test::GrammaireTest g;
  std::unique_ptr<SuperGroupe> entete, maximum, requis, imbrique;
};

struct CasLecture {
  // Also becomes the suffix of the test name, so it must be unique within its instantiation and
  // hold only letters, digits or underscores, or GoogleTest refuses it.
  const char* nom;
  int grammaire;  // 0 entete, 1 maximum, 2 requis, 3 imbrique
  std::vector<GroupeZone> zone;
  // This count decides which call meets the fault. With fewer reads than the zone has fields, the
  // leftover is found by verifierFinDonnees; with enough reads, extraireChamp meets it first.
  int champs;  // fields the service reads before checking the end
  bool exhaustif;
  Statut cr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasLecture. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const CasLecture& c, std::ostream* os) { *os << c.nom; }

class LectureZone : public ::testing::TestWithParam<CasLecture> {};

TEST_P(LectureZone, LocatesTheFault) {
  const CasLecture& c = GetParam();
  Grammaires gr;
  // The order must match the numbering of CasLecture::grammaire, as the index is used without a
  // range check.
  const SuperGroupe* racines[] = {gr.entete.get(), gr.maximum.get(), gr.requis.get(), gr.imbrique.get()};
  const Bytes octets = zoneDe(c.zone);
  Zone zone(octets.data(), octets.size());
  ControleurZone controleur(&zone, racines[c.grammaire], c.exhaustif);
  Statut cr = CR_OK;
  // Stops at the first code other than CR_OK, so the code compared at the end is that of the first
  // fault and no later read can replace it.
  for (int i = 0; i < c.champs && cr == CR_OK; ++i) {
    std::uint16_t id = 0, rang = 0;
    ValeurChamp valeur;
    cr = controleur.extraireChamp(id, rang, valeur);
    // A value must be present exactly when the read succeeded. The variable is declared anew in
    // each turn, so a value left by the previous field cannot hide a failed read.
    EXPECT_EQ(cr == CR_OK, valeurSimple(valeur) != nullptr);
  }
  // Runs only after clean reads. It reports both groups left unread and required groups that never
  // came: DataLeft gets 0xA003 from here and RequiredGroupNeverCame gets 0xB014.
  if (cr == CR_OK) cr = controleur.verifierFinDonnees();
  // The code is repeated in hexadecimal in the failure message, where family and ordinal can be
  // read directly.
  EXPECT_EQ(cr, c.cr) << std::hex << cr;
}

// A sound header of three fields. After it the next group has ordinal 2 and its first field has
// ordinal 4, which is the base for the positions expected below.
const GroupeZone G10{10, {"AAFA001", "1", "0"}};

// Field and group ordinals start at 1 and run over the whole zone, not within a group. In
// SeventhFieldTooLong the header holds fields 1 to 3 and the first group 20 fields 4 and 5, so the
// second value of the next group is field 7: 0x9007. The 0xB000 family carries the identifier of
// the group that is missing or too frequent: 0xB014 is group 20, 0xBDCA is 3530 and 0xB5E7 is
// 1511. FirstGroupUnexpected thus names the absent group 10 and not the group 20 found in its
// place.
INSTANTIATE_TEST_SUITE_P(
    Positions, LectureZone,
    ::testing::Values(
        CasLecture{"Sound", 0, {G10, {20, {"AB", "100"}}, {20, {"", ""}}}, 7, true, CR_OK},
        // Field 7 of the zone is ten bytes long where nine are allowed.
        CasLecture{"SeventhFieldTooLong", 0, {G10, {20, {"AB", "1"}}, {20, {"CD", "1234567890"}}}, 7, true, 0x9007},
        CasLecture{"SixthFieldTooLong", 0, {G10, {20, {"AB", "1"}}, {20, {"ABCDE", "1"}}}, 7, true, 0x9006},
        CasLecture{"SecondFieldNotAlphanumeric", 0, {{10, {"AAFA001", "a", "0"}}, {20, {"", ""}}}, 5, true, 0x9002},
        CasLecture{"AmountNotDigits", 0, {G10, {20, {"A", "1.5"}}}, 5, true, 0x9005},
        CasLecture{"TenDigitAmount", 0, {G10, {20, {"A", "1234567890"}}}, 5, true, 0x9005},
        CasLecture{"ThirdGroupUnexpected", 0, {G10, {20, {"A", "1"}}, {99, {"Q"}}, {20, {"B", "2"}}}, 7, true, 0xA003},
        CasLecture{"ThirdGroupSkipped", 0, {G10, {20, {"A", "1"}}, {99, {"Q"}}, {20, {"B", "2"}}}, 7, false, CR_OK},
        CasLecture{"FirstGroupUnexpected", 0, {{20, {"A", "1"}}, G10}, 5, true, 0xB00A},
        CasLecture{"SecondGroupFieldMore", 0, {G10, {20, {"A", "1", "X"}}}, 5, true, 0xA802},
        CasLecture{"SecondGroupFieldLess", 0, {G10, {20, {"A"}}}, 5, true, 0xA802},
        CasLecture{"DataLeft", 0, {G10, {20, {"A", "1"}}, {20, {"B", "2"}}}, 5, true, 0xA003},
        CasLecture{"RequiredGroupNeverCame", 0, {G10}, 3, true, 0xB014},
        CasLecture{"OverItsMaximum", 1, {{3530, {"1"}}, {3530, {"2"}}, {3530, {"3"}}}, 3, true, 0xBDCA},
        CasLecture{"AtItsMaximum", 1, {{3530, {"1"}}, {3530, {"2"}}}, 2, true, CR_OK},
        CasLecture{"Missing1511", 2, {{1150, {"123456789"}}}, 1, true, 0xB5E7},
        CasLecture{"Missing1511Skipping", 2, {{1150, {"123456789"}}, {77, {"Z"}}}, 2, false, 0xB5E7},
        CasLecture{"OptionalAbsent", 2, {{1511, {"1"}}}, 1, true, CR_OK},
        // A skipped group must not move the walk past an optional child.
        CasLecture{"SkippedBeforeOptional", 2, {{77, {"Z"}}, {1150, {"1"}}, {1511, {"2"}}}, 2, false, CR_OK},
        CasLecture{"NestedFirstChild", 3, {{40, {"T"}}, {41, {"O"}}}, 2, true, CR_OK},
        CasLecture{"NestedFirstChildMissing", 3, {{41, {"O"}}}, 1, true, 0xB028},
        CasLecture{"ThreeLettersAreNoBoolean", 3, {{40, {""}}, {41, {"OUI"}}}, 2, true, 0x9002}),
    [](const auto& i) { return std::string(i.param.nom); });

// Large zones of the header grammar: G10 (fields 1-3), then `n` sound groups
// 20 (two fields each, group ordinals 2 on), then `fin`. Past field 4095 or
// group 2047 a fault keeps its family's last code; at ordinals where
// family + ordinal would come round to 0 the reading used to go on with no
// group (0x6000) or no field (0x5800) and crash.
std::vector<GroupeZone> grande(int n, std::vector<GroupeZone> fin) {
  // The header has ordinal 1 and the repeated groups 2 to n + 1, so the first group of `fin` has
  // ordinal n + 2 and its first field ordinal 3 + 2n + 1. With n = 2045 these are group 2047 and
  // field 4094.
  std::vector<GroupeZone> z = {G10};
  z.insert(z.end(), static_cast<std::size_t>(n), GroupeZone{20, {"A", "1"}});
  z.insert(z.end(), fin.begin(), fin.end());
  return z;
}
CasLecture grand(const char* nom, int n, std::vector<GroupeZone> fin, Statut cr) {
  // Reads the three header fields, two for each repeated group and two more, enough to enter the
  // last group and meet its fault. For n = 2045 that makes 4095 reads.
  return CasLecture{nom, 0, grande(n, std::move(fin)), 3 + 2 * n + 2, true, cr};
}

// The cases sit on both sides of each limit. 0x9FFE is the last field code still exact but one,
// 0x9FFF serves field 4095 and all later ones, and 0xA7FF and 0xAFFF do the same from group 2047.
// The two DataLeft cases are written without grand because they must stop reading just before the
// last group, leaving it to verifierFinDonnees.
INSTANTIATE_TEST_SUITE_P(GrandesZones, LectureZone,
                         ::testing::Values(grand("Field4094", 2045, {{20, {"ABCDE", "1"}}}, 0x9FFE),
                                           grand("Field4095", 2045, {{20, {"A", "1.5"}}}, 0x9FFF),
                                           grand("Field4096", 2046, {{20, {"ABCDE", "1"}}}, 0x9FFF),
                                           grand("Field4200", 2098, {{20, {"ABCDE", "1"}}}, 0x9FFF),
                                           grand("Field8192", 4094, {{20, {"ABCDE", "1"}}}, 0x9FFF),
                                           grand("Group2047Unexpected", 2045, {{99, {"Q"}}}, 0xA7FF),
                                           grand("Group2048Unexpected", 2046, {{99, {"Q"}}}, 0xA7FF),
                                           grand("Group2101Unexpected", 2099, {{99, {"Q"}}}, 0xA7FF),
                                           grand("Group0x6000Unexpected", 0x6000 - 2, {{99, {"Q"}}}, 0xA7FF),
                                           grand("Group2047FieldMore", 2045, {{20, {"A", "1", "X"}}}, 0xAFFF),
                                           grand("Group2048FieldMore", 2046, {{20, {"A", "1", "X"}}}, 0xAFFF),
                                           grand("Group8192FieldLess", 8190, {{20, {"A"}}}, 0xAFFF),
                                           grand("Group0x5800FieldLess", 0x5800 - 2, {{20, {"A"}}}, 0xAFFF),
                                           CasLecture{"DataLeftGroup2048", 0, grande(2046, {{20, {"B", "2"}}}),
                                                      3 + 2 * 2046, true, 0xA7FF},
                                           CasLecture{"DataLeftGroup0x6000", 0, grande(0x5FFE, {{20, {"B", "2"}}}),
                                                      3 + 2 * 0x5FFE, true, 0xA7FF}),
                         [](const auto& i) { return std::string(i.param.nom); });

// A plain TEST may share the name of the parameterised fixture, since the TEST_P cases are
// registered under a prefixed suite name such as Positions/LectureZone.
TEST(LectureZone, MalformedZoneStopsTheReading) {
  Grammaires gr;
  const Bytes octets = test::hex("00 0A 09 07 41 41 46 41 30 30 31 01 31 05 30");
  Zone zone(octets.data(), octets.size());
  ControleurZone controleur(&zone, gr.entete.get());
  std::uint16_t id = 0, rang = 0;
  const byte* d = nullptr;
  std::size_t n = 0;
  // The group claims fewer bytes than its fields take.
  EXPECT_EQ(controleur.extraireChamp(id, rang, d, n), CR_OK);
  // The first field was still delivered, so a malformed group is detected when the reading reaches
  // the bad bytes, not when the zone or the controller is built. A caller may already hold good
  // fields when this code comes.
  EXPECT_EQ(controleur.extraireChamp(id, rang, d, n), CR_ZONE_MAL_FORMEE);
}

// Checks in order: size, characters, date, allowed values (before trimming);
// trimming, then the value.
TEST(Champ, ChecksTrimsAndBuilds) {
  test::GrammaireTest g;
  const Groupe* gr = g.groupe(
      1, {{'A', 'C', 0, 4, {"AB  ", "CD"}}, {'N', 'N', 1, 5}, {'D', 'D', 8, 12}, {'E', 'T', 0, 0}, {'I', 'X', 0, 9}});
  auto octets = [](const char* s) { return reinterpret_cast<const byte*>(s); };
  const Champ& code = gr->lireChamp(0);
  ValeurChamp v;
  // The allowed value is stored with its two trailing spaces, so the bare two letters do not match
  // it, although the trimmed result of the next call is those same two letters.
  EXPECT_EQ(code.controler(octets("AB"), 2), CR_CHAMP_INVALIDE);  // allowed values compare before trimming
  // ASSERT rather than EXPECT, because std::get throws when the variant holds another type; the
  // test must stop before that if no value was built.
  ASSERT_EQ(code.transformer(octets("AB  "), 4, v), CR_OK);
  EXPECT_STREQ(std::get<Code>(v).lireValeur(), "AB");
  EXPECT_EQ(code.controler(octets("ABCDE"), 5), CR_CHAMP_INVALIDE);

  const Champ& nombre = gr->lireChamp(1);
  // Dropping leading zeros must still leave a number when there is nothing but zeros: 000 gives 0.
  ASSERT_EQ(nombre.transformer(octets("000"), 3, v), CR_OK);
  EXPECT_EQ(std::get<Nombre>(v).lireValeur(), 0);
  ASSERT_EQ(nombre.transformer(octets("00120"), 5, v), CR_OK);
  EXPECT_EQ(std::get<Nombre>(v).lireValeur(), 120);
  EXPECT_EQ(nombre.controler(octets(""), 0), CR_CHAMP_INVALIDE);

  const Champ& date = gr->lireChamp(2);
  // 2006 is not a leap year, so the 29th of February is refused though the text has eight digits
  // and a permitted length. 2008 is one, and the twelve-digit form is accepted with its last four
  // digits at zero.
  EXPECT_EQ(date.controler(octets("20060229"), 8), CR_CHAMP_INVALIDE);
  ASSERT_EQ(date.transformer(octets("200802290000"), 12, v), CR_OK);
  EXPECT_EQ(std::get<Date>(v), Date(2008, 2, 29));

  const Champ& texte = gr->lireChamp(3);
  ASSERT_EQ(texte.transformer(octets("Texte libre  "), 13, v), CR_OK);
  EXPECT_STREQ(std::get<Texte>(v).lireValeur(), "Texte libre");

  const Champ& taux = gr->lireChamp(4);
  // The field holds digits without a decimal mark, and the conversion places it: 075 comes out as
  // 0.75.
  ASSERT_EQ(taux.transformer(octets("075"), 3, v), CR_OK);
  EXPECT_DOUBLE_EQ(std::get<Coefficient>(v).lireValeur(), 0.75);
}

// A number's value is at most nine digits, whatever the format lets
// through: a longer one would not fit and could come out negative.
TEST(Champ, NumbersBeyondNineDigitsOrNotDigits) {
  test::GrammaireTest g;
  const Groupe* gr = g.groupe(1, {{'N', 'N', 0, 0}, {'I', 'M', 0, 0}});
  auto octets = [](const char* s) { return reinterpret_cast<const byte*>(s); };
  ValeurChamp v;
  // The sizes 0, 0 set no limit on length, so the refusal comes from the conversion to a number.
  EXPECT_EQ(gr->lireChamp(0).transformer(octets("1234567890"), 10, v), CR_CHAMP_INVALIDE);
  // The nine digits are counted once leading zeros are gone. Here thirteen characters leave ten
  // digits and are refused; the next line has twelve that leave nine, and passes.
  ASSERT_EQ(gr->lireChamp(0).transformer(octets("0001234567890"), 13, v), CR_CHAMP_INVALIDE);
  ASSERT_EQ(gr->lireChamp(0).transformer(octets("000123456789"), 12, v), CR_OK);
  EXPECT_EQ(std::get<Nombre>(v).lireValeur(), 123456789);
  EXPECT_EQ(gr->lireChamp(1).transformer(octets("12,5"), 4, v), CR_CHAMP_INVALIDE);
  ASSERT_EQ(gr->lireChamp(1).transformer(octets(""), 0, v), CR_OK);
  EXPECT_DOUBLE_EQ(std::get<Montant>(v).lireValeur(), 0.0);
}

// A group described without fields takes none: a field there is one too
// many (no descriptor is read past the group's).
TEST(LectureZone, GroupDescribedWithoutFields) {
  test::GrammaireTest g;
  std::vector<test::Fils> f;
  f.push_back(fils(g.groupe(50, {}), 1, 1));
  f.push_back(fils(g.groupe(51, {{'A', 'C', 0, 3}}), 1, 1));
  const auto racine = superGroupe("VIDE", std::move(f));
  const Bytes zone = zoneDe({{50, {"X"}}, {51, {"A"}}});
  Zone z(zone.data(), zone.size());
  ControleurZone controleur(&z, racine.get());
  std::uint16_t id = 0, rang = 0;
  ValeurChamp valeur;
  // The very first read fails. The code is 0xA800 + 1, the family for a wrong number of fields,
  // because group 50 itself is expected and only its content is at fault.
  EXPECT_EQ(controleur.extraireChamp(id, rang, valeur), 0xA801);
}

TEST(Champ, UnknownLettersAreRefused) {
  Champ::Format f{};
  Champ::Type t{};
  EXPECT_FALSE(Champ::lireFormat('Z', f));
  EXPECT_FALSE(Champ::lireType('Q', t));
  ASSERT_TRUE(Champ::lireType('A', t));
  test::GrammaireTest g;
  const Groupe* gr = g.groupe(1, {{'I', 'A', 0, 0}});
  ValeurChamp v;
  // The letter 'A' is a known type, as just asserted, yet no value can be built for it from a
  // field. Recognising the letter and converting the data are separate steps, and the second needs
  // its own error.
  EXPECT_EQ(gr->lireChamp(0).transformer(reinterpret_cast<const byte*>("x"), 1, v), CR_DESCRIPTIF_INCONNU);
  EXPECT_EQ(valeurSimple(v), nullptr);
}

TEST(ControleurParametres, ArgumentChecks) {
  std::unique_ptr<Zone> zone;
  const char octet = 0;
  EXPECT_EQ(ControleurParametres::verifierZoneIn(nullptr, 5, zone), CR_ZONE_ENTREE);
  EXPECT_EQ(ControleurParametres::verifierZoneIn(&octet, 0, zone), CR_ZONE_ENTREE);
  // One zero byte is enough here: the check covers the pointer and the size, and the structure of
  // the content is left to the reading.
  EXPECT_EQ(ControleurParametres::verifierZoneIn(&octet, 1, zone), CR_OK);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->lireTailleDonnees(), 1u);

  // Any address that is not null would do. It and the 9 below are there so that the reset to null
  // and 0 on success can be seen.
  void* sortie = &zone;
  std::uint32_t taille = 9;
  EXPECT_EQ(ControleurParametres::verifierZoneOut(nullptr, &taille), CR_POINTEUR_SORTIE);
  EXPECT_EQ(ControleurParametres::verifierZoneOut(&sortie, nullptr), CR_POINTEUR_SORTIE);
  EXPECT_EQ(ControleurParametres::verifierZoneOut(&sortie, &taille), CR_OK);
  EXPECT_EQ(sortie, nullptr);
  EXPECT_EQ(taille, 0u);

  EXPECT_EQ(ControleurParametres::verifierChaine(nullptr, false), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ControleurParametres::verifierChaine("", true), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ControleurParametres::verifierChaine("", false), CR_OK);

  std::unique_ptr<Date> date;
  EXPECT_EQ(ControleurParametres::verifierDate(nullptr, date), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ControleurParametres::verifierDate("20060230", date), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ControleurParametres::verifierDate("2006060", date), CR_PARAMETRE_INVALIDE);
  ASSERT_EQ(ControleurParametres::verifierDate("20060601", date), CR_OK);
  EXPECT_EQ(*date, Date(2006, 6, 1));

  bool b = false;
  EXPECT_EQ(ControleurParametres::verifierBooleen('O', b), CR_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(ControleurParametres::verifierBooleen('o', b), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(ControleurParametres::verifierPointeur(nullptr, true), CR_PARAMETRE_INVALIDE);
  // The flag does not change whether null is refused, only which code is returned:
  // CR_PARAMETRE_INVALIDE when true, CR_POINTEUR_SORTIE when false.
  EXPECT_EQ(ControleurParametres::verifierPointeur(nullptr, false), CR_POINTEUR_SORTIE);
  EXPECT_EQ(ControleurParametres::verifierPointeur(&b, false), CR_OK);
}

}  // namespace
}  // namespace tarifref
