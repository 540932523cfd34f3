#pragma once
// Writes a fuzz input as a referential file with its CRC put right (the four
// hexadecimal digits over the bytes from offset 4), so that mutated inputs
// go past the CRC check.
#include <korva/crc16.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarifref::fuzz {

inline bool ecrireAvecCrc(const std::string& chemin, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> octets(data, data + size);
  if (octets.size() >= 4) {
    const std::uint16_t crc = korva::crc16_file(std::span<const std::uint8_t>(octets.data() + 4, octets.size() - 4));
    char hexa[4];
    korva::crc16_hex(crc, hexa);
    for (int i = 0; i < 4; ++i) octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hexa[i]);
  }
  std::FILE* f = std::fopen(chemin.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ecrit = octets.empty() || std::fwrite(octets.data(), 1, octets.size(), f) == octets.size();
  return std::fclose(f) == 0 && ecrit;
}

}  // namespace tarifref::fuzz
