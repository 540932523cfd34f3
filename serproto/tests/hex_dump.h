#pragma once
// Bytes written as the exchange trace dumps them, for the tests that look for
// them in a trace.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace serproto_test {

// `n` bytes from `debut` as a dump shows them: "41 0D".
inline std::string Hex(const std::vector<uint8_t>& o, std::size_t debut, std::size_t n) {
  std::string t;
  char b[4];
  for (std::size_t i = debut; i < debut + n; ++i) {
    std::snprintf(b, sizeof b, i == debut ? "%02X" : " %02X", o[i]);
    t += b;
  }
  return t;
}

}  // namespace serproto_test
