// The trace file: the text of a nested call at each level (golden files, the
// time stamp matched by pattern), and the opening and closing by levels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Outils.h"
#include "basics/Trace.h"

namespace tarifref {
namespace {

std::vector<std::string> lignes(const std::string& texte) {
  std::vector<std::string> resultat;
  std::istringstream flux(texte);
  for (std::string ligne; std::getline(flux, ligne);) resultat.push_back(ligne);
  return resultat;
}

// The ctime form with its newline replaced by a blank, then "[ticks]":
// "Www Mmm dd hh:mm:ss yyyy [n]" (the day of the month blank-padded).
bool estHorodatage(const std::string& ligne) {
  const std::string modele = "Aaa Aaa Dd 99:99:99 9999 [";
  if (ligne.size() < modele.size() + 2 || ligne.back() != ']') return false;
  for (std::size_t i = 0; i < modele.size(); ++i) {
    const char c = ligne[i];
    bool bon = false;
    switch (modele[i]) {
      case 'A':
        bon = c >= 'A' && c <= 'Z';
        break;
      case 'a':
        bon = c >= 'a' && c <= 'z';
        break;
      case 'D':
        bon = c == ' ' || (c >= '1' && c <= '3');
        break;
      case 'd':
      case '9':
        bon = c >= '0' && c <= '9';
        break;
      default:
        bon = c == modele[i];
    }
    if (!bon) return false;
  }
  for (std::size_t i = modele.size(); i + 1 < ligne.size(); ++i)
    if (ligne[i] < '0' || ligne[i] > '9') return false;
  return true;
}

// One service call: ten nested blocks with a detail line each, an error at
// the deepest point, then a one-line block of host text holding '%'.
void appelImbrique() {
  Trace::debutService("VKD_ConsulterDonnee : requete = %s", "ACTE 100%s");
  for (int i = 0; i < 10; ++i) {
    Trace::debut(TR_CONSULTATION, "Niveau %d", i);
    Trace::ecrire(TR_CONSULTATION, "detail %d", i);
  }
  Trace::erreur(TR_CONSULTATION, "profondeur %d", Trace::lireIndentation());
  for (int i = 9; i >= 0; --i) Trace::fin(TR_CONSULTATION, "cr = 0x%04X", static_cast<unsigned>(i));
  Trace::debutFin(TR_CONSULTATION, "%s", "bloc %d% texte de l'hote");
  Trace::ecrire(TR_CONSULTATION, "%s", "texte 100%s");
}

class TraceNiveau : public ::testing::TestWithParam<int> {};

TEST_P(TraceNiveau, NestedCallMatchesTheGoldenFile) {
  const int niveau = GetParam();
  test::TraceCapturee trace({TR_CONSULTATION}, static_cast<unsigned char>(niveau));
  appelImbrique();
  EXPECT_EQ(Trace::lireIndentation(), 0);
  trace.arreter();

  const auto obtenu = lignes(trace.texte());
  const auto attendu = lignes(test::read_text(test::fixture("trace_niveau" + std::to_string(niveau) + ".txt")));
  ASSERT_FALSE(attendu.empty());
  ASSERT_EQ(obtenu.size(), attendu.size()) << trace.texte();
  for (std::size_t i = 0; i < attendu.size(); ++i) {
    if (attendu[i] == "<horodatage>")
      EXPECT_TRUE(estHorodatage(obtenu[i])) << "[" << obtenu[i] << "]";
    else
      EXPECT_EQ(obtenu[i], attendu[i]) << "line " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Niveaux, TraceNiveau, ::testing::Values(1, 2, 3));

TEST(Trace, FileOpensWithTheFirstLevelAndClosesWithTheLast) {
  test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  test::write_text(chemin, "avant\n");

  EXPECT_EQ(Trace::activer(chemin.c_str(), "a", TR_CONSULTATION, 1), CR_OK);
  EXPECT_EQ(test::read_text(chemin), "avant\n### DEBUT TRACE ###\n");
  EXPECT_EQ(Trace::activer(chemin.c_str(), "a", TR_REGLES, 2), CR_OK);
  EXPECT_EQ(test::read_text(chemin), "avant\n### DEBUT TRACE ###\n");
  EXPECT_EQ(Trace::activer(chemin.c_str(), "a", TR_CONSULTATION, 0), CR_OK);
  EXPECT_TRUE(Trace::estOuvert());
  // A module at level 0 writes nothing and leaves the depth alone.
  Trace::debut(TR_CONSULTATION, "rien");
  Trace::erreur(TR_CONSULTATION, "rien");
  EXPECT_EQ(Trace::lireIndentation(), 0);
  Trace::debut(TR_REGLES, "regle");
  Trace::ecrire(TR_REGLES, "detail");  // level 2: no detail line
  Trace::fin(TR_REGLES, "cr = 0x%04X", 0u);
  EXPECT_EQ(Trace::activer(chemin.c_str(), "a", TR_REGLES, 0), CR_OK);
  EXPECT_FALSE(Trace::estOuvert());
  EXPECT_EQ(test::read_text(chemin), "avant\n### DEBUT TRACE ###\n{ regle\n  cr = 0x0000\n}\n### FIN TRACE ###\n\n");

  // Mode "w" empties the file.
  EXPECT_EQ(Trace::activer(chemin.c_str(), "wb", TR_ZONE, 255), CR_OK);
  Trace::ecrire(TR_ZONE, "niveau %u", 255u);  // above 3 behaves as 3
  EXPECT_EQ(Trace::activer(chemin.c_str(), "wb", TR_ZONE, 0), CR_OK);
  EXPECT_EQ(test::read_text(chemin), "### DEBUT TRACE ###\nniveau 255\n### FIN TRACE ###\n\n");
}

// Two programs tracing into one file, each in mode "w": the second empties
// it while the first writes on. The first's lines then go to the end of the
// file, never at its old position past the new end (a run of NUL bytes).
TEST(Trace, TwoProcessesInModeWLeaveNoHole) {
  test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  const int n = 200;
  ASSERT_TRUE(
      korva::test::two_processes_writing([&](int) { return Trace::activer(chemin.c_str(), "w", TR_ZONE, 3) == CR_OK; },
                                         [](int p, int i) {
                                           Trace::ecrire(TR_ZONE, "%s", korva::test::writer_line(p, i).c_str());
                                           return true;
                                         },
                                         n));
  EXPECT_EQ(korva::test::two_writers_fault(test::read_text(chemin), n), "");
}

TEST(Trace, RefusedOpeningsLeaveTracingOff) {
  test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  struct Cas {
    const char* fichier;
    const char* mode;
    Statut cr;
  } cas[] = {
      {chemin.c_str(), "r", CR_PARAMETRE_INVALIDE},
      {chemin.c_str(), "w+", CR_PARAMETRE_INVALIDE},
      {chemin.c_str(), nullptr, CR_PARAMETRE_INVALIDE},
      {nullptr, "w", CR_PARAMETRE_INVALIDE},
      {"", "w", CR_PARAMETRE_INVALIDE},
      {"/nonexistent-dir/trace.txt", "w", CR_TRACE_NON_OUVERTE},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.mode ? c.mode : "(null)");
    EXPECT_EQ(Trace::activer(c.fichier, c.mode, TR_CHARGEMENT, 2), c.cr);
    EXPECT_EQ(Trace::lireNiveau(TR_CHARGEMENT), 0);
    EXPECT_FALSE(Trace::estOuvert());
  }
  EXPECT_FALSE(std::filesystem::exists(chemin));
}

// The trace holds health data: the file is made 0600 whatever the umask, a
// link planted under its name is not followed, and neither is anything that
// is not a regular file.
TEST(Trace, FileIsPrivateAndNoLinkIsFollowed) {
  test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  const mode_t masque = ::umask(0);
  EXPECT_EQ(Trace::activer(chemin.c_str(), "w", TR_CHARGEMENT, 1), CR_OK);
  ::umask(masque);
  EXPECT_EQ(Trace::activer(chemin.c_str(), "w", TR_CHARGEMENT, 0), CR_OK);
  struct stat etat {};
  ASSERT_EQ(::stat(chemin.c_str(), &etat), 0);
  EXPECT_EQ(etat.st_mode & 07777, 0600u);

  const std::string cible = dir / "cible.txt";
  test::write_text(cible, "a garder\n");
  const std::string lien = dir / "lien.txt";
  ASSERT_EQ(::symlink(cible.c_str(), lien.c_str()), 0);
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Trace::activer(lien.c_str(), mode, TR_CHARGEMENT, 2), CR_TRACE_NON_OUVERTE);
    EXPECT_FALSE(Trace::estOuvert());
  }
  EXPECT_EQ(test::read_text(cible), "a garder\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Trace::activer((dir / "fifo").c_str(), "a", TR_CHARGEMENT, 2), CR_TRACE_NON_OUVERTE);
  EXPECT_FALSE(Trace::estOuvert());
}

// An existing trace is written only when it is the user's own regular file,
// and is then made 0600 (a 0644 trace no longer stays readable by all). A
// file another user planted under the name, even writable by all, is left
// as it is (checked as root, which can give a file to another user).
TEST(Trace, ExistingFileTightenedAndAnotherUsersFileRefused) {
  test::TempDir dir;
  const std::string chemin = dir / "trace.txt";
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    test::write_text(chemin, "avant\n");
    ASSERT_EQ(::chmod(chemin.c_str(), 0644), 0);
    ASSERT_EQ(Trace::activer(chemin.c_str(), mode, TR_CHARGEMENT, 1), CR_OK);
    EXPECT_EQ(Trace::activer(chemin.c_str(), mode, TR_CHARGEMENT, 0), CR_OK);
    struct stat etat {};
    ASSERT_EQ(::stat(chemin.c_str(), &etat), 0);
    EXPECT_EQ(etat.st_mode & 07777, 0600u);
    EXPECT_EQ(test::read_text(chemin).rfind("avant\n", 0) == 0, std::string(mode) == "a");
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string plante = dir / "plante.txt";
  test::write_text(plante, "a l'autre\n");
  ASSERT_EQ(::chown(plante.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(plante.c_str(), 0666), 0);
  for (const char* mode : {"w", "a"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Trace::activer(plante.c_str(), mode, TR_CHARGEMENT, 2), CR_TRACE_NON_OUVERTE);
    EXPECT_FALSE(Trace::estOuvert());
  }
  struct stat etat {};
  ASSERT_EQ(::stat(plante.c_str(), &etat), 0);
  EXPECT_EQ(etat.st_mode & 07777, 0666u);
  EXPECT_EQ(etat.st_uid, 65534u);
  EXPECT_EQ(test::read_text(plante), "a l'autre\n");
}

using TraceDeathTest = ::testing::Test;

TEST_F(TraceDeathTest, ProgrammingErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Trace::activer("x", "w", Trace::TRACE_NB_MODULES, 1), "module < TRACE_NB_MODULES");
  EXPECT_DEATH(
      {
        test::TraceCapturee trace({TR_SYSTEME}, 2);
        Trace::fin(TR_SYSTEME, "%s", "");
      },
      "indentation > 0");
}

}  // namespace
}  // namespace tarifref
