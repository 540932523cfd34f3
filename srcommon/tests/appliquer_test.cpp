// The rule services of VKD_AppliquerRegle through the library's entry, on
// the grammar of services_regles.txt: results per line worked out from the
// fixture, lines left out by a disengaging override, the line limit and the
// warnings that come with an output.
#include <gtest/gtest.h>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using test::appliquerRegle;
using test::Bytes;
using test::GroupeZone;
using test::zoneDe;

class ServiceRegle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bibliotheque.statut, CR_OK); }
  test::BibliothequeRegles bibliotheque;
};

const char* const JOUR = "20060601";

GroupeZone lignePu(int n, const char* acte, const char* phase = "0", const char* date = JOUR) {
  return {3410, {std::to_string(n), date, acte, "1", phase}};
}

TEST_F(ServiceRegle, UnitPricesWithTheOverseasMajoration) {
  // HAAA001: 100.00 x 1.2 for fund 971; HBBB002: 90.00 set by the user, an
  // empty phase read as "0"; line 3 overrides R850, which disengages C_Pu.
  const auto r = appliquerRegle("C_Pu", {{3400, {"1", "971"}},
                                         lignePu(1, "HAAA001"),
                                         lignePu(2, "HBBB002", ""),
                                         lignePu(3, "HAAA001"),
                                         {3530, {"3", "R880"}},
                                         {3530, {"3", "R850"}}});
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{3411, {"1", "12000"}}, {3411, {"2", "9000"}}, {3531, {"3"}}}));

  EXPECT_EQ(appliquerRegle("C_Pu", {{3400, {"1", "751"}},
                                    lignePu(1, "HAAA001"),
                                    lignePu(2, "HAAA001"),
                                    lignePu(3, "HAAA001"),
                                    {3530, {"7", "R850"}}})
                .cr,
            0xE003);
  // A lookup failure of the rule is converted like every rule status.
  EXPECT_EQ(appliquerRegle("C_Pu", {{3400, {"1", "751"}}, lignePu(1, "XXXX999")}).cr, 0xD102);
}

TEST_F(ServiceRegle, TwoHundredLinesAtMost) {
  std::vector<GroupeZone> entree = {{3400, {"1", "751"}}};
  for (int i = 1; i <= 200; ++i) entree.push_back(lignePu(i, "HAAA001"));
  const auto r = appliquerRegle("C_Pu", entree);
  ASSERT_EQ(r.cr, CR_OK);
  std::vector<GroupeZone> attendu;
  for (int i = 1; i <= 200; ++i) attendu.push_back({3411, {std::to_string(i), "10000"}});
  EXPECT_EQ(r.sortie, zoneDe(attendu));
  entree.push_back(lignePu(201, "HAAA001"));
  const auto trop = appliquerRegle("C_Pu", entree);
  EXPECT_EQ(trop.cr, CR_TROP_DE_LIGNES);
  EXPECT_TRUE(trop.sortie.empty());
}

GroupeZone ligneBase(int n, const char* acte, const char* modificateur = "") {
  return {3420,
          {std::to_string(n), JOUR, "1", "", acte, "1", "0", modificateur, "", "", "", "", "", "", "1234567", "8"}};
}

TEST_F(ServiceRegle, BasesOfTheLinesByAssociation) {
  // HAAA001 with A: 120.00; HKKK011 never reimbursed: zeros; HBBB002 reduced
  // with HAAA001 by its pricing rule: 90.00 x 0.75.
  const std::vector<GroupeZone> entree = {
      {3400, {"1", "751"}},   ligneBase(1, "HAAA001", "A"), {3422, {"1", "10000"}}, ligneBase(2, "HKKK011"),
      {3422, {"2", "40000"}}, ligneBase(3, "HBBB002"),      {3422, {"3", "9000"}}};
  const auto r = appliquerRegle("C_Base", entree);
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{3421, {"1", "12000", "12000", "12000"}},
                              {3421, {"2", "000", "000", "000"}},
                              {3421, {"3", "6750", "6750", "6750"}}}));
  // R880 disengages C_Base: the whole association is left out.
  auto debraye = entree;
  debraye.push_back({3530, {"3", "R880"}});
  const auto d = appliquerRegle("C_Base", debraye);
  ASSERT_EQ(d.cr, CR_OK);
  EXPECT_EQ(d.sortie, zoneDe({{3531, {"1"}}, {3531, {"2"}}, {3531, {"3"}}}));
}

GroupeZone ligne3310(int n, const char* acte, const char* ps = "1234567", const char* date = JOUR) {
  return {3310, {std::to_string(n), date, acte, "1", ps, "8"}};
}

