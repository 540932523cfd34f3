// The referential file format: byte-exact primitives and header line, CRC,
// packed decimals, table frames, and truncated or corrupted inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <korva/crc16.h>

#include "Outils.h"
#include "referent/Ecrivain.h"
#include "referent/Lecteur.h"
#include "types/Numeriques.h"

namespace tarifref {
namespace {

using Octets = std::vector<unsigned char>;

// A file in a private directory, opened for reading and writing.
class FichierTest {
 public:
  // The contents go to disk before the open because "r+b" needs an existing file and does not
  // truncate it. The stream starts at offset 0, so a Lecteur can read at once and an Ecrivain
  // overwrites from the first byte.
  explicit FichierTest(const std::string& contenu = "") : chemin_(dir_ / "f.vkd") {
    test::write_text(chemin_, contenu);
    flux_ = std::fopen(chemin_.c_str(), "r+b");
  }
  // The stream is closed in the body, before the members are destroyed and dir_ goes away. It is
  // null when fopen failed.
  ~FichierTest() {
    if (flux_) std::fclose(flux_);
  }
  std::FILE* flux() { return flux_; }
  // Written bytes may still sit in the stdio buffer, and the file is read back through its path,
  // hence the flush first. The flush also allows a read on the same stream right after a write.
  std::string contenu() {
    std::fflush(flux_);
    return test::read_text(chemin_);
  }

