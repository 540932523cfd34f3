// The complete control of an invoice through VKD_ControleComplet's entry on
// the grammar of services_regles.txt: the reading of the invoice zone, the
// forcing codes (group 2000) and errors (group 3520) worked out from the
// fixture, overrides that suppress an error, the worst level and the line
// limit.
#include <gtest/gtest.h>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::controleComplet;
using test::GroupeZone;
using test::zoneDe;

class ControleCompletFacture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bibliotheque.statut, CR_OK); }
  test::BibliothequeRegles bibliotheque;
};

const char* const JOUR = "20060601";

// Practitioner 12345678, agreement 1, specialty 01, radiology approval 1,
// beneficiary born on 1970-01-01.
GroupeZone entete(const char* naissance = "19700101") {
  return {1000, {"1234567", "8", "", "", "1", "01", "", "", "1", "", "", "", naissance}};
}

GroupeZone prestation(int n, const char* nature, const char* prix) {
  return {1610, {std::to_string(n), JOUR, "1", nature, "", "", "", "", "", "", prix, prix, "070"}};
}

std::vector<GroupeZone> acte(int n, const char* acte, const char* nature, const char* prix) {
  const std::string s = std::to_string(n);
  return {prestation(n, nature, prix), {2020, {s, prix}}, {2100, {s, acte, "", "1", "0", "", "", "", "", "", "", "", ""}}};
}

std::vector<GroupeZone> facture(const GroupeZone& nature, std::initializer_list<std::vector<GroupeZone>> lignes) {
  std::vector<GroupeZone> z = {entete(), nature};
  for (const auto& l : lignes) z.insert(z.end(), l.begin(), l.end());
  z.push_back({1900, {"751"}});
  return z;
}

const GroupeZone AS{1511, {"AS"}};
const GroupeZone MA{1512, {"MA"}};

TEST_F(ControleCompletFacture, CleanInvoiceGivesNoGroup) {
  const auto r = controleComplet(facture(MA, {acte(1, "HAAA001", "ADC", "10000")}));
  EXPECT_EQ(r.cr, CR_OK);
  EXPECT_TRUE(r.sortie.empty());
  // Groups the grammar does not expect are skipped.
  auto autres = facture(MA, {acte(1, "HAAA001", "ADC", "10000")});
  autres.insert(autres.begin() + 1, {4321, {"x"}});
  autres.insert(autres.end() - 1, {3000, {"1", "2"}});
  EXPECT_EQ(controleComplet(autres).cr, CR_OK);
}

TEST_F(ControleCompletFacture, InputFaults) {
  struct Cas {
    const char* nom;
    std::vector<GroupeZone> entree;
    Statut cr;
  };
  auto sansBase = facture(MA, {acte(1, "HAAA001", "ADC", "10000")});
  sansBase.erase(sansBase.begin() + 3);  // the group 2020
  auto autreNumero = facture(MA, {{prestation(1, "C", "1000"), {1820, {"2", "0"}}}});
  const Cas cas[] = {
      {"two natures", facture(AS, {{{1513, {"AT"}}}, acte(1, "HAAA001", "ADC", "10000")}), CR_NATURE_ASSURANCE},
      {"no nature", {entete(), prestation(1, "C", "1000"), {1900, {"751"}}}, CR_NATURE_ASSURANCE},
      {"CCAM detail without theoretical base", sansBase, CR_BASE_THEORIQUE_ABSENTE},
      {"repeated number differs", autreNumero, 0xE001},
      {"birth date empty", {entete(""), MA, prestation(1, "C", "1000"), {1900, {"751"}}}, 0x9000 + 13},
      // The grammar requires the closing group, and a service line before
      // any fee line.
      {"no closing field", {entete(), MA, prestation(1, "C", "1000")}, 0xB000 + 1900},
      {"fee line first", facture(MA, {{{1620, {"1", JOUR, "DEP", "", "", "", "", "070", "", "", ""}}}}),
       0xB000 + 1610},
  };
  for (const Cas& c : cas) {
    const auto r = controleComplet(c.entree);
    EXPECT_EQ(r.cr, c.cr) << c.nom;
    EXPECT_TRUE(r.sortie.empty()) << c.nom;
  }
}

