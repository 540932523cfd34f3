// Regulation rules and their yes/no controls on the fixture regles.txt:
// HAAA001 (activities 1 and 4, modifiers A B F G L M N Z, incompatible with
// HDDD004, compatible with HBBB002), HDDD004 (dental, 2 teeth at least,
// teeth 11 and 18 refused, ages 5 to 60, radiology approval R1), HMMM013
// (ends 2006-12-31), HKKK011 and HLLL012 (admission codes of concepts 6 and
// 7, HLLL012 with prior agreement), HPPP015, HQQQ016, HRRR017 (procedure
// PROC01, HRRR017 of another category), HCCC003 (complementary, grouping
// code set to ADC by the user), HSSS018 (isolated act).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::codes;
using test::J;
using test::JOUR;

// gtest builds a new fixture object for each test, so a test starts from a freshly loaded set of
// rules and shares nothing with the tests before it.
class Reglement : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the rules are not run when the
  // fixture failed to load.
  void SetUp() override { ASSERT_EQ(f.statut, CR_OK); }
  // Must stay declared before r: members are initialised in declaration order, and the initialiser
  // of r dereferences f.reglementation. f also keeps the object behind r alive for the length of
  // the test.
  test::ReferentielRegles f;
  Reglementation& r = *f.reglementation;
};

using Regle = std::function<Statut(Reglementation&, Erreur&)>;
// One call of a rule with the error it should raise. The rule receives the Reglementation as a
// parameter, so a lambda needs a capture just for local values such as naissance.
struct Cas {
  const char* nom;
  Regle regle;
  const char* attendu;  // the reference raised, "" when none; or the whole error
};

// Runs the cases in order on one Reglementation. An ASSERT in a helper returns from the helper
// alone, so an unexpected status skips the remaining cases without ending the calling test by
// itself.
void verifier(Reglementation& r, const std::vector<Cas>& cas) {
  for (const Cas& k : cas) {
    // Adds the name of the case to a failure message; without it, the failures of a table would
    // share the same source line and could not be told apart.
    SCOPED_TRACE(k.nom);
    // Declared inside the loop so that an error raised by one case cannot satisfy or spoil the
    // next.
    Erreur e;
    // CR_OK is expected even from the cases that break a rule: the violation is told through the
    // Erreur, while the status tells whether the rule could be evaluated.
    ASSERT_EQ(k.regle(r, e), CR_OK);
    // The bar separates the two labels in the text of a whole error, so its presence selects the
    // full comparison. "R510" has none and is compared with the reference alone; "" has none
    // either and requires an empty reference.
    if (std::string(k.attendu).find('|') != std::string::npos)
      EXPECT_EQ(e.estRenseigne() ? test::texte(e) : "", k.attendu);
    else
      EXPECT_EQ(std::string(e.lireReference().lireValeur()), k.attendu);
  }
}

// Shortens the tables below, where nearly every argument is a code written as a literal.
Code c(const char* v) { return Code(v); }