 private:
  // Declared before chemin_, whose initialiser uses it: members are built in declaration order.
  test::TempDir dir_;
  std::string chemin_;
  std::FILE* flux_ = nullptr;
};

// The loop variable is unsigned so that a byte such as 0xE9 prints as "E9" and is not
// sign-extended. Each byte takes two digits and a blank, which with the terminator fills the four
// characters of b.
std::string hexa(const std::string& octets) {
  std::string s;
  char b[4];
  for (unsigned char c : octets) {
    std::snprintf(b, sizeof b, "%02X ", c);
    s += b;
  }
  // Drops the blank after the last byte. The test is needed because pop_back on an empty string is
  // undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// Holds the same values as ENTETE_REF. When a header is written, version, versionBaseCCAM and
// commentaire come from this structure, while the file name, date, minimum version, revision and
// variant are arguments of ecrireEntete.
EnteteReferentiel enteteExemple() {
  EnteteReferentiel e;
  std::strcpy(e.version, "0121");
  std::strcpy(e.versionBaseCCAM, "04000");
  std::strcpy(e.versionMinimaleLogicielle, "0100");
  e.revision = 1;
  std::strcpy(e.variante, "STANDARD");
  e.commentaire = "Referentiel de test";
  return e;
}

// Offsets used by the corruption cases: CRC place 0-3, name 5-16, version 18-21, base version
// 23-27, date 29-36, minimum version 38-41, revision 43-47, variant 49-58, comment from 60. One
// blank separates the fields, and CR, LF and 0x1A end the header, 82 bytes in all.
const std::string ENTETE_REF =
    "0000 tablebin.vkd 0121 04000 20050325 0100 00001 STANDARD   Referentiel de test\r\n\x1A";

TEST(Crc16, StoredOverTheFileAfterItsFirstFourBytes) {
  // More than one 1024-byte block, and the position is put back.
  std::string donnees;
  // 300 times 9 bytes is 2700, or two full blocks and a last one of 652, so the partial block is
  // covered too.
  for (int i = 0; i < 300; ++i) donnees += "123456789";
  FichierTest f("XXXX" + donnees);
  // Offset 7 is neither the start of the file nor the start of the summed data, so finding it
  // again below shows a real restore.
  std::fseek(f.flux(), 7, SEEK_SET);
  std::uint16_t crc = 0;
  ASSERT_TRUE(korva::crc16_stream(f.flux(), 4, crc));
  EXPECT_EQ(std::ftell(f.flux()), 7);
  // The reference sum is taken in memory without the "XXXX", so the two agree only if the stream
  // version starts at offset 4.
  EXPECT_EQ(crc, korva::crc16_file(std::span(reinterpret_cast<const std::uint8_t*>(donnees.data()), donnees.size())));

  FichierTest g("XXXX123456789");
  ASSERT_TRUE(korva::crc16_stream(g.flux(), 4, crc));
  EXPECT_EQ(crc, 0x7F50);
  EnteteReferentiel e;
  Ecrivain ecrivain(&e, g.flux());
  // There is no seek between this write and the read below: the two CRC calls find the first four
  // bytes by themselves.
  EXPECT_EQ(ecrivain.ecrireCRC(crc), CR_OK);
  // The CRC is stored as four upper-case hexadecimal characters over the "XXXX", and the data
  // behind it does not move.
  EXPECT_EQ(g.contenu(), "7F50123456789");
  Lecteur lecteur(&e, g.flux());
  std::uint16_t lu = 0;
  EXPECT_EQ(lecteur.lireCRC(&lu), CR_OK);
  EXPECT_EQ(lu, 0x7F50);

  // The writer produces upper case, but the reader takes lower-case digits as well.
  FichierTest minuscules("7f50");
  Lecteur l2(&e, minuscules.flux());
  EXPECT_EQ(l2.lireCRC(&lu), CR_OK);
  EXPECT_EQ(lu, 0x7F50);
  // G is the first letter after the hexadecimal digits, so it checks the edge of the accepted
  // range.
  FichierTest mauvais("7G50");
  Lecteur l3(&e, mauvais.flux());
  EXPECT_EQ(l3.lireCRC(&lu), CR_FORMAT_REF);
}

// A number takes 8 bytes, read as 16 half-bytes: the sign (0 or 1), then 15 places for up to 14
// digits and one F as decimal point. 12.5 gives 0, 1, 2, F, 5 and then zeros, so "01 2F 50 ...".
// -3.25 gives 1, 3, F, 2, 5. The decimals get whatever places the integer part leaves free: 13
// after one integer digit, none after fourteen.
TEST(DecimalCompacte, GoldenEncodings) {
  struct Cas {
    double valeur;
    const char* octets;
  } cas[] = {
      {12.5, "01 2F 50 00 00 00 00 00"},
      {0.0, "00 F0 00 00 00 00 00 00"},
      {-3.25, "13 F2 50 00 00 00 00 00"},
      {1234.5, "01 23 4F 50 00 00 00 00"},
      {99999999999999.0, "09 99 99 99 99 99 99 9F"},
      {9.9999999999999, "09 F9 99 99 99 99 99 99"},
      {9.99999999999999, "01 0F 00 00 00 00 00 00"},  // rounding to 13 decimals carries: 10.000000000000
      {0.001, "00 F0 01 00 00 00 00 00"},
      {130.0, "01 30 F0 00 00 00 00 00"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.octets);
    FichierTest f;
    EnteteReferentiel e;
    Ecrivain ecrivain(&e, f.flux());
    ASSERT_EQ(ecrivain.ecrireDouble(c.valeur), CR_OK);
    EXPECT_EQ(hexa(f.contenu()), c.octets);
    // Besides going back to the start, the rewind is required by C between writing and reading on
    // the same stream.
    std::rewind(f.flux());
    Lecteur lecteur(&e, f.flux());
    // None of the cases is -1, so a read that left its target untouched would fail below.
    double lu = -1;
    ASSERT_EQ(lecteur.lireDouble(&lu), CR_OK);
    // The tolerance grows with the value and leaves room for the rounded case: 9.99999999999999
    // comes back as 10, about 1e-14 away, with roughly 1.1e-11 allowed.
    EXPECT_NEAR(lu, c.valeur, 1e-12 * (1 + std::fabs(c.valeur)));
  }
}

// Every amount in cents and every coefficient in thousandths up to 100 comes
// back as the same double: the reader divides the digits once by the exact
// power of ten.
TEST(DecimalCompacte, RoundTripIsExact) {
  std::vector<double> valeurs;
  for (int i = 0; i <= 10000; ++i) valeurs.push_back(i / 100.0);
  for (int i = 0; i <= 100000; ++i) valeurs.push_back(i / 1000.0);
  // Adds longer and negative values: 1234567890123.4 uses all 14 digits, and 0.00001 is the
  // smallest size that is not read as zero.
  for (double v : {123456.78, 99999999999.99, 1234567890123.4, 0.00001, -19.06, -0.007}) valeurs.push_back(v);
  FichierTest f;
  EnteteReferentiel e;
  Ecrivain w(&e, f.flux());
  for (double v : valeurs) ASSERT_EQ(w.ecrireDouble(v), CR_OK) << v;
  std::rewind(f.flux());
  Lecteur r(&e, f.flux());
  // Differences are counted and checked once, so a general rounding error gives one failure and
  // not some hundred thousand.
  std::size_t differents = 0;
  for (double v : valeurs) {
    double lu = -1;
    ASSERT_EQ(r.lireDouble(&lu), CR_OK);
    // The exact comparison is intended. 0.007 is read as 7 / 1000, a single rounding, which gives
    // the same double as the literal. Multiplying by 0.001 would start from an already rounded
    // factor and could differ in the last bit.
    if (lu != v) ++differents;
  }
  EXPECT_EQ(differents, 0u);
  // 0.007 as read is 0.007: the difference of the two coefficients is 0.
  EXPECT_EQ((Coefficient(0.007) - Coefficient(0.007)).lireValeur(), 0.0);
}

// Within the tolerance of zero a value reads as 0 (a stored "-0" included).
TEST(DecimalCompacte, NearZeroReadsAsZero) {
  // In these bytes the F is the third half-byte, so decimals start at the fourth. A 1 in the high
  // half of the fifth byte is the sixth decimal, 0.000001, and reads as 0. A 1 in the low half of
  // the fourth byte is the fifth decimal, 0.00001, and is kept.
  struct Cas {
    Octets octets;
    double valeur;
  } cas[] = {
      {{0x10, 0xF0, 0, 0, 0, 0, 0, 0}, 0.0},         // -0
      {{0x10, 0xF0, 0, 0, 0x10, 0, 0, 0}, 0.0},      // -0.000001
      {{0x00, 0xF0, 0, 0, 0x10, 0, 0, 0}, 0.0},      // 0.000001
      {{0x00, 0xF0, 0, 0x01, 0, 0, 0, 0}, 0.00001},  // the tolerance itself stays
  };
  for (const auto& c : cas) {
    // Built from the iterator range because the bytes contain zeros, at which a C string would
    // end.
    FichierTest f(std::string(c.octets.begin(), c.octets.end()));
    EnteteReferentiel e;
    Lecteur r(&e, f.flux());
    double lu = -1;
    ASSERT_EQ(r.lireDouble(&lu), CR_OK);
    EXPECT_EQ(lu, c.valeur);
    // Needed beside the equality check, since -0.0 == 0.0 holds: without it a negative zero would
    // pass unnoticed.
    EXPECT_FALSE(std::signbit(lu));
  }
}

// 100000000000000 has 15 integer digits, one more than the field can hold beside the point. NaN
// and infinity have no digits at all.
TEST(DecimalCompacte, RefusedNumbers) {
  for (double valeur : {100000000000000.0, -123456789012345.0, 1e300, std::nan(""), HUGE_VAL}) {
    FichierTest f;
    EnteteReferentiel e;
    Ecrivain ecrivain(&e, f.flux());
    EXPECT_EQ(ecrivain.ecrireDouble(valeur), CR_ECRITURE) << valeur;
    // The refusal comes before the first byte goes out, so a failed call leaves no partial number
    // that would shift the fields after it.
    EXPECT_EQ(f.contenu(), "");
  }
}

// A stored number is accepted when it has decimal digits, exactly one point and at least one digit
// before that point. The point may take the last place, as in the 14-digit case, but it may not be
// missing, even when the digits are few.
TEST(DecimalCompacte, CorruptedBytesAreFormatErrors) {
  struct Cas {
    Octets octets;
    Statut cr;
    double valeur;
  } cas[] = {
      {{0x01, 0x2F, 0x50, 0, 0, 0, 0, 0}, CR_OK, 12.5},
      {{0x71, 0x2F, 0x50, 0, 0, 0, 0, 0}, CR_OK, -12.5},                            // any non-zero sign reads negative
      {{0x01, 0x2A, 0x50, 0, 0, 0, 0, 0}, CR_FORMAT_REF, 0},                        // 0xA is no digit
      {{0x0F, 0x25, 0x00, 0, 0, 0, 0, 0}, CR_FORMAT_REF, 0},                        // leading point
      {{0x01, 0xF2, 0xF0, 0, 0, 0, 0, 0}, CR_FORMAT_REF, 0},                        // two points
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45}, CR_FORMAT_REF, 0},         // 15 digits, no point
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12}, CR_FORMAT_REF, 0},         // no point, few digits
      {{0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9F}, CR_OK, 99999999999999.0},  // 14 digits end with it
      {{0x01, 0x2F, 0x50}, CR_FORMAT_REF, 0},                                       // truncated
  };
  for (const auto& c : cas) {
    FichierTest f(std::string(c.octets.begin(), c.octets.end()));
    EnteteReferentiel e;
    Lecteur lecteur(&e, f.flux());
    double lu = 0;
    EXPECT_EQ(lecteur.lireDouble(&lu), c.cr);
    // The value is compared on success alone; after a refusal the test makes no demand on lu.
    if (c.cr == CR_OK) {
      EXPECT_DOUBLE_EQ(lu, c.valeur);
    }
  }
}

