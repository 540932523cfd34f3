// Invoice control on the started library: a table of inputs, each failing
// one check of the series alone (in the series' order), with the status and
// the position it names; the compaction of groups not processed; the flags
// the control leaves in the structure tables.
#include <commod.h>
#include <gtest/gtest.h>

#include <korva/position.h>

#include <cstring>

#include "banc_factures.h"
#include "catalogue.h"
#include "controle_facture.h"
#include "etat.h"
#include "factures.h"
#include "memoire.h"
#include "script_bridge.h"

namespace nkl {
namespace {

using namespace nkltest;

struct Resultat {
  uint16_t statut = 0;
  uint8_t famille = 0xEE, duv = 0xEE;
  uint32_t taille = 0;  // the input's size after the control
  std::vector<Groupe> groupes;
};

// The control as the building runs it: on a copy of the input published as
// "ZoneEntree".
Resultat controler(char mode, char type, const Bytes& entree) {
  Resultat res;
  auto* copie = static_cast<unsigned char*>(allouer(entree.size()));
  std::memcpy(copie, entree.data(), entree.size());
  unsigned char* blocs[1] = {copie};
  uint32_t tailles[1] = {static_cast<uint32_t>(entree.size())};
  T_MatriceZData m{1, blocs, tailles};
  uint16_t zone = 0xFFFF;
  void* racine = nullptr;
  res.statut = usScriptInitialiserZoneMemoire(copie, tailles[0], true, "ZoneEntree", zone, racine);
  if (res.statut == 0) res.statut = usFSEControle(mode, type, {m, zone, racine}, res.famille, res.duv);
  res.taille = tailles[0];
  res.groupes = groupes(copie, tailles[0]);
  if (zone != 0xFFFF) MC_usLibererZoneMemoire(zone);
  vJSRetirerRacine(racine);
  liberer(copie);
  return res;
}

class ControleFacture : public AvecBibliotheque {
 protected:
  void SetUp() override { demarrer(); }
};

std::vector<Groupe> details(size_t n) {
  std::vector<Groupe> g = {kFacture, kMedecin, kMaladie, {1600, {"1", "202401150000", "C", "1", "2500"}}};
  for (size_t i = 0; i < n; ++i) g.push_back({1720, {"1", "K", "1"}});
  g.push_back({1900, {std::to_string(2500 + n), "1"}});
  return g;
}

TEST_F(ControleFacture, EachCheckFailingAloneGivesItsCodeAndPosition) {
  const auto m = facture_medecin();
  const auto n = facture_infirmier();
  Bytes tronquee = zone(m);
  tronquee.pop_back();
  auto sansDetail = m;  // the second act's surcharge has no detail before it
  sansDetail.erase(sansDetail.begin() + 8);
  struct Cas {
    const char* nom;
    char mode, type;
    Bytes entree;
    uint16_t attendu;
  } cas[] = {
      {"physician's invoice", '1', '1', zone(m), 0},
      {"nurse's invoice", '3', '3', zone(n), 0},
      // 1 to 3: securing mode, lot series (below), invoice type
      {"unknown securing mode", '9', '1', zone(m), 0xF802},
      {"invoice type 0", '1', '0', zone(m), 0xF802},
      {"invoice type 4", '1', '4', zone(m), 0xF802},
      // 4 and 6: the common module's syntax and dictionary checks
      {"zone cut short", '1', '1', tronquee, 0xF810},
      {"a letter in the invoice number", '1', '1', zone(remplace(m, 0, {1100, {"42A7", "202401150000"}})), 0x9001},
      {"small letters in the name, fifth field", '1', '1',
       zone(remplace(m, 1, {1110, {"AB1234567", "01", "Dupont", "1"}})), 0x9005},
      {"a group the dictionary does not know, third", '1', '1', zone(avec(m, 2, {999, {"x"}})), 0xA003},
      {"the professional one field short, second", '1', '1',
       zone(remplace(m, 1, {1110, {"AB1234567", "01", "DUPONT JEAN"}})), 0xA802},
      // 7: groups every invoice holds
      {"no totals", '1', '1', zone(sans(m, 1900)), korva::position(korva::kPosGroupeObligatoire, 1900)},
      {"professional twice", '1', '1', zone(avec(m, 2, kMedecin)), korva::position(korva::kPosGroupeObligatoire, 1110)},
      // 9: the insurance natures exclude one another, one is required
      {"sickness and work accident", '1', '1', zone(avec(m, 4, {1133, {"41", "123456789"}})),
       korva::position(korva::kPosGroupePlace, 5)},
      {"sickness twice", '1', '1', zone(avec(m, 4, kMaladie)), korva::position(korva::kPosGroupePlace, 5)},
      {"no insurance nature", '1', '1', zone(sans(m, 1131)), korva::position(korva::kPosGroupeObligatoire, 1130)},
      // 10: the structure
      {"work accident without its date", '1', '1', zone(remplace(m, 3, {1133, {"41", "123456789"}})),
       korva::position(korva::kPosGroupePlace, 5)},
      {"beneficiary after the nature", '1', '1', zone(avec(sans(m, 1120), 3, kBeneficiaire)),
       korva::position(korva::kPosGroupePlace, 4)},
      {"surcharge without a detail", '1', '1', zone(sansDetail), korva::position(korva::kPosGroupePlace, 9)},
      {"nurse's act without prescription", '1', '1', zone(sans(n, 1810)), korva::position(korva::kPosGroupePlace, 5)},
      {"prescribed act with a surcharge", '1', '1', zone(avec(n, 6, {1730, {"1", "MN"}})),
       korva::position(korva::kPosGroupePlace, 7)},
      {"a group after the totals", '1', '1', zone(avec(m, 11, kBeneficiaire)),
       korva::position(korva::kPosGroupePlace, 12)},
      // Past rank 255 the position stays at its family's last code.
      {"sickness twice, 255th", '1', '1', zone(avec(details(250), 254, kMaladie)), 0xF9FF},
      {"sickness twice, 256th", '1', '1', zone(avec(details(251), 255, kMaladie)), 0xF9FF},
      {"sickness twice, 300th", '1', '1', zone(avec(details(295), 299, kMaladie)), 0xF9FF},
      // 11 and 12: the scripts of table 970
      {"total not that of the acts", '1', '1', zone(remplace(m, 10, {1900, {"7351", "2"}})), 0xE201},
      {"act count not that of the acts", '1', '1', zone(remplace(m, 10, {1900, {"7350", "3"}})), 0xE202},
      {"an act before the work accident", '1', '1',
       zone(avec(remplace(m, 3, {1133, {"41", "123456789"}}), 4, {1140, {"202401160000"}})), 0xE203},
  };
  for (const auto& c : cas) EXPECT_EQ(controler(c.mode, c.type, c.entree).statut, c.attendu) << c.nom;
}

TEST_F(ControleFacture, FamilyAndDuvFlagComeFromTheScripts) {
  const Resultat m = controler('1', '1', zone(facture_medecin()));
  ASSERT_EQ(m.statut, 0);
  EXPECT_EQ(m.famille, 0);
  EXPECT_EQ(m.duv, 1);  // the beneficiary's identity goes with the DUV keys
  const Resultat n = controler('1', '1', zone(facture_infirmier()));
  ASSERT_EQ(n.statut, 0);
  EXPECT_EQ(n.famille, 1);
  EXPECT_EQ(n.duv, 0);
}

TEST_F(ControleFacture, LotSeriesRefusesOnlySecuringModes) {
  etat().bSerieEnCours = true;
  EXPECT_EQ(controler('1', '1', zone(facture_medecin())).statut, 0xFF00);
  EXPECT_EQ(controler('0', '1', zone(facture_medecin())).statut, 0);
  etat().bSerieEnCours = false;
}

TEST_F(ControleFacture, GroupsNotProcessedAreCutOutBeforeTheStructure) {
  const auto m = facture_medecin();
  const Groupe hote{2500, {"donnees du logiciel"}};
  for (const auto& entree : {avec(m, 4, hote), avec(avec(m, 4, hote), 4, {2501, {"x"}}), avec(m, 11, hote)}) {
    const Resultat r = controler('1', '1', zone(entree));
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(r.taille, zone(m).size());
    EXPECT_EQ(r.groupes, m);
  }
}

TEST_F(ControleFacture, ActRecordsAreCountedFiveDetailsToARecord) {
  // One act record and one detail record per five details: 20 records at most.
  EXPECT_EQ(controler('1', '1', zone(details(95))).statut, 0);
  EXPECT_EQ(controler('1', '1', zone(details(96))).statut, 0xE204);
}

TEST_F(ControleFacture, TheExclusiveSetRewritesTheMandatoryFlag) {
  auto accident = remplace(facture_medecin(), 3, {1133, {"41", "123456789"}});
  accident = avec(accident, 4, {1140, {"202401010000"}});
  EXPECT_EQ(controler('1', '1', zone(accident)).statut, 0);
  // 1140 is mandatory in both families' structure now, until the next control.
  EXPECT_EQ(lGTValeur(243, 6, 1), 1);
  EXPECT_EQ(lGTValeur(243, 17, 1), 0);  // the other family's row is left
  EXPECT_EQ(controler('1', '1', zone(facture_medecin())).statut, 0);
  EXPECT_EQ(lGTValeur(243, 6, 1), 0);
}

// The structure of family 0 with the closing hyper-group optional: an input
// may end after its mandatory groups.
TEST(ControleFactureStructure, InputMayEndBeforeOptionalGroups) {
  Installation inst;
  std::string source = avec_lignes(inst.source("tablebin.nkl"),
                                   {{241,
                                     "u16:1100 u8:1 u8:1 u8:1\nu16:1600 u8:1 u8:1 u8:1\nu16:1900 u8:0 u8:1 u8:1\n"
                                     "u16:1100 u8:1 u8:1 u8:1\nu16:1600 u8:1 u8:1 u8:1\nu16:1900 u8:1 u8:1 u8:1"}});
  source = remplacer(source, "u16:1900 s8:99 s8:1 s8:2", "u16:1900 s8:98 s8:1 s8:2");
  ASSERT_TRUE(inst.fabriquer("tablebin.nkl", source));
  ASSERT_EQ(NKL_InitLIB(), 0);
  // Acts without totals: the script of function 1 has nothing to add up.
  const std::vector<Groupe> sansTotaux = {kFacture, kMedecin, kMaladie, {1600, {"1", "202401150000", "C", "1", "0"}}};
  EXPECT_EQ(usFSEControlerStructureFSE(Matrice(zone(sansTotaux), 1000).matrice(), 0), 0);
  // The nurse's structure keeps its totals mandatory.
  EXPECT_EQ(usFSEControlerStructureFSE(Matrice(zone(sansTotaux), 1000).matrice(), 1),
            korva::position(korva::kPosGroupeObligatoire, 1810));
  EXPECT_EQ(NKL_TermLIB(), 0);
}

}  // namespace
}  // namespace nkl
