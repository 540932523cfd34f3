// The modifications file from outside bytes, loaded over the generated test
// referential; whatever loads must save again (a file the loader accepts but
// the writer refuses would fail every later save) and load back (a saved
// file is always a loadable one). The harness puts the input's CRC right.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crc_fuzz.h"
#include "referent/Referentiel.h"

using namespace tarifref;

namespace {
std::string g_ref;
std::string g_modif;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory when the system offers it: the saves sync their files.
  char modele[] = "/dev/shm/tarifref-fuzz-XXXXXX";
  char repli[] = "/tmp/tarifref-fuzz-XXXXXX";
  const char* cree = mkdtemp(modele);
  if (cree == nullptr) cree = mkdtemp(repli);
  if (cree == nullptr) std::abort();
  const std::string racine = cree;
  g_ref = racine + "/ref";
  g_modif = racine + "/modif";
  std::filesystem::create_directories(g_ref);
  std::filesystem::create_directories(g_modif);
  std::filesystem::copy_file(REFERENTIEL_FIXTURE, g_ref + "/tablebin.vkd");
  static const std::string nettoyer = racine;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(nettoyer, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  for (const char* nom : {"modif~.vkd", "modif~.sav", "modiftmp.vkd"}) std::filesystem::remove(g_modif + "/" + nom, ec);
  if (!tarifref::fuzz::ecrireAvecCrc(g_modif + "/modifref.vkd", data, size)) return 0;
  Referentiel r;
  if (r.chargerReferentiel(g_ref.c_str(), g_modif.c_str(), "0113", "0121") != CR_OK) return 0;
  if (const Statut sauve = r.sauvegarderModifications(); sauve != CR_OK) {
    std::fprintf(stderr, "a modifications file that loads does not save: 0x%04X\n", unsigned{sauve});
    std::abort();
  }
  Referentiel relu;
  const Statut cr = relu.chargerReferentiel(g_ref.c_str(), g_modif.c_str(), "0113", "0121");
  if (cr != CR_OK) {
    std::fprintf(stderr, "a saved modifications file does not load back: 0x%04X\n", unsigned{cr});
    std::abort();
  }
  return 0;
}
