// Pricing rules on amounts worked out by hand from the fixture regles.txt:
// HAAA001/1/0 priced 100.00 with a supplement of 5.00 and overseas
// majorations 1.2, 1.3, 1.4, 1.5; HBBB002/1/0 priced 80.00, set to 90.00 by
// the user from 2006; modifiers A 1.2, B 1.1, F flat 10.00, G flat
// 0.000001 and 1.5, L and M set below 1 by the user; four pricing modifiers
// until 2006, one in 2007; the non-conventioned rate 0.5 until 2006 and the
// flat amount 20.00 from 2007.
#include <gtest/gtest.h>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::codes;
using test::J;
using test::JOUR;
using test::montant;

class Tarif : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(f.statut, CR_OK); }
  test::ReferentielRegles f;
  Tarification& t = *f.tarification;
};

TEST_F(Tarif, UnitPriceWithTheOverseasMajoration) {
  struct Cas {
    const char* acte;
    const char* caisse;
    Date date;
    Statut cr;
    const char* prix;
  };
  const Cas cas[] = {
      {"HAAA001", "971", JOUR, CR_OK, "120.00"},
      {"HAAA001", "972", JOUR, CR_OK, "130.00"},
      {"HAAA001", "974", JOUR, CR_OK, "150.00"},
      {"HAAA001", "751", JOUR, CR_OK, "100.00"},
      {"HAAA001", "", JOUR, CR_OK, "100.00"},
      {"HBBB002", "751", JOUR, CR_OK, "90.00"},
      {"HBBB002", "751", J(2005, 6, 1), CR_OK, "80.00"},
      {"HAAA001", "751", J(2004, 6, 1), CR_AUCUN_HISTORIQUE, "-1.00"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.acte) + " " + c.caisse);
    Montant prix(-1.0);
    EXPECT_EQ(t.appliquerProd840(Code(c.acte), Code("1"), Code("0"), c.date, Code(c.caisse), prix), c.cr);
    EXPECT_EQ(montant(prix), c.prix);
  }
}

