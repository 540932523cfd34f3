// Fuzz target: one rating request of the front on the input bytes, then one
// help request. The front is started once on the packages the build
// generates for the sample host; the configuration directory's "korva.ini"
// is taken for the start-up only (under the lock the tests hold for it).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <korva/paths.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "trq.h"

namespace {

namespace fs = std::filesystem;

fs::path g_repertoire;

void arreter() {
  TRQ_TermLIB();
  std::error_code ec;
  fs::remove_all(g_repertoire, ec);
}

bool demarrer() {
  char modele[] = "/tmp/korva-fuzz-front-XXXXXX";
  if (!::mkdtemp(modele)) return false;
  g_repertoire = modele;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(FRONT_PACKAGES, ec))
    if (e.path().extension() == ".trq") fs::copy_file(e.path(), g_repertoire / e.path().filename(), ec);
  fs::create_directories(KORVA_ETC_DIR, ec);
  const int verrou =
      ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (verrou >= 0) ::flock(verrou, LOCK_EX);
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  std::optional<std::string> ancien;
  if (std::ifstream f(ini, std::ios::binary); f) ancien = std::string(std::istreambuf_iterator<char>(f), {});
  std::ofstream(ini, std::ios::trunc) << "[commun]\nrepertoiretravail=" << g_repertoire.string()
                                      << "\n[trq]\nrepertoiretable=" << g_repertoire.string() << "\n";
  // Writable by its owner alone whatever the umask, as the front requires.
  fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  const uint16_t cr = TRQ_InitLIB();
  if (ancien)
    std::ofstream(ini, std::ios::trunc) << *ancien;
  else
    fs::remove(ini, ec);
  if (verrou >= 0) ::close(verrou);
  std::atexit(arreter);
  if (cr != 0 && cr != 0xF6F1 && cr != 0xF6F2) std::fprintf(stderr, "TRQ_InitLIB: 0x%04X\n", cr);
  return cr == 0 || cr == 0xF6F1 || cr == 0xF6F2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!demarrer()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* sortie = nullptr;
  uint32_t taille = 0;
  auto* entree = const_cast<uint8_t*>(data);
  TRQ_Tarification('P', entree, static_cast<uint32_t>(size), &sortie, &taille);
  TRQ_LibererZoneMem(sortie);
  sortie = nullptr;
  TRQ_Assistance('E', static_cast<uint16_t>(size % 10000), entree, static_cast<uint32_t>(size), &sortie, &taille);
  TRQ_LibererZoneMem(sortie);
  return 0;
}
