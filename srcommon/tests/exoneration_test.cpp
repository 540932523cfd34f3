// Exoneration rules on the fixture regles.txt: exemption codes "4" (concept
// 13), "5" (14), "6" (15), "7" (16) and "8" (prevention, 17) carried by the
// acts HEEE005 to HIII009, HJJJ010 with "0" and "8", HAAA001 with "0" only;
// thresholds 100 (metropole), 110 (Antilles), 120 (Reunion), 130 (Guyane).
#include <gtest/gtest.h>

#include <functional>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::JOUR;
using test::montant;

class Exoneration : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no rule is tried on reference data
  // that did not load.
  void SetUp() override { ASSERT_EQ(f.statut, CR_OK); }
  test::ReferentielRegles f;
  // t refers to an object held by f, so f must stay declared first: members are built in this
  // order and destroyed in reverse.
  Tarification& t = *f.tarification;
};

// Joins both outputs in one text such as "1.00 C", so that a table row states them together and
// rates are compared at two decimals instead of as doubles.
std::string resultat(const Coefficient& taux, const Code& justification) {
  return montant(taux) + " " + justification.lireValeur();
}

// The exemption of the act and that of the invoice are separate results. Acts of concepts 13 and
// 14 depend on the threshold, while those of 15 and 16 pass with a base of 0. Of these four, only
// 13 and 16 also exempt the invoice. A base of 1000 gains nothing for HAAA001, which has no
// exemption code to go with it.
TEST_F(Exoneration, OneActByItsCodesTheMotiveAndTheThreshold) {
  struct Cas {
    // The fund selects the threshold: a base of 115 exempts HEEE005 for 972, where 110 is enough,
    // but not for 974, which asks for 120.
    const char* caisse;
    const char* acte;
    double base;
    const char* motif;
    const char* attendu;  // rate, justification, invoice exempted
  };
  const Cas cas[] = {
      {"751", "HAAA001", 50.0, "N", "1.00 3 faux"},  // stated by the invoice
      {"751", "HGGG007", 0.0, "", "1.00 C faux"},    // concept 15
      {"751", "HHHH008", 0.0, "", "1.00 C vrai"},    // concept 16
      {"751", "HEEE005", 100.0, "", "1.00 C vrai"},  // concept 13, threshold reached exactly
      {"751", "HEEE005", 99.99, "", "0.70 0 faux"},  {"751", "HFFF006", 100.0, "", "1.00 C faux"},  // concept 14
      {"972", "HEEE005", 105.0, "", "0.70 0 faux"},                                                 // Antilles: 110
      {"972", "HEEE005", 115.0, "", "1.00 C vrai"},  {"974", "HEEE005", 115.0, "", "0.70 0 faux"},  // Reunion: 120
      {"973", "HEEE005", 125.0, "", "0.70 0 faux"},                                                 // Guyane: 130
      {"751", "HAAA001", 1000.0, "", "0.70 0 faux"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.caisse) + " " + c.acte);
    // The starting values show what the call wrote. Where no exemption applies, 0.70 and "0" must
    // survive, whereas exoneree starts true and must come back false.
    Coefficient taux(0.7);
    Code justification("0");
    Booleen exoneree(true);
    // ASSERT ends the test at the first failed status, as the outputs would then say nothing about
    // the rule.
    ASSERT_EQ(
        t.appliquerCExoActe(Code(c.caisse), Code(c.acte), JOUR, c.base, Code(c.motif), taux, justification, exoneree),
        CR_OK);
    EXPECT_EQ(resultat(taux, justification) + " " + (exoneree ? "vrai" : "faux"), c.attendu);
  }
  Coefficient taux;
  Code justification;
  Booleen exoneree;
  // An unknown act must show in the status; which error it is stays open here.
  EXPECT_NE(t.appliquerCExoActe(Code("751"), Code("XXXX999"), JOUR, 0.0, Code(""), taux, justification, exoneree),
            CR_OK);
}

