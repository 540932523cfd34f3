// The process trace file: exact text against a golden file, activation codes,
// the entry table and the shared depth.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <korva/test_support.h>

#include "commod.h"
#include "commod_testutil.h"

namespace fs = std::filesystem;

namespace {

class TraceTest : public ::testing::Test {
 protected:
  void TearDown() override { MC_usActiverTrace(nullptr, nullptr, 0, 0, 0); }
  std::string lire() const { return korva::test::read_text(path_); }
  korva::test::TempDir dir_{"commod-trace"};
  std::string path_ = dir_ / "trace.txt";
};

std::string lireFixture(const char* nom) {
  return korva::test::read_text(fs::path(__FILE__).parent_path() / "fixtures" / nom);
}

// Time stamp lines in the C library's ctime form ("Wed Jun 30 21:49:08 1993")
// become a marker.
bool estHorodatage(const std::string& l) {
  static const char* const jours = "MonTueWedThuFriSatSun";
  static const char* const moisListe = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (l.size() != 24) return false;
  auto dans = [](const char* liste, const std::string& mot) {
    for (const char* p = liste; *p; p += 3)
      if (mot == std::string(p, 3)) return true;
    return false;
  };
  auto chiffre = [&](size_t i) { return l[i] >= '0' && l[i] <= '9'; };
  return dans(jours, l.substr(0, 3)) && l[3] == ' ' && dans(moisListe, l.substr(4, 3)) && l[7] == ' ' &&
         (l[8] == ' ' || chiffre(8)) && chiffre(9) && l[10] == ' ' && chiffre(11) && chiffre(12) && l[13] == ':' &&
         chiffre(14) && chiffre(15) && l[16] == ':' && chiffre(17) && chiffre(18) && l[19] == ' ' && chiffre(20) &&
         chiffre(21) && chiffre(22) && chiffre(23);
}

std::string masquerHorodatages(const std::string& texte) {
  std::string sortie;
  size_t debut = 0;
  while (debut < texte.size()) {
    size_t fin = texte.find('\n', debut);
    if (fin == std::string::npos) fin = texte.size();
    const std::string ligne = texte.substr(debut, fin - debut);
    sortie += estHorodatage(ligne) ? std::string("<HORODATAGE>") : ligne;
    if (fin < texte.size()) sortie += '\n';
    debut = fin + 1;
  }
  return sortie;
}

TEST_F(TraceTest, LevelsDepthAndKindsGiveTheGoldenText) {
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 1, 3, 1), 0);
  // Mode and path of later calls are not used while the file is open.
  ASSERT_EQ(MC_usActiverTrace("", "r", 8, 0, 5), 0);
  EXPECT_EQ(MC_bTraceActive(), 1);

  // Kind 0 is written for a pair without an entry too.
  MC_TraceEcrire(8, 11, 0, "NKL_LireCartePS : entree %d", 1);
  MC_TraceEcrire(1, 3, 1, "MC_usPositionnerDebut");
  for (int i = 1; i <= 9; ++i) {
    MC_TraceEcrire(1, 3, 2, "bloc %d", i);
    MC_TraceEcrire(1, 3, 4, "detail %d", i);
  }
  MC_TraceEcrire(1, 3, 5, "profondeur %d", 9);
  MC_TraceEcrire(8, 0, 4, "module 8 profondeur %d", 9);  // level 5 was stored as 2
  const uint8_t octets[] = {0x01, 0xAB};
  MC_TraceEcrireBinaire(8, 0, "octets", octets, 2);
  MC_TraceEcrireBinaire(1, 3, "niveau1", octets, 2);  // level 1: no bytes
  MC_TraceEcrire(2, 5, 4, "sans entree");             // no entry: nothing
  MC_TraceEcrire(1, 3, 6, "type inconnu");            // kind above 5: nothing
  for (int i = 9; i >= 1; --i) MC_TraceEcrire(1, 3, 3, "cr = 0x%04X", static_cast<unsigned>(i));
  MC_TraceEcrire(1, 3, 4, "fin");
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(MC_bTraceActive(), 0);

  EXPECT_EQ(masquerHorodatages(lire()), lireFixture("trace_golden.txt"));
}

TEST_F(TraceTest, ActivationCodes) {
  struct Cas {
    const char* chemin;
    const char* mode;
    uint16_t attendu;
  };
  const std::string absent = (dir_.path() / "absent" / "t.txt").string();
  const Cas cas[] = {
      {path_.c_str(), "r", 0xF802},
      {path_.c_str(), "w+", 0xF802},
      {path_.c_str(), nullptr, 0xF802},
      {nullptr, "w", 0xF802},
      {"", "w", 0xF802},
      {absent.c_str(), "w", 0xD201},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(MC_usActiverTrace(c.chemin, c.mode, 8, 1, 1), c.attendu) << (c.mode ? c.mode : "(null)");
    EXPECT_EQ(MC_bTraceActive(), 0);
  }
  EXPECT_FALSE(fs::exists(path_));
  // Level 0 with no file open does nothing.
  EXPECT_EQ(MC_usActiverTrace(nullptr, nullptr, 8, 1, 0), 0);
}

