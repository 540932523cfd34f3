// The logs and their on-screen copies hold the cardholder's identity: no
// block they give back to the allocator may still hold it, whether a log is
// trimmed at its cap or freed, or a list box is filled (its items growing),
// laid out again after a resize, browsed or freed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <korva/export.h>
#include <korva/test_support.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cardsvc.h"
#include "codetab_sim.h"
#include "ecran_tube.h"
#include "frame.h"
#include "liberes.h"
#include "logs.h"
#include "menus.h"
#include "panels.h"
#include "platsvc.h"
#include "screens.h"
#include "tremo.h"
#include "widgets.h"

// The simulated reader answers inside the reader manager's exchange: what
// it releases there is its own business, not the console's nor
// libcardsvc's (this definition comes before the stand-in's).
KORVA_EXPORT uint16_t Echange(uint16_t session, uint16_t seconds, const void* msg, uint32_t* msg_len, void* ans,
                              uint32_t* ans_len) {
  using Fonction = uint16_t (*)(uint16_t, uint16_t, const void*, uint32_t*, void*, uint32_t*);
  static const auto lecteur = reinterpret_cast<Fonction>(::dlsym(RTLD_NEXT, "Echange"));
  const cptest::HorsRecherche hors;
  return lecteur(session, seconds, msg, msg_len, ans, ans_len);
}

namespace {

// A name no text of the console holds. Alone on a line it is short enough
// to live inside the string object (a list node, a vector's storage); in a
// sentence it is on the heap.
constexpr const char* kNom = "QWYZORAK";
constexpr const char* kPhrase = "Nom du porteur : QWYZORAK  Numero : 1 84 12 75 123 456 78";

void LignesDuPorteur(int log) {
  cp::EcrireFichier(log, "%s", kNom);
  cp::EcrireFichier(log, "%s", kPhrase);
}

bool Contient(int log) {
  for (const std::string& line : cp::Lignes(log))
    if (line.find(kNom) != std::string::npos) return true;
  return false;
}

class Liberes : public ::testing::Test {
 protected:
  void SetUp() override {
    cp::InitLogs();
    cp::bFichiersInit = false;
  }
  void TearDown() override { cp::LibererLogs(); }
};

TEST_F(Liberes, LinesTrimmedAtTheCapAreWiped) {
  for (int log : {cp::kJournal, cp::kDonnees1, cp::kTrace}) {
    SCOPED_TRACE(log);
    // The first four lines stay; the cap removes the fifth, then the next.
    for (int i = 0; i < 4; ++i) cp::EcrireFichier(log, "en-tete %d", i);
    LignesDuPorteur(log);
    while (cp::NbLignes(log) < cp::kMaxLignes) cp::EcrireFichier(log, "ligne %u", cp::NbLignes(log));
    ASSERT_TRUE(Contient(log));
    EXPECT_EQ(cptest::LiberesAvec(kNom,
                                  [log] {
                                    cp::EcrireFichier(log, "%s", "suite 1");
                                    cp::EcrireFichier(log, "%s", "suite 2");
                                  }),
              0u);
    EXPECT_FALSE(Contient(log));
    EXPECT_EQ(cp::NbLignes(log), cp::kMaxLignes);
  }
}

TEST_F(Liberes, FreedLogsAreWiped) {
  for (int log : {cp::kJournal, cp::kDonnees1, cp::kDonnees2, cp::kTrace, cp::kDiag}) LignesDuPorteur(log);
  EXPECT_EQ(cptest::LiberesAvec(kNom, [] { cp::LibererLogs(); }), 0u);
  EXPECT_EQ(cp::NbLignes(cp::kJournal), 0);
}

// The stream that appends a log to its file buffers the lines it writes.
TEST_F(Liberes, SavedLogsLeaveNoBufferBehind) {
  korva::test::TempDir dir{"cardprobe-wipe"};
  char old[4096];
  ASSERT_EQ(::getcwd(old, sizeof old), old);
  ASSERT_EQ(::chdir(dir.str().c_str()), 0);
  LignesDuPorteur(cp::kJournal);
  EXPECT_EQ(cptest::LiberesAvec(kNom, [] { cp::SaveFile(cp::kJournal); }), 0u);
  EXPECT_NE(korva::test::read_text(dir.str() + "/zrm-jour.txt").find(kPhrase), std::string::npos);
  ASSERT_EQ(::chdir(old), 0);
}

// The curses kit on a screen whose keys come from a pipe.
class ListesLiberees : public Liberes {
 protected:
  void SetUp() override {
    Liberes::SetUp();
    ecran_.Ouvrir();
  }
  void TearDown() override {
    ecran_.Fermer();
    Liberes::TearDown();
  }
  void Keys(const std::string& keys) { ecran_.Keys(keys); }

