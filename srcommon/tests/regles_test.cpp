// The rule error, the message formatter fed by the referential's patterns,
// filling an error from the rule information, verifiability and the
// recording of an error against lines with their forcing codes.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::codes;
using test::JOUR;
using test::ReferentielRegles;

struct CasMessage {
  const char* modele;
  std::vector<ValeurMessage> valeurs;
  const char* attendu;
};

TEST(Message, EachConversionRendersItsValueWhateverItsKind) {
  const std::vector<CasMessage> cas = {
      {"Acte %s inconnu", {"HAAA001"}, "Acte HAAA001 inconnu"},
      {"%s et %s", {"A"}, "A et "},  // a conversion without value is empty
      {"%d actes", {3}, "3 actes"},
      {"%.2f attendu", {12.5}, "12.50 attendu"},
      {"%s", {12.5}, "12.50"},  // an amount under %s keeps two decimals
      {"%d", {12.99}, "12"},
      {"%d", {"abc"}, "abc"},
      {"%s", {3}, "3"},
      {"100%%", {}, "100%"},
      {"%n%s", {"x"}, "x"},  // never written, no value taken
      {"%p|%s", {"a"}, "|a"},
      {"%5s|%-3d|%05.1f", {"ab", 7, 2.5}, "   ab|7  |002.5"},
      {"%.0f%%", {80.0}, "80%"},
      {"%.2s", {"abc"}, "ab"},
      {"%x %lu %hd", {255, 4, 5}, "ff 4 5"},
      {"fin %", {}, "fin "},
      {"%999999999999s", {"a"}, nullptr},  // width held: no huge string
  };
  for (const CasMessage& c : cas) {
    SCOPED_TRACE(c.modele);
    const std::string rendu = formaterMessage(c.modele, c.valeurs);
    if (c.attendu != nullptr)
      EXPECT_EQ(rendu, c.attendu);
    else
      EXPECT_LE(rendu.size(), 300u);
  }
}

// A host that set a French LC_NUMERIC still gets a point in every message.
TEST(Message, NumbersIgnoreTheHostsLocale) {
  korva::test::FrenchNumbers francais;
  if (!francais.active()) GTEST_SKIP() << "no French locale can be made here";
  const std::vector<ValeurMessage> valeurs = {12.5, 80.0};
  EXPECT_EQ(formaterMessage("%.2f et %s", valeurs), "12.50 et 80.00");
}

TEST(ErreurRegle, EqualityPrestationsAndReset) {
  TypeListe<Nombre> zeroSept;
  zeroSept.ajouterElement(0);
  zeroSept.ajouterElement(7);
  Erreur a("R600", 'O', zeroSept, 'I', "Actes incompatibles", "X incompatible avec Y");
  Erreur b("R600", 'N', TypeListe<Nombre>(), ' ', "autre", "X incompatible avec Y");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == Erreur("R600", 'O', zeroSept, 'I', "Actes incompatibles", "autre message"));
  EXPECT_FALSE(a == Erreur("R601", 'O', zeroSept, 'I', "Actes incompatibles", "X incompatible avec Y"));
  EXPECT_EQ(b.lireIndicateurForcage().lireValeur(), std::string());

  a.renseignerPremierePrestation(5);
  EXPECT_EQ(test::texte(a), "R600 O I [5,7] Actes incompatibles | X incompatible avec Y");
  a.ecrireUnePrestation(9);
  EXPECT_EQ(test::texte(a), "R600 O I [9] Actes incompatibles | X incompatible avec Y");
  b.renseignerPremierePrestation(4);
  EXPECT_EQ(b.lirePrestations().lireNombreElements(), 1u);

  EXPECT_TRUE(a.estRenseigne());
  a.initialiser();
  EXPECT_FALSE(a.estRenseigne());
  EXPECT_EQ(test::texte(a), "   []  | ");
}

class Regle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(f.statut, CR_OK); }
  ReferentielRegles f;
};

TEST_F(Regle, ErrorFilledFromTheRuleInformation) {
  Regles& r = *f.tarification;
  Erreur e;
  ASSERT_EQ(r.copierValeurErreur(e, "PROD850", {"HAAA001", "1", "0", 120.0}), CR_OK);
  EXPECT_EQ(test::texte(e), "R850 O T [] Prix unitaire faux | Prix de HAAA001/1/0 : 120.00 attendu");

  TypeListe<Nombre> numeros;
  numeros.ajouterElement(2);
  numeros.ajouterElement(3);
  ASSERT_EQ(r.copierValeurErreur(e, numeros, "PROD654", {3}), CR_OK);
  EXPECT_EQ(test::texte(e), "R654 N  [2,3] Trop d actes | 3 actes dans l association");

  // A rule missing from the table leaves the error as it was.
  EXPECT_EQ(r.copierValeurErreur(e, "PROD999", {"x"}), CR_PARAMETRE);
  EXPECT_EQ(test::texte(e), "R654 N  [2,3] Trop d actes | 3 actes dans l association");

  // A value longer than the message allows: cut at 199 characters.
  const std::string long_(300, 'x');
  ASSERT_EQ(r.copierValeurErreur(e, "PROD500", {long_.c_str()}), CR_OK);
  EXPECT_EQ(std::string(e.lireLibelleSecondaire().lireValeur()), "Acte " + std::string(194, 'x'));
}

