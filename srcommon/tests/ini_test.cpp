// The referential's ini reader (a table of lines), the working directory and
// the component version files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "Outils.h"
#include "basics/FichierIni.h"
#include "basics/Systeme.h"

namespace tarifref {
namespace {

struct Recherche {
  const char* section;
  const char* cle;
  const char* valeur;  // null: not found
};

struct CasIni {
  const char* nom;
  std::string contenu;
  Statut cr;
  std::vector<Recherche> recherches;
};

// Cases show by their name in test listings.
void PrintTo(const CasIni& c, std::ostream* os) { *os << c.nom; }

class LignesIni : public ::testing::TestWithParam<CasIni> {};

TEST_P(LignesIni, ParsesAndLooksUp) {
  const CasIni& c = GetParam();
  test::TempDir dir;
  test::write_text(dir / "korva.ini", c.contenu);
  FichierIni ini;
  EXPECT_EQ(ini.parserFichier((dir / "korva.ini").c_str()), c.cr);
  for (const auto& r : c.recherches) {
    SCOPED_TRACE(std::string(r.section) + "/" + r.cle);
    const char* valeur = ini.lireValeur(r.section, r.cle);
    if (r.valeur == nullptr)
      EXPECT_EQ(valeur, nullptr);
    else
      EXPECT_STREQ(valeur, r.valeur);
  }
}

std::string sections(int n) {
  std::string texte;
  for (int i = 1; i <= n; ++i) texte += "[S" + std::to_string(i) + "]\ncle = " + std::to_string(i) + "\n";
  return texte;
}

std::string cles(int n) {
  std::string texte = "[S]\n";
  for (int i = 1; i <= n; ++i) texte += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return texte;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LignesIni,
    ::testing::Values(
        CasIni{"CaseAndTrailingBlanks",
               "[vkd]\nRepertoireTable = /data/ref   \n",
               CR_OK,
               {{"VKD", "repertoiretable", "/data/ref"}, {"vkd", "REPERTOIRETABLE", "/data/ref"}}},
        CasIni{"CrLfAndIndentation", "  [VKD]\r\n\r\n\t ModeTrace =\t a b \r\n", CR_OK, {{"VKD", "ModeTrace", "a b"}}},
        CasIni{"OnlySemicolonComments",
               "; comment\n[A]\n  ;k=1\n# k 2\nk=3\n",
               CR_INI_SYNTAXE,
               {{"A", "k", "3"}, {"A", "#k", nullptr}}},
        CasIni{"HashWithEqualsIsAKey", "[A]\n#k = 2\n", CR_OK, {{"A", "#k", "2"}}},
        CasIni{"FirstSectionOfANameWins",
               "[COMMUN]\na=1\n[commun]\nb=2\n",
               CR_OK,
               {{"commun", "a", "1"}, {"COMMUN", "b", nullptr}}},
        CasIni{"FirstKeyOfANameWins", "[A]\nk=1\nK=2\n", CR_OK, {{"a", "k", "1"}}},
        CasIni{"CommentAfterSectionIsAnError",
               "[A] ;note\nk=1\n[B]\nk=2\n",
               CR_INI_SYNTAXE,
               {{"A", "k", nullptr}, {"B", "k", "2"}}},
        CasIni{"MissingBracket", "[A\nk=1\n", CR_INI_SYNTAXE, {{"A", "k", nullptr}}},
        CasIni{"BlanksInsideSectionNameKept", "[ A B ]\nk=1\n", CR_OK, {{" A B ", "k", "1"}, {"A B", "k", nullptr}}},
        CasIni{"EmptyValueAndEmptyKey", "[A]\nk=\n= v\n", CR_OK, {{"A", "k", ""}, {"A", "", "v"}}},
        CasIni{"ValueKeepsEqualsAndCase", "[A]\nk = x=Y ; z\n", CR_OK, {{"A", "k", "x=Y ; z"}}},
        CasIni{"KeyBeforeAnySection", "k=0\n[A]\nk=1\n", CR_INI_HORS_SECTION, {{"A", "k", "1"}}},
        CasIni{"FirstErrorIsReturned", "k=0\n[A\n", CR_INI_HORS_SECTION, {}},
        CasIni{"ThirtyOneSections", sections(31), CR_INI_MAXIMUM, {{"S30", "cle", "30"}, {"S31", "cle", nullptr}}},
        CasIni{"ThirtyOneKeys", cles(31), CR_INI_MAXIMUM, {{"S", "k30", "30"}, {"S", "k31", nullptr}}},
        CasIni{"OverlongLineSkipped",
               "[A]\nk=" + std::string(1100, 'x') + "\nj=1\n",
               CR_INI_SYNTAXE,
               {{"A", "k", nullptr}, {"A", "j", "1"}}},
        CasIni{"KeysOfARefusedSectionAreDropped",
               "[A]\nk=1\n[B\nk=2\nj=3\n[C] x\nj=5\n[D]\nk=4\n",
               CR_INI_SYNTAXE,
               {{"A", "k", "1"}, {"A", "j", nullptr}, {"D", "k", "4"}}},
        CasIni{"KeysOfTheThirtyFirstSectionAreDropped",
               sections(30) + "[S31]\nautre = 31\n",
               CR_INI_MAXIMUM,
               {{"S30", "cle", "30"}, {"S30", "autre", nullptr}}},
        CasIni{"NoNewlineAtEnd", "[A]\nk=1", CR_OK, {{"A", "k", "1"}}},
        CasIni{"MissingSection", "[A]\nk=1\n", CR_OK, {{"B", "k", nullptr}, {"A", "j", nullptr}}},
        CasIni{"EmptyFile", "", CR_OK, {{"A", "k", nullptr}}}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST(FichierIni, MissingFileAndReparse) {
  test::TempDir dir;
  FichierIni ini;
  test::write_text(dir / "a.ini", "[A]\nk=1\n");
  ASSERT_EQ(ini.parserFichier((dir / "a.ini").c_str()), CR_OK);
  EXPECT_EQ(ini.parserFichier((dir / "absent.ini").c_str()), CR_INI_OUVERTURE);
  // A new parse drops the sections of the earlier one.
  EXPECT_EQ(ini.lireValeur("A", "k"), nullptr);
  EXPECT_EQ(ini.lireNombreSections(), 0u);
}

TEST(FichierIni, TraceCarriesFileTextAsData) {
  test::TempDir dir;
  test::write_text(dir / "a.ini", "[%s%n]\nk%d=100%\n");
  test::TraceCapturee trace({TR_SYSTEME}, 3);
  FichierIni ini;
  EXPECT_EQ(ini.parserFichier((dir / "a.ini").c_str()), CR_OK);
  EXPECT_STREQ(ini.lireValeur("%s%n", "k%d"), "100%");
  EXPECT_EQ(ini.lireValeur("%s%n", "x"), nullptr);
  trace.arreter();
  const std::string texte = trace.texte();
  EXPECT_NE(texte.find("{ FichierIni::ajouterSection: [%s%n]\n"), std::string::npos) << texte;
  EXPECT_NE(texte.find("{ FichierIni::ajouterRubrique: k%d = 100%\n"), std::string::npos);
  EXPECT_NE(texte.find("  Valeur = 100%\n"), std::string::npos);
  EXPECT_NE(texte.find("  Rubrique x non trouv\xE9"
                       "e\n"),
            std::string::npos);
}

TEST(Systeme, IdentifiersCompareWithoutCase) {
  EXPECT_EQ(Systeme::comparerIdentifiant("Commun", "COMMUN"), 0);
  EXPECT_LT(Systeme::comparerIdentifiant("A", "B"), 0);
  EXPECT_GT(Systeme::comparerIdentifiant("ab", "A"), 0);
  // Only A-Z are folded.
  EXPECT_NE(Systeme::comparerIdentifiant("\xC9", "\xE9"), 0);
  void* bloc = nullptr;
  EXPECT_EQ(Systeme::allouer(bloc, 16), CR_OK);
  EXPECT_NE(bloc, nullptr);
  Systeme::liberer(bloc);
  Systeme::liberer(nullptr);
}

TEST(SuiviDeParc, WorkingDirectory) {
  test::TempDir dir;
  std::string repertoire = "inchange";
  test::write_text(dir / "korva.ini", "[commun]\nrepertoiretravail = " + dir.str() + "/travail\n[VKD]\nbad line\n");
  EXPECT_EQ(SuiviDeParc::lireRepertoire((dir / "korva.ini").c_str(), repertoire), CR_OK);
  EXPECT_EQ(repertoire, dir.str() + "/travail");

  test::write_text(dir / "sans.ini", "[COMMUN]\nrepertoiretable = x\n");
  repertoire = "inchange";
  EXPECT_EQ(SuiviDeParc::lireRepertoire((dir / "sans.ini").c_str(), repertoire), CR_REPERTOIRE_TRAVAIL);
  EXPECT_EQ(repertoire, "inchange");
  EXPECT_EQ(SuiviDeParc::lireRepertoire((dir / "absent.ini").c_str(), repertoire), CR_REPERTOIRE_TRAVAIL);
}

TEST(SuiviDeParc, VersionFilesAreReplacedWhole) {
  test::TempDir dir;
  EXPECT_EQ(SuiviDeParc::sauvegarderVersion(dir.str().c_str(), 20, "0113"), CR_OK);
  EXPECT_EQ(test::read_text(dir / "20.adm"), "0113");
  // A longer version first, a shorter one after: nothing of the old is left.
  EXPECT_EQ(SuiviDeParc::sauvegarderVersion(dir.str().c_str(), 21, "0121 STANDARD"), CR_OK);
  EXPECT_EQ(SuiviDeParc::sauvegarderVersion(dir.str().c_str(), 21, "0122"), CR_OK);
  EXPECT_EQ(test::read_text(dir / "21.adm"), "0122");
  // Only the two version files: no temporary file left behind.
  std::size_t fichiers = 0;
  for ([[maybe_unused]] const auto& entree : std::filesystem::directory_iterator(dir.str())) ++fichiers;
  EXPECT_EQ(fichiers, 2u);

  // The rename onto a target that cannot be replaced fails: reported, and the
  // temporary file is removed.
  std::filesystem::create_directories(dir / "22.adm/occupe");
  EXPECT_EQ(SuiviDeParc::sauvegarderVersion(dir.str().c_str(), 22, "0113"), CR_VERSION_NON_ECRITE);
  fichiers = 0;
  for ([[maybe_unused]] const auto& entree : std::filesystem::directory_iterator(dir.str())) ++fichiers;
  EXPECT_EQ(fichiers, 3u);

  EXPECT_EQ(SuiviDeParc::sauvegarderVersion((dir / "absent").c_str(), 20, "0113"), CR_VERSION_NON_ECRITE);
  EXPECT_EQ(SuiviDeParc::sauvegarderVersion(nullptr, 20, "0113"), CR_VERSION_NON_ECRITE);
}

// An empty working directory is the root directory, as the path is built:
// the version file never lands in the host's current directory.
// Runs f in a child process, as an unprivileged user when the tests run as
// root (permissions do not bind root); the child's exit status, or -1.
template <class F>
int dansUnEnfantSansPrivileges(F f) {
  const pid_t fils = ::fork();
  if (fils < 0) return -1;
  if (fils == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(f());
  }
  int etat = 0;
  if (::waitpid(fils, &etat, 0) != fils || !WIFEXITED(etat)) return -1;
  return WEXITSTATUS(etat);
}

TEST(SuiviDeParc, EmptyWorkingDirectoryIsNotTheCurrentOne) {
  EXPECT_EQ(SuiviDeParc::cheminVersion("", 20), "/20.adm");
  EXPECT_EQ(SuiviDeParc::cheminVersion("/var/tmp", 21), "/var/tmp/21.adm");
  EXPECT_EQ(SuiviDeParc::cheminVersion("/var/tmp/", 21), "/var/tmp/21.adm");
  // From a current directory the user may write, the version file of an
  // empty working directory is not written there.
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
  const std::string repertoire = dir.str();
  EXPECT_EQ(dansUnEnfantSansPrivileges([&] {
              if (::chdir(repertoire.c_str()) != 0) return 2;
              return SuiviDeParc::sauvegarderVersion("", 20, "0113") == CR_VERSION_NON_ECRITE ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir / "20.adm"));
}

TEST(SuiviDeParc, UnwritableDirectoryKeepsTheOldFile) {
  test::TempDir dir;
  ASSERT_EQ(SuiviDeParc::sauvegarderVersion(dir.str().c_str(), 20, "0113"), CR_OK);
  // The directory is the child's own, but not writable.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.str().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(dir.str().c_str(), 0500), 0);
  const std::string repertoire = dir.str();
  EXPECT_EQ(dansUnEnfantSansPrivileges([&] {
              return SuiviDeParc::sauvegarderVersion(repertoire.c_str(), 20, "0200") == CR_VERSION_NON_ECRITE ? 0 : 1;
            }),
            0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0700), 0);
  EXPECT_EQ(test::read_text(dir / "20.adm"), "0113");
}

// The configuration file is opened without waiting and without following a
// link: a FIFO, a device or a link (to a regular file too) is refused at
// once, as a file that cannot be opened.
TEST(FichierIni, OnlyARegularFileIsRead) {
  test::TempDir dir;
  const std::string ordinaire = dir / "a.ini";
  test::write_text(ordinaire, "[VKD]\nrepertoiretable = /tmp\n");
  ASSERT_EQ(::chmod(ordinaire.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.ini").c_str()), 0);
  ASSERT_EQ(::symlink(ordinaire.c_str(), (dir / "lien.ini").c_str()), 0);
  for (const char* nom : {"fifo.ini", "zero.ini", "lien.ini"}) {
    for (const bool confiance : {false, true}) {
      SCOPED_TRACE(nom);
      FichierIni ini;
      EXPECT_EQ(ini.parserFichier((dir / nom).c_str(), confiance), CR_INI_OUVERTURE);
      EXPECT_EQ(ini.lireValeur("VKD", "repertoiretable"), nullptr);
      EXPECT_STRNE(ini.lireRaisonRefus(), "");
    }
  }
  FichierIni ini;
  EXPECT_EQ(ini.parserFichier("/dev/zero"), CR_INI_OUVERTURE);
  EXPECT_EQ(ini.parserFichier(ordinaire.c_str(), true), CR_OK);
  EXPECT_STREQ(ini.lireValeur("VKD", "repertoiretable"), "/tmp");
  EXPECT_STREQ(ini.lireRaisonRefus(), "");
}

// A file of trust is read only when it belongs to root or the running user
// and no one else may write it.
TEST(FichierIni, FileOfTrustWritableByOthersIsNotRead) {
  test::TempDir dir;
  const std::string chemin = dir / "korva.ini";
  test::write_text(chemin, "[VKD]\nrepertoiretable = /tmp\n");
  for (const mode_t mode : {0664, 0646, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(chemin.c_str(), mode), 0);
    FichierIni ini;
    EXPECT_EQ(ini.parserFichier(chemin.c_str(), true), CR_INI_NON_PROTEGE);
    EXPECT_EQ(ini.lireValeur("VKD", "repertoiretable"), nullptr);
    // The same file read as plain configuration.
    EXPECT_EQ(ini.parserFichier(chemin.c_str()), CR_OK);
  }
  ASSERT_EQ(::chmod(chemin.c_str(), 0644), 0);
  FichierIni ini;
  EXPECT_EQ(ini.parserFichier(chemin.c_str(), true), CR_OK);
  if (::geteuid() != 0) return;  // another user's file needs root to make
  ASSERT_EQ(::chown(chemin.c_str(), 65534, 65534), 0);
  EXPECT_EQ(ini.parserFichier(chemin.c_str(), true), CR_INI_NON_PROTEGE);
}

}  // namespace
}  // namespace tarifref