  EcranTube ecran_;
};

TEST_F(ListesLiberees, ShownLogCopiesAreWiped) {
  // Lines 5 and 6 of the journal are the holder's; enough lines after them
  // that the list box's items grow several times once they are in.
  for (int i = 0; i < 4; ++i) cp::EcrireFichier(cp::kJournal, "en-tete %d", i);
  LignesDuPorteur(cp::kJournal);
  for (int i = 0; i < 100; ++i) cp::EcrireFichier(cp::kJournal, "ligne %d", i);

  EXPECT_EQ(cptest::LiberesAvec(kNom, [] { cp::AfficherFichier(cp::kJournal); }), 0u) << "filled and drawn";
  ASSERT_EQ(cp::NoFicAffiche, cp::kJournal);
  EXPECT_EQ(cptest::LiberesAvec(kNom,
                                [] {
                                  resize_term(30, 100);
                                  cp::RelayoutAll();
                                }),
            0u)
      << "laid out again";
  // Down to the long line and Enter: the chosen text is handed back and
  // dropped by the view.
  Keys("\033OB\033OB\033OB\033OB\033OB\r");
  int browsed = -1;
  EXPECT_EQ(cptest::LiberesAvec(kNom, [&browsed] { browsed = cp::ParcourirFichier(); }), 0u) << "browsed";
  EXPECT_EQ(browsed, 1);
  EXPECT_EQ(cptest::LiberesAvec(kNom, [] { cp::CacherFichier(); }), 0u) << "freed";
  EXPECT_EQ(cp::NoFicAffiche, 0);
}

// The console's whole life over the simulated reader, every block released
// on the way searched: start-up (the card introduced and its picture drawn),
// "Lecture données" and the data view browsed, "Changer carte", then quit.
// Each holder's name and the practice name hold the searched text; the
// blocks libcardsvc gives back to the platform are searched too, whether
// the release above sees them or not. Curses keeps its screen cells as
// characters with their attributes, never as the text's bytes.
TEST_F(ListesLiberees, WholeSessionLeavesNoNameInReleasedMemory) {
  ASSERT_EQ(SIM_CodetabLoad(KORVA_FIXTURES "/codetab.txt"), 0);
  SIM_PlatReset();
  SIM_TremoReset();
  const std::string card = std::string("include ") + KORVA_FIXTURES +
                           "/zrm-type1.card\n"
                           "ef 3F00/0004 : [E4 [80 01] [81 \"QWYZORAK\"] [82 \"MQWYZORAK\"] [83 \"PQWYZORAK\" FF "
                           "\"SQWYZORAK\"] [84 \"UQWYZORAK\"]]\n"
                           "ef 3F00/4000 : [E6 [80 00 A0] [81 \"810001234567/0012\"] [82 0A] [83 01] [84 02] [85 "
                           "\"DR QWYZORAK\"]]\n";
  ASSERT_EQ(SIM_TremoInsertCardText("ZRM", card.c_str(), 0), 0);
  SIM_PlatWatchFreed(kNom, static_cast<uint32_t>(std::strlen(kNom)));
  const std::size_t liberes = cptest::LiberesAvec(kNom, [this] {
    cp::InitMenus();
    cp::EcranAccueil();
    cp::InitFiles();
    cp::NIVEX_Initialisation(1);
    ASSERT_TRUE(cp::bCarteSousTension);
    ASSERT_NE(cp::IdPorteurNom.find(kNom), std::string::npos) << "the card picture names the holder";
    cp::ServicesZRM(0);  // "Lecture données": the data view is shown
    ASSERT_EQ(cp::NoFicAffiche, cp::kDonnees);
    Keys("\033OB\033OB\033OB\033OB\r");
    cp::ParcourirFichier();
    Keys("\r");  // "Ok" to the card change asked
    cp::Carte(0);
    Keys("\t\t\t\t\t\t\r");  // "Valider", no log saved
    ASSERT_EQ(cp::NIVEX_Terminaison(), 1);
    cp::Terminate();
  });
  EXPECT_EQ(liberes, 0u) << "released blocks holding the name";
  EXPECT_EQ(SIM_PlatWatchHits(), 0u) << "blocks of libcardsvc given back holding the name";
  SIM_PlatWatchFreed(nullptr, 0);
  SIM_CodetabLoad(nullptr);
}

// The certificates of a card of revision 1, 2 or 3, rebuilt from the card's
// files as "Lecture X509" asks for them (then interpreted): the holder's
// surname, given name and national identifier, each holding the searched
// text, are in no block released while the certificates are read.
class CertificatsLiberes : public ::testing::TestWithParam<int> {};

TEST_P(CertificatsLiberes, RebuiltCertificatesLeaveNoNameInReleasedMemory) {
  SIM_PlatReset();
  SIM_TremoReset();
  std::string carte;
  if (GetParam() == 1) carte = "include zrm-gen1.card\n";
  if (GetParam() == 2) carte = "include zrm-gen1.card\natr 3B 0C 00 00 25 01 00 80 82 00 00 02 00 00\n";
  if (GetParam() == 3) {
    // The certificate data of the authentication key.
    std::string signature;
    for (int i = 0; i < 128; ++i) signature += "5A";
    carte = "include zrm-rev3.card\nef 3F00/1110 : [A0 [80 01] [81 2A864886F70D010105] [87 2A03040506030702] [86 " +
            std::string(40, '1') + "]] [A2 [80 0102030405060708] [82 \"2\"] [88 8000] [8A 0102] [89 " + signature +
            "]] [EB [8C 00]]\n";
  }
  carte +=
      "ef 3F00/0004 : [E4 [80 01] [81 \"QWYZORAK\"] [82 \"MQWYZORAK\"] [83 \"PQWYZORAK\"] [84 \"UQWYZORAK\"]]\n"
      "ef 3F00/4000 : [E6 [80 00 A0] [81 \"8QWYZORAK/0012\"] [82 0A] [83 01] [84 02] [85 \"DR QWYZORAK\"]]\n";
  ASSERT_EQ(SIM_TremoInsertCardText("ZRM", carte.c_str(), 0), 0);
  StatusService st{};
  uint16_t session = 0, etat = 0;
  uint8_t fu = 0, atr[64];
  uint16_t atr_len = sizeof atr;
  ASSERT_EQ(ZRM_OuvertureSession("ZRM", "TEST", &st, &session, &fu), 0);
  ASSERT_EQ(ZRM_IntroductionCarte(session, 0, &st, &etat, &atr_len, atr), 0);

  SIM_PlatWatchFreed(kNom, static_cast<uint32_t>(std::strlen(kNom)));
  std::string sujet;
  const std::size_t liberes = cptest::LiberesAvec(kNom, [&] {
    for (const char usage : {'A', 'S', 'R'}) {
      uint8_t certificat[1500];
      uint16_t lg = sizeof certificat;
      const uint16_t cr = ZRM_LectureX509(session, usage, &lg, certificat, &st, &etat);
      if (cr != 0) continue;
      if (usage == 'A') sujet.assign(reinterpret_cast<const char*>(certificat), lg);
      uint8_t infos[ZRM_TAILLE_INFOSX509], nom[256], type = 0;
      uint16_t nb = 0, lgNom = sizeof nom;
      (void)ZRM_InterpretationX509_ZRM(session, lg, certificat, infos, &nb, nom, &lgNom, &type, &st);
    }
  });
  EXPECT_EQ(liberes, 0u) << "released blocks holding the name";
  EXPECT_EQ(SIM_PlatWatchHits(), 0u) << "blocks of libcardsvc given back holding the name";
  SIM_PlatWatchFreed(nullptr, 0);
  EXPECT_NE(sujet.find("DR QWYZORAK"), std::string::npos) << "the authentication key's certificate was rebuilt";
  EXPECT_EQ(ZRM_FermetureSession(session, &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Revisions, CertificatsLiberes, ::testing::Values(1, 2, 3));

}  // namespace
