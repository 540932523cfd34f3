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

// CRC-16 of the system's files over the bytes (register 0, 0x8408, no final
// shifts), byte-swapped as stored.
uint16_t crc16(const unsigned char* p, size_t n);

}  // namespace trqgen