// The fields carry no tag or length of their own kind in the file, so the reads below must follow
// the order of the writes exactly. One call out of place would shift everything after it.
TEST(Primitives, RoundTripEveryFieldKind) {
  FichierTest f;
  EnteteReferentiel e;
  Ecrivain w(&e, f.flux());
  ASSERT_EQ(w.ecrireUnsignedChar(0xA5), CR_OK);
  ASSERT_EQ(w.ecrireUnsignedShort(0x1234), CR_OK);
  ASSERT_EQ(w.ecrireSignedShort(-2), CR_OK);
  ASSERT_EQ(w.ecrireUnsignedLong(0x89ABCDEF), CR_OK);
  ASSERT_EQ(w.ecrireSignedLong(-2), CR_OK);
  // A fixed text is written as its 13 characters without a terminator, so the caller supplies the
  // blank filling.
  ASSERT_EQ(w.ecrireChaineFixe("AAFA001      ", 13), CR_OK);
  ASSERT_EQ(w.ecrireChaineVariable("libell\xE9"), CR_OK);
  ASSERT_EQ(w.ecrireChaineVariable(""), CR_OK);
  // A null pointer is written like an empty text, as a lone terminator byte.
  ASSERT_EQ(w.ecrireChaineVariable(nullptr), CR_OK);
  ASSERT_EQ(w.ecrireDate(Date(2004, 2, 29)), CR_OK);
  ASSERT_EQ(w.ecrireDate(Date()), CR_OK);
  ASSERT_EQ(w.ecrireDateEntete(Date(2005, 3, 25)), CR_OK);
  ASSERT_EQ(w.ecrireDouble(-0.07), CR_OK);
  // The sum is 60 bytes, in the order of the calls. "libell\xE9" counts 8, its 7 characters and
  // the terminator, and the header date counts 8 as digits, where the ordinary date takes 4 binary
  // bytes.
  EXPECT_EQ(w.lireTailleDonnees(), 1u + 2 + 2 + 4 + 4 + 13 + 8 + 1 + 1 + 4 + 4 + 8 + 8);
  // Integers are stored high byte first whatever the host, and negative ones in two's complement:
  // -2 is FF FE on two bytes.
  EXPECT_EQ(hexa(f.contenu().substr(0, 13)), "A5 12 34 FF FE 89 AB CD EF FF FF FF FE");
  // The date starts at 36, after 26 bytes of fixed fields, 8 of text and two lone terminators. 07
  // D4 is 2004, 02 the month and 1D the 29th. An unset date is four zero bytes.
  EXPECT_EQ(hexa(f.contenu().substr(36, 8)), "07 D4 02 1D 00 00 00 00");

  std::rewind(f.flux());
  Lecteur r(&e, f.flux());
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::int16_t s16 = 0;
  std::uint32_t u32 = 0;
  std::int32_t s32 = 0;
  // Exactly the width of the field, with no room for a terminator. That is why it is compared
  // below through a string of explicit length 13.
  char fixe[13];
  Texte texte, vide, nul;
  Date date, sansDate, dateEntete;
  double reel = 0;
  EXPECT_EQ(r.lireUnsignedChar(&u8), CR_OK);
  EXPECT_EQ(r.lireUnsignedShort(&u16), CR_OK);
  EXPECT_EQ(r.lireSignedShort(&s16), CR_OK);
  EXPECT_EQ(r.lireUnsignedLong(&u32), CR_OK);
  EXPECT_EQ(r.lireSignedLong(&s32), CR_OK);
  EXPECT_EQ(r.lireChaineFixe(fixe, sizeof fixe), CR_OK);
  EXPECT_EQ(r.positionChamp(), 26);  // the end of the field for fixed texts
  EXPECT_EQ(r.lireChaineVariable(texte), CR_OK);
  // The same 26 as above with another meaning: the variable text begins where the fixed one ended.
  EXPECT_EQ(r.positionChamp(), 26);  // the start for the others
  EXPECT_EQ(r.lireChaineVariable(vide), CR_OK);
  EXPECT_EQ(r.lireChaineVariable(nul), CR_OK);
  EXPECT_EQ(r.lireDate(&date), CR_OK);
  EXPECT_EQ(r.lireDate(&sansDate), CR_OK);
  EXPECT_EQ(r.lireDateEntete(dateEntete), CR_OK);
  EXPECT_EQ(r.lireDouble(&reel), CR_OK);
  EXPECT_EQ(u8, 0xA5);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(s16, -2);
  EXPECT_EQ(u32, 0x89ABCDEFu);
  EXPECT_EQ(s32, -2);
  EXPECT_EQ(std::string(fixe, 13), "AAFA001      ");
  EXPECT_STREQ(texte.lireValeur(), "libell\xE9");
  // Reading an empty text does not assign the target, so both objects stay as they were
  // constructed. A written null and a written "" cannot be told apart afterwards.
  EXPECT_TRUE(vide.estTexteVidePartage());
  EXPECT_TRUE(nul.estTexteVidePartage());
  EXPECT_EQ(date, Date(2004, 2, 29));
  EXPECT_EQ(sansDate, Date());
  EXPECT_EQ(dateEntete, Date(2005, 3, 25));
  EXPECT_DOUBLE_EQ(reel, -0.07);
  // At the end: a fixed text with nothing read is the end of the file.
  EXPECT_EQ(r.lireChaineFixe(fixe, 3), CR_FIN_FICHIER);
}

