#pragma once
// CRC-16 of the system's files: register from 0, each byte ORed in at bit 16,
// eight right shifts with 0x8408 folded in when a 1 falls out; the value is
// the low 16 bits byte-swapped ("123456789" gives 0x7F50).
#include <cstdint>
#include <cstdio>
#include <span>

#include "Statuts.h"

namespace tarifref {

class Crc16 {
 public:
  void ajouter(std::span<const unsigned char> octets);
  std::uint16_t valeur() const;

 private:
  std::uint32_t registre_ = 0;
};

// Offset from which the referential files' CRC runs (after its four digits).
inline constexpr long DEBUT_CRC = 4;

// CRC of an open file from DEBUT_CRC to its end, read in blocks of 1024; the
// stream position is put back. false when the file cannot be positioned or read.
bool calculerCRC16(std::FILE* fichier, std::uint16_t& crc);

}  // namespace tarifref