// HAAA001 (line 1) and HDDD004 (line 2, another practitioner, two teeth)
// on one date: HAAA001 lists HDDD004 as incompatible, PROD600 raises an
// overridable error on both lines, which take its forcing indicator I.
std::vector<GroupeZone> incompatibles(const char* natureLigne1, std::vector<GroupeZone> outrepasse) {
  auto ligne1 = acte(1, "HAAA001", natureLigne1, "10000");
  ligne1.insert(ligne1.end(), outrepasse.begin(), outrepasse.end());
  std::vector<std::string> dents = {"2", "21", "22"};
  dents.resize(17);
  const std::vector<GroupeZone> ligne2 = {prestation(2, "ADC", "3000"),
                                          {1870, {"2", "7654321", "9", "01"}},
                                          {2020, {"2", "3000"}},
                                          {2100, {"2", "HDDD004", "", "1", "0", "", "", "", "", "", "", "", ""}},
                                          {2200, dents}};
  return facture(AS, {ligne1, ligne2});
}

const GroupeZone ERREUR_600{3520, {"R600", "O", "Actes incompatibles", "HAAA001 incompatible avec HDDD004", "2", "1",
                                   "2"}};

TEST_F(ControleCompletFacture, OverridesLevelsAndOutput) {
  const std::vector<GroupeZone> forcages = {{2000, {"1", "I"}}, {2000, {"2", "I"}}};
  auto avecErreur = forcages;
  avecErreur.push_back(ERREUR_600);

  auto r = controleComplet(incompatibles("ADC", {}));
  EXPECT_EQ(r.cr, CR_NIVEAU_ERREUR + 1);
  EXPECT_EQ(r.sortie, zoneDe(avecErreur));

  // Line 2's override is missing: written, level 1.
  r = controleComplet(incompatibles("ADC", {{3530, {"1", "R600"}}, {3530, {"1", "R880"}}}));
  EXPECT_EQ(r.cr, CR_NIVEAU_ERREUR + 1);
  EXPECT_EQ(r.sortie, zoneDe(avecErreur));

  // An error of level N as well: level 2, the output still given.
  r = controleComplet(incompatibles("ADA", {}));
  EXPECT_EQ(r.cr, CR_NIVEAU_ERREUR + 2);
  auto deux = forcages;
  deux.push_back({3520, {"R798", "N", "Code regroupement", "HAAA001/1 : regroupement ADA faux", "1", "1"}});
  deux.push_back(ERREUR_600);
  EXPECT_EQ(r.sortie, zoneDe(deux));
}

TEST_F(ControleCompletFacture, ErrorOverriddenForEveryLineIsNotWritten) {
  // Overrides of R600 for both lines, each under its own line: level 0.
  auto entree = incompatibles("ADC", {{3530, {"1", "R600"}}});
  const auto dents = std::find_if(entree.begin(), entree.end(), [](const GroupeZone& g) { return g.identifiant == 2200; });
  entree.insert(dents + 1, {3530, {"2", "R600"}});
  const auto r = controleComplet(entree);
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{2000, {"1", "I"}}, {2000, {"2", "I"}}}));
}

TEST_F(ControleCompletFacture, OneHundredAndNinetyNineLinesAtMost) {
  std::vector<GroupeZone> entree = {entete(), MA};
  for (int i = 1; i <= 199; ++i) entree.push_back(prestation(i, "C", "1000"));
  entree.push_back({1900, {"751"}});
  const auto r = controleComplet(entree);
  EXPECT_EQ(r.cr, CR_OK);
  EXPECT_TRUE(r.sortie.empty());
  entree.insert(entree.end() - 1, prestation(200, "C", "1000"));
  EXPECT_EQ(controleComplet(entree).cr, CR_TROP_DE_LIGNES);
}

}  // namespace
}  // namespace tarifref
