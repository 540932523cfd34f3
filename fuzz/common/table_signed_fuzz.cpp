// Binary table files under signature control. The input is the file without
// its signature: it is signed here with the test signing key, whose public
// half is the build's default verification key, so that mutations reach the
// reader of a verified file (read once into memory and served from there).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <korva/test_support.h>

#include "table_fuzz.h"

namespace {
MC_ClePriveeRSA g_cle;
bool g_cleLue = false;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files replaced in memory when the system offers it: the writers sync
  // every file they replace.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  g_cleLue = MC_usLireClePrivee(KORVA_FUZZ_SIGNING_KEY, &g_cle) == MC_OK;
  if (!g_cleLue) std::abort();  // without the key nothing past the check is reached
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korva::test::TempDir dir("fuzz-table-signed");
  korva::test::Bytes octets(data, data + size);
  if (octets.size() >= 4) {
    uint8_t signature[MC_TAILLE_SIGNATURE];
    if (MC_usCalculerSignatureMessage(octets.data() + 4, static_cast<uint32_t>(octets.size() - 4), g_cle, signature) ==
        0)
      octets.insert(octets.end(), signature, signature + sizeof signature);
  }
  const std::string nom = fuzz_table::NomFichier(data, size);
  korva::test::write_file(dir / nom, octets);
  fuzz_table::Lire(dir, nom, MC_CONTROLE_SIGNATURE);
  return 0;
}