TEST(Primitives, EmptyVariableTextLeavesTheTargetAndMovesPastTheTerminator) {
  // The length is given because the text starts with a NUL; without it the string would be empty.
  FichierTest f(std::string("\0X", 2));
  EnteteReferentiel e;
  Lecteur r(&e, f.flux());
  Texte cible("garde");
  EXPECT_EQ(r.lireChaineVariable(cible), CR_OK);
  // Code that reuses one Texte for several rows must therefore clear it itself, or an empty field
  // shows the value of an earlier row.
  EXPECT_STREQ(cible.lireValeur(), "garde");
  // One byte is consumed, so the next read starts at the X.
  EXPECT_EQ(std::ftell(f.flux()), 1);
}

TEST(Primitives, TruncatedFieldsAreFormatErrors) {
  EnteteReferentiel e;
  // Gives each operation its own file and reader, so the position or failure of one read cannot
  // affect the next.
  auto lire = [&](const std::string& contenu, auto&& operation) {
    FichierTest f(contenu);
    Lecteur r(&e, f.flux());
    return operation(r);
  };
  std::uint16_t u16;
  std::uint32_t u32;
  char fixe[4];
  Texte t("inchange");
  Date d;
  EXPECT_EQ(lire("\x01", [&](Lecteur& r) { return r.lireUnsignedShort(&u16); }), CR_FORMAT_REF);
  EXPECT_EQ(lire("\x01\x02\x03", [&](Lecteur& r) { return r.lireUnsignedLong(&u32); }), CR_FORMAT_REF);
  // Two of the four characters are present, so the field is cut. In the next check nothing is left
  // at all, which is the ordinary end of the file.
  EXPECT_EQ(lire("AB", [&](Lecteur& r) { return r.lireChaineFixe(fixe, 4); }), CR_FORMAT_REF);
  EXPECT_EQ(lire("", [&](Lecteur& r) { return r.lireChaineFixe(fixe, 4); }), CR_FIN_FICHIER);
  EXPECT_EQ(lire("sans fin", [&](Lecteur& r) { return r.lireChaineVariable(t); }), CR_FORMAT_REF);
  // The target is not filled with the characters read before the missing terminator was noticed.
  EXPECT_STREQ(t.lireValeur(), "inchange");
  EXPECT_EQ(lire("\x07\xD4\x02", [&](Lecteur& r) { return r.lireDate(&d); }), CR_FORMAT_REF);
  // Seven characters where the date needs eight. The next check has all eight, but one is a
  // hyphen.
  EXPECT_EQ(lire("2005032", [&](Lecteur& r) { return r.lireDateEntete(d); }), CR_FORMAT_REF);
  EXPECT_EQ(lire("2005-325", [&](Lecteur& r) { return r.lireDateEntete(d); }), CR_FORMAT_REF);
}

