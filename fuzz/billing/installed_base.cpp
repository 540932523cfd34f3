// The "tablebin.vor" reader on arbitrary bytes. The CRC field (four hex
// digits over everything after the fifth byte's start) is set right first,
// so that the input reaches the header fields and the tables.
#include <korva/crc16.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (file.size() >= 4) {
    const uint16_t crc = korva::crc16_file(std::span<const uint8_t>(file).subspan(4));
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(hex[(crc >> (12 - 4 * i)) & 0xF]);
  }
  nkl::TablesVOR tables;
  nkl::VersionsVOR versions;
  // Any status is an answer; the sanitizers judge the walk.
  static_cast<void>(nkl::usChargerTablesVOR(file, tables, versions));
  return 0;
}