TEST_F(Tarif, StatedUnitPriceComparedAfterRounding) {
  Erreur e;
  Montant declare(10.0);
  Montant calcule(10.004);
  ASSERT_EQ(t.appliquerProd850(Code("HAAA001"), Code("1"), Code("0"), declare, calcule, e), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  calcule = Montant(10.006);
  ASSERT_EQ(t.appliquerProd850(Code("HAAA001"), Code("1"), Code("0"), declare, calcule, e), CR_OK);
  EXPECT_EQ(montant(calcule), "10.01");
  EXPECT_EQ(test::texte(e), "R850 O T [] Prix unitaire faux | Prix de HAAA001/1/0 : 10.01 attendu");
}

TEST_F(Tarif, ChargeSupplementOnlyForCodeCAtPlaceZero) {
  struct Cas {
    const char* code;
    const char* lieu;
    const char* identifiant;
    const char* supplement;
  };
  const Cas cas[] = {
      {"C", "0", "", "5.00"}, {"C", "1", "", "0.00"}, {"", "0", "", "0.00"}, {"C", "0", "75001", "0.00"}};
  for (const Cas& c : cas) {
    Montant s(-1.0);
    ASSERT_EQ(t.appliquerProd860(Code("HAAA001"), Code("1"), Code("0"), JOUR, Code(c.code), Code(c.lieu),
                                 Code(c.identifiant), s),
              CR_OK);
    EXPECT_EQ(montant(s), c.supplement) << c.code << "/" << c.lieu << "/" << c.identifiant;
  }
}

TEST_F(Tarif, BaseOfReimbursementFromModifiersCoefficientAndSupplement) {
  struct Cas {
    const char* nom;
    ListeCodes modificateurs;
    double coefficient;
    double supplement;
    Date date;
    Statut cr;
    const char* base;
    const char* horsForfait;
  };
  const Cas cas[] = {
      {"no modifier", codes({}), 1.0, 0.0, JOUR, CR_OK, "100.00", "100.00"},
      // 1.2 and 1.1 combine by their excess over 1: factor 1.3.
      {"two rates", codes({"A", "B"}), 1.0, 0.0, JOUR, CR_OK, "130.00", "130.00"},
      {"reduced by half", codes({"A", "B"}), 0.5, 0.0, JOUR, CR_OK, "65.00", "65.00"},
      // (10.00 + 65.00) + 5.00
      {"flat and supplement", codes({"A", "B", "F"}), 0.5, 5.0, JOUR, CR_OK, "80.00", "65.00"},
      // One pricing modifier in 2007: B is ignored.
      {"first N only", codes({"A", "B"}), 1.0, 0.0, J(2007, 6, 1), CR_OK, "120.00", "120.00"},
      // A flat amount of 0.000001 is not set: G counts by its rate.
      {"tiny flat", codes({"G"}), 1.0, 0.0, JOUR, CR_OK, "150.00", "150.00"},
      {"user rate below 1", codes({"L"}), 1.0, 0.0, JOUR, CR_OK, "20.00", "20.00"},
      // 0.2 + 0.3 - 1: a negative factor is refused, the outputs untouched.
      {"negative factor", codes({"L", "M"}), 1.0, 0.0, JOUR, CR_PARAMETRE, "-1.00", "-1.00"},
      {"unknown modifier", codes({"A", "Q"}), 1.0, 0.0, JOUR, CR_CLE_ABSENTE, "-1.00", "-1.00"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Montant base(-1.0);
    Montant horsForfait(-1.0);
    EXPECT_EQ(t.appliquerProd870(Code("HAAA001"), Code("1"), Code("0"), c.date, Montant(100.0),
                                 Coefficient(c.coefficient), Montant(c.supplement), c.modificateurs, base, horsForfait),
              c.cr);
    EXPECT_EQ(montant(base), c.base);
    EXPECT_EQ(montant(horsForfait), c.horsForfait);
  }
}

TEST_F(Tarif, NonConventionedReduction) {
  struct Cas {
    const char* convention;
    Date date;
    double base;
    const char* ajustee;
  };
  const Cas cas[] = {
      {"0", J(2007, 6, 1), 30.0, "20.00"},  // flat amount below the base
      {"0", J(2007, 6, 1), 15.0, "15.00"},  // base below the flat amount
      {"0", JOUR, 30.0, "15.00"},           // no flat amount: rate 0.5
      {"1", JOUR, 30.0, "30.00"},
  };
  for (const Cas& c : cas) {
    Montant base(c.base);
    ASSERT_EQ(t.appliquerProd740(c.date, Code(c.convention), base, base), CR_OK);
    EXPECT_EQ(montant(base), c.ajustee) << c.convention << " " << c.base;
  }
}

TEST_F(Tarif, StatedBasesChecked) {
  struct Cas {
    bool theorique;
    double declaree;
    double calculee;
    bool erreur;
  };
  const Cas cas[] = {
      {false, 100.000005, 100.0, false},  // within the tolerance
      {false, 99.0, 100.0, false},        // a lower base is allowed
      {false, 100.01, 100.0, true},      {true, 99.0, 100.0, true}, {true, 100.000005, 100.0, false},
  };
  for (const Cas& c : cas) {
    Erreur e;
    const Statut cr = c.theorique
                          ? t.appliquerProd880A(Code("HAAA001"), Code("1"), Code("0"), c.declaree, c.calculee, e)
                          : t.appliquerProd880(Code("HAAA001"), Code("1"), Code("0"), c.declaree, c.calculee, e);
    ASSERT_EQ(cr, CR_OK);
    EXPECT_EQ(e.estRenseigne(), c.erreur) << c.theorique << " " << c.declaree;
  }
  Erreur e;
  ASSERT_EQ(t.appliquerProd880(Code("HAAA001"), Code("1"), Code("0"), 101.0, 100.0, e), CR_OK);
  EXPECT_EQ(test::texte(e), "R880 O T [] Base de remboursement trop forte | Base de HAAA001/1/0 superieure a 100.00");
}

TEST_F(Tarif, ReimbursableActsByAdmissionCode) {
  struct Cas {
    const char* acte;
    const char* codeRemboursement;
    bool remboursable;
  };
  const Cas cas[] = {
      {"HAAA001", "", true},
      {"HKKK011", "O", false},  // admission in concept 6: never
      {"HLLL012", "O", true},   // concept 7: only as an exceptional reimbursement
      {"HLLL012", "", false},
  };
  for (const Cas& c : cas) {
    Booleen r(!c.remboursable);
    ASSERT_EQ(t.appliquerProd763A(Code(c.acte), JOUR, Code(c.codeRemboursement), r), CR_OK);
    EXPECT_EQ(bool(r), c.remboursable) << c.acte << " " << c.codeRemboursement;
  }
  Booleen r;
  EXPECT_NE(t.appliquerProd763A(Code("XXXX999"), JOUR, Code(""), r), CR_OK);
}

TEST_F(Tarif, AssociationReductionAndCoefficients) {
  Booleen reduction(true);
  ASSERT_EQ(t.appliquerProd656B(Code("HBBB002"), Booleen(false), JOUR, reduction), CR_OK);
  EXPECT_TRUE(reduction);
  ASSERT_EQ(t.appliquerProd656B(Code("HAAA001"), Booleen(true), JOUR, reduction), CR_OK);
  EXPECT_FALSE(reduction);
  // A complementary act (type in concept 1) is never reduced.
  ASSERT_EQ(t.appliquerProd656B(Code("HCCC003"), Booleen(false), JOUR, reduction), CR_OK);
  EXPECT_FALSE(reduction);

  struct Cas {
    const char* acte;
    bool reduction;
    const char* actePu;
    Statut cr;
    const char* coefficient;
  };
  const Cas cas[] = {
      {"HBBB002", false, "HAAA001", CR_OK, "1.000"},
      {"HBBB002", true, "HAAA001", CR_OK, "0.750"},         // pricing rule 3
      {"HAAA001", true, "HBBB002", CR_OK, "0.500"},         // pricing rule 2
      {"HBBB002", true, "HCCC003", CR_PARAMETRE, "9.000"},  // rule 9 is not in the table
      {"HBBB002", true, "HDDD004", CR_CLE_ABSENTE, "9.000"},
  };
  for (const Cas& c : cas) {
    Coefficient k(9.0);
    EXPECT_EQ(t.appliquerProd640(Code(c.acte), Code("1"), JOUR, Booleen(c.reduction), Code(c.actePu), k), c.cr)
        << c.acte << " " << c.actePu;
    char b[16];
    std::snprintf(b, sizeof b, "%.3f", k.lireValeur());
    EXPECT_EQ(std::string(b), c.coefficient) << c.acte << " " << c.actePu;
  }
  Coefficient k;
  ASSERT_EQ(t.appliquerProd655(Code("2"), JOUR, Booleen(true), k), CR_OK);
  EXPECT_EQ(montant(k), "0.50");
  ASSERT_EQ(t.appliquerProd655(Code("2"), JOUR, Booleen(false), k), CR_OK);
  EXPECT_EQ(montant(k), "1.00");
  EXPECT_EQ(t.appliquerProd655(Code("9"), JOUR, Booleen(true), k), CR_CLE_ABSENTE);
}

// An association of the given lines (acts and stated unit prices).
struct Association {
  explicit Association(const std::vector<std::pair<const char*, double>>& lignes) {
    int n = 0;
    for (const auto& [acte, prix] : lignes) {
      facture.ajouterLigne(test::ligneCCAM({.numero = ++n, .acte = acte, .prixUnitaire = prix}));
    }
    facture.grouperParAssociations();
  }
  LigneCCAM& ligne(int i) { return *static_cast<LigneCCAM*>(facture.ligne(static_cast<std::uint16_t>(i))); }
  AssociationCCAM& association() { return *facture.associations(); }
  Facture facture;
};

TEST_F(Tarif, ActOfHighestUnitPrice) {
  struct Cas {
    const char* nom;
    std::vector<std::pair<const char*, double>> lignes;
    const char* acte;
    int marquee;  // the line given topActePuMax, -1 none
  };
  const Cas cas[] = {
      {"highest first", {{"HAAA001", 100.0}, {"HBBB002", 90.0}}, "HAAA001", 0},
      {"highest second", {{"HAAA001", 50.0}, {"HBBB002", 90.0}}, "HBBB002", 1},
      {"tie keeps the first", {{"HBBB002", 90.0}, {"HAAA001", 90.0}}, "HBBB002", 0},
      // A complementary act and an act never reimbursed do not compete.
      {"left out", {{"HCCC003", 500.0}, {"HKKK011", 400.0}, {"HBBB002", 90.0}}, "HBBB002", 2},
      {"none reimbursable", {{"HKKK011", 400.0}}, "", -1},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Association a(c.lignes);
    Code acte("avant");
    ASSERT_EQ(t.appliquerProd656A(a.association(), acte), CR_OK);
    EXPECT_EQ(std::string(acte.lireValeur()), c.acte);
    for (int i = 0; i < a.facture.nbLignes(); ++i) EXPECT_EQ(bool(a.ligne(i).topActePuMax), i == c.marquee) << i;
  }
}

TEST_F(Tarif, ThreeBasesOfEveryLineOfAnAssociation) {
  // HAAA001 with modifier A: 100.00 x 1.2, not reduced. HKKK011 is never
  // reimbursed: zeros, and the next line is still computed. HBBB002 (stated
  // 90.00) is reduced by its pricing rule with HAAA001: 90.00 x 0.75.
  struct Cas {
    const char* convention;
    const char* bases[3];
  };
  const Cas cas[] = {
      {"1", {"120.00 120.00 120.00", "0.00 0.00 0.00", "67.50 67.50 67.50"}},
      // Not conventioned in 2006: the base of reimbursement is halved.
      {"0", {"60.00 120.00 120.00", "0.00 0.00 0.00", "33.75 67.50 67.50"}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.convention);
    Association a({{"HAAA001", 100.0}, {"HKKK011", 400.0}, {"HBBB002", 90.0}});
    a.ligne(0).modificateur = codes({"A"});
    ASSERT_EQ(t.appliquerCBase(Code(c.convention), a.association()), CR_OK);
    for (int i = 0; i < 3; ++i) {
      const LigneCCAM& l = a.ligne(i);
      EXPECT_EQ(montant(l.baseRemboursement) + " " + montant(l.baseHorsForfait) + " " + montant(l.baseTheoriqueAMO),
                c.bases[i])
          << i;
    }
  }
}

}  // namespace
}  // namespace tarifref