TEST(Entete, WrittenByteExact) {
  FichierTest f("ancien contenu plus long que rien");
  EnteteReferentiel e = enteteExemple();
  Ecrivain w(&e, f.flux());
  ASSERT_EQ(w.ecrireEntete("tablebin.vkd", Date(2005, 3, 25), "0100", 1, "STANDARD"), CR_OK);
  // Just the header's 82 bytes are compared. They cover the 33 bytes of the old contents entirely.
  EXPECT_EQ(f.contenu().substr(0, ENTETE_REF.size()), ENTETE_REF);

  // Names cut to 12 or blank-filled, variant cut to 10, revision zero-filled.
  FichierTest g;
  EnteteReferentiel m = enteteExemple();
  m.commentaire = "";
  Ecrivain w2(&m, g.flux());
  // 65535 is the highest revision accepted and fills the five digits. "VARIANTE-TROP-LONGUE" keeps
  // its first ten characters, "VARIANTE-T".
  ASSERT_EQ(w2.ecrireEntete("modifref.vkd.long", Date(2006, 1, 2), "0000", 65535, "VARIANTE-TROP-LONGUE"), CR_OK);
  // With an empty comment the separating blank after the variant remains, directly before the CR.
  EXPECT_EQ(g.contenu(), "0000 modifref.vkd 0121 04000 20060102 0000 65535 VARIANTE-T \r\n\x1A");
  FichierTest h;
  Ecrivain w3(&m, h.flux());
  ASSERT_EQ(w3.ecrireEntete("a.vkd", Date(2006, 1, 2), "0000", 7, "X"), CR_OK);
  // "a.vkd" gets 7 blanks to reach 12 characters and "X" gets 9 to reach 10, each followed by the
  // separator. This keeps every field at its fixed offset.
  EXPECT_EQ(h.contenu(), "0000 a.vkd        0121 04000 20060102 0000 00007 X          \r\n\x1A");
}

TEST(Entete, HostTextWithLineEndsIsRefusedBeforeWriting) {
  {
    FichierTest f;
    EnteteReferentiel e = enteteExemple();
    // The reader ends the comment at the first CR, so one inside the text would cut the header
    // short.
    e.commentaire = "ligne\rcoupee";
    Ecrivain w(&e, f.flux());
    EXPECT_EQ(w.ecrireEntete("modifref.vkd", Date(2006, 1, 2), "0000", 1, "STANDARD"), CR_PARAMETRE_INVALIDE);
    EXPECT_EQ(f.contenu(), "");
  }
  {
    // Only the CR ends a comment: an LF (a reference file may hold one) is
    // written and read back as it is.
    FichierTest f;
    EnteteReferentiel e = enteteExemple();
    e.commentaire = "deux\nlignes";
    Ecrivain w(&e, f.flux());
    ASSERT_EQ(w.ecrireEntete("modifref.vkd", Date(2006, 1, 2), "0000", 1, "STANDARD"), CR_OK);
    std::rewind(f.flux());
    // Starts from the sample because lireEnteteModif compares the version in the file with the one
    // already held, and both must be "0121".
    EnteteReferentiel relu = enteteExemple();
    Lecteur r(&relu, f.flux());
    ASSERT_EQ(r.lireEnteteModif(), CR_OK);
    EXPECT_STREQ(relu.commentaire.lireValeur(), "deux\nlignes");
  }
  FichierTest f;
  EnteteReferentiel e = enteteExemple();
  Ecrivain w(&e, f.flux());
  // The text is exactly ten characters long, so the cut of the variant would not remove the line
  // end.
  EXPECT_EQ(w.ecrireEntete("modifref.vkd", Date(2006, 1, 2), "0000", 1, "STA\r\nNDARD"), CR_PARAMETRE_INVALIDE);
  // 65536 would still fit in five digits: the limit is the 16-bit range, not the width of the
  // field.
  EXPECT_EQ(w.ecrireEntete("modifref.vkd", Date(2006, 1, 2), "0000", 65536, "STANDARD"), CR_PARAMETRE_INVALIDE);
  EXPECT_EQ(f.contenu(), "");
}

TEST(Entete, ReadBackFillsTheReferential) {
  // The "001" stands for the start of a first table, so that the reader has something to overrun
  // if it does not stop right after the 0x1A.
  FichierTest f(ENTETE_REF + "001");
  EnteteReferentiel e;
  Lecteur r(&e, f.flux());
  ASSERT_EQ(r.lireEnteteRef(), CR_OK);
  EXPECT_STREQ(e.version, "0121");
  EXPECT_STREQ(e.versionBaseCCAM, "04000");
  EXPECT_STREQ(e.versionMinimaleLogicielle, "0100");
  EXPECT_EQ(e.revision, 1u);
  // The variant keeps its filling blanks up to ten characters, so comparisons must allow for them.
  EXPECT_STREQ(e.variante, "STANDARD  ");
  EXPECT_STREQ(e.commentaire.lireValeur(), "Referentiel de test");
  EXPECT_EQ(std::ftell(f.flux()), static_cast<long>(ENTETE_REF.size()));
  char version[5];
  EXPECT_EQ(r.lireVersion(version), CR_OK);
  EXPECT_STREQ(version, "0121");
  // lireVersion leaves the position where it found it, so it can be called between the header and
  // the first table.
  EXPECT_EQ(std::ftell(f.flux()), static_cast<long>(ENTETE_REF.size()));
}

