// Invoice translation through NKL_TraduireFSE: invoices filled from the
// physician's and the nurse's inputs translate back into those inputs (and
// the translation report); the rules of the B2 scan, of the single groups and
// of the act groups; the failures, with the output cleared.
#include <gtest/gtest.h>

#include <korva/position.h>

#include <string>

#include "b2.h"
#include "banc_factures.h"
#include "factures.h"
#include "remplissage_b2.h"

namespace nkl {
namespace {

using namespace nkltest;

// The records the building lays out for an input, filled by the three passes.
std::string b2_de(const std::vector<Groupe>& entree) {
  std::vector<std::string> l = {enregistrement('2', 'A')};
  bool beneficiaire = false;
  for (const Groupe& g : entree) beneficiaire = beneficiaire || g.id == 1120;
  if (beneficiaire) l.push_back(enregistrement('2', 'B'));
  for (const Groupe& a : entree) {
    if (a.id != 1600) continue;
    l.push_back(enregistrement('4', 'A'));
    size_t details = 0;
    bool majoration = false;
    for (const Groupe& g : entree) {
      details += g.id == 1720 && g.champs[0] == a.champs[0];
      majoration = majoration || (g.id == 1730 && g.champs[0] == a.champs[0]);
    }
    for (size_t d = 0; d < details; d += 5) l.push_back(enregistrement('4', 'B'));
    if (majoration) l.push_back(enregistrement('4', 'M'));
  }
  l.push_back(enregistrement('5', 'A'));
  const std::string s = enregistrements(l);
  Matrice in(zone(entree), 1000);
  Matrice out(Bytes(s.begin(), s.end()), s.size());
  auto m = out.matrice();
  const FactureB2 f{m, {}, static_cast<uint32_t>(s.size())};
  const uint8_t famille = entree[1].champs[1] == "24" ? 1 : 0;
  EXPECT_EQ(usFSEMajB2AvecDataIn(in.matrice(), famille, 1, '1', f), 0);
  EXPECT_EQ(usFSEMajChampsB2Restants(1, '1', '1', f), 0);
  EXPECT_EQ(usFSEMajChampB2ActeDet(f, 1), 0);
  const Bytes b = out.octets();
  return std::string(b.begin(), b.end());
}

struct Traduction {
  uint16_t statut = 0;
  std::vector<Groupe> groupes;
  bool sortieNulle = false;
};

Traduction traduire(const Bytes& entree) {
  void* sortie = reinterpret_cast<void*>(0x1);
  uint32_t taille = 99;
  Traduction t;
  t.statut = NKL_TraduireFSE(entree.data(), static_cast<int32_t>(entree.size()), &sortie, &taille);
  t.sortieNulle = sortie == nullptr && taille == 0;
  if (sortie) {
    t.groupes = groupes(static_cast<const uint8_t*>(sortie), taille);
    NKL_LibererZoneMem(sortie);
  }
  return t;
}

Bytes a_traduire(const std::string& b2, const std::string& complement = "N", const std::string& dest = "01931") {
  return zone({{160, {complement, dest, b2}}});
}

const Groupe kRapport{90, {"N01931"}};

class TraduireFSE : public AvecBibliotheque {};

TEST_F(TraduireFSE, BuiltInvoicesTranslateBackIntoTheirInput) {
  demarrer();
  for (const auto& entree : {facture_medecin(), facture_infirmier()}) {
    const Traduction t = traduire(a_traduire(b2_de(entree)));
    ASSERT_EQ(t.statut, 0);
    std::vector<Groupe> attendu = {kRapport};
    attendu.insert(attendu.end(), entree.begin(), entree.end());
    EXPECT_EQ(t.groupes, attendu);
  }
}

TEST_F(TraduireFSE, ScanAndAssignmentRules) {
  demarrer();
  const auto medecin = b2_de(facture_medecin());
  const auto r = decouper(medecin);
  auto avec_complement = [](std::string e, char c) {
    e[35] = c;
    return e;
  };
  auto ne_de = [](const std::string& annee) {
    return enregistrement('2', 'B', {{1, "1850578006084"}, {14, "MARTIN PAUL"}, {36, annee + "0517"}});
  };
  const Groupe entete{1100, {"4217", "202401150000"}};
  const Groupe ps{1110, {"AB1234567", "01", "DUPONT JEAN", "1"}};
  const Groupe totaux{1900, {"7350", "2"}};
  struct Cas {
    const char* nom;
    std::string b2;
    std::vector<Groupe> attendu;
  } cas[] = {
      {"a blank complement reads as 'A'",
       enregistrements({avec_complement(r[0], ' '), r[7]}),
       {kRapport, entete, ps, kMaladie, totaux}},
      {"second record closing: system groups and the first record's tests",
       enregistrements({r[0], r[7]}),
       {kRapport, entete, ps, kMaladie, totaux}},
      {"a once test fires for the first matching record only",
       enregistrements({r[0], r[1], ne_de("39"), r[7]}),
       {kRapport, entete, ps, kBeneficiaire, kMaladie, totaux}},
      {"year 45 is 1945",
       enregistrements({r[0], ne_de("45"), r[7]}),
       {kRapport, entete, ps, {1120, {"1850578006084", "MARTIN PAUL", "194505170000"}}, kMaladie, totaux}},
      {"year 39 is 2039",
       enregistrements({r[0], ne_de("39"), r[7]}),
       {kRapport, entete, ps, {1120, {"1850578006084", "MARTIN PAUL", "203905170000"}}, kMaladie, totaux}},
      {"a date of zeros is not written",
       enregistrements({r[0], ne_de("00").replace(36, 6, "000000"), r[7]}),
       {kRapport, entete, ps, {1120, {"1850578006084", "MARTIN PAUL", ""}}, kMaladie, totaux}},
      {"a test that is no once test fires for every record",
       enregistrements({r[0], r[2], r[4], r[7]}),
       {kRapport,
        entete,
        ps,
        kMaladie,
        {1600, {"1", "202401150000", "C", "1", "2500"}},
        {1600, {"2", "202401160000", "V", "1", "3000"}},
        totaux}},
  };
  for (const Cas& c : cas) {
    const Traduction t = traduire(a_traduire(c.b2));
    EXPECT_EQ(t.statut, 0) << c.nom;
    EXPECT_EQ(t.groupes, c.attendu) << c.nom;
  }
}

TEST_F(TraduireFSE, SixthDetailTakesTheNextDetailRecord) {
  demarrer();
  std::vector<Groupe> entree = {kFacture, kMedecin, kMaladie, {1600, {"1", "202401150000", "C", "1", "100"}}};
  for (int i = 1; i <= 6; ++i) entree.push_back({1720, {"1", "D" + std::to_string(i), std::to_string(i)}});
  entree.push_back({1900, {"121", "1"}});
  const Traduction t = traduire(a_traduire(b2_de(entree)));
  ASSERT_EQ(t.statut, 0);
  std::vector<Groupe> attendu = {kRapport};
  attendu.insert(attendu.end(), entree.begin(), entree.end());
  EXPECT_EQ(t.groupes, attendu);
}

TEST(TraduireFSETables, FirstAssignmentToAFieldWins) {
  Installation inst;
  // The professional's name assigned to field 1, which its number fills first.
  ASSERT_TRUE(
      inst.fabriquer("tablebin.nkl", remplacer(inst.source("tablebin.nkl"), "u8:1 u8:3 fix:\"2A\" u8:73 u8:25 u8:3",
                                               "u8:1 u8:3 fix:\"2A\" u8:73 u8:25 u8:1")));
  ASSERT_EQ(NKL_InitLIB(), 0);
  const Traduction t = traduire(a_traduire(b2_de(facture_infirmier())));
  EXPECT_EQ(t.statut, 0);
  ASSERT_GT(t.groupes.size(), 2u);
  EXPECT_EQ(t.groupes[2], (Groupe{1110, {"CD7654321", "24", "", "2"}}));
  EXPECT_EQ(NKL_TermLIB(), 0);
}

TEST(TraduireFSETables, AScriptOfTable970TranslatesAlone) {
  // The output is what the script leaves in its zone, in the zone it was
  // given or in one it made larger.
  struct Cas {
    const char* script;
    std::vector<Groupe> groupes;
  } cas[] = {{"NKL_TRD_Traduire", {{91, {"8"}}}},
             {"NKL_TRD_TraduireLong", {{91, {"8", "TRADUCTION PLUS LONGUE QUE SA ZONE DE DEPART"}}}}};
  for (const Cas& c : cas) {
    Installation inst;
    ASSERT_TRUE(inst.fabriquer(
        "tablebin.nkl",
        avec_lignes(inst.source("tablebin.nkl"), {{970, std::string("u16:9 str:\"") + c.script + "\" u8:1"}})));
    ASSERT_EQ(NKL_InitLIB(), 0);
    const Traduction t = traduire(a_traduire(b2_de(facture_medecin())));
    EXPECT_EQ(t.statut, 0) << c.script;
    EXPECT_EQ(t.groupes, c.groupes) << c.script;
    EXPECT_EQ(NKL_TermLIB(), 0);
  }
}

TEST(TraduireFSETables, TheAssignmentScriptGetsAtMost127Bytes) {
  Installation inst;
  // The totals' act count given by the script (kind 7) from 127, then 128,
  // bytes of the closing record.
  const std::string source = inst.source("tablebin.nkl");
  const std::string totaux = "u8:1 u8:3 fix:\"5A\" u8:10 u8:2 u8:2";
  for (const auto& [longueur, statut] : {std::pair{"127", 0}, std::pair{"128", 0xFFFF}}) {
    ASSERT_TRUE(inst.fabriquer(
        "tablebin.nkl", remplacer(source, totaux, std::string("u8:7 u8:3 fix:\"5A\" u8:0 u8:") + longueur + " u8:2")));
    ASSERT_EQ(NKL_InitLIB(), 0);
    const Traduction t = traduire(a_traduire(b2_de(facture_medecin())));
    EXPECT_EQ(t.statut, statut) << longueur;
    if (statut == 0) {
      EXPECT_EQ(t.groupes.back(), (Groupe{1900, {"7350", "2"}}));
    }
    EXPECT_EQ(NKL_TermLIB(), 0);
  }
}

TEST_F(TraduireFSE, FailuresClearTheOutput) {
  demarrer();
  const std::string b2 = b2_de(facture_medecin());
  Bytes coupee = a_traduire(b2);
  coupee.pop_back();
  struct Cas {
    const char* nom;
    Bytes entree;
    uint16_t attendu;
  } cas[] = {
      {"no group to translate", zone({{30, {"texte"}}}), korva::position(korva::kPosGroupeObligatoire, 160)},
      {"a group the dictionary lacks", zone({{160, {"N", "01931", b2}}, {999, {"x"}}}), 0xA002},
      {"records cut short", a_traduire(b2.substr(0, 1000)), 0xE601},
      {"no closing record", a_traduire(b2.substr(0, 7 * 128)), 0xE601},
      {"a zone cut in a field", coupee, 0xF810},
  };
  for (const Cas& c : cas) {
    const Traduction t = traduire(c.entree);
    EXPECT_EQ(t.statut, c.attendu) << c.nom;
    EXPECT_TRUE(t.sortieNulle) << c.nom;
  }
}

}  // namespace
}  // namespace nkl
