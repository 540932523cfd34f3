// A modifications directory on a file system without locks (a network share
// without its lock service): this program's flock answers ENOLCK while a
// test asks it to, for the library linked into it.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "Outils.h"
#include "tables/Lignes.h"

namespace {
std::atomic<bool> g_sansVerrous{false};
}

extern "C" int flock(int fd, int operation) noexcept {
  if (g_sansVerrous) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace tarifref {
namespace {

double prixCharge(const test::ReferentielTest& f) {
  Referentiel r;
  EXPECT_EQ(f.charger(r), CR_OK);
  return r.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire;
}

std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// Saves go on unserialised, each saying so in one trace line, and a save
// made stale by another process's is still refused, writing nothing.
TEST(SansVerrous, SavesGoOnUnserialisedAndStaleOnesAreStillRefused) {
  g_sansVerrous = true;
  test::ReferentielTest f;
  f.ecrireReferentiel();
  f.ecrireModifications();
  Referentiel premier, second;
  ASSERT_EQ(f.charger(premier), CR_OK);
  ASSERT_EQ(f.charger(second), CR_OK);
  premier.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 150.0;
  {
    test::TraceCapturee trace({TR_SAUVEGARDE}, 3);
    EXPECT_EQ(premier.sauvegarderModifications(), CR_OK);
    trace.arreter();
    EXPECT_EQ(occurrences(trace.texte(), "pas serialisees"), 1u) << trace.texte();
  }
  EXPECT_EQ(prixCharge(f), 150.0);
  const std::string ecrit = test::read_text(f.modif + "/modifref.vkd");
  second.lireTable(35)->ligneDe<ModificationPrixUnitaire>(0)->prixUnitaire = 160.0;
  EXPECT_EQ(second.sauvegarderModifications(), CR_ECRITURE);
  EXPECT_EQ(test::read_text(f.modif + "/modifref.vkd"), ecrit);
  EXPECT_EQ(premier.sauvegarderModifications(), CR_OK);
  g_sansVerrous = false;
  EXPECT_EQ(prixCharge(f), 150.0);
}

}  // namespace
}  // namespace tarifref