struct CasEntete {
  const char* nom;
  std::size_t position;  // where the header is changed
  // A std::string and not a C string, because some cases put NUL bytes into the header.
  std::string remplacement;
  const char* ligne;  // expected detail line
};

// Cases show by their name in test listings.
void PrintTo(const CasEntete& c, std::ostream* os) { *os << c.nom; }

// Each parameter damages one field of an otherwise valid header, so the detail line can be traced
// to that field.
class EnteteCorrompu : public ::testing::TestWithParam<CasEntete> {};

TEST_P(EnteteCorrompu, RefusedWithItsDetailLine) {
  const CasEntete& c = GetParam();
  std::string contenu = ENTETE_REF;
  // Replaces as many characters as it inserts, so the fields behind the damaged one keep their
  // offsets.
  contenu.replace(c.position, c.remplacement.size(), c.remplacement);
  FichierTest f(contenu);
  EnteteReferentiel e;
  test::TraceCapturee trace({TR_CHARGEMENT}, 3);
  Lecteur r(&e, f.flux());
  EXPECT_EQ(r.lireEnteteRef(), CR_FORMAT_REF);
  trace.arreter();
  // The two leading blanks and the line end are part of the search, so a longer message with the
  // same start does not match.
  EXPECT_NE(trace.texte().find(std::string("  ") + c.ligne + "\n"), std::string::npos) << trace.texte();
  EXPECT_NE(trace.texte().find("Code retour Lecteur::lireEnteteRef : 0xD640\n"), std::string::npos);
  // This holds for late damage too: with a bad variant at 49, the valid version at 18 has already
  // been read but is not stored. The structure is filled once the header has passed its checks.
  EXPECT_STREQ(e.version, "");  // nothing kept from a refused header
}

// "LongerName" overwrites the blank at 17, so the name must also end where it should. "04 00" and
// " STA" fail because blanks may only follow the characters of a code, not stand between or before
// them. 65536 consists of five valid digits but exceeds 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, EnteteCorrompu,
    ::testing::Values(
        CasEntete{"WrongName", 5, "tablebin.vkx", "ERREUR: nom de fichier incorrect"},
        CasEntete{"LongerName", 17, "X", "ERREUR: nom de fichier incorrect"},
        CasEntete{"LowerCaseVersion", 18, "012a", "ERREUR: numero de version du referentiel n est pas un code valide"},
        CasEntete{"VersionWithNuls", 20, std::string("\0\0", 2),
                  "ERREUR: numero de version du referentiel n est pas un code valide"},
        CasEntete{"MinimumVersionWithNul", 41, std::string("\0", 1),
                  "ERREUR: numero de version minimum logicielle n est pas un code valide"},
        CasEntete{"BaseVersion", 23, "04 00", "ERREUR: numero de version de la base CCAM n est pas un code valide"},
        CasEntete{"Date", 29, "2005-325", "ERREUR: probleme lors de la lecture de la date"},
        CasEntete{"MinimumVersion", 38, "01.0",
                  "ERREUR: numero de version minimum logicielle n est pas un code valide"},
        CasEntete{"Revision", 43, "0000A", "ERREUR: probleme lors de la lecture du numero de revision"},
        CasEntete{"RevisionAbove65535", 43, "65536", "ERREUR: probleme lors de la lecture du numero de revision"},
        CasEntete{"Variant", 49, " STA", "ERREUR: numero de la variante n est pas un code valide"}),
    [](const auto& info) { return std::string(info.param.nom); });

// The empty file, n = 0, counts as well: a missing header is a format error here, whereas a fixed
// text read at the end of a file gives CR_FIN_FICHIER.
TEST(Entete, EveryTruncationIsAFormatError) {
  // Every prefix of a header, with and without the end-of-header bytes.
  for (std::size_t n = 0; n < ENTETE_REF.size(); ++n) {
    SCOPED_TRACE(n);
    FichierTest f(ENTETE_REF.substr(0, n));
    EnteteReferentiel e;
    Lecteur r(&e, f.flux());
    EXPECT_EQ(r.lireEnteteRef(), CR_FORMAT_REF);
  }
  // Drops the 0x1A alone. The loop has checked the status for this length; here the trace must
  // also name the end of the header as the cause.
  FichierTest f(ENTETE_REF.substr(0, ENTETE_REF.size() - 1));
  EnteteReferentiel e;
  test::TraceCapturee trace({TR_CHARGEMENT}, 3);
  Lecteur r(&e, f.flux());
  EXPECT_EQ(r.lireEnteteRef(), CR_FORMAT_REF);
  trace.arreter();
  EXPECT_NE(trace.texte().find("ERREUR de positionnement en fin d'entete"), std::string::npos);
}

std::string enteteModif(const char* version) {
  std::string s = "0000 modifref.vkd 0121 04000 20060215 0000 00007 CABINET    Mes tarifs\r\n\x1A";
  // The version is at offset 18 on 4 characters, so the argument must have 4 too for the later
  // fields to stay in place.
  s.replace(18, 4, version);
  return s;
}

