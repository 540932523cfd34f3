#pragma once
// Helpers of the common module's tests: header records for the table
// writer, the configuration file "korva.ini" set for one test, and the
// dictionary tables of the golden file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <korva/paths.h>
#include <korva/test_rewrites.h>
#include <korva/test_support.h>

#include "commod.h"

namespace testutil {

namespace fs = std::filesystem;
using namespace korva::test;

// A header record for the writer: fixed fields padded with blanks.
inline T_EnteteFichierBinaire entete(const char* nom, const char* version = "0100", const char* minimum = "0100",
                                     const char* commentaire = "fixture") {
  T_EnteteFichierBinaire e;
  std::memset(&e, 0, sizeof e);
  auto champ = [](char* d, std::size_t largeur, const char* v) {
    std::memset(d, ' ', largeur);
    std::memcpy(d, v, std::strlen(v));
  };
  std::snprintf(e.pcNomFichier, sizeof e.pcNomFichier, "%s", nom);
  champ(e.pcVersion, 4, version);
  champ(e.pcReserve1, 5, "");
  champ(e.pcDate, 8, "20240101");
  champ(e.pcVersionMin, 4, minimum);
  champ(e.pcReserve2, 5, "");
  champ(e.pcVariante, 10, "TEST");
  std::snprintf(e.pcCommentaire, sizeof e.pcCommentaire, "%s", commentaire);
  return e;
}

inline MC_EnteteTable enteteTable(const char* nom, uint32_t lignes) {
  MC_EnteteTable t{};
  std::memset(t.pcIdentifiantTable, ' ', 10);
  std::memcpy(t.pcIdentifiantTable, nom, std::strlen(nom));
  t.ulNombreLignes = lignes;
  return t;
}

// Runs `fn` in a child process killed after 10 s: the status it answered, or
// nothing when it hung (or died). A call that might block for ever is tried
// there, so that a regression fails the test instead of hanging it.
inline std::optional<uint16_t> sansBlocage(const std::function<uint16_t()>& fn) {
  return korva::test::status_within(fn, 10);
}

// The configuration directory's "korva.ini" (the only one the module's
// start-up reads), set for one test: the tests that rewrite it take a lock
// so that they run one at a time, and the former file comes back after.
class ConfigurationKorva {
 public:
  explicit ConfigurationKorva(const std::string& contenu) {
    fs::create_directories(KORVA_ETC_DIR);
    fd_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    avait_ = fs::exists(chemin());
    if (avait_) ancien_ = read_text(chemin());
    std::error_code ec;
    fs::remove(chemin(), ec);  // a new file, owned by the test
    write_text(chemin(), contenu);
    // Only a file that no one else may write is trusted for the verification key.
    fs::permissions(chemin(), fs::perms(0644));
  }
  ~ConfigurationKorva() {
    std::error_code ec;
    if (avait_) {
      fs::remove(chemin(), ec);
      write_text(chemin(), ancien_);
    } else {
      fs::remove(chemin(), ec);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  static fs::path chemin() { return fs::path(KORVA_ETC_DIR) / "korva.ini"; }

 private:
  int fd_ = -1;
  bool avait_ = false;
  std::string ancien_;
};

// Writes the three dictionary tables of the golden file into file f; the
// last table's size is left to the close.
inline void ecrireDictionnaire(uint16_t f) {
  auto tg = enteteTable("TGROUPE", 2);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tg), 0);
  for (uint16_t v : {100, 0, 2, 150, 2, 1}) ASSERT_EQ(MC_usEcrireUnsignedShort(f, v), 0);
  ASSERT_EQ(MC_usEcrireTaille(f), 0);
  auto tc = enteteTable("TCHAMP", 3);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tc), 0);
  struct Champ {
    int32_t presence;
    uint16_t min, max;
    char type;
    uint16_t premiere, nombre;
  };
  for (const Champ& c : {Champ{1, 1, 3, 'N', 0, 0}, Champ{0, 0, 3, 'A', 0, 2}, Champ{1, 8, 8, 'D', 0, 0}}) {
    ASSERT_EQ(MC_usEcrireSignedLong(f, c.presence), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, c.min), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, c.max), 0);
    ASSERT_EQ(MC_usEcrireSignedChar(f, static_cast<int8_t>(c.type)), 0);
    ASSERT_EQ(MC_usEcrireSignedLong(f, 0), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, c.premiere), 0);
    ASSERT_EQ(MC_usEcrireUnsignedShort(f, c.nombre), 0);
  }
  ASSERT_EQ(MC_usEcrireTaille(f), 0);
  auto tv = enteteTable("TVALEUR", 2);
  ASSERT_EQ(MC_usEcrireEnteteTable(f, &tv), 0);
  ASSERT_EQ(MC_usEcrireChaineVariable(f, "OUI"), 0);
  ASSERT_EQ(MC_usEcrireChaineVariable(f, "NON"), 0);
}

}  // namespace testutil