// The declared flag is set against the codes of the act. When prevention is the only code, it
// applies even undeclared, with a warning. When the act also has "0", the flag decides. Without a
// prevention code, a true flag gives a warning and changes nothing.
TEST_F(Exoneration, PreventionWarningsComeWithTheirOutputs) {
  struct Cas {
    const char* acte;
    bool prevention;
    Statut cr;
    const char* attendu;
  };
  const Cas cas[] = {
      {"HIII009", false, CR_PREVENTION_NON_SIGNALEE, "1.00 7"},  // only a prevention code
      {"HIII009", true, CR_OK, "1.00 7"},
      {"HJJJ010", false, CR_OK, "0.70 0"},  // two codes, one of prevention
      {"HJJJ010", true, CR_OK, "1.00 7"},
      {"HAAA001", true, CR_PREVENTION_INJUSTIFIEE, "0.70 0"},
      {"HAAA001", false, CR_OK, "0.70 0"},
  };
  for (const Cas& c : cas) {
    Coefficient taux(0.7);
    Code justification("0");
    // EXPECT and not ASSERT: a warning status still comes with outputs, so both are checked for
    // each row.
    EXPECT_EQ(t.appliquerCExoPrevention(Code(c.acte), Booleen(c.prevention), JOUR, taux, justification), c.cr)
        << c.acte << " " << c.prevention;
    EXPECT_EQ(resultat(taux, justification), c.attendu) << c.acte << " " << c.prevention;
  }
}

// The last argument of appliquerProd790A is both input and output: it becomes "2" when the act
// exempts the invoice and otherwise keeps what it held, here "" or "2".
TEST_F(Exoneration, InvoiceExemptedByOneAct) {
  struct Cas {
    const char* acte;
    const char* justification;
    double base;
    const char* avant;
    const char* apres;
  };
  const Cas cas[] = {
      {"HHHH008", "0", 0.0, "", "2"},     // concept 16
      {"HEEE005", "9", 100.0, "", "2"},   // concept 13 and the threshold
      {"HEEE005", "C", 50.0, "", ""},     // below the threshold
      {"HHHH008", "3", 0.0, "", ""},      // only for "0", "9" and "C"
      {"HAAA001", "0", 500.0, "2", "2"},  // kept
  };
  for (const Cas& c : cas) {
    Code code(c.avant);
    ASSERT_EQ(t.appliquerProd790A(Code(c.acte), JOUR, Code(c.justification), Code("751"), c.base, code), CR_OK);
    EXPECT_EQ(std::string(code.lireValeur()), c.apres) << c.acte << " " << c.justification;
  }
}

TEST_F(Exoneration, InvoiceExemptedByTheBasesOfOneDate) {
  // Lines taking part: rate below 1 with "0" or "9", or "C"; of those, the
  // acts meeting concept 13 add their base outside the flat amounts.
  auto facture = test::facture();
  // The first two lines give 60 + 50 = 110. Each of the other two would add 500 if it were
  // counted, and the sum would then pass the 130 of fund 973 as well, which the second call below
  // would show.
  const struct {
    const char* acte;
    const char* exo;
    double taux;
    double base;
  } lignes[] = {
      {"HEEE005", "0", 0.8, 60.0},
      {"HEEE005", "C", 1.0, 50.0},
      {"HEEE005", "0", 1.0, 500.0},  // full rate: takes no part
      {"HAAA001", "0", 0.8, 500.0},  // no code of concept 13
  };
  int n = 0;
  for (const auto& l : lignes) {
    auto ligne = test::ligneCCAM({.numero = ++n, .acte = l.acte, .taux = l.taux, .exoneration = l.exo});
    // The control of the invoice is not run here, so the amount that the rule adds up is set by
    // hand, and before std::move gives the line away.
    ligne->baseHorsForfait = l.base;
    facture->ajouterLigne(std::move(ligne));
  }
  // Builds the groups that seances() returns, so it comes after the last line is added and before
  // seances() is dereferenced.
  facture->grouperParDates();
  Code code("3");
  ASSERT_EQ(t.appliquerProd790B(Code("751"), *facture->seances(), code), CR_OK);  // 110 >= 100
  EXPECT_EQ(std::string(code.lireValeur()), "2");
  // The first call turned the code into "2"; it is put back to "3" to show that the second leaves
  // it alone.
  code = "3";
  ASSERT_EQ(t.appliquerProd790B(Code("973"), *facture->seances(), code), CR_OK);  // 110 < 130
  EXPECT_EQ(std::string(code.lireValeur()), "3");
}

