// Binary table files under CRC control. The CRC field is set to the input's
// own CRC first, so that mutations reach the format rather than stopping at
// the CRC check (which the module's tests cover).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <korva/crc16.h>
#include <korva/test_support.h>

#include "table_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files replaced in memory when the system offers it: the writers sync
  // every file they replace.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korva::test::TempDir dir("fuzz-table");
  korva::test::Bytes octets(data, data + size);
  if (octets.size() >= 4) {
    const uint16_t crc = korva::crc16_file({octets.data() + 4, octets.size() - 4});
    korva::crc16_hex(crc, reinterpret_cast<char*>(octets.data()));
  }
  const std::string nom = fuzz_table::NomFichier(data, size);
  korva::test::write_file(dir / nom, octets);
  fuzz_table::Lire(dir, nom, MC_CONTROLE_CRC16);
  return 0;
}