// Table of rules that need no invoice: a case passes its codes and dates directly. Bounds are
// tried on both sides where they matter, for example HMMM013 accepted on 2006-12-31 and refused
// the day after.
TEST_F(Reglement, RulesOfOneLine) {
  // Used by the 511A cases and by the case of age 36. The lambdas capture it by reference, which
  // holds because verifier calls them before this test returns.
  const Date naissance = J(1970, 1, 1);
  verifier(
      r,
      {
          {"500 known", [](Reglementation& r, Erreur& e) { return r.appliquerProd500(c("HAAA001"), e); }, ""},
          {"500 unknown", [](Reglementation& r, Erreur& e) { return r.appliquerProd500(c("XXXX999"), e); },
           "R500 N  [] Acte inconnu | Acte XXXX999 inconnu"},
          {"510 end date",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd510(c("HMMM013"), J(2006, 12, 31), e); }, ""},
          {"510 after", [](Reglementation& r, Erreur& e) { return r.appliquerProd510(c("HMMM013"), J(2007, 1, 1), e); },
           "R510"},
          {"510 before",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd510(c("HMMM013"), J(2004, 12, 31), e); }, "R510"},
          {"511A",
           [&](Reglementation& r, Erreur& e) {
             // The day just before the birth date, so the smallest gap that must raise the error.
             // The whole text is compared to pin the date format, 31/12/1969, as well.
             return r.appliquerProd511A(c("HAAA001"), J(1969, 12, 31), naissance, e);
           },
           "R511A O A [] Acte avant la naissance | Acte HAAA001 le 31/12/1969 avant la naissance"},
          {"511A after",
           [&](Reglementation& r, Erreur& e) { return r.appliquerProd511A(c("HAAA001"), JOUR, naissance, e); }, ""},
          {"530", [](Reglementation& r, Erreur& e) { return r.appliquerProd530(c("HAAA001"), c("4"), e); }, ""},
          {"530 unknown", [](Reglementation& r, Erreur& e) { return r.appliquerProd530(c("HAAA001"), c("2"), e); },
           "R530"},
          {"540", [](Reglementation& r, Erreur& e) { return r.appliquerProd540(c("HAAA001"), c("1"), c("0"), e); }, ""},
          {"540 unknown",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd540(c("HAAA001"), c("1"), c("1"), e); }, "R540"},
          {"550",
           [](Reglementation& r, Erreur& e) {
             // Both modifiers belong to the list of HAAA001, so the rule goes through the whole
             // list without an error.
             return r.appliquerProd550(c("HAAA001"), c("1"), codes({"A", "B"}), JOUR, e);
           },
           ""},
          {"550 first refused",
           [](Reglementation& r, Erreur& e) {
             // A is accepted, then B stops the search: the error names B and says nothing of F,
             // which follows it. The spaces before B are part of the compared text.
             return r.appliquerProd550(c("HBBB002"), c("1"), codes({"A", "B", "F"}), JOUR, e);
           },
           "R550 N  [] Modificateur non applicable | Acte HBBB002/1 : modificateur   B non applicable"},
          {"555 age 11",
           [](Reglementation& r, Erreur& e) {
             // Born on 1995-01-01, so 11 years old in 2006: between the refusals below, at 1 year
             // for a birth in 2005 and 26 for a birth in 1980.
             return r.appliquerProd555(codes({"A", "N"}), JOUR, J(1995, 1, 1), e);
           },
           ""},
          {"555 under 2",
           [](Reglementation& r, Erreur& e) {
             // One year old on the date. Together with the next case it shows that the age is
             // checked against a lower and an upper bound.
             return r.appliquerProd555(codes({"A", "N"}), JOUR, J(2005, 1, 1), e);
           },
           "R555"},
          {"555 over 16",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd555(codes({"N"}), JOUR, J(1980, 1, 1), e); },
           "R555"},
          {"555 born later",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd555(codes({"N"}), JOUR, J(2007, 1, 1), e); }, ""},
          // Z has no value in 2006; Q does not exist.
          {"136A first N",
           [](Reglementation& r, Erreur& e) {
             // Z is second in the list and already raises 136A, so the limit in 2006 takes in at
             // least two modifiers. The same list given to 136B just below must therefore raise
             // nothing.
             return r.appliquerProd136A(codes({"A", "Z"}), JOUR, e);
           },
           "R136A"},
          {"136B beyond N",
           [](Reglementation& r, Erreur& e) {
             // 136B looks past the limit alone, and this list has nothing there. An unknown
             // modifier is thus reported by one of the two rules, not by both.
             return r.appliquerProd136B(codes({"A", "Z"}), JOUR, e);
           },
           ""},
          // Two pricing modifiers from 2008: A reports the second, B the third.
          {"136A N=2",
           [](Reglementation& r, Erreur& e) {
             // The limit is now 2, so A and Z are examined here. Z is named, while Q, third and
             // unknown as well, is left to 136B.
             return r.appliquerProd136A(codes({"A", "Z", "Q"}), J(2008, 6, 1), e);
           },
           "R136A N  [] Modificateur tarifant inconnu | Modificateur Z inconnu a la date"},
          {"136B N=2",
           [](Reglementation& r, Erreur& e) {
             // The same list seen from the other side of the limit: Z is passed over although it
             // is unknown, and Q is named.
             return r.appliquerProd136B(codes({"A", "Z", "Q"}), J(2008, 6, 1), e);
           },
           "R136B N  [] Modificateur non tarifant inconnu | Modificateur Q inconnu a la date"},
          {"190",
           [](Reglementation& r, Erreur& e) {
             // B is compatible with A, so the single comparison of this list succeeds.
             return r.appliquerProd190(codes({"A", "B"}), JOUR, e);
           },
           ""},
          // F has no compatible modifier, but is only compared with later ones.
          {"190 later only",
           [](Reglementation& r, Erreur& e) {
             return r.appliquerProd190(codes({"A", "F"}), JOUR, e);
           },
           ""},
          {"190 pair",
           [](Reglementation& r, Erreur& e) {
             // The error names the two modifiers in the order of the list, A then N.
             return r.appliquerProd190(codes({"A", "N"}), JOUR, e);
           },
           "R190 N  [] Modificateurs incompatibles | Modificateurs A et N incompatibles"},
          {"211 compulsory",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd211(c("01"), c("ACO"), JOUR, e); }, "R211"},
          {"211 on the date",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd211(c("01"), c("ACO"), J(2005, 1, 1), e); },
           "R211"},
          {"211 before",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd211(c("01"), c("ACO"), J(2004, 12, 31), e); }, ""},
          {"211 no date", [](Reglementation& r, Erreur& e) { return r.appliquerProd211(c("01"), c("CS"), JOUR, e); },
           ""},
          {"220", [](Reglementation& r, Erreur& e) { return r.appliquerProd220(c("ADC"), JOUR, e); }, ""},
          {"220 unknown", [](Reglementation& r, Erreur& e) { return r.appliquerProd220(c("XYZ"), JOUR, e); }, "R220"},
          {"170 grouping code", [](Reglementation& r, Erreur& e) { return r.appliquerProd170(c("ADC"), JOUR, e); },
           "R170"},
          {"170", [](Reglementation& r, Erreur& e) { return r.appliquerProd170(c("C"), JOUR, e); }, ""},
          {"137", [](Reglementation& r, Erreur& e) { return r.appliquerProd137(c("1"), JOUR, e); }, ""},
          {"137 empty", [](Reglementation& r, Erreur& e) { return r.appliquerProd137(c(""), JOUR, e); }, ""},
          {"137 unknown", [](Reglementation& r, Erreur& e) { return r.appliquerProd137(c("9"), JOUR, e); }, "R137"},
          {"670",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd670(c("HAAA001"), c("1"), JOUR, c("01"), e); }, ""},
          {"670 other class",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd670(c("HAAA001"), c("1"), JOUR, c("02"), e); },
           "R670"},
          {"670 no class",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd670(c("HAAA001"), c("1"), JOUR, c("99"), e); },
           "R670"},
          {"690A type 1",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd690A(c("DEP"), 1, c("HAAA001"), JOUR, e); }, ""},
          {"690A type 2",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd690A(c("DEP"), 2, c("HAAA001"), JOUR, e); },
           "R690A N  [] Frais de deplacement | Deplacement DEP non autorise pour HAAA001"},
          {"690A no travel",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd690A(c("DEP"), 1, c("HBBB002"), JOUR, e); },
           "R690A"},
          {"700",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd700(c("HDDD004"), c("1"), c("0"), codes({}), e); },
           "R700"},
          {"702 one of two",
           [](Reglementation& r, Erreur& e) {
             // One tooth against a minimum of two. An empty list is the business of rule 700,
             // tried just above, so the two rules give different references.
             return r.appliquerProd702(c("HDDD004"), c("1"), c("0"), codes({"21"}), e);
           },
           "R702"},
          {"702",
           [](Reglementation& r, Erreur& e) {
             // Exactly the minimum, which must pass: the bound is inclusive.
             return r.appliquerProd702(c("HDDD004"), c("1"), c("0"), codes({"21", "22"}), e);
           },
           ""},
          {"710",
           [](Reglementation& r, Erreur& e) {
             // 21 is accepted; 18 and 11 are both refused. The error names 18 because it comes
             // first in the list, not because of its number.
             return r.appliquerProd710(c("HDDD004"), c("1"), c("0"), codes({"21", "18", "11"}), e);
           },
           "R710 N  [] Dent incompatible | Dent incompatible pour HDDD004/1/0 : 18"},
          {"720 age 3",
           [](Reglementation& r, Erreur& e) {
             // Born in 2003, so 3 years old in 2006, below the minimum of 5. The upper bound
             // belongs to rule 730.
             return r.appliquerProd720(c("HDDD004"), c("1"), c("0"), JOUR, J(2003, 1, 1), e);
           },
           "R720"},
          {"730 age 66",
           [](Reglementation& r, Erreur& e) {
             // Born in 1940, so 66 years old in 2006, above the maximum of 60.
             return r.appliquerProd730(c("HDDD004"), c("1"), c("0"), JOUR, J(1940, 1, 1), e);
           },
           "R730"},
          {"730 age 36",
           [&](Reglementation& r, Erreur& e) {
             // 36 years old in 2006, within 5 to 60.
             return r.appliquerProd730(c("HDDD004"), c("1"), c("0"), JOUR, naissance, e);
           },
           ""},
          {"760 nothing billed",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd760(c("HKKK011"), JOUR, 0.0, 0.0, c("N"), e); },
           ""},
          {"760 base",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd760(c("HKKK011"), JOUR, 10.0, 0.0, c("N"), e); },
           "R760"},
          {"760 qualifier",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd760(c("HKKK011"), JOUR, 0.0, 0.0, c(""), e); },
           "R760"},
          {"760 other act",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd760(c("HAAA001"), JOUR, 10.0, 10.0, c(""), e); },
           ""},
          {"765",
           [](Reglementation& r, Erreur& e) {
             // A base of 10.0 is billed and the last code is empty, so the admission code of
             // HLLL012 is refused.
             return r.appliquerProd765(c("HLLL012"), JOUR, 10.0, 0.0, c("N"), c(""), e);
           },
           "R765"},
          {"765 exceptional",
           [](Reglementation& r, Erreur& e) {
             // Same call as the case above except for the last code, O instead of empty, which is
             // enough to lift the error.
             return r.appliquerProd765(c("HLLL012"), JOUR, 10.0, 0.0, c("N"), c("O"), e);
           },
           ""},
          {"780", [](Reglementation& r, Erreur& e) { return r.appliquerProd780(c("HLLL012"), JOUR, c("9"), e); },
           "R780"},
          {"780 agreed", [](Reglementation& r, Erreur& e) { return r.appliquerProd780(c("HLLL012"), JOUR, c("4"), e); },
           ""},
          {"780 not needed",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd780(c("HAAA001"), JOUR, c("9"), e); }, ""},
          {"798",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798(c("HAAA001"), c("1"), JOUR, c("ADC"), e); },
           ""},
          {"798 other",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798(c("HAAA001"), c("1"), JOUR, c("ADA"), e); },
           "R798"},
          {"798 set by the user",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798(c("HCCC003"), c("1"), JOUR, c("ADC"), e); },
           ""},
          {"798 unknown act",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798(c("XXXX999"), c("1"), JOUR, c("ADC"), e); },
           "R798"},
          // A's counterpart is Y, N's is X, B has none.
          {"798A",
           [](Reglementation& r, Erreur& e) {
             // The counterparts stand in the order of the modifiers they answer, Y for A then X
             // for N, so the lists agree position by position.
             return r.appliquerProd798A(codes({"A", "N"}), codes({"Y", "X"}), JOUR, e);
           },
           ""},
          {"798A left over",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798A(codes({"A"}), codes({}), JOUR, e); }, "R798A"},
          {"798A unmatched",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd798A(codes({"B"}), codes({"Y"}), JOUR, e); },
           "R798A"},
          {"798A order",
           [](Reglementation& r, Erreur& e) {
             // Same codes as the accepted case, with the second list reversed: A now faces X
             // instead of Y. The comparison goes by position and not by membership, and the error
             // prints both lists whole.
             return r.appliquerProd798A(codes({"A", "N"}), codes({"X", "Y"}), JOUR, e);
           },
           "R798A N  [] Modificateurs OC | Modificateurs [ A N] OC [ X Y]"},
          {"890", [](Reglementation& r, Erreur& e) { return r.appliquerProd890(c("HAAA001"), c("AS"), e); }, ""},
          {"890 other", [](Reglementation& r, Erreur& e) { return r.appliquerProd890(c("HAAA001"), c("XX"), e); },
           "R890"},
          {"895A",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd895A(c("HDDD004"), c("1"), c("0"), JOUR, e); },
           "R895A"},
          {"895A approved",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd895A(c("HDDD004"), c("1"), c("1"), JOUR, e); }, ""},
          {"895A no approval needed",
           [](Reglementation& r, Erreur& e) { return r.appliquerProd895A(c("HAAA001"), c("1"), c("0"), JOUR, e); }, ""},
      });
}