// In an exempted invoice, an act with an exemption code and a rate below 1 goes to the full rate
// with "C". HEEE005 already at 1.0 keeps its "0", as there is nothing to raise, and HAAA001 stays
// at 0.80.
TEST_F(Exoneration, ActsOfAnExemptedInvoice) {
  struct Cas {
    const char* acte;
    double taux;
    const char* attendu;
  };
  const Cas cas[] = {{"HEEE005", 0.8, "1.00 C"}, {"HEEE005", 1.0, "1.00 0"}, {"HAAA001", 0.8, "0.80 0"}};
  for (const Cas& c : cas) {
    Coefficient taux(c.taux);
    Code justification("0");
    ASSERT_EQ(t.appliquerProd790C(Code(c.acte), JOUR, justification, taux), CR_OK);
    EXPECT_EQ(resultat(taux, justification), c.attendu) << c.acte << " " << c.taux;
    // A fee line attached to the act takes only the rate.
    Coefficient tauxFrais(c.taux);
    // The act decides and not the fee: the same DEP ends at 1.00 when attached to HEEE005 and
    // stays at 0.80 with HAAA001. There is no justification among the arguments.
    ASSERT_EQ(t.appliquerProd790D(Code("DEP"), Code(c.acte), JOUR, tauxFrais), CR_OK);
    EXPECT_EQ(montant(tauxFrais), montant(taux));
  }
}

