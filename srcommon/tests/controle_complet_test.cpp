// The complete control of an invoice through VKD_ControleComplet's entry on
// the grammar of services_regles.txt: the reading of the invoice zone, the
// forcing codes (group 2000) and errors (group 3520) worked out from the
// fixture, overrides that suppress an error, the worst level and the line
// limit.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <algorithm>

#include "OutilsRegles.h"

namespace tarifref {
namespace {

using korva::test::Bytes;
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
  return {
      prestation(n, nature, prix), {2020, {s, prix}}, {2100, {s, acte, "", "1", "0", "", "", "", "", "", "", "", ""}}};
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
      {"birth date empty",
       {entete(""), MA, prestation(1, "C", "1000"), {1900, {"751"}}},
       korva::position(korva::kPosChamp, 13)},
      // The grammar requires the closing group, and a service line before
      // any fee line.
      {"no closing field",
       {entete(), MA, prestation(1, "C", "1000")},
       korva::position(korva::kPosGroupeObligatoire, 1900)},
      {"fee line first", facture(MA, {{{1620, {"1", JOUR, "DEP", "", "", "", "", "070", "", "", ""}}}}),
       korva::position(korva::kPosGroupeObligatoire, 1610)},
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

const GroupeZone ERREUR_600{3520,
                            {"R600", "O", "Actes incompatibles", "HAAA001 incompatible avec HDDD004", "2", "1", "2"}};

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
  const auto dents =
      std::find_if(entree.begin(), entree.end(), [](const GroupeZone& g) { return g.identifiant == 2200; });
  entree.insert(dents + 1, {3530, {"2", "R600"}});
  const auto r = controleComplet(entree);
  ASSERT_EQ(r.cr, CR_OK);
  EXPECT_EQ(r.sortie, zoneDe({{2000, {"1", "I"}}, {2000, {"2", "I"}}}));
}

// HXXA001 (line 1) lists HXXB002 and HXXC003 and reports HXXC003 (line 2);
// HXXB002 (line 3) lists HXXA001 back, a pair line 1 never reported: line 3
// reports it, so that overriding R600 on lines 1 and 2 still leaves an
// error and its group.
TEST_F(ControleCompletFacture, EveryIncompatiblePairIsReported) {
  auto ligne1 = acte(1, "HXXA001", "ADC", "5000");
  ligne1.push_back({3530, {"1", "R600"}});
  auto ligne2 = acte(2, "HXXC003", "ADC", "5000");
  ligne2.push_back({3530, {"2", "R600"}});
  const auto r = controleComplet(facture(AS, {ligne1, ligne2, acte(3, "HXXB002", "ADC", "5000")}));
  EXPECT_EQ(r.cr & 0xFFF0, CR_NIVEAU_ERREUR) << std::hex << r.cr;
  const std::string sortie(r.sortie.begin(), r.sortie.end());
  EXPECT_NE(sortie.find("HXXB002 incompatible avec HXXA001"), std::string::npos) << sortie;
}

// The same three acts in every order. Each incompatible pair (A/B, A/C)
// comes out as an error naming its two lines, reported from either of them;
// overriding R600 on the two lines of one pair suppresses that error only.
TEST_F(ControleCompletFacture, EveryIncompatiblePairIsReportedInAnyOrder) {
  using Paire = std::pair<std::string, std::string>;
  const std::vector<Paire> paires = {{"HXXA001", "HXXB002"}, {"HXXA001", "HXXC003"}};
  std::vector<std::string> ordre = {"HXXA001", "HXXB002", "HXXC003"};
  do {
    SCOPED_TRACE(ordre[0] + " " + ordre[1] + " " + ordre[2]);
    auto numero = [&](const std::string& a) {
      return std::to_string(std::find(ordre.begin(), ordre.end(), a) - ordre.begin() + 1);
    };
    auto controle = [&](const Paire* outrepassee) {
      std::vector<GroupeZone> z = {entete(), AS};
      for (std::size_t i = 0; i < ordre.size(); ++i) {
        const auto l = acte(static_cast<int>(i + 1), ordre[i].c_str(), "ADC", "5000");
        z.insert(z.end(), l.begin(), l.end());
        if (outrepassee != nullptr && (ordre[i] == outrepassee->first || ordre[i] == outrepassee->second))
          z.push_back({3530, {numero(ordre[i]), "R600"}});
      }
      z.push_back({1900, {"751"}});
      return controleComplet(z);
    };
    // The error of a pair as the line of `x` reports it against `y`.
    auto groupe = [&](const std::string& x, const std::string& y) {
      return zoneDe(
          {{3520, {"R600", "O", "Actes incompatibles", x + " incompatible avec " + y, "2", numero(x), numero(y)}}});
    };
    auto contient = [](const Bytes& sortie, const Bytes& g) {
      return std::search(sortie.begin(), sortie.end(), g.begin(), g.end()) != sortie.end();
    };
    auto signalee = [&](const Bytes& sortie, const Paire& p) {
      return contient(sortie, groupe(p.first, p.second)) || contient(sortie, groupe(p.second, p.first));
    };
    auto erreurs600 = [](const Bytes& sortie) {
      const std::string s(sortie.begin(), sortie.end());
      int n = 0;
      for (auto i = s.find("Actes incompatibles"); i != std::string::npos; i = s.find("Actes incompatibles", i + 1))
        ++n;
      return n;
    };

    // The three acts make one association too large for the fixture (R654,
    // level N) and their bases are those of a single act (R880, R880A): the
    // output is given with the worst level.
    auto r = controle(nullptr);
    EXPECT_EQ(r.cr & 0xFFF0, CR_NIVEAU_ERREUR) << std::hex << r.cr;
    EXPECT_EQ(erreurs600(r.sortie), 2);
    for (const Paire& p : paires) EXPECT_TRUE(signalee(r.sortie, p)) << p.first << "/" << p.second;

    for (std::size_t k = 0; k < paires.size(); ++k) {
      SCOPED_TRACE("R600 overridden on the lines of " + paires[k].first + "/" + paires[k].second);
      r = controle(&paires[k]);
      EXPECT_EQ(r.cr & 0xFFF0, CR_NIVEAU_ERREUR) << std::hex << r.cr;
      EXPECT_EQ(erreurs600(r.sortie), 1);
      EXPECT_FALSE(signalee(r.sortie, paires[k]));
      EXPECT_TRUE(signalee(r.sortie, paires[1 - k]));
    }
  } while (std::next_permutation(ordre.begin(), ordre.end()));
}

// Lines whose one incompatible line is taken by another pair: HXXC003 twice
// before HXXA001, which lists it; HYYB002 and HYYC003 before HYYA001, which
// lists both and neither lists back. Every line is named by an R600 error,
// so that R600 overridden on lines 1 and 3 (the pair of one error) still
// leaves line 2's error with line 3.
TEST_F(ControleCompletFacture, EveryIncompatibleLineIsNamedWhateverIsOverridden) {
  const std::vector<std::vector<std::string>> cas = {
      {"HXXC003", "HXXC003", "HXXA001"}, {"HYYB002", "HYYC003", "HYYA001"}, {"HYYC003", "HYYB002", "HYYA001"}};
  for (const auto& actes : cas) {
    SCOPED_TRACE(actes[0] + " " + actes[1] + " " + actes[2]);
    auto controle = [&](std::initializer_list<int> outrepassees) {
      std::vector<GroupeZone> z = {entete(), AS};
      for (int n = 1; n <= 3; ++n) {
        const auto l = acte(n, actes[n - 1].c_str(), "ADC", "5000");
        z.insert(z.end(), l.begin(), l.end());
        if (std::find(outrepassees.begin(), outrepassees.end(), n) != outrepassees.end())
          z.push_back({3530, {std::to_string(n), "R600"}});
      }
      z.push_back({1900, {"751"}});
      return controleComplet(z);
    };
    // Whether an R600 error names lines x and y, reported from either.
    auto nommees = [&](const Bytes& sortie, int x, int y) {
      for (const auto& [a, b] : {std::pair{x, y}, std::pair{y, x}}) {
        const Bytes g =
            zoneDe({{3520,
                     {"R600", "O", "Actes incompatibles", actes[a - 1] + " incompatible avec " + actes[b - 1], "2",
                      std::to_string(a), std::to_string(b)}}});
        if (std::search(sortie.begin(), sortie.end(), g.begin(), g.end()) != sortie.end()) return true;
      }
      return false;
    };

    auto r = controle({});
    EXPECT_EQ(r.cr & 0xFFF0, CR_NIVEAU_ERREUR) << std::hex << r.cr;
    EXPECT_TRUE(nommees(r.sortie, 1, 3)) << "line 1";
    EXPECT_TRUE(nommees(r.sortie, 2, 3)) << "line 2";
    r = controle({1, 3});
    EXPECT_EQ(r.cr & 0xFFF0, CR_NIVEAU_ERREUR) << std::hex << r.cr;
    EXPECT_TRUE(nommees(r.sortie, 2, 3)) << "line 2, R600 overridden on lines 1 and 3";
  }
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

// Far into a large invoice a fault keeps the code of its kind: past field
// 4095 or group 2047 it stays at 0x9FFF, 0xA7FF or 0xAFFF instead of running
// into another family, into a "valid output" level or round to 0.
// `avant`: fields of one group the grammar skips, put right after the header
// or, with `enTete`, before it; `lignes`: fully detailed service lines, the
// one numbered `fautive` with a bad date; `apres`: what ends the invoice.
struct Grande {
  const char* nom;
  std::size_t avant = 0;
  bool enTete = false;
  const char* naissance = "19700101";
  int lignes = 1;
  int fautive = 0;
  std::vector<GroupeZone> apres = {};
  Statut cr;
};

std::vector<GroupeZone> grande(const Grande& g) {
  std::vector<GroupeZone> z;
  const GroupeZone saute{4321, std::vector<std::string>(g.avant, "x")};
  if (g.avant != 0 && g.enTete) z.push_back(saute);
  z.push_back(entete(g.naissance));
  if (g.avant != 0 && !g.enTete) z.push_back(saute);
  z.push_back(MA);
  for (int i = 1; i <= g.lignes; ++i) {
    auto l = acte(i, "HAAA001", "ADC", "10000");
    if (i == g.fautive) l[0].champs[1] = "2006O601";  // a letter O in a date
    z.insert(z.end(), l.begin(), l.end());
  }
  if (g.apres.empty()) {
    z.push_back({1900, {"751"}});
  } else {
    z.insert(z.end(), g.apres.begin(), g.apres.end());
  }
  return z;
}

TEST_F(ControleCompletFacture, FaultsFarIntoALargeInvoiceKeepTheirFamily) {
  // Header 13 fields, nature 1, then 28 fields a line: the date of line n
  // is field 16 + 28 (n - 1), moved on by the skipped fields.
  std::vector<std::string> dents = {"1", "21"};
  dents.resize(17);
  const Grande cas[] = {
      {.nom = "bad date, field 4076", .lignes = 146, .fautive = 146, .cr = 0x9FEC},
      {.nom = "bad date, field 4095", .avant = 4079, .fautive = 1, .cr = 0x9FFF},
      {.nom = "bad date, field 4096", .avant = 4080, .fautive = 1, .cr = 0x9FFF},
      {.nom = "bad date, field 4200", .avant = 4184, .fautive = 1, .cr = 0x9FFF},
      {.nom = "bad date on line 150 of 150", .lignes = 150, .fautive = 150, .cr = 0x9FFF},
      {.nom = "bad date on line 150 of 199", .lignes = 199, .fautive = 150, .cr = 0x9FFF},
      {.nom = "bad date on line 199 of 199", .lignes = 199, .fautive = 199, .cr = 0x9FFF},
      {.nom = "bad date on line 150 of 200", .lignes = 200, .fautive = 150, .cr = 0x9FFF},
      {.nom = "bad date, field 8192", .avant = 8176, .fautive = 1, .cr = 0x9FFF},
      {.nom = "bad date, field 0x4121", .avant = 16657, .fautive = 1, .cr = 0x9FFF},
      {.nom = "empty birth date, field 0x7000", .avant = 28659, .enTete = true, .naissance = "", .cr = 0x9FFF},
      {.nom = "bad birth date, field 0x7000", .avant = 28659, .enTete = true, .naissance = "1970O101", .cr = 0x9FFF},
      {.nom = "bad birth date, field 0x8000", .avant = 32755, .enTete = true, .naissance = "1970O101", .cr = 0x9FFF},
  };
  for (const Grande& c : cas) {
    const auto r = controleComplet(grande(c));
    EXPECT_EQ(r.cr, c.cr) << c.nom;
    EXPECT_TRUE(r.sortie.empty()) << c.nom;
  }
  // Teeth on a line without a CCAM act are an unexpected group, at ordinal 4
  // or, behind skipped groups, at 0x6000, where the code used to come round
  // to 0 and the teeth were read into no act.
  for (const auto& [sautes, attendu] : {std::pair{0, 0xA004}, std::pair{0x6000 - 4, 0xA7FF}}) {
    std::vector<GroupeZone> z = {entete()};
    z.insert(z.end(), static_cast<std::size_t>(sautes), GroupeZone{4321, {"x"}});
    z.insert(z.end(), {MA, prestation(1, "C", "1000"), {2200, dents}, {1900, {"751"}}});
    EXPECT_EQ(controleComplet(z).cr, attendu) << sautes << " groups skipped";
  }
}

}  // namespace
}  // namespace tarifref