// A file whose writes fail (a full device) opens, ignores every failed line
// and reports the failed close, and the trace is off afterwards.
// Lines that could not be written make the close fail: the file may grow
// by a few bytes only (the opening line), the rest is refused.
TEST_F(TraceTest, FailedCloseGivesFFFF) {
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 0, 2), 0);
  auto ancienSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit ancienne{};
  getrlimit(RLIMIT_FSIZE, &ancienne);
  rlimit l = ancienne;
  l.rlim_cur = 24;
  setrlimit(RLIMIT_FSIZE, &l);
  MC_TraceEcrire(8, 0, 1, "perdu, bien au-dela de la taille permise");
  const uint16_t cr = MC_usActiverTrace(nullptr, nullptr, 0, 0, 0);
  setrlimit(RLIMIT_FSIZE, &ancienne);
  std::signal(SIGXFSZ, ancienSignal);
  EXPECT_EQ(cr, 0xFFFF);
  EXPECT_EQ(MC_bTraceActive(), 0);
  EXPECT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
}

// The trace holds health data. It is created 0600; an existing file is
// written only when it is a regular file of the running user, and is then
// made 0600. A link (to a file, a device, a FIFO), a FIFO and a device are
// refused at once, and so is a file planted by another user: it stays as it
// was, and theirs.
TEST_F(TraceTest, TraceFileIsOursAloneAndNeverAnotherFile) {
  const fs::path nouveau = dir_ / "nouveau.txt";
  ASSERT_EQ(MC_usActiverTrace(nouveau.c_str(), "a", 8, 0, 1), 0);
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(fs::status(nouveau).permissions(), fs::perms(0600));

  const fs::path ancien = dir_ / "ancien.txt";
  korva::test::write_text(ancien, "avant\n");
  fs::permissions(ancien, fs::perms(0644));
  ASSERT_EQ(MC_usActiverTrace(ancien.c_str(), "a", 8, 0, 1), 0);
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(fs::status(ancien).permissions(), fs::perms(0600));
  EXPECT_EQ(korva::test::read_text(ancien), "avant\n### DEBUT TRACE ###\n### FIN TRACE ###\n\n");

  const fs::path cible = dir_ / "cible.txt";
  korva::test::write_text(cible, "cible\n");
  const fs::path tube = dir_ / "tube";
  ASSERT_EQ(mkfifo(tube.c_str(), 0600), 0);
  const fs::path lienFichier = dir_ / "lien-fichier", lienNull = dir_ / "lien-null", lienTube = dir_ / "lien-tube";
  fs::create_symlink(cible, lienFichier);
  fs::create_symlink("/dev/null", lienNull);
  fs::create_symlink(tube, lienTube);
  for (const fs::path& p : {lienFichier, lienNull, lienTube, tube, fs::path("/dev/null")}) {
    for (const char* mode : {"w", "a"}) {
      const auto cr = testutil::sansBlocage([&] {
        const uint16_t r = MC_usActiverTrace(p.c_str(), mode, 8, 0, 1);
        return MC_bTraceActive() == 0 ? r : uint16_t{0};
      });
      ASSERT_TRUE(cr.has_value()) << p << " " << mode << ": hung";
      EXPECT_EQ(*cr, MC_CR_TRACE_OUVERTURE) << p << " " << mode;
    }
  }
  EXPECT_EQ(korva::test::read_text(cible), "cible\n");

  if (geteuid() != 0) return;  // planting another user's file needs root
  const fs::path plante = dir_ / "plante.txt";
  korva::test::write_text(plante, "a eux\n");
  ASSERT_EQ(chown(plante.c_str(), 65534, 65534), 0);
  fs::permissions(plante, fs::perms(0666));
  for (const char* mode : {"w", "a"})
    EXPECT_EQ(MC_usActiverTrace(plante.c_str(), mode, 8, 0, 1), MC_CR_TRACE_OUVERTURE);
  struct stat st {};
  ASSERT_EQ(stat(plante.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(korva::test::read_text(plante), "a eux\n");
}

TEST_F(TraceTest, EntryTableLimitsAndModuleOneSubmodules) {
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "wb", 1, 1, 2), 0);
  // Module 1 takes submodules 1 to 8 only; the file stays open.
  EXPECT_EQ(MC_usActiverTrace(path_.c_str(), "w", 1, 9, 2), 0xD000);
  EXPECT_EQ(MC_usActiverTrace(path_.c_str(), "w", 1, 0, 2), 0xD000);
  EXPECT_EQ(MC_bTraceActive(), 1);
  MC_TraceEcrire(1, 9, 4, "jamais");
  for (uint16_t s = 0; s < 99; ++s) ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, s, 1), 0) << s;
  // 100 pairs in use.
  EXPECT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 99, 1), 0xD202);
  // Re-activating an existing pair still works with a full table.
  EXPECT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 5, 2), 0);
  MC_TraceEcrire(8, 5, 4, "niveau 2");
  MC_TraceEcrire(8, 99, 4, "refuse");
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(lire(), "### DEBUT TRACE ###\nniveau 2\n### FIN TRACE ###\n\n");
}