// A breach goes into the Erreur while the status stays CR_OK, even for the act that cannot be
// read. Prevention is checked from three sides: 787 refuses "0" on an act whose only code is
// prevention, 788 refuses "C" and "3" on it, and 789 refuses "7" on an act without such a code.
TEST_F(Exoneration, Checks) {
  using Regle = std::function<Statut(Tarification&, Erreur&)>;
  struct Cas {
    const char* nom;
    // Wraps one call: the rules take different arguments, and this gives them one signature for
    // the table.
    Regle regle;
    const char* attendu;  // the error, "" when none
  };
  const Code caisse("751");
  // Shortens the table rows. The lambdas capture it and caisse by reference, so they must run
  // while both are in scope, as in the loop below.
  auto c = [](const char* v) { return Code(v); };
  // Several rows differ from a failing one by a single argument. 785 and 791A look at the
  // threshold from opposite sides: at 100 a "0" is an error, at 99 a "C" is. 791A covers concept
  // 13 and 791B concept 14, so HFFF006 at 99 passes the first and fails the second. 792 and 795A
  // report only a rate below 1 and let the qualifier "N" through.
  const Cas cas[] = {
      {"785 reached",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd785(c("HEEE005"), JOUR, c("0"), caisse, 100.0, e); },
       "R785 O E [] Exoneration seuil | Acte HEEE005 : seuil atteint"},
      {"785 concept 14",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd785(c("HFFF006"), JOUR, c("9"), caisse, 100.0, e); },
       "R785"},
      {"785 below",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd785(c("HEEE005"), JOUR, c("0"), caisse, 99.0, e); }, ""},
      {"785 justified",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd785(c("HEEE005"), JOUR, c("C"), caisse, 100.0, e); },
       ""},
      {"786 concept 15", [&](Tarification& t, Erreur& e) { return t.appliquerProd786(c("HGGG007"), JOUR, c("0"), e); },
       "R786"},
      {"786 concept 16", [&](Tarification& t, Erreur& e) { return t.appliquerProd786(c("HHHH008"), JOUR, c("9"), e); },
       "R786"},
      {"786 other", [&](Tarification& t, Erreur& e) { return t.appliquerProd786(c("HEEE005"), JOUR, c("0"), e); }, ""},
      {"786 justified", [&](Tarification& t, Erreur& e) { return t.appliquerProd786(c("HGGG007"), JOUR, c("C"), e); },
       ""},
      {"787 prevention only",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd787(c("HIII009"), JOUR, c("0"), e); }, "R787"},
      {"787 two codes", [&](Tarification& t, Erreur& e) { return t.appliquerProd787(c("HJJJ010"), JOUR, c("0"), e); },
       ""},
      {"788 C", [&](Tarification& t, Erreur& e) { return t.appliquerProd788(c("HIII009"), JOUR, c("C"), e); }, "R788"},
      {"788 3", [&](Tarification& t, Erreur& e) { return t.appliquerProd788(c("HIII009"), JOUR, c("3"), e); }, "R788"},
      {"788 0", [&](Tarification& t, Erreur& e) { return t.appliquerProd788(c("HIII009"), JOUR, c("0"), e); }, ""},
      {"789 prevention", [&](Tarification& t, Erreur& e) { return t.appliquerProd789(c("HIII009"), JOUR, c("7"), e); },
       ""},
      {"789 none", [&](Tarification& t, Erreur& e) { return t.appliquerProd789(c("HAAA001"), JOUR, c("7"), e); },
       "R789"},
      // An act that cannot be read has no prevention code either.
      {"789 unknown act", [&](Tarification& t, Erreur& e) { return t.appliquerProd789(c("XXXX999"), JOUR, c("7"), e); },
       "R789"},
      {"791A below",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd791A(c("HEEE005"), JOUR, c("C"), caisse, 99.0, e); },
       "R791A"},
      {"791A reached",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd791A(c("HEEE005"), JOUR, c("C"), caisse, 100.0, e); },
       ""},
      {"791A concept 14",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd791A(c("HFFF006"), JOUR, c("C"), caisse, 99.0, e); },
       ""},
      {"791B below",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd791B(c("HFFF006"), JOUR, c("C"), caisse, 99.0, e); },
       "R791B"},
      {"792", [&](Tarification& t, Erreur& e) { return t.appliquerProd792(0.8, c("HEEE005"), JOUR, c("0"), c(""), e); },
       "R792 O E [] Taux de facture exoneree | Acte HEEE005 exonere (0)"},
      {"792 qualifier N",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd792(0.8, c("HEEE005"), JOUR, c("0"), c("N"), e); }, ""},
      {"792 full rate",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd792(1.0, c("HEEE005"), JOUR, c("0"), c(""), e); }, ""},
      {"792B",
       [&](Tarification& t, Erreur& e) {
         // The prestation code of the fee comes first and its act third; the message names DEP and
         // not the act.
         return t.appliquerProd792B(c("DEP"), 0.8, c("HEEE005"), JOUR, c("9"), c(""), e);
       },
       "R792B O E [] Taux du deplacement | Deplacement DEP exonere (9)"},
      {"793", [&](Tarification& t, Erreur& e) { return t.appliquerProd793(c("HAAA001"), c("1"), e); }, "R793"},
      {"795A", [&](Tarification& t, Erreur& e) { return t.appliquerProd795A(c("HAAA001"), c("3"), 0.8, c(""), e); },
       "R795A O E [] Taux de l exoneration | Acte HAAA001 exo 3 taux 80%"},
      {"795A 0", [&](Tarification& t, Erreur& e) { return t.appliquerProd795A(c("HAAA001"), c("0"), 0.8, c(""), e); },
       ""},
      {"795A N", [&](Tarification& t, Erreur& e) { return t.appliquerProd795A(c("HAAA001"), c("3"), 0.8, c("N"), e); },
       ""},
      {"795A full",
       [&](Tarification& t, Erreur& e) { return t.appliquerProd795A(c("HAAA001"), c("3"), 1.0, c(""), e); }, ""},
  };
  // Named k because c is the helper that the lambdas call.
  for (const Cas& k : cas) {
    SCOPED_TRACE(k.nom);
    // A new error for each row: one left from the row before would pass for the result of a rule
    // that reports nothing.
    Erreur e;
    ASSERT_EQ(k.regle(t, e), CR_OK);
    const std::string rendu = e.estRenseigne() ? test::texte(e) : "";
    // The bar stands only in the full texts, so it selects the comparison: the whole rendering
    // where the row gives one, otherwise the reference alone. An empty attendu takes the second
    // way and thus requires an empty reference.
    if (std::string(k.attendu).find('|') != std::string::npos)
      EXPECT_EQ(rendu, k.attendu);
    else
      EXPECT_EQ(std::string(e.lireReference().lireValeur()), k.attendu);
  }
}

}  // namespace
}  // namespace tarifref
