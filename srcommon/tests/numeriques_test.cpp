// Booleans, numbers, amounts and coefficients: zone bytes in and out, the
// 0.00001 tolerance, rounding and the preconditions that end the process.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "Outils.h"
#include "types/Numeriques.h"

namespace tarifref {
namespace {

// The cast carries no length, so each caller passes the field's size beside it, without the
// literal's closing NUL.
const byte* octets(const char* s) { return reinterpret_cast<const byte*>(s); }

// Renders a value as a string the tests can compare. The bytes are taken with the length lireBytes
// gives, so no closing NUL is needed, and a null result becomes "<null>" instead of a read through
// a null pointer.
std::string rendu(const TypeSimple& valeur) {
  std::size_t n = 99;
  auto bytes = valeur.lireBytes(n);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes.get()), n) : "<null>";
}

TEST(Booleen, ZoneBytes) {
  EXPECT_TRUE(Booleen::estValide(octets("O"), 1));
  EXPECT_TRUE(Booleen::estValide(octets("N"), 1));
  EXPECT_FALSE(Booleen::estValide(octets("X"), 1));
  // The length counts as well as the letter: two good letters or an empty field are refused.
  EXPECT_FALSE(Booleen::estValide(octets("OO"), 2));
  EXPECT_FALSE(Booleen::estValide(octets(""), 0));
  // Built without validation: anything but 'O' is false.
  EXPECT_TRUE(Booleen(octets("O"), 1).lireValeur());
  EXPECT_FALSE(Booleen(octets("N"), 1).lireValeur());
  EXPECT_FALSE(Booleen(octets("X"), 1).lireValeur());
  EXPECT_EQ(rendu(Booleen(true)), "O");
  EXPECT_EQ(rendu(Booleen('N')), "N");
}