TEST_F(ServiceRegle, TypeOfEachAssociation) {
  const std::vector<GroupeZone> entree = {ligne3310(1, "HAAA001"), ligne3310(2, "HBBB002"),
                                          ligne3310(3, "HDDD004", "7654321")};
  const auto r = appliquerRegle("C_Association", entree);
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{3321, {"1", "1", "P"}}, {3321, {"2", "1", "P"}}, {3321, {"3", "2", "D"}}}));
  auto debraye = entree;
  debraye.push_back({3530, {"3", "R648"}});
  EXPECT_EQ(appliquerRegle("C_Association", debraye).sortie,
            zoneDe({{3321, {"1", "1", "P"}}, {3321, {"2", "1", "P"}}, {3531, {"3"}}}));
  // Two acts of one procedure, one of another category: incompatible.
  EXPECT_EQ(appliquerRegle("C_Association", {ligne3310(1, "HPPP015"), ligne3310(2, "HRRR017")}).cr, 0xD111);
}

// The sentences are ISO 8859-1 bytes whatever the compiler (expected bytes
// written as escapes).
TEST_F(ServiceRegle, CompatibilityKeepsTheWorstDiagnosisOfEachAct) {
  // HPPP015 and HQQQ016 share PROC01 ("2"); HPPP015 lists HAAA001 as
  // incompatible ("4", which overrides the "2"); HQQQ016 and HAAA001 ("1").
  const auto r =
      appliquerRegle("C_Compatibilite", {ligne3310(1, "HPPP015"), ligne3310(2, "HQQQ016"), ligne3310(3, "HAAA001"),
                                         ligne3310(4, "HBBB002", "1234567", "20060602")});
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie,
            zoneDe({{3311,
                     {"1", "N", "4",
                      "L'acte HPPP015 est incompatible m\xE9"
                      "dicalement avec l'acte HAAA001 ; ces deux actes ne peuvent pas "
                      "\xEAtre associ\xE9s.",
                      "HAAA001", ""}},
                    {3311,
                     {"2", "O", "2",
                      "L'acte HQQQ016 appartient \xE0 la m\xEAme proc\xE9"
                      "dure PROC01 que l'acte HPPP015 ; ces deux actes peuvent "
                      "cependant \xEAtre associ\xE9s en renseignant le code \"association non pr\xE9vue\".",
                      "HPPP015", "PROC01"}},
                    {3311,
                     {"3", "N", "4",
                      "L'acte HAAA001 est incompatible m\xE9"
                      "dicalement avec l'acte HPPP015 ; ces deux actes ne peuvent pas "
                      "\xEAtre associ\xE9s.",
                      "HPPP015", ""}},
                    // Another date: never compared.
                    {3311, {"4", "O", "1", "L'acte HBBB002 est compatible avec les autres actes.", "", ""}}}));
  // A disengaging override leaves out every act of its date.
  const auto d = appliquerRegle("C_Compatibilite", {ligne3310(1, "HPPP015"),
                                                    ligne3310(2, "HQQQ016"),
                                                    {3530, {"2", "R600"}},
                                                    ligne3310(3, "HBBB002", "1", "20060602")});
  ASSERT_EQ(d.cr, CR_OK);
  EXPECT_EQ(d.sortie,
            zoneDe({{3531, {"1"}},
                    {3531, {"2"}},
                    {3311, {"3", "O", "1", "L'acte HBBB002 est compatible avec les autres actes.", "", ""}}}));
}

TEST_F(ServiceRegle, TeethOneAnswerEach) {
  std::vector<std::string> dents = {"2", "11", "21", "18"};
  dents.resize(17);
  const auto r = appliquerRegle("C_Dent", {{3300, {"2", JOUR, "HDDD004", "1", "0"}}, {3302, dents}});
  ASSERT_EQ(r.cr, CR_OK);
  std::vector<std::string> attendu = {"2", "N", "O", "N"};
  attendu.resize(17);
  EXPECT_EQ(r.sortie, zoneDe({{3301, attendu}}));
  dents[0] = "3";
  EXPECT_EQ(appliquerRegle("C_Dent", {{3300, {"2", JOUR, "HDDD004", "1", "0"}}, {3302, dents}}).cr, 0xE001);
}

// A prestation number that does not read as a number: the field's status,
// no output, and nothing read from the value that was never made.
TEST_F(ServiceRegle, MalformedNumberGivesTheFieldsStatusAndNoOutput) {
  std::vector<std::string> dents = {"2", "11"};
  dents.resize(17);
  const struct {
    const char* service;
    std::vector<GroupeZone> entree;
    Statut cr;
  } cas[] = {
      {"C_Dent", {{3300, {"2x", JOUR, "HDDD004", "1", "0"}}, {3302, dents}}, 0x9001},
      {"C_ExoActe", {{3435, {"1", "751", "1x", JOUR, "HEEE005", ""}}, {3436, {"1", "0", "10000", "0"}}}, 0x9003},
      {"C_ExoPrevention", {{3430, {"1x", JOUR, "HIII009", "N"}}}, 0x9001},
  };
  for (const auto& c : cas) {
    const auto r = appliquerRegle(c.service, c.entree);
    EXPECT_EQ(r.cr, c.cr) << c.service;
    EXPECT_TRUE(r.sortie.empty()) << c.service;
  }
}