// These calls answer a question through a Booleen instead of raising an Erreur. The three acts
// give three different combinations of answers, so a call that gave the same answer for every act
// would fail.
TEST_F(Reglement, PreconditionsOfThePasses) {
  // Hides the Cas of the namespace inside this test; verifier cannot take this table, which has no
  // rule and no expected error.
  struct Cas {
    const char* acte;
    bool dentaire;
    bool dents;
    bool complementaire;
  };
  // HDDD004 is dental and takes teeth, HCCC003 is complementary alone, and HAAA001 is none of the
  // three.
  const Cas cas[] = {{"HDDD004", true, true, false}, {"HAAA001", false, false, false}, {"HCCC003", false, false, true}};
  for (const Cas& k : cas) {
    Booleen dentaire, dents, complementaire;
    // The three statuses are asserted before the answers are read, so a failing call is not
    // mistaken for a wrong answer.
    ASSERT_EQ(r.appliquerProd696(c(k.acte), c("1"), JOUR, dentaire), CR_OK);
    ASSERT_EQ(r.appliquerProd695(c(k.acte), c("1"), c("0"), dents), CR_OK);
    ASSERT_EQ(r.appliquerProd580A(c(k.acte), JOUR, complementaire), CR_OK);
    EXPECT_EQ(bool(dentaire), k.dentaire) << k.acte;
    EXPECT_EQ(bool(dents), k.dents) << k.acte;
    EXPECT_EQ(bool(complementaire), k.complementaire) << k.acte;
  }
  Booleen b;
  // An unknown act is a failing status here, since there is no Erreur to fill. Rule 500 treats the
  // same code the other way: CR_OK and R500 in the Erreur.
  EXPECT_NE(r.appliquerProd696(c("XXXX999"), c("1"), JOUR, b), CR_OK);
}

// An invoice of CCAM lines: act, activity, practitioner, date, association
// code, modifiers.
struct LigneFacture {
  // The tables fill this struct by position, as in {"HSSS018", "", "87654321"}, so changing the
  // order of the fields would silently change their meaning. acte is a borrowed pointer that must
  // stay valid until factureDe has read it.
  const char* acte;
  const char* codeAssociation = "";
  const char* numeroPS = "12345678";
  Date date = JOUR;
  // Last because few cases need it; the others leave it out and get an empty list.
  ListeCodes modificateurs = ListeCodes();
};

// Lines are numbered from 1 in the order given, while ligne() and the position passed to the rules
// count from 0. The number 3 in an expected error is therefore the line at position 2.
std::unique_ptr<Facture> factureDe(const std::vector<LigneFacture>& lignes) {
  auto f = test::facture();
  int n = 0;
  for (const LigneFacture& l : lignes)
    f->ajouterLigne(test::ligneCCAM({.numero = ++n,
                                     .acte = l.acte,
                                     .date = l.date,
                                     .modificateurs = l.modificateurs,
                                     .codeAssociation = l.codeAssociation,
                                     .numeroPS = l.numeroPS}));
  // The groupings run after the last line is added so that they take in the whole invoice. The
  // tests of associations read their result through associations().
  f->grouperParAssociations();
  f->grouperParDates();
  return f;
}

