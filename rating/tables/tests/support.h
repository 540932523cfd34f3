#pragma once
// Helpers of the librateu tests: the shared test support plus the package
// fixtures and the zone bytes of zone_bytes.h.
#include <gtest/gtest.h>

#include <korva/crc16.h>
#include <korva/test_support.h>

#include "zone_bytes.h"

#include <cstring>
#include <span>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

using korva::test::Bytes;
using korva::test::hex;
using korva::test::read_file;
using korva::test::read_text;
using korva::test::TempDir;
using korva::test::write_file;
using korva::test::write_text;

inline std::string fixture(const std::string& which) {
  return std::string(RATEU_FIXTURES) + "/" + which + "/tablesu.trq";
}

using rating_test::cat;
using rating_test::coded;
using rating_test::group;
using rating_test::replace;

inline std::string fixture_source(const std::string& name) {
  return read_text(std::string(RATEU_SOURCES) + "/" + name + ".trqsrc");
}

// Writes a package's CRC (four hexadecimal digits over the bytes from offset 4).
inline void set_crc(Bytes& b) {
  char h[4];
  korva::crc16_hex(korva::crc16_file(std::span<const uint8_t>(b).subspan(4)), h);
  std::copy(h, h + 4, b.begin());
}
