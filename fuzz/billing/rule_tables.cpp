// The rule-table file loader on arbitrary bytes. The file's CRC (four hex
// digits over everything after them) is set right before loading, so that the
// input reaches the table headers and rows instead of stopping at the check.
#include <korva/crc16.h>
#include <korva/test_support.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue.h"
#include "tables.h"
#include "versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korva::test::TempDir dir("fuzz-nkl");
  std::vector<uint8_t> file(data, data + size);
  if (file.size() >= 4) {
    const uint16_t crc = korva::crc16_file(std::span<const uint8_t>(file).subspan(4));
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(hex[(crc >> (12 - 4 * i)) & 0xF]);
  }
  korva::test::write_file(dir / "tablebin.nkl", file.data(), file.size());
  nkl::VersionsPdT versions;
  versions.reinitialiser();
  static_cast<void>(nkl::usGTChargerTables(dir.str().c_str(), versions));
  static_cast<void>(nkl::usGTSupprTables());
  return 0;
}
