#pragma once
// The coded length of a zone's groups and fields, once for every zone codec
// (the common library's memory zones, the billing output zones, the rule
// engine's input zones).
//
// A length takes one byte when short, else a marker 0x80 | k followed by the
// length in k big-endian bytes (k from 1 to 4). Which lengths take which form
// is a parameter: the largest length each form holds. The zone writers use
// kBornesZone (127, 254, 65534, 16777214), the rating table library
// kBornesTarification (126, 255, 65535, 16777215); a writer with other bounds
// passes its own. A reader takes every first byte below 0x80 as a one-byte
// length and any marker of 1 to 4 bytes, whatever the bounds; a bare 0x80
// reads as 128, or for the rating table library as a marker of no byte
// (length 0).
//   taille_longueur(254) = 2, coder_longueur(254) = 81 FE
//   taille_longueur(255) = 3, coder_longueur(255) = 82 00 FF
//   coder_longueur(127, octets, kBornesTarification) = 81 7F
// Header-only and compiled into each user, so no library gains a dependency;
// inline, so that a walk over many fields pays no call per length.
#include <concepts>
#include <cstdint>

namespace korva {

// The largest length held by the one-byte form (max[0]) and by the forms
// with a marker and 1, 2 and 3 bytes (max[1] to max[3]); above max[3], four.
struct BornesLongueur {
  std::uint64_t max[4];
};

inline constexpr BornesLongueur kBornesZone{{127, 254, 65534, 16777214}};
// The rating table library's writer: one byte only up to 126 (127 is
// written 81 7F), then each form up to its full width.
inline constexpr BornesLongueur kBornesTarification{{126, 255, 65535, 16777215}};

// Bytes after the marker at the most, and the largest coded length.
inline constexpr unsigned kOctetsLongueurMax = 4;
inline constexpr unsigned kTailleLongueurMax = 1 + kOctetsLongueurMax;

// Size of the coded length of l, 1 to 5.
constexpr unsigned taille_longueur(std::uint64_t l, const BornesLongueur& bornes = kBornesZone) {
  if (l <= bornes.max[0]) return 1;  // the short form, most lengths
  unsigned k = 0;
  while (k < kOctetsLongueurMax && l > bornes.max[k]) ++k;
  return 1 + k;
}

// Writes l in exactly `taille` bytes (1 to 5, at least the size its bounds
// give). A length rewritten in place keeps a longer form than needed, so that
// nothing after it moves.
inline void ecrire_longueur(std::uint64_t l, unsigned taille, std::uint8_t* octets) {
  if (taille <= 1) {
    octets[0] = static_cast<std::uint8_t>(l);
    return;
  }
  const unsigned n = taille - 1;
  octets[0] = static_cast<std::uint8_t>(0x80u | n);
  for (unsigned i = 0; i < n; ++i) octets[n - i] = static_cast<std::uint8_t>(i < 4 ? l >> (8 * i) : 0);
}

// Writes the shortest coded length of l (room for 5 bytes); returns its size.
inline unsigned coder_longueur(std::uint64_t l, std::uint8_t* octets, const BornesLongueur& bornes = kBornesZone) {
  if (l <= bornes.max[0]) {  // the short form, most lengths
    octets[0] = static_cast<std::uint8_t>(l);
    return 1;
  }
  const unsigned taille = taille_longueur(l, bornes);
  ecrire_longueur(l, taille, octets);
  return taille;
}

// Bytes after a first byte: 0 for a one-byte length, else the marker's count.
constexpr unsigned octets_apres_marque(std::uint8_t premier) { return premier <= 0x80 ? 0 : premier & 0x7Fu; }

enum class LectureLongueur {
  kOk,
  kTropDOctets,  // a marker of more than four bytes
  kTronquee,     // the marker's bytes run past what is readable
};

// How a bare first byte 0x80 reads.
enum class Marque80 {
  kLongueur128,  // the one-byte length 128 (memory zones of the common module, billing, referential)
  kAucunOctet,   // a marker of no length byte: length 0 (the rating table library)
};

// Reads the coded length whose first byte is octet(0), `reste` bytes (at
// least 1) being readable from there; octet(i) gives the i-th byte. On
// success `longueur` and `taille` (its coded size) are set; on failure
// nothing is, and octets_apres_marque(octet(0)) tells the count for a message.
template <class Octet>
requires std::invocable<Octet&, unsigned>
[[nodiscard]] LectureLongueur lire_longueur(Octet&& octet, std::uint64_t reste, std::uint32_t& longueur,
                                            unsigned& taille, Marque80 marque80 = Marque80::kLongueur128) {
  const std::uint8_t premier = octet(0);
  if (premier < 0x80) {  // the short form, most lengths
    longueur = premier;
    taille = 1;
    return LectureLongueur::kOk;
  }
  const unsigned n = octets_apres_marque(premier);
  if (n > kOctetsLongueurMax) return LectureLongueur::kTropDOctets;
  if (n >= reste) return LectureLongueur::kTronquee;
  std::uint32_t l = n == 0 && !(premier == 0x80 && marque80 == Marque80::kAucunOctet) ? premier : 0;
  for (unsigned i = 1; i <= n; ++i) l = (l << 8) | octet(i);
  longueur = l;
  taille = 1 + n;
  return LectureLongueur::kOk;
}

// The same over contiguous bytes: `reste` bytes readable from p. The short
// form is read here, small enough to be inlined into a walk over many fields;
// the long forms go through the reader above.
[[nodiscard]] inline LectureLongueur lire_longueur(const std::uint8_t* p, std::uint64_t reste, std::uint32_t& longueur,
                                                   unsigned& taille, Marque80 marque80 = Marque80::kLongueur128) {
  if (p[0] < 0x80) {
    longueur = p[0];
    taille = 1;
    return LectureLongueur::kOk;
  }
  return lire_longueur([p](unsigned i) { return p[i]; }, reste, longueur, taille, marque80);
}

}  // namespace korva
