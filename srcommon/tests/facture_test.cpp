// The control of an invoice in its fixed pass order, on invoices worked out
// by hand from the fixture regles.txt: the rule errors with their
// prestation numbers, the forcing codes of the lines (error indicators T, I,
// E and the pass letters "G", "R", "S" of user-modified data, R with T
// giving U), the computed bases and the invoice's exemption.
#include <gtest/gtest.h>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::codes;
using test::DescriptionLigne;
using test::J;
using test::JOUR;
using test::montant;

class ControleFacture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(f.statut, CR_OK); }

  // "status | errors with their numbers | forcing code of each line".
  std::string controler(Facture& facture) {
    TypeListe<Erreur> erreurs;
    const Statut cr = facture.controler(f.reglementation.get(), f.tarification.get(), erreurs);
    char statut[8];
    std::snprintf(statut, sizeof statut, "%04X", unsigned{cr});
    std::string s = std::string(statut) + " |";
    for (std::uint16_t i = 0; i < erreurs.lireNombreElements(); ++i) {
      s += " " + std::string(erreurs[i].lireReference().lireValeur()) + "[";
      for (std::uint16_t j = 0; j < erreurs[i].lirePrestations().lireNombreElements(); ++j)
        s += (j ? "," : "") + std::to_string(erreurs[i].lirePrestations()[j].lireValeur());
      s += "]";
    }
    s += " |";
    for (std::uint16_t i = 0; i < facture.nbLignes(); ++i)
      s += " " + std::string(facture.ligne(i)->forcage.lireValeur()) + ";";
    return s;
  }

  test::ReferentielRegles f;
};

struct CasFacture {
  const char* nom;
  std::vector<DescriptionLigne> lignes;
  const char* caisse;
  const char* attendu;
};

TEST_F(ControleFacture, InvoicesWorkedOutByHand) {
  const DescriptionLigne dentaire{
      .numero = 2, .acte = "HDDD004", .prixUnitaire = 30, .base = 30, .baseTheorique = 30, .numeroPS = "87654321"};
  const std::vector<CasFacture> cas = {
      {"clean", {{}}, "751", "0000 | | ;"},
      // The stated price is 90.00: PROD850 (T). The base is computed from the
      // stated price, 90.00: the stated base of 100.00 is not checked, since
      // R850 makes R880 unverifiable, but the theoretical base is.
      {"unit price", {{.prixUnitaire = 90}}, "751", "0000 | R850[1] R880A[1] | T;"},
      {"base above", {{.base = 200}}, "751", "0000 | R880[1] | T;"},
      // HBBB002's price was set to 90.00 by the user: the unit-price pass
      // marks the line "R"; with a wrong stated price the T error comes
      // first and "R" with T gives U.
      {"user price",
       {{.acte = "HBBB002", .prestation = "ADA", .prixUnitaire = 90, .base = 90, .baseTheorique = 90}},
       "751",
       "0000 | | R;"},
      {"user price and error",
       {{.acte = "HBBB002", .prestation = "ADA", .prixUnitaire = 80, .base = 90, .baseTheorique = 90}},
       "751",
       "0000 | R850[1] R880A[1] | U;"},
      // HCCC003's grouping code was set by the user: the regulation pass
      // marks it "G". A complementary act, with the isolated act HSSS018 on
      // its date (another practitioner, another association).
      {"user grouping code",
       {{.acte = "HCCC003", .prixUnitaire = 20, .base = 20, .baseTheorique = 20},
        {.numero = 2,
         .acte = "HSSS018",
         .prestation = "ADA",
         .prixUnitaire = 50,
         .base = 50,
         .baseTheorique = 50,
         .numeroPS = "87654321"}},
       "751",
       "0000 | | G; ;"},
      {"complementary act alone",
       {{.acte = "HCCC003", .prixUnitaire = 20, .base = 20, .baseTheorique = 20}},
       "751",
       "0000 | R580[1] | I;"},  // G, then I of higher priority
      // Fund 971 reads the Antilles threshold, set by the user: the act
      // exemption pass marks the line "S".
      {"user threshold",
       {{.acte = "HEEE005", .prestation = "ADA", .prixUnitaire = 50, .base = 50, .baseTheorique = 50}},
       "971",
       "0000 | | S;"},
      {"metropole threshold",
       {{.acte = "HEEE005", .prestation = "ADA", .prixUnitaire = 50, .base = 50, .baseTheorique = 50}},
       "751",
       "0000 | | ;"},
      // Two acts of one date whose bases reach the threshold 100 together:
      // the invoice is exempted and each rate below 100 % is an error.
      {"exempted invoice",
       {{.acte = "HEEE005", .prestation = "ADA", .prixUnitaire = 50, .base = 50, .baseTheorique = 50},
        {.numero = 2,
         .acte = "HEEE005",
         .prestation = "ADA",
         .prixUnitaire = 50,
         .base = 50,
         .baseTheorique = 50,
         .numeroPS = "87654321"}},
       "751",
       "0000 | R792[1] R792[2] | E; E;"},
      // HAAA001 is incompatible with HDDD004 on the same date: one error for
      // the pair, both lines of the date marked.
      {"incompatible acts", {{}, dentaire}, "751", "0000 | R600[1,2] | I; I;"},
      // An unknown act: PROD500 makes PROD510 and PROD530 unverifiable; the
      // next lookup on the act ends the control with its status.
      {"unknown act", {{.acte = "XXXX999"}}, "751", "D002 | R500[1] | ;"},
  };
  for (const CasFacture& c : cas) {
    SCOPED_TRACE(c.nom);
    auto facture = test::facture("AS", c.caisse);
    for (const DescriptionLigne& d : c.lignes) {
      auto ligne = test::ligneCCAM(d);
      if (std::string(d.acte) == "HDDD004") ligne->dent = codes({"21", "22"});
      facture->ajouterLigne(std::move(ligne));
    }
    EXPECT_EQ(controler(*facture), c.attendu);
  }
}

