#pragma once
// Helpers of the librateu tests: the shared test support plus the package
// fixtures and the building of zone bytes.
#include <gtest/gtest.h>

#include <korva/crc16.h>
#include <korva/test_support.h>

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

inline std::string fixture(const std::string& which) { return std::string(RATEU_FIXTURES) + "/" + which + "/tablesu.trq"; }

// A zone group with its fields, each length in its shortest coded form.
inline Bytes group(uint16_t id, const std::vector<std::string>& fields) {
  return korva::test::zone_group(id, fields, korva::test::kShortestLengths);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string fixture_source(const std::string& name) {
  return read_text(std::string(RATEU_SOURCES) + "/" + name + ".trqsrc");
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return s.replace(p, from.size(), to);
}

// Writes a package's CRC (four hexadecimal digits over the bytes from offset 4).
inline void set_crc(Bytes& b) {
  char h[4];
  korva::crc16_hex(korva::crc16_file(std::span<const uint8_t>(b).subspan(4)), h);
  std::copy(h, h + 4, b.begin());
}