TEST(Nombre, ZoneBytes) {
  // A null rendu marks a field that is validated but never built, so the -1 beside "12a" is never
  // compared. The other two refused fields, ten zeros and the empty one, are still built and must
  // give 0.
  struct Cas {
    const char* champ;
    bool valide;
    std::int32_t valeur;
    const char* rendu;
  } cas[] = {
      {"007", true, 7, "7"},         {"000000000", true, 0, "0"}, {"999999999", true, 999999999, "999999999"},
      {"0000000000", false, 0, "0"},  // ten digits
      {"12a", false, -1, nullptr},   {"", false, 0, "0"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    const std::size_t n = std::strlen(c.champ);
    EXPECT_EQ(Nombre::estValide(octets(c.champ), n), c.valide);
    if (c.rendu == nullptr) continue;
    // The constructor does not depend on estValide: refused fields made of digits, or empty, go
    // through it too.
    const Nombre nombre(octets(c.champ), n);
    EXPECT_EQ(nombre.lireValeur(), c.valeur);
    EXPECT_EQ(rendu(nombre), c.rendu);
  }
  // Filled in means different from zero, not positive: -3 counts.
  EXPECT_FALSE(Nombre(0).estRenseigne());
  EXPECT_TRUE(Nombre(-3).estRenseigne());
  // An unchecked field of many digits wraps without undefined behaviour.
  const char* long_ = "99999999999999999999";
  // Twenty nines are far beyond 32 bits. The wrapped value is not asserted, so callers must not
  // rely on it.
  Nombre grand(octets(long_), std::strlen(long_));
  (void)grand.lireValeur();
}

TEST(Montant, ZoneBytesWithTwoDecimals) {
  // The last two digits are the cents: "000001999" is 1999 / 100 = 19.99. Rendering drops the
  // leading zeros but keeps at least three digits, so "5" is read as 0.05 and comes back as "005".
  struct Cas {
    const char* champ;
    double valeur;
    const char* rendu;
  } cas[] = {
      {"000001999", 19.99, "1999"}, {"5", 0.05, "005"}, {"1250", 12.5, "1250"}, {"0", 0.0, "000"}, {"100", 1.0, "100"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    const Montant m(octets(c.champ), std::strlen(c.champ));
    EXPECT_DOUBLE_EQ(m.lireValeur(), c.valeur);
    EXPECT_EQ(rendu(m), c.rendu);
  }
  // Rendering takes floor(value * 100 + epsilon): 0.1 + 0.2 is 30 cents, not 29.
  EXPECT_EQ(rendu(Montant(0.1 + 0.2)), "030");
  // 12.345 * 100 is 1234.5 and the floor leaves 1234: the half cent is cut, not rounded up.
  EXPECT_EQ(rendu(Montant(12.345)), "1234");
  // A computed zero a hair below 0 is zero, not an unrenderable negative.
  EXPECT_EQ(rendu(Montant(0.3 - 0.1 - 0.2)), "000");
  EXPECT_FALSE(Montant::estValide(octets("1234567890"), 10));
  // The decimals are implied by position, so a comma is refused like a letter.
  EXPECT_FALSE(Montant::estValide(octets("12,5"), 4));
}

TEST(Coefficient, ZoneBytesWithThreeDecimals) {
  // The number of decimals comes from the caller, not from the field: "150" with two is 1.5, with
  // three it would be 0.15. Rendering uses thousandths on at least four digits, which is why 0.007
  // gives "0007".
  struct Cas {
    const char* champ;
    std::size_t decimales;
    double valeur;
    const char* rendu;
  } cas[] = {
      {"1500", 3, 1.5, "1500"},
      {"1000", 3, 1.0, "1000"},
      {"150", 2, 1.5, "1500"},  // fields marked with two decimals still render three
      {"7", 3, 0.007, "0007"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    const Coefficient k(octets(c.champ), std::strlen(c.champ), c.decimales);
    EXPECT_DOUBLE_EQ(k.lireValeur(), c.valeur);
    EXPECT_EQ(rendu(k), c.rendu);
  }
  // 0.0005 * 1000 is 0.5, and the floor gives 0: half a thousandth is lost in the zone.
  EXPECT_EQ(rendu(Coefficient(0.0005)), "0000");
  EXPECT_EQ(rendu(Coefficient(1.0)), "1000");
  EXPECT_EQ(rendu(Coefficient(0.0)), "0000");
}

TEST(Flottant, ComparisonsUseTheTolerance) {
  // Three results are enough for six operators, since !=, >= and > must be the exact opposites of
  // ==, < and <=. With b = 0.300005 the gap to 0.3 is 0.000005, under the tolerance, so the two
  // are equal and neither is less. With 0.30002 the gap is 0.00002 and 0.3 is less.
  struct Cas {
    double a, b;
    bool egal, inferieur, inferieurOuEgal;
  } cas[] = {
      {10.004, 10.00, false, false, false}, {10.000001, 10.0, true, false, true}, {0.3, 0.299995, true, false, true},
      {0.3, 0.31, false, true, true},       {0.3, 0.300005, true, false, true},   {0.3, 0.30002, false, true, true},
      {-1.0, -1.000009, true, false, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
    const Montant a(c.a), b(c.b);
    EXPECT_EQ(a == b, c.egal);
    EXPECT_EQ(a != b, !c.egal);
    EXPECT_EQ(a < b, c.inferieur);
    EXPECT_EQ(a >= b, !c.inferieur);
    EXPECT_EQ(a <= b, c.inferieurOuEgal);
    EXPECT_EQ(a > b, !c.inferieurOuEgal);
  }
  // The test against zero uses the same tolerance, on both sides: 0.000005 counts as nothing,
  // while -0.01 is a filled amount.
  EXPECT_FALSE(Montant(0.000005).estRenseigne());
  EXPECT_TRUE(Montant(0.00002).estRenseigne());
  EXPECT_TRUE(Montant(-0.01).estRenseigne());
  // Coefficients and amounts compare with each other the same way.
  EXPECT_TRUE(Coefficient(1.000001) == Montant(1.0));
}

TEST(Flottant, RoundingAndTruncation) {
  // Rounding sends halves away from zero and truncation goes towards zero, so negative values
  // mirror positive ones: -0.125 gives -0.13 and -0.12. 2.3449999 scales to 234.49999, within
  // 0.00001 of the half, and goes up to 2.35, while 2.344 stays at 2.34.
  struct Cas {
    double valeur;
    int n;
    double arrondi, tronque;
  } cas[] = {
      {0.125, 2, 0.13, 0.12},
      {-0.125, 2, -0.13, -0.12},
      {0.1249, 2, 0.12, 0.12},
      {2.345, 2, 2.35, 2.34},
      {-2.345, 2, -2.35, -2.34},
      {2.3449999, 2, 2.35, 2.34},
      {2.344, 2, 2.34, 2.34},
      {-1.239, 2, -1.24, -1.23},
      {1.5, 0, 2.0, 1.0},
      {-1.5, 0, -2.0, -1.0},
      {19.9949, 3, 19.995, 19.994},
      {7.0, 2, 7.0, 7.0},
      // 19.99 * 100 is 1998.9999...: truncation allows the same epsilon as rounding.
      {19.99, 2, 19.99, 19.99},
      {-19.99, 2, -19.99, -19.99},
      {0.29, 2, 0.29, 0.29},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::to_string(c.valeur) + " n=" + std::to_string(c.n));
    Montant a(c.valeur);
    a.arrondir(c.n);
    EXPECT_NEAR(a.lireValeur(), c.arrondi, 1e-9);
    // Both operations change the amount in place, so truncation starts from a fresh copy of the
    // value and not from the rounded one.
    Montant t(c.valeur);
    t.tronquer(c.n);
    EXPECT_NEAR(t.lireValeur(), c.tronque, 1e-9);
  }
}

TEST(Montant, ArithmeticIsPlainAndUnrounded) {
  const Montant prix(10.0);
  EXPECT_DOUBLE_EQ((prix + Montant(2.5)).lireValeur(), 12.5);
  // A difference of amounts may go below zero. The same subtraction on coefficients ends the
  // process, as NumeriquesDeathTest checks.
  EXPECT_DOUBLE_EQ((prix - Montant(12.5)).lireValeur(), -2.5);
  EXPECT_DOUBLE_EQ((-prix).lireValeur(), -10.0);
  EXPECT_DOUBLE_EQ((prix * Nombre(3)).lireValeur(), 30.0);
  EXPECT_DOUBLE_EQ((Nombre(3) * prix).lireValeur(), 30.0);
  EXPECT_DOUBLE_EQ((prix / Nombre(3)).lireValeur(), 10.0 / 3);  // no rounding
  EXPECT_DOUBLE_EQ((prix * Coefficient(0.755)).lireValeur(), 7.55);
  EXPECT_DOUBLE_EQ((Coefficient(1.5) * prix).lireValeur(), 15.0);
  EXPECT_DOUBLE_EQ((Coefficient(1.5) + Coefficient(0.25)).lireValeur(), 1.75);
  EXPECT_DOUBLE_EQ((Coefficient(1.5) - Coefficient(1.5)).lireValeur(), 0.0);
}

TEST(Montant, PrintsTheSameWhateverTheHostLocale) {
  test::TempDir dir;
  const std::string chemin = dir / "affichage.txt";
  // A null locale only asks for the current one. The text returned may be overwritten by the next
  // setlocale call, hence the copy on the next line.
  const char* ancienne = std::setlocale(LC_NUMERIC, nullptr);
  const std::string sauvegarde = ancienne ? ancienne : "C";
  // A decimal-comma locale when the machine has one; the output must not change.
  std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  std::FILE* f = std::fopen(chemin.c_str(), "w");
  Montant(19.9).afficher(f);
  std::fputc(' ', f);
  Coefficient(1.5).afficher(f);
  std::fputc(' ', f);
  Booleen(true).afficher(f);
  std::fputc(' ', f);
  Nombre(-42).afficher(f);
  // Closing flushes the buffered output; the file is read back after that.
  std::fclose(f);
  // The locale belongs to the whole process, so later tests would inherit a decimal comma if it
  // were not put back.
  std::setlocale(LC_NUMERIC, sauvegarde.c_str());
  EXPECT_EQ(test::read_text(chemin), "19.90E 1.500000 vrai -42");
}

TEST(Numeriques, DumpLinesAtLevelThree) {
  test::TraceCapturee trace({TR_CONSULTATION}, 3);
  Booleen(false).dump(TR_CONSULTATION);
  Nombre(12).dump(TR_CONSULTATION);
  Montant(3.5).dump(TR_CONSULTATION);
  Coefficient(0.25).dump(TR_CONSULTATION);
  // The capture is stopped before its text is compared, and the expected text includes the closing
  // banner.
  trace.arreter();
  EXPECT_EQ(trace.texte(),
            "### DEBUT TRACE ###\n"
            "  booleen = faux\n"
            "  nombre = 12\n"
            "  montant = 3.50E\n"
            "  coefficient = 0.250000\n"
            "### FIN TRACE ###\n\n");
}

// Values of the referential's data are not checked when read: a negative
// price or majoration ends no process, it gives no zone bytes or 0xDFFE.
TEST(Flottant, NegativeDataGivesAStatusNotAnAbort) {
  test::TraceCapturee trace({TR_CONSULTATION}, 1);
  std::size_t n = 99;
  EXPECT_EQ(Montant(-1.0).lireBytes(n), nullptr);
  // The length goes from 99 to 0 along with the null pointer, so no stale size is left with the
  // caller.
  EXPECT_EQ(n, 0u);
  Coefficient k(2.0);
  EXPECT_EQ(Coefficient::depuisDonnee(-0.5, k), CR_PARAMETRE);
  // A refused value leaves the output as it was: k keeps 2.0 and changes only with CR_OK.
  EXPECT_DOUBLE_EQ(k.lireValeur(), 2.0);
  EXPECT_EQ(Coefficient::depuisDonnee(0.75, k), CR_OK);
  EXPECT_DOUBLE_EQ(k.lireValeur(), 0.75);
  trace.arreter();
  EXPECT_NE(trace.texte().find("ERREUR : valeur negative sans representation en zone : -1.000000\n"),
            std::string::npos);
  EXPECT_NE(trace.texte().find("ERREUR : coefficient negatif dans les donnees du referentiel : -0.500000\n"),
            std::string::npos);
}

using NumeriquesDeathTest = ::testing::Test;

TEST_F(NumeriquesDeathTest, ProgrammingErrorsEndTheProcess) {
  // The "threadsafe" style runs the test binary again for each death test instead of carrying on
  // from a bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second argument is matched against the child's error output, so these patterns follow the
  // text of the failed condition. Renaming a variable in a precondition breaks the match.
  EXPECT_DEATH(Coefficient(-0.5), "valeur >= 0");
  // Compared exactly: 1.0 - 1.0000001 is refused although they compare equal.
  EXPECT_DEATH(Coefficient(1.0) - Coefficient(1.0000001), "valeur >= right.valeur");
  EXPECT_DEATH(Montant(1.0) / Nombre(0), "right.estRenseigne");
  EXPECT_DEATH(Booleen('X'), "estValide");
  std::size_t n = 0;
  // A negative Nombre ends the process when rendered, where a negative Montant returns null. The
  // constructor accepts it: only the zone form is impossible.
  EXPECT_DEATH(Nombre(-1).lireBytes(n), "`valeur >= 0'");
}

}  // namespace
}  // namespace tarifref
