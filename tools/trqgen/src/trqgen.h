#pragma once
// Rating package generator: turns a small readable source into the bytes of
// a ".trq" package (header line, tables, column descriptors, lines, CRC).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trqgen {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the package described by `source`; throws Error with the line number
// of the first fault.
std::vector<unsigned char> build(std::string_view source);

// The 115-character text of a patient card's complementary zone carrying the
// given hexadecimal symbols (completed with '0' to 168), the two extra bits
// `high_bits` and the CRC of the 85 data bytes.
std::string card_zone_text(std::string_view symbols, unsigned high_bits = 0);

}  // namespace trqgen
