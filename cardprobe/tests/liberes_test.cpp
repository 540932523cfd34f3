// The logs and their on-screen copies hold the cardholder's identity: no
// block they give back to the allocator may still hold it, whether a log is
// trimmed at its cap or freed, or a list box is filled (its items growing),
// laid out again after a resize, browsed or freed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <korva/test_support.h>

#include <cstdio>
#include <string>

#include "ecran_tube.h"
#include "liberes.h"
#include "logs.h"
#include "panels.h"
#include "widgets.h"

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

}  // namespace
