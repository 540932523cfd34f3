/*
 * Computes the CRC-16 of a byte sequence, or of an open file from DEBUT_CRC to its end.
 */
#include "Crc16.h"

namespace tarifref {

void Crc16::ajouter(std::span<const unsigned char> octets) {
  for (unsigned char b : octets) {
    // The previous byte's eight shifts left bits 16 and up empty, so the OR meets no leftover bit.
    registre_ |= static_cast<std::uint32_t>(b) << 16;
    for (int i = 0; i < 8; ++i) {
      const bool bit = (registre_ & 1u) != 0;
      registre_ >>= 1;
      if (bit) registre_ ^= 0x8408u;
    }
  }
}

std::uint16_t Crc16::valeur() const {
  const std::uint32_t bas = registre_ & 0xFFFFu;
  return static_cast<std::uint16_t>(((bas >> 8) & 0xFFu) | ((bas & 0xFFu) << 8));
}

bool calculerCRC16(std::FILE* fichier, std::uint16_t& crc) {
  const long position = std::ftell(fichier);
  if (position < 0 || std::fseek(fichier, DEBUT_CRC, SEEK_SET) != 0) return false;
  Crc16 calcul;
  unsigned char bloc[1024];
  std::size_t lus = 0;
  do {
    lus = std::fread(bloc, 1, sizeof bloc, fichier);
    calcul.ajouter(std::span<const unsigned char>(bloc, lus));
  } while (lus == sizeof bloc);
  // A short read ends the loop at end of file and on error alike; only this flag tells them apart.
  const bool erreur = std::ferror(fichier) != 0;
  std::clearerr(fichier);
  if (std::fseek(fichier, position, SEEK_SET) != 0 || erreur) return false;
  crc = calcul.valeur();
  return true;
}

}  // namespace tarifref