// The cast is unchecked and holds because factureDe adds nothing but CCAM lines. i counts from 0
// and must be below the number of lines given to factureDe.
LigneCCAM& ligne(const Facture& f, int i) { return *static_cast<LigneCCAM*>(f.ligne(static_cast<std::uint16_t>(i))); }

// The rules here receive the whole invoice and compare one of its acts with the rest. Rule 600
// also receives the position of its line, so the tests call it line by line to see which one
// reports a pair.
TEST_F(Reglement, RulesOfALineAgainstTheOtherLines) {
  // Shared by the whole test, unlike in verifier. initialiser() must follow each check that leaves
  // an error, or a later EXPECT_FALSE would see the old one.
  Erreur e;
  // A complementary act needs an isolated act of another code on its date.
  auto seul = factureDe({{"HCCC003"}, {"HAAA001"}});
  // HAAA001 shares the date but is not an isolated act, so its presence does not help HCCC003.
  ASSERT_EQ(r.appliquerProd580(c("HCCC003"), JOUR, *seul, e), CR_OK);
  EXPECT_EQ(test::texte(e), "R580 O I [] Acte complementaire isole | Acte complementaire HCCC003 isole");
  e.initialiser();
  // The isolated act is billed under another practitioner number and still counts: the rule looks
  // at the date, not at who performed the act.
  auto accompagne = factureDe({{"HCCC003"}, {"HSSS018", "", "87654321"}});
  ASSERT_EQ(r.appliquerProd580(c("HCCC003"), JOUR, *accompagne, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  // Same practitioner as the complementary act, but one date differs, and that is enough to raise
  // the error again.
  auto autreJour = factureDe({{"HCCC003"}, {"HSSS018", "", "12345678", J(2006, 6, 2)}});
  ASSERT_EQ(r.appliquerProd580(c("HCCC003"), JOUR, *autreJour, e), CR_OK);
  EXPECT_TRUE(e.estRenseigne());
  e.initialiser();

  // Incompatible acts of one date: reported once, from the first line.
  auto incompatibles = factureDe({{"HAAA001"}, {"HBBB002"}, {"HDDD004"}, {"HDDD004", "", "1", J(2006, 6, 2)}});
  ASSERT_EQ(r.appliquerProd600(c("HAAA001"), JOUR, 0, *incompatibles, e), CR_OK);
  // Two lines hold HDDD004; number 3 is the one of the same date. The first number is 0 and not 1:
  // it stands in the place of the line under test, and the second gives the other line.
  EXPECT_EQ(test::texte(e), "R600 O I [0,3] Actes incompatibles | HAAA001 incompatible avec HDDD004");
  e.initialiser();
  // Position 2 is the other end of the pair just reported, so it must stay silent. Otherwise one
  // incompatibility would appear twice on the invoice.
  ASSERT_EQ(r.appliquerProd600(c("HDDD004"), JOUR, 2, *incompatibles, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  // The act that lists the other comes second: its line finds the first
  // other line, before it.
  auto inverse = factureDe({{"HDDD004"}, {"HBBB002"}, {"HAAA001"}});
  ASSERT_EQ(r.appliquerProd600(c("HDDD004"), JOUR, 0, *inverse, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  ASSERT_EQ(r.appliquerProd600(c("HAAA001"), JOUR, 2, *inverse, e), CR_OK);
  EXPECT_EQ(test::texte(e), "R600 O I [0,1] Actes incompatibles | HAAA001 incompatible avec HDDD004");
  e.initialiser();
  // The earlier line reports only its first incompatible line: a later line
  // skips it only for the pair it reported. HXXA001 (line 1) lists HXXB002
  // and HXXC003 and reports HXXC003 (line 2); HXXB002 (line 3) lists HXXA001
  // back, a pair line 1 never reported: line 3 reports it.
  auto troisLignes = factureDe({{"HXXA001"}, {"HXXC003"}, {"HXXB002"}});
  ASSERT_EQ(r.appliquerProd600(c("HXXA001"), JOUR, 0, *troisLignes, e), CR_OK);
  EXPECT_EQ(test::texte(e), "R600 O I [0,2] Actes incompatibles | HXXA001 incompatible avec HXXC003");
  e.initialiser();
  ASSERT_EQ(r.appliquerProd600(c("HXXC003"), JOUR, 1, *troisLignes, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  ASSERT_EQ(r.appliquerProd600(c("HXXB002"), JOUR, 2, *troisLignes, e), CR_OK);
  // The number 1 points backwards: a line may name an earlier one as long as that earlier line did
  // not report this same pair.
  EXPECT_EQ(test::texte(e), "R600 O I [0,1] Actes incompatibles | HXXB002 incompatible avec HXXA001");
  e.initialiser();
  // Line 1 listing line 2 first reports that very pair: line 2 skips it.
  auto paire = factureDe({{"HXXA001"}, {"HXXB002"}, {"HXXC003"}});
  // Same three acts as above with the last two exchanged. The first incompatible line met is now
  // HXXB002, so the report moves to it.
  ASSERT_EQ(r.appliquerProd600(c("HXXA001"), JOUR, 0, *paire, e), CR_OK);
  EXPECT_EQ(test::texte(e), "R600 O I [0,2] Actes incompatibles | HXXA001 incompatible avec HXXB002");
  e.initialiser();
  ASSERT_EQ(r.appliquerProd600(c("HXXB002"), JOUR, 1, *paire, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());

  // A modifier that may not be present twice on a date for a practitioner.
  auto deuxFois = factureDe({{"HAAA001", "", "12345678", JOUR, codes({"N"})},
                             {"HAAA001", "", "12345678", JOUR, codes({"N"})},
                             {"HBBB002", "", "99999999", JOUR, codes({"N"})},
                             {"HBBB002", "", "12345678", JOUR, codes({"N"})}});
  ASSERT_EQ(r.appliquerProd240(ligne(*deuxFois, 0), c("HAAA001"), JOUR, codes({"N"}), c("12345678"), *deuxFois, e),
            CR_OK);
  EXPECT_EQ(test::texte(e),
            "R240 O I [0,4] Modificateur present plusieurs fois | HAAA001 et HBBB002 portent le modificateur N");
  e.initialiser();
  // The modifiers to look for come from the argument, not from the line passed first, which
  // carries N. No line carries A, so nothing is raised.
  ASSERT_EQ(r.appliquerProd240(ligne(*deuxFois, 0), c("HAAA001"), JOUR, codes({"A"}), c("12345678"), *deuxFois, e),
            CR_OK);
  EXPECT_FALSE(e.estRenseigne());
}

// Every incompatible pair of one date is reported once, on one of its two
// lines, whatever the order of the lines. HXXA001 lists HXXB002 and
// HXXC003, HXXB002 lists HXXA001 back, HXXC003 lists none: A/B and A/C are
// incompatible (one act listing the other is enough), B/C is not.
TEST_F(Reglement, EveryIncompatiblePairReportedOnceInAnyOrder) {
  using Paire = std::set<std::string>;
  // A pair is a set, so {A, B} equals {B, A}, and the comparison does not depend on which of the
  // two lines made the report.
  const std::set<Paire> incompatibles = {{"HXXA001", "HXXB002"}, {"HXXA001", "HXXC003"}};
  // The pairs alone, in both orders when they are incompatible, plus HXXB002 with HXXC003, which
  // must give no report.
  std::vector<std::vector<std::string>> ordres = {{"HXXA001", "HXXC003"},
                                                  {"HXXC003", "HXXA001"},
                                                  {"HXXA001", "HXXB002"},
                                                  {"HXXB002", "HXXA001"},
                                                  {"HXXB002", "HXXC003"}};
  // Must start sorted: next_permutation returns false once it is past the last order, so a start
  // in the middle would skip some. The do loop stores the sorted order first, giving 6 orders, 11
  // with those above.
  std::vector<std::string> trois = {"HXXA001", "HXXB002", "HXXC003"};
  do ordres.push_back(trois);
  while (std::next_permutation(trois.begin(), trois.end()));

  for (const auto& ordre : ordres) {
    std::string nom;
    for (const auto& a : ordre) nom += a + " ";
    SCOPED_TRACE(nom);
    std::vector<LigneFacture> lignes;
    // The pointers stay valid because the strings belong to ordres, which is not changed during
    // the loop.
    for (const auto& a : ordre) lignes.push_back({a.c_str()});
    const auto f = factureDe(lignes);
    // A multiset and not a set, so that a pair reported from both of its lines counts twice and
    // makes the final comparison fail.
    std::multiset<Paire> signalees;
    for (std::size_t j = 0; j < ordre.size(); ++j) {
      // A new Erreur for each line, since a line with nothing to report must be seen as empty and
      // skipped.
      Erreur e;
      ASSERT_EQ(r.appliquerProd600(c(ordre[j].c_str()), JOUR, static_cast<std::uint16_t>(j), *f, e), CR_OK);
      if (!e.estRenseigne()) continue;
      // Two numbers are required before they are read: 0 for the line under test, then the number
      // of the other line.
      const auto& numeros = e.lirePrestations();
      ASSERT_EQ(numeros.lireNombreElements(), 2);
      EXPECT_EQ(numeros[0].lireValeur(), 0);
      const auto autre = static_cast<std::size_t>(numeros[1].lireValeur());
      // The number counts from 1 and may not be the line's own, j + 1. Checked with ASSERT because
      // it then serves as an index into ordre; a negative number would turn into a huge one and
      // fail the upper bound.
      ASSERT_TRUE(autre >= 1 && autre <= ordre.size() && autre != j + 1) << autre;
      EXPECT_EQ(std::string(e.lireLibelleSecondaire().lireValeur()),
                ordre[j] + " incompatible avec " + ordre[autre - 1]);
      signalees.insert({ordre[j], ordre[autre - 1]});
    }
    // Keeps the incompatible pairs whose two acts are both on the invoice: none for HXXB002 with
    // HXXC003, one for HXXA001 with HXXC003, two for the three acts together.
    std::multiset<Paire> attendues;
    for (const Paire& p : incompatibles)
      if (std::all_of(p.begin(), p.end(),
                      [&](const std::string& a) { return std::find(ordre.begin(), ordre.end(), a) != ordre.end(); }))
        attendues.insert(p);
    // One equality covers both faults: a pair missing from the reports, and a pair reported too
    // often.
    EXPECT_EQ(signalees, attendues);
  }
}

// Every relation among four distinct acts (which act lists which: 12
// ordered pairs, 4,096 relations) in every order of their four lines. Act
// "HZ" + r + s + "001" plays role r (A to D) and lists every act of the
// roles of its subset s (A to H, bit k the k-th other role), so that four
// acts, one per role, realise any relation. Of one invoice's R600 errors:
// each names a pair of incompatible lines (either lists the other), no pair
// twice, and every line of an incompatible pair is named by one of them; a
// pair alone on its date comes from the line whose act lists the other,
// from the first line when both do.
TEST(Reglement600, EveryIncompatibleLineNamedForEveryRelationAndOrder) {
  const char* const roles = "ABCD";
  // Builds the code from the role and the subset: role 1 with subset 5 gives B, then 'A' + 5 = F,
  // hence HZBF001.
  auto acteDe = [&](int role, int sousEnsemble) {
    return std::string("HZ") + roles[role] + static_cast<char>('A' + sousEnsemble) + "001";
  };
  // The other roles in ascending order, which fixes the meaning of the bits of a subset. For role
  // 1 they are 0, 2 and 3, so subset 5 (bits 0 and 2) means roles 0 and 3.
  auto autres = [](int role) {
    std::vector<int> a;
    for (int k = 0; k < 4; ++k)
      if (k != role) a.push_back(k);
    return a;
  };
  // The new acts are added to the usual rules as text, then the whole is loaded once for all the
  // relations.
  std::string source = test::sourceRegles();
  for (int role = 0; role < 4; ++role)
    for (int s = 0; s < 8; ++s) {
      // A listed role brings in its eight acts, because which of them stands on the invoice
      // depends on that role's own subset. HZBF001 lists 16 acts, HZAA001 to HZAH001 and HZDA001
      // to HZDH001; subset 0 leaves the list empty.
      std::string liste;
      for (int b = 0; b < 3; ++b)
        if (s & (1 << b))
          for (int t = 0; t < 8; ++t) liste += (liste.empty() ? "" : ",") + acteDe(autres(role)[b], t);
      // Apart from the code, the acts differ by their incompatible acts alone, so nothing else can
      // explain a difference between two reports. Line breaks and indentation are written out
      // because they belong to the rules text.
      source += "\nacte " + acteDe(role, s) +
                "\n  libelles \"Incompatible\" \"Incompatible\"\n  type A\n  menu 2\n  creation 2005-01-01\n"
                "  natures AS MA AT PM\n  historique 2005-01-01 1 N exo=0 procedures= incompatibles=" +
                liste +
                "\n  activite 1\n    historique 2005-01-01 C1 ADC modificateurs= classes=01 associations=\n"
                "    phase 0 \"  \" 0 0\n      historique 2005-01-01 50.00 0 1.0 1.0 1.0 1.0\n";
    }
  // Loaded from the extended text, which is why this test is a plain TEST and does not use the
  // Reglement fixture.
  test::ReferentielRegles f(false, source);
  ASSERT_EQ(f.statut, CR_OK);
  Reglementation& r = *f.reglementation;

  // One invoice of four lines on one date, whose acts each case sets.
  auto fact = test::facture();
  // The lines are built once and just their act codes are rewritten afterwards, which spares
  // building an invoice for each of the 98,304 cases.
  for (int i = 0; i < 4; ++i) fact->ajouterLigne(test::ligneCCAM({.numero = i + 1}));
  // Returns a reference so that the loop can write the act in place. The cast holds because the
  // four lines were added as CCAM lines.
  auto acteLigne = [&](int i) -> Code& {
    return static_cast<LigneCCAM*>(fact->ligne(static_cast<std::uint16_t>(i)))->acte;
  };
  Erreur e;
  // Counts the invoices at fault, not the faults: the checks of an invoice stop at its first one.
  int fautives = 0;
  // Twelve bits, three for each role, so 8 to the power 4 = 4,096 values cover every choice of
  // four subsets.
  for (int relation = 0; relation < 4096; ++relation) {
    // liste[a][b]: role a's act lists role b's.
    bool liste[4][4] = {};
    std::string acte[4];
    for (int role = 0; role < 4; ++role) {
      // Takes the three bits of this role. Relation 40 is 101 000 in binary: role 0 gets 0, role 1
      // gets 5, roles 2 and 3 get 0, so HZBF001 is the one act that lists others.
      const int s = (relation >> (3 * role)) & 7;
      acte[role] = acteDe(role, s);
      // Decodes the subset through autres(), as the generation of the rules text did; the two must
      // agree, or the expected result would describe other acts than those loaded. The diagonal
      // stays false, an act never listing its own role.
      for (int b = 0; b < 3; ++b) liste[role][autres(role)[b]] = (s & (1 << b)) != 0;
    }
    // Starts sorted so that the do loop goes through all 24 orders before next_permutation returns
    // false.
    std::vector<int> ordre = {0, 1, 2, 3};  // the role of each line
    do {
      for (int i = 0; i < 4; ++i) acteLigne(i) = acte[ordre[i]].c_str();
      // Takes line positions, translates them into roles through ordre, and accepts a listing in
      // either direction.
      auto incompatibles = [&](int i, int j) { return liste[ordre[i]][ordre[j]] || liste[ordre[j]][ordre[i]]; };
      std::string faute;
      // For each line, the position from 0 of the line it names, or -1 when it reports nothing.
      int signalee[4] = {-1, -1, -1, -1};
      for (int i = 0; i < 4 && faute.empty(); ++i) {
        // The Erreur is reused across all the cases, so it is cleared before each call; a leftover
        // report would be credited to the wrong line.
        e.initialiser();
        const Statut cr = r.appliquerProd600(acteLigne(i), JOUR, static_cast<std::uint16_t>(i), *fact, e);
        if (cr != CR_OK) faute = "status " + std::to_string(cr);
        if (!e.estRenseigne()) continue;
        const auto& n = e.lirePrestations();
        // Turns the reported number, from 1, into a position from 0. A report without exactly two
        // numbers, or whose first is not 0, gives -1 and is refused by the next test.
        const int j =
            n.lireNombreElements() == 2 && n[0].lireValeur() == 0 ? static_cast<int>(n[1].lireValeur()) - 1 : -1;
        // The range checks come first because || stops at the first true operand: incompatibles()
        // and acte would otherwise be indexed with an invalid j.
        if (j < 0 || j > 3 || j == i || !incompatibles(i, j) ||
            std::string(e.lireLibelleSecondaire().lireValeur()) !=
                acte[ordre[i]] + " incompatible avec " + acte[ordre[j]])
          faute = "line " + std::to_string(i + 1) + " reports " + test::texte(e);
        else
          signalee[i] = j;
      }
      // A second pass, run once the four reports are known, because a line may be named by a
      // report made from a later line.
      for (int i = 0; i < 4 && faute.empty(); ++i) {
        // seul keeps the last partner met, so it identifies the partner when partenaires is 1 and
        // is not used otherwise.
        int partenaires = 0, seul = -1;
        bool nommee = signalee[i] >= 0;
        for (int j = 0; j < 4; ++j) {
          if (j == i || !incompatibles(i, j)) continue;
          ++partenaires;
          seul = j;
          // Being named by a partner is as good as reporting: a line needs to appear in one error,
          // at either end.
          if (signalee[j] == i) nommee = true;
        }
        // A line gives at most one report, so two lines naming each other is the one way in which
        // a pair can be reported twice.
        if (signalee[i] >= 0 && signalee[signalee[i]] == i)
          faute = "lines " + std::to_string(i + 1) + " and " + std::to_string(signalee[i] + 1) + " report each other";
        else if (partenaires > 0 && !nommee)
          faute = "line " + std::to_string(i + 1) + " named by no error";
        else if (partenaires == 1 && seul > i) {
          int partenairesDuSeul = 0;
          for (int j = 0; j < 4; ++j) partenairesDuSeul += j != seul && incompatibles(seul, j);
          // True when the earlier act lists the later one, including when both list each other;
          // the report must then come from line i. Otherwise just the later act does the listing,
          // and its line must report.
          const bool premiere = liste[ordre[i]][ordre[seul]];
          if (partenairesDuSeul == 1 && signalee[premiere ? i : seul] < 0)
            faute = "the pair of lines " + std::to_string(i + 1) + " and " + std::to_string(seul + 1) +
                    " is not reported from line " + std::to_string((premiere ? i : seul) + 1);
        }
      }
      // The count grows for each faulty invoice, but the first five alone are described, to keep
      // the output readable if the rule breaks widely.
      if (!faute.empty() && ++fautives <= 5) {
        std::string lignes;
        for (int i = 0; i < 4; ++i) {
          lignes += " " + acte[ordre[i]] + "(lists";
          for (int j = 0; j < 4; ++j)
            if (j != i && liste[ordre[i]][ordre[j]]) lignes += " " + std::to_string(j + 1);
          lignes += ")";
        }
        // Non-fatal, so the remaining orders and relations still run and the final count is
        // complete.
        ADD_FAILURE() << faute << " in" << lignes;
      }
    } while (std::next_permutation(ordre.begin(), ordre.end()));
  }
  // 4,096 relations times 24 orders make the 98,304 invoices of the message.
  EXPECT_EQ(fautives, 0) << "invoices at fault out of 98304";
}

TEST_F(Reglement, RulesOfAnAssociation) {
  // Selects the rule by its number so that one table can serve them all. 654 is the default
  // branch, so a new number in the table needs its own case here, or it would run rule 654.
  auto appliquer = [&](int regle, const AssociationCCAM& a, Erreur& e) {
    switch (regle) {
      case 590:
        return r.appliquerProd590(a, e);
      case 648:
        return r.appliquerProd648(a, e);
      case 649:
        return r.appliquerProd649(a, e);
      case 650:
        return r.appliquerProd650(a, e);
      case 653:
        return r.appliquerProd653(a, e);
      default:
        return r.appliquerProd654(a, e);
    }
  };
  struct CasAssociation {
    const char* nom;
    int regle;
    std::vector<LigneFacture> lignes;
    const char* attendu;
  };
  // The second field of a line is its association code. The 649 cases show the two regimes: 1 and
  // 2 may stand together, while 3 must be the same on both lines. For 590, the final letter tells
  // a missing code (B) from acts of different categories (A).
  const CasAssociation cas[] = {
      {"590 same procedure, no code",
       590,
       {{"HPPP015"}, {"HQQQ016"}},
       "R590B O I [1,2] Code association manquant | HPPP015 et HQQQ016 sans code association"},
      {"590 with a code", 590, {{"HPPP015", "1"}, {"HQQQ016"}}, ""},
      {"590 other category", 590, {{"HPPP015", "1"}, {"HRRR017"}}, "R590A"},
      {"590 no common procedure", 590, {{"HAAA001"}, {"HBBB002"}}, ""},
      {"648",
       648,
       {{"HAAA001", "1"}},
       "R648 O I [1] Code association a tort | Acte HAAA001 seul avec un code association"},
      {"648 two acts", 648, {{"HAAA001", "1"}, {"HBBB002"}}, ""},
      {"649 no code", 649, {{"HAAA001"}, {"HBBB002"}}, ""},
      {"649 second only", 649, {{"HAAA001"}, {"HBBB002", "1"}}, "R649"},
      {"649 concept 19 and empty",
       649,
       {{"HAAA001", "1"}, {"HBBB002"}},
       "R649 O I [1,2] Codes association incoherents | HAAA001 et HBBB002 : codes association"},
      {"649 concept 19", 649, {{"HAAA001", "1"}, {"HBBB002", "2"}}, ""},
      {"649 same other code", 649, {{"HAAA001", "3"}, {"HBBB002", "3"}}, ""},
      {"649 other code differs", 649, {{"HAAA001", "3"}, {"HBBB002", "1"}}, "R649"},
      {"650 foreseen", 650, {{"HAAA001"}, {"HBBB002"}}, ""},
      {"650 not foreseen",
       650,
       {{"HAAA001"}, {"HCCC003"}},
       "R650 O I [1,2] Association non prevue | HAAA001 et HCCC003 : association non prevue"},
      {"650 coded", 650, {{"HAAA001", "1"}, {"HCCC003"}}, ""},
      {"653 foreseen yet coded",
       653,
       {{"HAAA001", "1"}, {"HBBB002"}},
       "R653 O I [1,2] Association prevue codee | Code 1 sur une association prevue"},
      {"653 not foreseen", 653, {{"HAAA001", "1"}, {"HCCC003"}}, ""},
      {"654 three acts",
       654,
       {{"HAAA001"}, {"HBBB002"}, {"HCCC003"}},
       "R654 N  [1,2,3] Trop d actes | 3 actes dans l association"},
      {"654 code of concept 20", 654, {{"HAAA001", "2"}, {"HBBB002"}, {"HCCC003"}}, ""},
      {"654 two acts", 654, {{"HAAA001"}, {"HBBB002"}}, ""},
      {"654 dental acts", 654, {{"HDDD004"}, {"HDDD004"}, {"HDDD004"}}, ""},
  };
  for (const CasAssociation& k : cas) {
    SCOPED_TRACE(k.nom);
    auto f = factureDe(k.lignes);
    // Checks that the grouping put all the lines into this one association. With fewer lines the
    // rule would judge another case, and an expected "" could pass for the wrong reason.
    ASSERT_EQ(f->associations()->nbLignes(), k.lignes.size());
    Erreur e;
    ASSERT_EQ(appliquer(k.regle, *f->associations(), e), CR_OK);
    if (std::string(k.attendu).find('|') != std::string::npos)
      EXPECT_EQ(e.estRenseigne() ? test::texte(e) : "", k.attendu);
    else
      EXPECT_EQ(std::string(e.lireReference().lireValeur()), k.attendu);
  }
}

// The controls answer through a Booleen and give their failures as a status. The answer therefore
// has to be judged together with the status, as the two parts of this test do.
TEST_F(Reglement, YesNoControls) {
  // Carried through the three calls below, whose expected values are true, false, then true, so
  // the last two answers have to be written by the calls.
  Booleen b(true);
  EXPECT_EQ(r.appliquerCCcam(c("01"), c("ADC"), JOUR, b), CR_CODAGE_CCAM);
  EXPECT_TRUE(b);  // unchanged
  // The same codes and date raise R211 in the table of rules: here the refusal is a plain no with
  // CR_OK.
  ASSERT_EQ(r.appliquerCCcam(c("01"), c("ACO"), JOUR, b), CR_OK);
  EXPECT_FALSE(b);
  ASSERT_EQ(r.appliquerCCcam(c("01"), c("CS"), JOUR, b), CR_OK);
  EXPECT_TRUE(b);

  struct Cas {
    const char* nom;
    std::function<Statut(Booleen&)> controle;
    Statut cr;
    // The answer expected with CR_OK; with another status, the value that must still be there
    // after the call.
    bool reponse;
  };
  // The table covers both answers of most controls. A birth after the act shows a difference with
  // rule 555, which raises nothing for it: the control returns CR_DATE_AVANT_NAISSANCE. For
  // HDDD004, ages 3 and 66 are refused and 36 accepted.
  const Cas cas[] = {
      {"age 1 young", [&](Booleen& b) { return r.appliquerCAge1(J(2005, 1, 1), c("N"), JOUR, b); }, CR_OK, false},
      {"age 1", [&](Booleen& b) { return r.appliquerCAge1(J(1995, 1, 1), c("N"), JOUR, b); }, CR_OK, true},
      {"age 1 unborn", [&](Booleen& b) { return r.appliquerCAge1(J(2007, 1, 1), c("N"), JOUR, b); },
       CR_DATE_AVANT_NAISSANCE, true},
      {"executant", [&](Booleen& b) { return r.appliquerCExecutant(c("01"), c("HAAA001"), c("1"), JOUR, b); }, CR_OK,
       true},
      {"executant other", [&](Booleen& b) { return r.appliquerCExecutant(c("02"), c("HAAA001"), c("1"), JOUR, b); },
       CR_OK, false},
      {"insurance", [&](Booleen& b) { return r.appliquerCAssurance(c("AS"), c("HAAA001"), JOUR, b); }, CR_OK, true},
      {"insurance other", [&](Booleen& b) { return r.appliquerCAssurance(c("XX"), c("HAAA001"), JOUR, b); }, CR_OK,
       false},
      {"radio", [&](Booleen& b) { return r.appliquerCRadio(c("0"), c("HDDD004"), c("1"), JOUR, b); }, CR_OK, false},
      {"radio approved", [&](Booleen& b) { return r.appliquerCRadio(c("1"), c("HDDD004"), c("1"), JOUR, b); }, CR_OK,
       true},
      // Ages of the phase count for dental acts only.
      {"age 2 not dental",
       [&](Booleen& b) { return r.appliquerCAge2(J(2005, 1, 1), c("HAAA001"), c("1"), c("0"), JOUR, b); }, CR_OK, true},
      {"age 2 too young",
       [&](Booleen& b) { return r.appliquerCAge2(J(2003, 1, 1), c("HDDD004"), c("1"), c("0"), JOUR, b); }, CR_OK,
       false},
      {"age 2 too old",
       [&](Booleen& b) { return r.appliquerCAge2(J(1940, 1, 1), c("HDDD004"), c("1"), c("0"), JOUR, b); }, CR_OK,
       false},
      {"age 2", [&](Booleen& b) { return r.appliquerCAge2(J(1970, 1, 1), c("HDDD004"), c("1"), c("0"), JOUR, b); },
       CR_OK, true},
  };
  for (const Cas& k : cas) {
    // Starts from the opposite of the expected answer, so a control that returned CR_OK without
    // writing anything would fail.
    Booleen reponse(!k.reponse);
    // With a failing status no answer is expected, so the value starts as the expected one and
    // must come back unchanged.
    if (k.cr != CR_OK) reponse = k.reponse;
    EXPECT_EQ(k.controle(reponse), k.cr) << k.nom;
    EXPECT_EQ(bool(reponse), k.reponse) << k.nom;
  }
}

// One call answers for a whole list of teeth, with one answer per tooth in the order of the list.
TEST_F(Reglement, TeethAnsweredOneByOne) {
  struct Cas {
    const char* acte;
    ListeCodes dents;
    const char* reponses;
  };
  // The answers are joined into one string: 11, 21, 18 give N, O, N, since 11 and 18 are refused.
  // An empty list must give no answer at all.
  const Cas cas[] = {
      {"HDDD004", codes({"11", "21", "18"}), "NON"},
      {"HAAA001", codes({"11", "21"}), "NN"},  // not dental
      {"HDDD004", codes({}), ""},
  };
  for (const Cas& k : cas) {
    TypeListe<Booleen> reponses;
    // CR_OK is required for HAAA001 too: teeth on an act that is not dental are answered N and are
    // not a failure of the call.
    ASSERT_EQ(r.appliquerCDent(c(k.acte), c("1"), c("0"), k.dents, JOUR, reponses), CR_OK);
    std::string s;
    for (std::uint16_t i = 0; i < reponses.lireNombreElements(); ++i) s += reponses[i].lireCaractere();
    EXPECT_EQ(s, k.reponses) << k.acte;
  }
}

TEST_F(Reglement, CompatibilityOfTwoActs) {
  struct Cas {
    const char* acte1;
    const char* acte2;
    const char* activite2;
    const char* compatibilite;
    const char* procedure;
  };
  // Both orders of an incompatible pair give 4, since one act listing the other is enough. The
  // last row repeats the first with activity 4 for the second act: 2 becomes 1 and no procedure is
  // returned.
  const Cas cas[] = {
      {"HPPP015", "HQQQ016", "1", "2", "PROC01"},  // one procedure, categories of concept 3
      {"HPPP015", "HRRR017", "1", "3", "PROC01"},  // one procedure, another category
      {"HPPP015", "HAAA001", "1", "4", "-"},       // listed as incompatible
      {"HAAA001", "HPPP015", "1", "4", "-"},       // listed by the second act only
      {"HXXC003", "HXXA001", "1", "4", "-"},
      {"HAAA001", "HBBB002", "1", "1", "-"},
      // Another activity: no procedure search, only the incompatible acts.
      {"HPPP015", "HQQQ016", "4", "1", "-"},
  };
  for (const Cas& k : cas) {
    Code compatibilite;
    // Starts with a mark that is no procedure of the fixture, so the rows expecting "-" prove that
    // the control leaves it alone when it finds no common procedure.
    Code procedure("-");
    ASSERT_EQ(r.appliquerCCompatibilite(c(k.acte1), c("1"), c("12345678"), c(k.acte2), c(k.activite2), c("12345678"),
                                        JOUR, compatibilite, procedure),
              CR_OK);
    // Both results are compared as one string, so a failure shows the compatibility and the
    // procedure side by side.
    EXPECT_EQ(std::string(compatibilite.lireValeur()) + " " + procedure.lireValeur(),
              std::string(k.compatibilite) + " " + k.procedure)
        << k.acte1 << " " << k.acte2;
  }
}

TEST_F(Reglement, ClassificationOfAnAssociation) {
  struct Cas {
    std::vector<LigneFacture> lignes;
    Statut cr;
    const char* type;
  };
  // Two rows end in CR_ASSOCIATION_INCOMPATIBLE with different types: empty for two acts, N for
  // three. The type is therefore part of what is expected even when the status is not CR_OK.
  const Cas cas[] = {
      {{{"HAAA001"}}, CR_OK, "P"},
      {{{"HDDD004"}}, CR_OK, "D"},
      {{{"HDDD004"}, {"HDDD004"}}, CR_OK, "E"},  // not listed as compatible: not foreseen, dental
      {{{"HAAA001"}, {"HBBB002"}}, CR_OK, "P"},
      {{{"HAAA001"}, {"HCCC003"}}, CR_OK, "N"},
      {{{"HPPP015"}, {"HQQQ016"}}, CR_OK, "N"},
      {{{"HPPP015"}, {"HRRR017"}}, CR_ASSOCIATION_INCOMPATIBLE, ""},
      {{{"HPPP015"}, {"HQQQ016"}, {"HAAA001"}}, CR_ASSOCIATION_INCOMPATIBLE, "N"},
  };
  for (const Cas& k : cas) {
    auto f = factureDe(k.lignes);
    // Taken as a non-const reference because the control writes its result into the association
    // itself, in typeAssociation.
    AssociationCCAM& a = *f->associations();
    // Not fatal, so the type is still compared after a wrong status, and the following rows still
    // run.
    EXPECT_EQ(r.appliquerCAssociation(a), k.cr) << k.lignes.front().acte << " " << k.lignes.size();
    EXPECT_EQ(std::string(a.typeAssociation.lireValeur()), k.type) << k.lignes.front().acte << " " << k.lignes.size();
  }
}

}  // namespace
}  // namespace tarifref
