#pragma once
// The coded length of a zone's groups and fields, inline for the zone library
// and the rating front: a walk of many fields then pays no call per field.
// One byte below 127, else 0x80 | k followed by the length in k big-endian
// bytes (k from 1 to 4).
#include <cstdint>

namespace trqsi {

// Size of the coded length of `n`.
inline uint8_t taille_longueur(uint32_t n) {
  if (n <= 126) return 1;
  if (n <= 255) return 2;
  if (n <= 65535) return 3;
  if (n <= 16777215) return 4;
  return 5;
}

// Writes the coded length of `n` at `octets` (room for 5 bytes); returns its size.
inline uint8_t coder_longueur(uint32_t n, unsigned char* octets) {
  const uint8_t t = taille_longueur(n);
  if (t == 1) {
    octets[0] = static_cast<unsigned char>(n);
    return 1;
  }
  octets[0] = static_cast<unsigned char>(0x80 | (t - 1));
  for (int i = 1; i < t; ++i) octets[i] = static_cast<unsigned char>(n >> (8 * (t - 1 - i)));
  return t;
}

// Reads the coded length at `p` into `n` and answers its size; a marker of
// more than 4 bytes is malformed: size 0 and length 0, nothing read past it.
// The bytes are not bounded here: for lengths already checked in place.
inline uint8_t decoder_longueur(const unsigned char* p, uint32_t& n) {
  const unsigned char m = p[0];
  if (m < 0x80) {
    n = m;
    return 1;
  }
  const unsigned k = m & 0x7F;
  if (k > 4) {
    n = 0;
    return 0;
  }
  uint32_t l = 0;
  for (unsigned i = 0; i < k; ++i) l = (l << 8) | p[1 + i];
  n = l;
  return static_cast<uint8_t>(1 + k);
}

}  // namespace trqsi