// The structure is filled beforehand because a modification header is read on top of a loaded
// referential and replaces a part of it.
TEST(EnteteModif, ReplacesRevisionVariantCommentAndDate) {
  FichierTest f(enteteModif("0121"));
  EnteteReferentiel e = enteteExemple();
  Lecteur r(&e, f.flux());
  ASSERT_EQ(r.lireEnteteModif(), CR_OK);
  EXPECT_EQ(e.revision, 7u);
  EXPECT_STREQ(e.variante, "CABINET   ");
  EXPECT_STREQ(e.commentaire.lireValeur(), "Mes tarifs");
  EXPECT_EQ(e.dateModification, Date(2006, 2, 15));
  EXPECT_STREQ(e.versionMinimaleLogicielle, "0100");  // read, not kept
}

TEST(EnteteModif, OtherVersionAndFormatErrors) {
  {
    FichierTest f(enteteModif("0122"));
    EnteteReferentiel e = enteteExemple();
    test::TraceCapturee trace({TR_CHARGEMENT}, 3);
    Lecteur r(&e, f.flux());
    // "0122" is a well-formed code, so this is a mismatch with its own status and not a format
    // error.
    EXPECT_EQ(r.lireEnteteModif(), CR_VERSION_MODIF);
    trace.arreter();
    EXPECT_NE(trace.texte().find("  Numero de version lu dans le fichier de modifications : 0122\n"
                                 "  Numero de version du Referentiel : 0121\n"),
              std::string::npos)
        << trace.texte();
    // The file carries revision 7, but the version is compared before anything is replaced, so 1
    // is still there.
    EXPECT_EQ(e.revision, 1u);
  }
  {
    FichierTest f(ENTETE_REF);  // the referential's own name
    EnteteReferentiel e = enteteExemple();
    test::TraceCapturee trace({TR_CHARGEMENT}, 3);
    Lecteur r(&e, f.flux());
    EXPECT_EQ(r.lireEnteteModif(), CR_FORMAT_MODIF);
    trace.arreter();
    EXPECT_NE(trace.texte().find("  ERREUR : nom de fichier incorrect\n"), std::string::npos);
  }
  const std::string complet = enteteModif("0121");
  for (std::size_t n = 0; n < complet.size(); ++n) {
    FichierTest f(complet.substr(0, n));
    EnteteReferentiel e = enteteExemple();
    Lecteur r(&e, f.flux());
    const Statut cr = r.lireEnteteModif();
    // A shortened header gives the format status at each length, never the version mismatch or the
    // end of the file, even when the cut falls inside the version.
    EXPECT_TRUE(cr == CR_FORMAT_MODIF) << n << " " << cr;
  }
}

// A frame is 11 bytes: a 3-character identifier, a 4-byte row count and a 4-byte data size. The
// size is not known when the frame is written, so it is filled in once the rows are out.
TEST(Cadre, TableOfThreeRowsPatchesItsDataSize) {
  FichierTest f;
  EnteteReferentiel e;
  Ecrivain w(&e, f.flux());
  ASSERT_EQ(w.ecrireEnteteTable("000", 3), CR_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(w.ecrireChaineFixe("AAFA001      ", 13), CR_OK);
    ASSERT_EQ(w.ecrireUnsignedLong(0), CR_OK);
  }
  // Three rows of 13 + 4 bytes. The count leaves out the 11 bytes of the frame.
  EXPECT_EQ(w.lireTailleDonnees(), 51u);
  // Called before "acte" is appended, so the stored size covers the rows alone.
  ASSERT_EQ(w.ecrireTailleDonnees(), CR_OK);
  // The position of row 1 of the index whose frame starts at 0 gets the
  // offset where the act's record is then appended.
  ASSERT_EQ(w.ecrirePositionActe(0, 1), CR_OK);
  // Lands at the end of the file, which shows that both patches above put the position back after
  // writing further up.
  ASSERT_EQ(w.ecrireChaineVariable("acte"), CR_OK);
  const std::string contenu = f.contenu();
  ASSERT_EQ(contenu.size(), 11u + 51 + 5);
  EXPECT_EQ(hexa(contenu.substr(0, 11)), "30 30 30 00 00 00 03 00 00 00 33");
  // Offset 41 is the frame (11), row 0 (17) and the text of row 1 (13). Rows count from 0, so row
  // 1 is the second one.
  EXPECT_EQ(hexa(contenu.substr(11 + 17 + 13, 4)), "00 00 00 3E");  // 62, where "acte" starts
  // The position in row 0 keeps the zero written with the row: the patch touched its own row and
  // no other.
  EXPECT_EQ(hexa(contenu.substr(11 + 13, 4)), "00 00 00 00");

  std::rewind(f.flux());
  Lecteur r(&e, f.flux());
  char id[4];
  std::uint32_t lignes = 0;
  std::int32_t position = 0;
  ASSERT_EQ(r.lireEnteteTable(id, &lignes, position), CR_OK);
  EXPECT_STREQ(id, "000");
  EXPECT_EQ(lignes, 3u);
  // The position returned is that of the first data byte, right after the frame.
  EXPECT_EQ(position, 11);
  EXPECT_EQ(r.lireTailleTable(), 51u);
  ASSERT_EQ(r.tableSuivante(), CR_OK);
  // 11 + 51: the next table is reached from the stored size, without reading the rows.
  EXPECT_EQ(std::ftell(f.flux()), 62);
}