TEST_F(ServiceRegle, ExemptionOfOneAct) {
  const auto r =
      appliquerRegle("C_ExoActe", {{3435, {"1", "751", "1", JOUR, "HEEE005", ""}}, {3436, {"1", "0", "10000", "0"}}});
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{3431, {"1", "100", "C"}}, {3441, {"1", "O"}}}));
  const auto rien =
      appliquerRegle("C_ExoActe", {{3435, {"1", "751", "1", JOUR, "HAAA001", ""}}, {3436, {"1", "0", "10000", "0"}}});
  EXPECT_EQ(rien.sortie, zoneDe({{3431, {"1", "", ""}}, {3441, {"1", "N"}}}));
}

TEST_F(ServiceRegle, PreventionWarningsComeWithTheOutput) {
  const auto r = appliquerRegle("C_ExoPrevention", {{3430, {"1", JOUR, "HIII009", "N"}}});
  EXPECT_EQ(r.cr, CR_PREVENTION_NON_SIGNALEE);
  EXPECT_EQ(r.sortie, zoneDe({{3431, {"1", "100", "7"}}}));
  const auto sans = appliquerRegle("C_ExoPrevention", {{3430, {"1", JOUR, "HAAA001", "O"}}});
  EXPECT_EQ(sans.cr, CR_PREVENTION_INJUSTIFIEE);
  EXPECT_EQ(sans.sortie, zoneDe({{3431, {"1", "", ""}}}));
}

std::vector<GroupeZone> ligneExo(int n, const char* acte, const char* taux, const char* horsForfait) {
  const std::string s = std::to_string(n);
  return {{3450, {s, JOUR, acte}}, {3451, {s, horsForfait, horsForfait, "0"}}, {3452, {s, taux, "0"}}};
}

std::vector<GroupeZone> concatener(std::initializer_list<std::vector<GroupeZone>> parties) {
  std::vector<GroupeZone> z;
  for (const auto& p : parties) z.insert(z.end(), p.begin(), p.end());
  return z;
}

TEST_F(ServiceRegle, ExemptionOfTheInvoice) {
  const GroupeZone entete{3440, {"1", "751"}};
  // Every rate at 100 %: indicator "1" and nothing else.
  EXPECT_EQ(appliquerRegle("C_ExoFacture", concatener({{entete}, ligneExo(1, "HEEE005", "100", "5000")})).sortie,
            zoneDe({{3461, {"1"}}}));
  // A line states the invoice exempted: "2", each line's exemption.
  const auto declaree = appliquerRegle("C_ExoFacture", concatener({{entete},
                                                                   ligneExo(1, "HEEE005", "080", "5000"),
                                                                   {{3441, {"1", "O"}}},
                                                                   ligneExo(2, "HAAA001", "070", "5000")}));
  ASSERT_EQ(declaree.cr, CR_OK);
  EXPECT_EQ(declaree.sortie, zoneDe({{3461, {"2"}}, {3431, {"1", "100", "C"}}, {3431, {"2", "070", "0"}}}));
  // The bases of one date reach the threshold together (60 + 60 >= 100).
  EXPECT_EQ(appliquerRegle(
                "C_ExoFacture",
                concatener({{entete}, ligneExo(1, "HEEE005", "080", "6000"), ligneExo(2, "HEEE005", "080", "6000")}))
                .sortie,
            zoneDe({{3461, {"2"}}, {3431, {"1", "100", "C"}}, {3431, {"2", "100", "C"}}}));
  // Below it: "3"; with the threshold rule disengaged for a line: "4".
  EXPECT_EQ(appliquerRegle("C_ExoFacture", concatener({{entete}, ligneExo(1, "HEEE005", "080", "6000")})).sortie,
            zoneDe({{3461, {"3"}}}));
  EXPECT_EQ(appliquerRegle("C_ExoFacture",
                           concatener({{entete}, ligneExo(1, "HEEE005", "080", "6000"), {{3530, {"1", "R791A"}}}}))
                .sortie,
            zoneDe({{3461, {"4"}}}));
  // A fee line with no line before it: a status, not an abort.
  EXPECT_EQ(appliquerRegle("C_ExoFacture", {entete, {3462, {"1", JOUR, "DEP", "070"}}}).cr, CR_RATTACHEMENT);
}

}  // namespace
}  // namespace tarifref