TEST_F(Regle, VerifiabilityByLineAndByGroup) {
  Regles& r = *f.reglementation;
  bool v = false;
  ASSERT_EQ(r.estVerifiable(Code("PROD510"), codes({"R530", "R510"}), v), CR_OK);
  EXPECT_FALSE(v);
  ASSERT_EQ(r.estVerifiable(Code("PROD510"), codes({"R530"}), v), CR_OK);
  EXPECT_TRUE(v);
  v = false;
  EXPECT_EQ(r.estVerifiable(Code("PROD999"), codes({}), v), CR_CLE_ABSENTE);
  EXPECT_FALSE(v);

  // Groups: false as soon as one line lists the reference; no line, true.
  AssociationCCAM vide(1, JOUR, Code("1"), Code("1"));
  ASSERT_EQ(r.estVerifiable(Code("PROD590"), vide, v), CR_OK);
  EXPECT_TRUE(v);
  auto l1 = test::ligneCCAM({});
  auto l2 = test::ligneCCAM({.numero = 2});
  l2->reglesNonVerifiables = codes({"R590"});
  Seance seance(1, JOUR);
  seance.ajouterLigne(l1.get());
  ASSERT_EQ(r.estVerifiable(Code("PROD590"), seance, v), CR_OK);
  EXPECT_TRUE(v);
  seance.ajouterLigne(l2.get());
  ASSERT_EQ(r.estVerifiable(Code("PROD590"), seance, v), CR_OK);
  EXPECT_FALSE(v);
}

TEST_F(Regle, RecordingSetsAndCombinesForcingCodes) {
  Regles& r = *f.tarification;
  auto facture = test::facture();
  facture->ajouterLigne(test::ligneCCAM({.numero = 4}));
  LigneActe& ligne = *facture->ligne(0);
  TypeListe<Erreur> erreurs;
  Erreur e;

  // Level "O" with indicator T on a line without code: the line takes T.
  ASSERT_EQ(r.copierValeurErreur(e, "PROD850", {"HAAA001", "1", "0", 1.0}), CR_OK);
  ASSERT_EQ(ligne.traiterErreur(erreurs, e, r), CR_OK);
  EXPECT_FALSE(e.estRenseigne());
  EXPECT_EQ(std::string(ligne.forcage.lireValeur()), "T");
  EXPECT_EQ(test::texte(erreurs[0]), "R850 O T [4] Prix unitaire faux | Prix de HAAA001/1/0 : 1.00 attendu");
  // R850 makes R880 unverifiable for the line.
  EXPECT_EQ(test::liste(ligne.reglesNonVerifiables), "R880");

  // Indicator A (priority 3) against the line's T (5): T stays.
  ASSERT_EQ(r.copierValeurErreur(e, "PROD780", {"HAAA001"}), CR_OK);
  ASSERT_EQ(ligne.traiterErreur(erreurs, e, r), CR_OK);
  EXPECT_EQ(std::string(ligne.forcage.lireValeur()), "T");

  // Level "N": no forcing, but its unverifiable rules are added.
  ASSERT_EQ(r.copierValeurErreur(e, "PROD500", {"HAAA001"}), CR_OK);
  ASSERT_EQ(ligne.traiterErreur(erreurs, e, r), CR_OK);
  EXPECT_EQ(std::string(ligne.forcage.lireValeur()), "T");
  EXPECT_EQ(test::liste(ligne.reglesNonVerifiables), "R880,R510,R530");
  EXPECT_EQ(test::references(erreurs), "R850,R780,R500");

  // An unfilled error records nothing.
  ASSERT_EQ(ligne.traiterErreur(erreurs, e, r), CR_OK);
  EXPECT_EQ(erreurs.lireNombreElements(), 3u);
}

TEST_F(Regle, InvoiceAndAssociationFormsOfRecording) {
  Regles& r = *f.reglementation;
  auto facture = test::facture();
  facture->ajouterLigne(test::ligneCCAM({.numero = 1}));
  facture->ajouterLigne(test::ligneCCAM({.numero = 2, .acte = "HBBB002", .prestation = "ADA"}));
  facture->ajouterLigne(test::ligneCCAM({.numero = 3, .date = test::J(2006, 6, 2)}));
  facture->grouperParAssociations();
  facture->grouperParDates();
  TypeListe<Erreur> erreurs;
  Erreur e;

  // The invoice form: the line's number first, the rule's other numbers
  // kept, every line of that date concerned.
  TypeListe<Nombre> numeros;
  numeros.ajouterElement(0);
  numeros.ajouterElement(2);
  ASSERT_EQ(r.copierValeurErreur(e, numeros, "PROD600", {"HAAA001", "HBBB002"}), CR_OK);
  ASSERT_EQ(facture->traiterErreur(erreurs, e, 1, JOUR, r), CR_OK);
  EXPECT_EQ(test::texte(erreurs[0]), "R600 O I [1,2] Actes incompatibles | HAAA001 incompatible avec HBBB002");
  EXPECT_EQ(std::string(facture->ligne(0)->forcage.lireValeur()), "I");
  EXPECT_EQ(std::string(facture->ligne(1)->forcage.lireValeur()), "I");
  EXPECT_EQ(std::string(facture->ligne(2)->forcage.lireValeur()), "");

  // The association form: numbers as the rule set them, every line of it.
  AssociationCCAM* a = facture->associations();
  ASSERT_EQ(a->nbLignes(), 2u);
  ASSERT_EQ(r.copierValeurErreur(e, numeros, "PROD654", {2}), CR_OK);
  ASSERT_EQ(a->traiterErreur(erreurs, e, r), CR_OK);
  EXPECT_EQ(test::texte(erreurs[1]), "R654 N  [0,2] Trop d actes | 2 actes dans l association");
}

}  // namespace
}  // namespace tarifref