// The end of the file is reported when not one byte of a frame is left; a cut inside the frame is
// a format error. The data size is checked against what the file still holds: 5 announced with 4
// present is refused, 4 is accepted. The row count is not checked, so a caller must not reserve
// memory from it before making its own check.
TEST(Cadre, EndOfFileAndBrokenFrames) {
  struct Cas {
    const char* nom;
    std::string contenu;
    Statut cr;
  } cas[] = {
      {"AtTheEnd", "", CR_FIN_FICHIER},
      {"CutAfterIdentifier", "001", CR_FORMAT_REF},
      {"CutInRowCount", std::string("001\0\0", 5), CR_FORMAT_REF},
      {"CutInDataSize", std::string("001\0\0\0\1\0\0", 9), CR_FORMAT_REF},
      {"NotDigits", std::string("0A1\0\0\0\1\0\0\0\0", 11), CR_FORMAT_REF},
      {"DataBeyondTheFile", std::string("001\0\0\0\1\0\0\0\5abcd", 15), CR_FORMAT_REF},
      {"DataToTheEnd", std::string("001\0\0\0\1\0\0\0\4abcd", 15), CR_OK},
      {"CountOfGigabytes", std::string("001\xFF\xFF\xFF\xFF\0\0\0\0", 11), CR_OK},  // rows checked by their table
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    FichierTest f(c.contenu);
    EnteteReferentiel e;
    Lecteur r(&e, f.flux());
    char id[4];
    std::uint32_t lignes = 0;
    std::int32_t position = 0;
    EXPECT_EQ(r.lireEnteteTable(id, &lignes, position), c.cr);
  }
}

TEST(Lecteur, FieldChecks) {
  EXPECT_TRUE(Lecteur::controlerCode("AB1  ", 5));
  // A blank code has a valid form. Whether it is filled in is a separate question, answered by
  // codeRenseigne.
  EXPECT_TRUE(Lecteur::controlerCode("     ", 5));
  EXPECT_TRUE(Lecteur::controlerCode("", 0));
  EXPECT_FALSE(Lecteur::controlerCode("A B  ", 5));
  EXPECT_FALSE(Lecteur::controlerCode("ab   ", 5));
  EXPECT_FALSE(Lecteur::controlerCode(" AB  ", 5));
  // Looks for a character other than a blank wherever it stands; "   A" is filled in although its
  // leading blanks would fail the code check.
  EXPECT_TRUE(Lecteur::codeRenseigne("   A", 4));
  EXPECT_FALSE(Lecteur::codeRenseigne("    ", 4));
  EXPECT_TRUE(Lecteur::controlerBooleen('O'));
  EXPECT_FALSE(Lecteur::controlerBooleen('o'));
  EXPECT_TRUE(Lecteur::controlerCoefficient(0.0));
  EXPECT_FALSE(Lecteur::controlerCoefficient(-0.001));
  EXPECT_EQ(Lecteur::convertirHexa('f'), 15);
  EXPECT_EQ(Lecteur::convertirHexa('G'), -1);
  EXPECT_DOUBLE_EQ(Lecteur::convertirChaineFlottant("-0012.250"), -12.25);
  EXPECT_DOUBLE_EQ(Lecteur::convertirChaineFlottant("7"), 7.0);
}

// The code check against its plain reading (letters A-Z and digits, then only
// blanks), on every length up to 20 and characters at the edges of each
// class, bytes above 0x7F and NUL included.
TEST(Lecteur, CodeCheckMatchesItsPlainReading) {
  // Two scans in a row: letters and digits, then blanks. The code is valid if they reach the end
  // together, which also accepts the empty and the all-blank code.
  auto attendu = [](const std::string& c) {
    std::size_t i = 0;
    while (i < c.size() && ((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= '0' && c[i] <= '9'))) ++i;
    while (i < c.size() && c[i] == ' ') ++i;
    return i == c.size();
  };
  // Holds the neighbours of each range: @ and [ around A-Z, / and : around 0-9. 0xC1 is 'A' with
  // the high bit set, which a check that dropped that bit would accept. The length 15 is given
  // because of the NUL inside.
  const std::string alphabet("AZ09 @[/:a\x80\xC1\0\x1F!", 15);
  // A fixed start value gives the same codes on each run, so a failure can be repeated. The
  // unsigned arithmetic wraps around by definition.
  std::uint32_t graine = 99;
  for (std::size_t n = 0; n <= 20; ++n) {
    for (int essai = 0; essai < 400; ++essai) {
      std::string code(n, ' ');
      // Mostly codes of the right shape, with one character changed here and there.
      const std::size_t caracteres = n == 0 ? 0 : (graine = graine * 1103515245u + 12345u) % (n + 1);
      for (std::size_t i = 0; i < caracteres; ++i) code[i] = "AZ09QK5"[(graine >> (i % 16)) % 7];
      // Even attempts stay valid codes, odd ones get one character replaced, possibly by another
      // valid one. The test on n avoids a modulo by zero.
      if (essai % 2 == 1 && n > 0) {
        graine = graine * 1103515245u + 12345u;
        code[(graine >> 8) % n] = alphabet[(graine >> 20) % alphabet.size()];
      }
      EXPECT_EQ(Lecteur::controlerCode(code.data(), n), attendu(code)) << '"' << code << '"';
    }
  }
}

}  // namespace
}  // namespace tarifref
