// Reader answers against the fixture's layouts: their largest size, the
// application count of a configuration answer, its conversion into output
// groups (golden bytes), and one reader's configuration read end to end from
// the simulated reader, with its faults.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <string>
#include <vector>

#include "catalogue.h"
#include "installation.h"
#include "lecteur.h"
#include "simulateur.h"
#include "tables.h"

namespace nkl {
namespace {

using korva::test::Bytes;
using korva::test::hex;
using korva::test::zone_group;

Bytes texte(const std::string& s) { return Bytes(s.begin(), s.end()); }
using korva::test::operator+;

// The configuration of the repository's billing profile, and what it
// becomes: two applications and the kernel and SupDC versions as two more.
const Bytes kConfiguration = hex("00") + texte("SIM00001NOVAFACTURAT051220240115    1TLA     030120231201    0");
const Bytes kSortie = zone_group(60, {"SIM00001", "NOVA", "4"}) +
                      zone_group(61, {"FACTURAT", "512", "20240115", "1", "TLA", "301", "20231201", "0", "Noyau", "402",
                                      "", "", "SupDC", "107", "", ""});

class Reponses : public ::testing::Test {
 protected:
  void SetUp() override {
    VersionsPdT v;
    v.reinitialiser();
    ASSERT_EQ(usGTChargerTables(inst.tables().c_str(), v), 0);
  }
  void TearDown() override { static_cast<void>(usGTSupprTables()); }
  nkltest::Installation inst;
};

TEST_F(Reponses, LargestAnswerAndApplicationCount) {
  struct Cas {
    uint8_t fonction;
    uint16_t statut;
    uint32_t taille;
  } tailles[] = {
      {13, 0, 1 + (8 + 4) + 8 * 25},  // the count field takes no byte
      {20, 0, 44 + 43 + 16 * 26},     // table 505 lengths as they stand
      {43, 0, 122},                   // no layout: the fixed size
      {99, 1, 0},
  };
  for (const auto& c : tailles) {
    uint32_t t = 0;
    EXPECT_EQ(usLECCalculerTailleMsgOut(c.fonction, t), c.statut) << +c.fonction;
    if (c.statut == 0) {
      EXPECT_EQ(t, c.taille) << +c.fonction;
    }
  }
  struct CasAppli {
    uint32_t lg;
    uint16_t statut, nb;
  } applis[] = {{12, 0, 0}, {12 + 2 * 25, 0, 2}, {12 + 25 + 1, 0xF0FF, 0}, {11, 0xF0FF, 0}};
  for (const auto& c : applis) {
    uint16_t nb = 99;
    EXPECT_EQ(usLECCalculerNbAppli(c.lg, nb), c.statut) << c.lg;
    if (c.statut == 0) {
      EXPECT_EQ(nb, c.nb) << c.lg;
    }
  }
}

TEST_F(Reponses, ConfigurationAnswerIntoGroups) {
  Bytes sortie(512, 0);
  unsigned char* blocs[] = {sortie.data()};
  uint32_t tailles[] = {static_cast<uint32_t>(sortie.size())};
  const T_MatriceZData m{1, blocs, tailles};
  T_PositionMatrice fin;
  ASSERT_EQ(usLECConverMsgLecteurCfgDataOut(13, kConfiguration, "0402", "0107", 1, 4, m, fin), 0);
  EXPECT_EQ(Bytes(sortie.begin(), sortie.begin() + fin.szPosDansMatrice), kSortie);

  // An answer that ends inside an application's sub-field is refused.
  Bytes coupee(kConfiguration.begin(), kConfiguration.end() - 3);
  std::fill(sortie.begin(), sortie.end(), 0);
  fin = {};
  EXPECT_EQ(usLECConverMsgLecteurCfgDataOut(13, coupee, "0402", "0107", 1, 4, m, fin), 0xF0FF);
}

class LectureConfiguration : public Reponses {
 protected:
  void SetUp() override {
    Reponses::SetUp();
    ASSERT_TRUE(sim.pret());
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    sim.lier();
  }
  void TearDown() override {
    nkltest::Simulateur::delier();
    Reponses::TearDown();
  }
  uint16_t lire(Bytes& sortie, uint16_t& nb) {
    sortie.assign(512, 0);
    blocs[0] = sortie.data();
    tailles[0] = static_cast<uint32_t>(sortie.size());
    const T_MatriceZData m{1, blocs, tailles};
    fin = {};
    Bytes requete(4, 0), reponse(300, 0);
    return usLECLireConfigLecteur(m, "LEC1", requete, reponse, fin, nb);
  }
  nkltest::Simulateur sim;
  unsigned char* blocs[1] = {};
  uint32_t tailles[1] = {};
  T_PositionMatrice fin;
};

TEST_F(LectureConfiguration, FromTheSimulatedReader) {
  Bytes sortie;
  uint16_t nb = 0;
  ASSERT_EQ(lire(sortie, nb), 0);
  EXPECT_EQ(nb, 1);
  EXPECT_EQ(Bytes(sortie.begin(), sortie.begin() + fin.szPosDansMatrice), kSortie);
  ASSERT_EQ(sim.LogCount(), 2u);
  EXPECT_EQ(sim.requete(0), hex("03 01 0D 0D"));
  EXPECT_EQ(sim.requete(1), hex("03 01 2B 2B"));
}

TEST_F(LectureConfiguration, ReaderFaults) {
  struct Cas {
    const char* nom;
    void (*preparer)(nkltest::Simulateur&);
    uint16_t statut;
    uint16_t lecteurs;       // counted once the configuration came
    uint16_t refermees = 0;  // sessions closed again once their exclusivity was ended
  } cas[] = {
      {"configuration d'un octet", [](nkltest::Simulateur& s) { s.repondre(hex("00")); }, 0xF0FF, 0},
      {"applications incompletes",
       [](nkltest::Simulateur& s) { s.repondre(hex("00") + texte("SIM00001NOVAFACTURAT0512")); }, 0xF0FF, 1},
      {"etat du lecteur trop court", [](nkltest::Simulateur& s) { s.InjectAnswer(1, Bytes(100, 0).data(), 100); },
       0xF0FF, 1},
      {"erreur du lecteur sur l'etat", [](nkltest::Simulateur& s) { s.BillingError("LEC1", 43, 1, 0x31, 0, 1); },
       0xF031, 1},
      {"pas de reponse", [](nkltest::Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400, 0},
      {"configuration changee puis lue", [](nkltest::Simulateur& s) { s.InjectStatus("Echange", 0x0040, 0, 1); }, 0, 1},
      // The manager's own words pass through; what was taken is given back.
      {"session deja ouverte", [](nkltest::Simulateur& s) { s.InjectStatus("OuvrirSession", 0x0800, 0, 1); }, 0x0800,
       0},
      {"session perdue", [](nkltest::Simulateur& s) { s.InjectStatus("Echange", 0x1000, 0, 1); }, 0x1000, 0},
      // The close names the exclusivity still held: it is ended, the session
      // closed again.
      {"exclusivite perdue", [](nkltest::Simulateur& s) { s.InjectStatus("FinExclusivite", 0x1000, 0, 1); }, 0x1000, 0,
       1},
  };
  for (const auto& c : cas) {
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    c.preparer(sim);
    Bytes sortie;
    uint16_t nb = 0;
    EXPECT_EQ(lire(sortie, nb), c.statut) << c.nom;
    EXPECT_EQ(nb, c.lecteurs) << c.nom;
    EXPECT_EQ(sim.CallCount("FermerSession"),
              sim.CallCount("OuvrirSession") - (c.statut == 0x0800 ? 1 : 0) + c.refermees)
        << c.nom;
    EXPECT_TRUE(sim.libre("NKL_LireConfig", "LEC1")) << c.nom;
  }
}

}  // namespace
}  // namespace nkl