TEST_F(ControleFacture, BasesAndExemptionOfACleanInvoice) {
  auto facture = test::facture();
  facture->ajouterLigne(test::ligneCCAM({.base = 110, .baseTheorique = 110, .modificateurs = codes({"B"})}));
  EXPECT_EQ(controler(*facture), "0000 | | ;");
  auto& ligne = *static_cast<LigneCCAM*>(facture->ligne(0));
  EXPECT_EQ(montant(ligne.baseHorsForfait), "110.00");
  EXPECT_TRUE(ligne.topActePuMax);
  EXPECT_EQ(std::string(facture->associations()->actePlusFort.lireValeur()), "HAAA001");
  ASSERT_TRUE(facture->factureExoneree.has_value());
  EXPECT_EQ(std::string(facture->factureExoneree->lireValeur()), "3");

  // No exemption pass for a work accident or maternity.
  for (const char* nature : {"MA", "AT"}) {
    auto f2 = test::facture(nature);
    f2->ajouterLigne(test::ligneCCAM({}));
    EXPECT_EQ(controler(*f2), "0000 | | ;") << nature;
    EXPECT_FALSE(f2->factureExoneree.has_value()) << nature;
  }
}

TEST_F(ControleFacture, UnverifiableRulesAreSkippedAndTraced) {
  test::TraceCapturee trace({TR_REGLES}, 3);
  auto facture = test::facture();
  facture->ajouterLigne(test::ligneCCAM({.acte = "XXXX999"}));
  controler(*facture);
  const std::string t = trace.lignes();
  EXPECT_NE(t.find("Regle PROD500 (reference = R500) vérifiable = vrai"), std::string::npos);
  EXPECT_NE(t.find("Regle PROD510 (reference = R510) vérifiable = faux"), std::string::npos);
  EXPECT_NE(t.find("Regle PROD511A (reference = R511A) vérifiable = vrai"), std::string::npos);
  EXPECT_EQ(t.find("Reglementation::appliquerProd510"), std::string::npos);
}

TEST_F(ControleFacture, GroupsOfLines) {
  auto facture = test::facture();
  facture->ajouterLigne(test::ligneCCAM({.numero = 1}));
  facture->ajouterLigne(test::ligneCCAM({.numero = 2, .activite = "4", .prestation = "ATM"}));
  facture->ajouterLigne(test::ligneCCAM({.numero = 3, .date = J(2006, 6, 2)}));
  facture->ligne(1)->debrayerService();
  facture->grouperParAssociations();
  facture->grouperParDates();
  const AssociationCCAM* a = facture->associations();
  std::string s;
  for (; a != nullptr; a = a->suivante()) {
    s += std::to_string(a->numero.lireValeur()) + ":";
    for (const LigneCCAM* l : a->lignes()) s += std::to_string(l->numero.lireValeur());
    s += a->topDebrayage ? "* " : " ";
  }
  for (const Seance* g = facture->seances(); g != nullptr; g = g->suivante()) {
    s += "s" + std::to_string(g->numero.lireValeur()) + ":";
    for (const LigneCCAM* l : g->lignes()) s += std::to_string(l->numero.lireValeur());
    s += g->topDebrayage ? "* " : " ";
  }
  EXPECT_EQ(s, "1:1 2:2* 3:3 s1:12* s2:3 ");
  EXPECT_TRUE(facture->topDebrayage);
}

std::unique_ptr<LigneActe> frais(int numero, LigneActe::Type type, Date date = JOUR) {
  auto l = std::make_unique<LigneActe>(type);
  l->numero = numero;
  l->date = date;
  l->prestation = "DEP";
  l->exonerationTM = "0";
  l->tauxRemboursement = 0.7;
  return l;
}

TEST_F(ControleFacture, TravelFeesAttachedToTheirPrestation) {
  auto facture = test::facture();
  facture->ajouterLigne(frais(1, LigneActe::DEPLACEMENT_1));
  // No line before it: a status, not an abort.
  EXPECT_EQ(facture->ligne(0)->rattacher(), CR_RATTACHEMENT);

  auto f2 = test::facture();
  f2->ajouterLigne(test::ligneCCAM({}));
  f2->ajouterLigne(frais(2, LigneActe::DEPLACEMENT_1));
  ASSERT_EQ(f2->ligne(1)->rattacher(), CR_OK);
  f2->ajouterLigne(frais(3, LigneActe::DEPLACEMENT_2));
  ASSERT_EQ(f2->ligne(2)->rattacher(), CR_OK);
  EXPECT_EQ(f2->ligne(1)->rattachement, f2->ligne(0));
  EXPECT_EQ(f2->ligne(2)->rattachement, f2->ligne(0));
  f2->ajouterLigne(frais(4, LigneActe::DEPLACEMENT_1, J(2006, 6, 2)));
  EXPECT_EQ(f2->ligne(3)->rattacher(), CR_RATTACHEMENT);
  f2->ajouterLigne(test::ligneCCAM({.numero = 5, .date = J(2006, 6, 2)}));
  // The act allows travel fees of kind 1 (concept 11) but not of kind 2.
  EXPECT_EQ(controler(*f2), "0000 | R690A[3] | ; ; ; ; ;");
}

}  // namespace
}  // namespace tarifref