TEST_F(TraceTest, ReopenTruncatesWithWAndAppendsWithA) {
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 0, 1), 0);
  MC_TraceEcrire(8, 0, 4, "premier");
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 0, 0), 0);
  // Closing emptied the table: (8,0) must be activated again.
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "a", 8, 1, 1), 0);
  MC_TraceEcrire(8, 0, 4, "sans entree");
  MC_TraceEcrire(8, 1, 4, "second");
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(lire(),
            "### DEBUT TRACE ###\npremier\n### FIN TRACE ###\n\n"
            "### DEBUT TRACE ###\nsecond\n### FIN TRACE ###\n\n");
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 0, 1), 0);
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(lire(), "### DEBUT TRACE ###\n### FIN TRACE ###\n\n");
}

// Two programs tracing into one file, each in mode "w": the second empties
// it while the first writes on. The first's lines then go to the end of the
// file, never at its old position past the new end (a run of NUL bytes).
TEST_F(TraceTest, TwoProcessesInModeWLeaveNoHole) {
  const int n = 200;
  ASSERT_TRUE(
      korva::test::two_processes_writing([&](int) { return MC_usActiverTrace(path_.c_str(), "w", 8, 0, 1) == 0; },
                                         [](int p, int i) {
                                           MC_TraceEcrire(8, 0, 4, "%s", korva::test::writer_line(p, i).c_str());
                                           return true;
                                         },
                                         n));
  EXPECT_EQ(korva::test::two_writers_fault(lire(), n), "");
}

// The trace holds health data: its file is its owner's alone, whatever the
// umask or the mode it had, and a link planted in its place is not followed.
TEST_F(TraceTest, FileIsOwnersOnlyAndLinksAreNotFollowed) {
  const std::string large = dir_ / "large.txt";
  korva::test::write_text(large, "ancien\n");
  fs::permissions(large, fs::perms(0644));
  for (const std::string& p : {path_, large}) {
    for (const char* mode : {"w", "a"}) {
      ASSERT_EQ(MC_usActiverTrace(p.c_str(), mode, 8, 0, 1), 0) << p << mode;
      ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);
      EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600)) << p << mode;
    }
  }
  const std::string cible = dir_ / "cible.txt";
  korva::test::write_text(cible, "a garder");
  const std::string lien = dir_ / "lien.txt";
  fs::create_symlink(cible, lien);
  for (const char* mode : {"w", "a"}) {
    EXPECT_EQ(MC_usActiverTrace(lien.c_str(), mode, 8, 0, 1), 0xD201) << mode;
    EXPECT_EQ(MC_bTraceActive(), 0);
  }
  EXPECT_EQ(korva::test::read_text(cible), "a garder");
}

TEST_F(TraceTest, DepthSaturatesAndNeverGoesBelowZero) {
  ASSERT_EQ(MC_usActiverTrace(path_.c_str(), "w", 8, 2, 1), 0);
  // Level 1: openings beyond depth 7 only count; 300 of them must not wrap
  // the depth back to 0 and show the next line at the left margin.
  for (int i = 0; i < 300; ++i) MC_TraceEcrire(8, 2, 2, "o");
  MC_TraceEcrire(8, 2, 4, "cache");
  MC_TraceEcrire(8, 2, 5, "profond");
  // More closings than openings: the depth stops at 0.
  for (int i = 0; i < 400; ++i) MC_TraceEcrire(8, 2, 3, "c");
  MC_TraceEcrire(8, 2, 4, "marge");
  MC_TraceEcrire(8, 2, 2, "ouvert");
  MC_TraceEcrire(8, 2, 4, "dedans");
  ASSERT_EQ(MC_usActiverTrace(nullptr, nullptr, 0, 0, 0), 0);

  const std::string t = lire();
  EXPECT_EQ(t.find("cache"), std::string::npos);
  EXPECT_NE(t.find(std::string(510, ' ') + "ERREUR : profond\n"), std::string::npos);
  EXPECT_NE(t.find("\nmarge\n{ ouvert\n  dedans\n### FIN"), std::string::npos);
}

}  // namespace
