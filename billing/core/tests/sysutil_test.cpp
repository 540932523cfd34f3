// System utilities: pattern matching, the directory search, file reads, time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <korva/test_support.h>

#include "memoire.h"
#include "sysutil.h"

namespace nkl {
namespace {

namespace fs = std::filesystem;
using korva::test::read_text;
using korva::test::TempDir;
using korva::test::write_text;

// The pattern must cover the whole name and case counts, so "*.adm" refuses both "10.ADM" and
// "10.adm.bak". A star may stand for nothing, a question mark takes exactly one character. In
// "aXbYbZc" the stars of "a*b*c" take "X" and "YbZ".
TEST(SystemUtilities, PatternMatching) {
  struct Cas {
    const char* motif;
    const char* nom;
    bool ok;
  } cas[] = {{"*.adm", "10.adm", true},
             {"*.adm", ".adm", true},
             {"*.adm", "10.ADM", false},
             {"*.adm", "10.adm.bak", false},
             {"?.adm", "2.adm", true},
             {"?.adm", "10.adm", false},
             {"a*b*c", "aXbYbZc", true},
             {"a*b*c", "aXbYbZ", false},
             {"*", "", true},
             {"", "", true},
             {"", "x", false},
             {"**x", "abx", true}};
  for (const auto& c : cas) EXPECT_EQ(pat_match(c.motif, c.nom), c.ok) << c.motif << " / " << c.nom;
}

// No search handle is passed: the search in progress is kept between the calls, so the order
// first, next, close matters.
TEST(SystemUtilities, DirectorySearchReturnsEachMatchThenOne) {
  TempDir d;
  write_text(d / "2.adm", "");
  write_text(d / "10.adm", "");
  write_text(d / "notes.txt", "");
  write_text(d / "3.adm.old", "");
  // A set, because a directory gives its entries in no fixed order and either name may come first.
  std::set<std::string> vus;
  char* nom = nullptr;
  ASSERT_EQ(usRechercherPremierFichier(d.str().c_str(), "*.adm", &nom), 0);
  vus.insert(nom);
  // A name handed out is the caller's to release, here before the pointer is reused.
  liberer(nom);
  ASSERT_EQ(usRechercherFichierSuivant(&nom), 0);
  vus.insert(nom);
  liberer(nom);
  EXPECT_EQ(usRechercherFichierSuivant(&nom), 1);
  EXPECT_EQ(vus, (std::set<std::string>{"2.adm", "10.adm"}));
  EXPECT_EQ(usRechercherFichierFermer(), 0);
  EXPECT_EQ(usRechercherFichierSuivant(&nom), 1);

  TempDir vide;
  // An empty directory, an absent one and a null path give the same 1 as a search that has run
  // out.
  EXPECT_EQ(usRechercherPremierFichier(vide.str().c_str(), "*.adm", &nom), 1);
  EXPECT_EQ(usRechercherPremierFichier((d / "absent").c_str(), "*.adm", &nom), 1);
  EXPECT_EQ(usRechercherPremierFichier(nullptr, "*.adm", &nom), 1);
}

TEST(SystemUtilities, FileReadsAndLength) {
  TempDir d;
  write_text(d / "f", std::string(40, 'x'));
  FILE* f = nullptr;
  ASSERT_EQ(usOuvrirFichier((d / "f").c_str(), "rb", &f), 0);
  uint32_t lg = 0;
  ASSERT_EQ(usLongueurFichier(f, &lg), 0);
  EXPECT_EQ(lg, 40u);
  char buf[100];
  // Room in the buffer on the way in, bytes really read on the way out: 100 becomes 40. Getting
  // all 40 also shows that measuring the length left the position at the start.
  uint16_t n = 100;
  EXPECT_EQ(usLireBufferFichier(f, buf, &n), 0);  // a short read at the end is no error
  EXPECT_EQ(n, 40);
  char c = 0;
  // At the end of the file a single character cannot be short, so this read fails where the block
  // read did not.
  EXPECT_EQ(usLireCaractereFichier(f, &c), 0xF610);
  EXPECT_EQ(usFermerFichier(f), 0);
  EXPECT_EQ(usOuvrirFichier((d / "absent").c_str(), "rb", &f), 0xF610);
  EXPECT_EQ(usSupprimerFichier((d / "f").c_str()), 0);
  EXPECT_EQ(usSupprimerFichier((d / "f").c_str()), 1);
}

// Opening refuses at once, and leaves untouched, what is no regular file of
// ours: a link (even to a good file), a FIFO, a link to an endless device,
// for reading and for writing.
TEST(SystemUtilities, FileOpensRefuseLinksFifosAndDevices) {
  TempDir d;
  write_text(d / "bon", "contenu");
  fs::create_symlink(d / "bon", d / "lien");
  // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((d / "tube").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero");
  for (const char* nom : {"lien", "tube", "zero"})
    for (const char* mode : {"rb", "r", "wb", "ab"}) {
      // A non-null marker: the null checked below can only have been stored by the refused call.
      FILE* f = reinterpret_cast<FILE*>(1);
      EXPECT_EQ(usOuvrirFichier((d / nom).c_str(), mode, &f), 0xF610) << nom << " " << mode;
      EXPECT_EQ(f, nullptr) << nom << " " << mode;
    }
  // A "wb" open that followed the link would have emptied its target.
  EXPECT_EQ(read_text(d / "bon"), "contenu");
  // A file written is created 0600; an existing one is tightened to 0600.
  FILE* f = nullptr;
  ASSERT_EQ(usOuvrirFichier((d / "neuf").c_str(), "wb", &f), 0);
  EXPECT_EQ(usFermerFichier(f), 0);
  // Loosened first, so that the 0600 found below must come from the open.
  fs::permissions(d / "bon", fs::perms(0644));
  ASSERT_EQ(usOuvrirFichier((d / "bon").c_str(), "ab", &f), 0);
  EXPECT_EQ(usFermerFichier(f), 0);
  for (const char* nom : {"neuf", "bon"})
    EXPECT_EQ(fs::status(d / nom).permissions() & fs::perms::all, fs::perms(0600)) << nom;
  EXPECT_EQ(usOuvrirFichier((d / "bon").c_str(), "r+b", &f), 0xF610);
}

TEST(SystemUtilities, SmallFileReadsRefuseLinksFifosAndDevices) {
  TempDir d;
  write_text(d / "bon", "contenu");
  fs::create_symlink(d / "bon", d / "lien");
  ASSERT_EQ(::mkfifo((d / "tube").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero");
  std::string c;
  EXPECT_EQ(lire_petit_fichier(d / "bon", 100, c), LecturePetitFichier::ok);
  EXPECT_EQ(c, "contenu");
  // The content has 7 bytes: a limit of 6 refuses the file instead of cutting it short.
  EXPECT_EQ(lire_petit_fichier(d / "bon", 6, c), LecturePetitFichier::refuse);
  EXPECT_EQ(lire_petit_fichier(d / "absent", 100, c), LecturePetitFichier::absent);
  for (const char* nom : {"lien", "tube", "zero"}) {
    EXPECT_EQ(lire_petit_fichier(d / nom, 100, c), LecturePetitFichier::refuse) << nom;
    EXPECT_TRUE(c.empty()) << nom;
  }
}

TEST(SystemUtilities, TimeStampAndPauseUseTheInjectedClock) {
  horloge().millisecondes_epoque = [] { return uint64_t{1700000000007}; };
  static uint16_t dormi = 0;
  horloge().dormir = [](uint16_t s) { dormi = s; };
  char buf[32];
  ASSERT_EQ(usDonneTempsCourant(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1700000000007");
  uint32_t t = sizeof buf;
  EXPECT_EQ(donne_date_heure(buf, &t, "%Y"), 4u);
  EXPECT_EQ(t, 4u);
  // In and out like the read length above: "%Y%m%d" needs eight characters, and the result is then
  // 0.
  t = 3;  // does not fit
  EXPECT_EQ(donne_date_heure(buf, &t, "%Y%m%d"), 0u);
  attendre(3);
  EXPECT_EQ(dormi, 3);
  // The clock is shared by the process, so the default one is put back for later tests.
  horloge() = HorlogeSysteme{};
}

TEST(SystemUtilities, LibraryLoading) {
  EXPECT_EQ(ChargeLibrairie("libnkl-absente.so"), nullptr);
  void* h = ChargeLibrairie("libc.so.6");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(AdresseProcedure(h, "strlen"), nullptr);
  EXPECT_EQ(AdresseProcedure(h, "pas_de_telle_fonction"), nullptr);
  EXPECT_EQ(DechargeLibrairie(h), 0);
}

}  // namespace
}  // namespace nkl
