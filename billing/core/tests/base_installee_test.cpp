// Installed-base tracking: the sorted lists, the start-up's version files and
// probes with a restart after each failure, the workstation identifier, the
// readers' components (tables 702 and 703, the reader ini file) read through
// the simulated reader, and the lots' components.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_rewrites.h>
#include <korva/test_support.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <functional>
#include <string>

#include "base_installee.h"
#include "billsvc.h"
#include "etat.h"
#include "installation.h"
#include "simulateur.h"
#include "sysutil.h"
#include "vor.h"

namespace nkl {
namespace {

namespace fs = std::filesystem;
using korva::test::Bytes;
using korva::test::hex;
using nkltest::read_text;
using nkltest::write_text;

std::vector<std::string> cles(const ListeTriee& l) {
  std::vector<std::string> c;
  for (const auto& e : l.elements()) c.push_back(e.cle);
  return c;
}

TEST(ListeTriee, OrderOfKeysAndTwins) {
  ListeTriee l;
  for (const char* k : {"2", "10", "27", "3", "10", "b", "a"}) l.ajouter(k, k);
  // Text order; the second "10" stands before its older twin.
  EXPECT_EQ(cles(l), (std::vector<std::string>{"10", "10", "2", "27", "3", "a", "b"}));
  ListeTriee m;
  m.ajouter("5", "ancien");
  m.ajouter("5", "nouveau");  // the twin of the first element goes after it
  EXPECT_EQ(m.elements()[1].valeur, "nouveau");
  m.remplacer("5", "remplace");
  EXPECT_EQ(m.trouver("5")->valeur, "nouveau");
  EXPECT_EQ(ListeTriee::comparer(std::string("ab\0x", 4), std::string("ab\0y", 4)), 0);  // stops at a zero byte
  EXPECT_LT(ListeTriee::comparer("ab", "abc"), 0);
}

// The reader-manager and portable-reader libraries stay mapped for the process.
const bool kGarde = [] {
  for (const char* nom : {"libtremoin.so", "libtremocl.so", "libqevapi.so"})
    korva::test::load_library(nom, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  return true;
}();

std::string lire(const fs::path& p) { return fs::exists(p) ? read_text(p) : std::string("<absent>"); }

class BaseInstallee : public ::testing::Test {
 protected:
  void TearDown() override {
    NKL_TermLIB();
    etat().nomBibQev = "libqevapi.so";
    etat().nomBibCartes = "libcardsvc.so";
    horloge().millisecondes_epoque = nullptr;
  }
  std::string composant(uint16_t n) {
    const ListeTriee::Element* e = liste_composants().trouver(std::to_string(n));
    return e ? e->valeur : "<absent>";
  }
  nkltest::Installation inst;
};

TEST_F(BaseInstallee, StartUpWritesTheVersionFilesAndListsTheComponents) {
  const fs::path t = inst.travail();
  write_text(t / "2.adm", "DEUX");
  write_text(t / "abc.adm", "LETTRES");            // no number a triple can carry
  write_text(t / "300.adm", "TROIS");              // carried as 300 modulo 256
  write_text(t / "7.adm", std::string(121, 'x'));  // larger than a version file
  horloge().millisecondes_epoque = [] { return uint64_t{1700000000123}; };
  ASSERT_EQ(NKL_InitLIB(), 0);
  struct Fichier {
    const char* nom;
    std::string contenu;
  } fichiers[] = {
      {"8.adm", "0401"},
      {"9.adm", "0400"},
      {"11.adm", "0402"},
      {"23.adm", "0200"},
      {"24.adm", "0200"},
      {"10.adm", "QEVAPI-01.00"},  // the portable-reader interface
      {"27.adm", "0402"},
      {"28.adm", "0402"},
      {"29.adm", "0402"},             // server, client, information library
      {"30.adm", "0307"},             // the protocol
      {"poste.id", "1700000000123"},  // provisional identifier
  };
  for (const auto& f : fichiers) EXPECT_EQ(lire(t / f.nom), f.contenu) << f.nom;
  // The card services described the workstation: types 4 and 5, then its
  // component lines from type 12's number.
  EXPECT_TRUE(fs::exists(t / "4.adm"));
  EXPECT_TRUE(fs::exists(t / "5.adm"));
  EXPECT_TRUE(fs::exists(t / "12.adm"));

  EXPECT_EQ(composant(2), "DEUX");
  EXPECT_EQ(composant(25), "1700000000123");
  EXPECT_EQ(composant(7), "<absent>");
  // Every ".adm" file is a component of the list.
  ASSERT_NE(liste_composants().trouver("abc"), nullptr);
  EXPECT_EQ(liste_composants().trouver("abc")->valeur, "LETTRES");
  ASSERT_NE(liste_composants().trouver("300"), nullptr);
  // In an article, "300" goes as component 44; "abc" (number 0 would end the
  // record) is left out and every other component stays.
  std::string article;
  uint8_t marques = 0;
  ASSERT_EQ(usConstruireTypeAB(liste_composants(), "", article, marques), 0);
  EXPECT_NE(article.find(std::string("\x2C\x05TROIS", 7)), std::string::npos);
  EXPECT_EQ(article.find("LETTRES"), std::string::npos);
  EXPECT_NE(article.find(std::string("\x02\x04"
                                     "DEUX",
                                     6)),
            std::string::npos);
  const auto c = cles(liste_composants());
  EXPECT_LT(std::find(c.begin(), c.end(), "10"), std::find(c.begin(), c.end(), "2"));  // component 10 before 2

  // The flattened triples follow the list's order.
  std::string triples;
  uint16_t nombre = 0;
  ASSERT_EQ(usVOR_DonneComposants(triples, nombre), 0);
  EXPECT_EQ(nombre, liste_composants().taille());
  EXPECT_EQ(triples.substr(0, 6), std::string("\x0A\x0CQEVA", 6));

  // A second start rewrites the files and takes the identifier back from its file.
  ASSERT_EQ(NKL_TermLIB(), 0);
  fs::remove(t / "8.adm");
  horloge().millisecondes_epoque = [] { return uint64_t{1800000000999}; };
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(lire(t / "8.adm"), "0401");
  EXPECT_EQ(composant(25), "1700000000123");
}

// A second start-up on an unchanged installation rewrites no file: every
// version file and the identifier keep their inode and their time.
TEST_F(BaseInstallee, ASecondStartUpRewritesNothingUnchanged) {
  const fs::path t = inst.travail();
  horloge().millisecondes_epoque = [] { return uint64_t{1700000000123}; };
  ASSERT_EQ(NKL_InitLIB(), 0);
  ASSERT_EQ(NKL_TermLIB(), 0);
  struct Empreinte {
    ino_t inode;
    int64_t mtime;
    bool operator==(const Empreinte&) const = default;
  };
  auto empreintes = [&t] {
    std::map<std::string, Empreinte> m;
    for (const auto& e : fs::directory_iterator(t)) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0)
        m[e.path().filename()] = {st.st_ino, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    }
    return m;
  };
  const auto avant = empreintes();
  ASSERT_GE(avant.size(), 10u);
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(empreintes(), avant);
  // A changed text is written again.
  write_text(t / "8.adm", "0399");
  ASSERT_EQ(NKL_TermLIB(), 0);
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(read_text(t / "8.adm"), "0401");
}

// Rewrites killed mid-way leave their temporaries in the working directory;
// the next start-up removes those of the files the library rewrites there
// (the configuration history, the reader ini file, the identifier file, the
// version files, named by the tables or numbered), and leaves those of
// rewrites still running.
TEST_F(BaseInstallee, StartUpRemovesTheTemporariesOfKilledRewrites) {
  const fs::path t = inst.travail();
  korva::test::RewritesLeft laissees(
      {t / "historique.txt", t / "lecteurs.ini", t / "poste.id", t / "8.adm", t / "45.adm"});
  ASSERT_TRUE(laissees.ready());
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(laissees.fault(), "");
  EXPECT_TRUE(laissees.finish());
  EXPECT_EQ(read_text(t / "historique.txt"), "running");
}

// Version files that are no small regular file are skipped without being
// read whole or waited on: a sparse 512 MB file, a link to /dev/zero, a FIFO,
// a link to a good file.
TEST_F(BaseInstallee, VersionFilesThatAreNoSmallRegularFileAreSkipped) {
  const fs::path t = inst.travail();
  {
    std::FILE* f = std::fopen((t / "3.adm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), off_t{512} << 20), 0);
    std::fclose(f);
  }
  fs::create_symlink("/dev/zero", t / "6.adm");
  ASSERT_EQ(::mkfifo((t / "7.adm").c_str(), 0600), 0);
  write_text(t / "2.adm", "DEUX");
  // A link is not followed, even to a good version file.
  const korva::test::TempDir ailleurs;
  write_text(ailleurs / "77.adm", "LIEN");
  fs::create_symlink(ailleurs / "77.adm", t / "77.adm");
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_EQ(composant(2), "DEUX");
  for (uint16_t n : {3, 6, 7, 77}) EXPECT_EQ(composant(n), "<absent>") << n;
}

TEST_F(BaseInstallee, EachFailureIsReportedAndARestartWorks) {
  const std::string vor = inst.source("tablebin.vor");
  const std::string nkl = inst.source("tablebin.nkl");
  using QevFixer = void (*)(uint16_t);
  const auto qev = reinterpret_cast<QevFixer>(dlsym(RTLD_DEFAULT, "SIM_QEV_FixerStatut"));
  ASSERT_NE(qev, nullptr);
  struct Cas {
    const char* nom;
    std::function<void()> casser, reparer;
    uint16_t statut;
  } cas[] = {
      {"libqevapi absente", [] { etat().nomBibQev = "libnkl-absente.so"; }, [] { etat().nomBibQev = "libqevapi.so"; },
       1},
      {"version de l'interface refusee", [&] { qev(0x0005); }, [&] { qev(0); }, 1},
      {"libcardsvc absente", [] { etat().nomBibCartes = "libnkl-absente.so"; },
       [] { etat().nomBibCartes = "libcardsvc.so"; }, 0},
      {"tablebin.vor absent", [&] { fs::remove(inst.tables() / "tablebin.vor"); },
       [&] { inst.restaurer("tablebin.vor"); }, 0xF610},
      {"tablebin.vor d'une autre version",
       [&] { inst.fabriquer("tablebin.vor", nkltest::remplacer(vor, "version    0200", "version    0199")); },
       [&] { inst.restaurer("tablebin.vor"); }, 0xF620},
      {"suivi sans interrupteur",
       [&] { inst.fabriquer("tablebin.vor", nkltest::remplacer(vor, "u16:3 str:\"1\"\n", "")); },
       [&] { inst.restaurer("tablebin.vor"); }, 1},
      {"motif des fichiers de version absent",
       [&] { inst.fabriquer("tablebin.nkl", nkltest::remplacer(nkl, "u16:3 str:\"*.adm\"\n", "")); },
       [&] { inst.restaurer("tablebin.nkl"); }, 1},
      // A version file that cannot be replaced (a directory stands in its
      // place) is reported, never hidden.
      {"fichier de version non ecrit",
       [&] {
         fs::remove(inst.travail() / "8.adm");
         fs::create_directories(inst.travail() / "8.adm" / "x");
       },
       [&] { fs::remove_all(inst.travail() / "8.adm"); }, 0xF6F2},
      {"fichier de l'interface non ecrit",
       [&] {
         fs::remove(inst.travail() / "10.adm");
         fs::create_directories(inst.travail() / "10.adm" / "x");
       },
       [&] { fs::remove_all(inst.travail() / "10.adm"); }, 0xF6F2},
  };
  for (auto& c : cas) {
    c.casser();
    EXPECT_EQ(NKL_InitLIB(), c.statut) << c.nom;
    EXPECT_EQ(etat().usEtatInitialisation, 0) << c.nom;  // the library stays usable
    EXPECT_EQ(NKL_TermLIB(), 0) << c.nom;
    c.reparer();
    EXPECT_EQ(NKL_InitLIB(), 0) << c.nom;
    EXPECT_EQ(usVOREtatInitialisation(), 0) << c.nom;
    EXPECT_EQ(NKL_TermLIB(), 0) << c.nom;
    EXPECT_EQ(usVOREtatInitialisation(), 0xF600) << c.nom;
  }
}

TEST_F(BaseInstallee, ProvisionalIdentifierGoesAfterAnInvoiceCarryingBoth) {
  ASSERT_EQ(NKL_InitLIB(), 0);
  const fs::path id = inst.travail() / "poste.id";
  ASSERT_TRUE(fs::exists(id));
  etat_article().ucIdentPoste = 0x10;  // the last article carried the provisional one only
  EXPECT_EQ(VOR_NKLTraitementFacture(1), 0);
  EXPECT_TRUE(fs::exists(id));
  etat_article().ucIdentPoste = 0x11;
  EXPECT_EQ(VOR_NKLTraitementFacture(0), 0);  // a failed invoice changes nothing
  EXPECT_TRUE(fs::exists(id));
  EXPECT_EQ(VOR_NKLTraitementFacture(1), 0);
  EXPECT_FALSE(fs::exists(id));
  EXPECT_EQ(liste_composants().trouver("25"), nullptr);
  EXPECT_EQ(etat_article().ucIdentPoste, 0);
  // With a permanent identifier known, no provisional one is made.
  ASSERT_EQ(NKL_TermLIB(), 0);
  write_text(inst.travail() / "3.adm", "POSTE-PERMANENT");
  ASSERT_EQ(NKL_InitLIB(), 0);
  EXPECT_FALSE(fs::exists(id));
}

// The readers' components through the simulated reader: group 60's serial
// number names the reader's ini section, its type and the version of the
// application "FACTURAT" follow; component 43 is taken back from the file.
TEST_F(BaseInstallee, ReaderComponentsThroughTheReaderAndItsIniFile) {
  nkltest::Simulateur sim;
  ASSERT_TRUE(sim.pret());
  sim.Reset();
  sim.lecteur("CPS1", "LEC1", 1, 0);
  write_text(inst.travail() / "lecteurs.ini", "[SIM00001]\n43=GARDE\n");
  ASSERT_EQ(NKL_InitLIB(), 0);
  sim.LogClear();
  std::string triples;
  ASSERT_EQ(usSPDonneArticleConfiguration("LEC1", true, triples), 0);
  EXPECT_EQ(sim.LogCount(), 2u);  // functions 13 and 43
  EXPECT_EQ(triples, std::string("\x28\x08SIM00001\x29\x04NOVA\x2A\x03"
                                 "512\x2B\x05GARDE",
                                 28));
  const std::string ini = read_text(inst.travail() / "lecteurs.ini");
  EXPECT_NE(ini.find("40=SIM00001"), std::string::npos);
  EXPECT_NE(ini.find("42=512"), std::string::npos);
  // Up to date: no reading; a change the reader reported: read again.
  ASSERT_EQ(usSPDonneArticleConfiguration("LEC1", true, triples), 0);
  EXPECT_EQ(sim.LogCount(), 2u);
  EXPECT_EQ(usSPUpdateEtatConfigLecteur("LEC1", "1"), 0);
  ASSERT_EQ(usSPDonneArticleConfiguration("LEC1", true, triples), 0);
  EXPECT_EQ(sim.LogCount(), 4u);
  EXPECT_EQ(usSPUpdateEtatConfigLecteur("AUTRE", "1"), 1);
  // A reader that fails its reading gives its status.
  sim.BillingError("CPS1", 13, 1, 0x15, 0, 1);
  static_cast<void>(usSPUpdateEtatConfigLecteur("LEC1", "1"));
  EXPECT_EQ(usSPDonneArticleConfiguration("LEC1", true, triples), 0xF015);
  sim.Reset();
  nkltest::Simulateur::delier();
}

// Occurrence counts, conditions, the ini section and the lots, on groups
// built by hand and rows of table 702 made for the test.
TEST_F(BaseInstallee, TableRowsDriveTheComponentsTaken) {
  const std::string nkl = inst.source("tablebin.nkl");
  const size_t debut = nkl.find("table 702\n"), fin = nkl.find("table 703\n");
  ASSERT_TRUE(
      inst.fabriquer("tablebin.nkl", nkl.substr(0, debut) +
                                         "table 702\n"
                                         // group 70: field 1 the count, fields 2 to 5 the values: k = 0 to 3
                                         "u16:70 u16:2 u16:0 str:\"\" u16:50 u16:0 u16:1 u16:1 str:\"\" u8:0 u8:0\n"
                                         // group 71: the value of field 2 when field 1 reads "OUI"
                                         "u16:71 u16:2 u16:1 str:\"OUI\" u16:51 u16:0 u16:0 u16:0 str:\"\" u8:0 u8:0\n"
                                         // group 72: field 1 names the section (with a bracket: refused)
                                         "u16:72 u16:1 u16:0 str:\"\" u16:52 u16:0 u16:0 u16:0 str:\"\" u8:1 u8:0\n"
                                         // group 73: appended lot after lot
                                         "u16:73 u16:1 u16:0 str:\"\" u16:53 u16:0 u16:0 u16:0 str:\"\" u8:0 u8:1\n" +
                                         nkl.substr(fin)));
  ASSERT_EQ(NKL_InitLIB(), 0);
  Bytes zone =
      hex("00 46 0A 01 33 01 41 01 42 01 43 01 44"  // group 70: "3", A, B, C, D
          "00 47 06 03 4E 4F 4E 01 58"              // group 71: "NON", X
          "00 48 05 04 5B 41 5D 0A"                 // group 72: "[A]\n"
          "00 49 02 01 4C");                        // group 73: "L"
  unsigned char* b[] = {zone.data()};
  uint32_t t[] = {static_cast<uint32_t>(zone.size())};
  const T_MatriceZData m{1, b, t};
  ASSERT_EQ(usSPAjouterInfoLecteur("LEC9", 1, m), 0);
  ListeTriee::Element* l = liste_lecteurs().trouver("LEC9");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->valeur, "0");
  EXPECT_EQ(cles(*l->sous), (std::vector<std::string>{"50", "50", "50", "50", "52", "53"}));
  EXPECT_FALSE(fs::exists(inst.travail() / "lecteurs.ini"));  // the forged section is not written

  ASSERT_EQ(usSPMajInfoComposant(m), 0);
  ASSERT_EQ(usSPMajInfoComposant(m), 0);
  ASSERT_NE(liste_lots().trouver("53"), nullptr);
  EXPECT_EQ(liste_lots().trouver("53")->valeur, "LL");
  EXPECT_EQ(liste_lots().trouver("51"), nullptr);  // its condition fails
  EXPECT_EQ(liste_lots().trouver("50")->valeur, "A");
}

}  // namespace
}  // namespace nkl
