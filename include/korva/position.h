#pragma once
// Position codes: where an input zone is wrong, as a family's base plus a rank
// (a field's rank, a group's rank or identifier, a count of groups met).
//
// A position code never leaves its family. Past the family's last code it
// stays at that last code, which still says what kind of fault it is and that
// it lies at or beyond that position; large zones are not refused for it.
//
//   family                                   base     last
//   bad field (field rank)                   0x9000   0x9FFF
//   group unexpected (group rank)            0xA000   0xA7FF
//   wrong field count (group rank)           0xA800   0xAFFF
//   mandatory / single group (identifier)    0xB000   0xBFFF
//   child group not coherent (acts met)      0xE000   0xEFFF
//   referential line (line number)           0xE000   0xE0FF   (0xE100 is a code of its own)
//   group out of place (group rank)          0xF900   0xF9FF
//
// No caller computes `base + n` itself: every code of these families goes
// through `korva::position`. An offset inside a family (0x9006 + n: field 6
// onwards) is a base of its own in the same family and is bounded the same way.
#include <cstdint>

namespace korva {

struct PositionFamily {
  std::uint16_t base;
  std::uint16_t last;
};

inline constexpr PositionFamily kPosChamp{0x9000, 0x9FFF};
inline constexpr PositionFamily kPosGroupe{0xA000, 0xA7FF};
inline constexpr PositionFamily kPosNombreChamps{0xA800, 0xAFFF};
inline constexpr PositionFamily kPosGroupeObligatoire{0xB000, 0xBFFF};
inline constexpr PositionFamily kPosPrestation{0xE000, 0xEFFF};
inline constexpr PositionFamily kPosGroupePlace{0xF900, 0xF9FF};
inline constexpr PositionFamily kPosLigne{0xE000, 0xE0FF};

// The code of position n in family f: f.base + n, at most f.last.
constexpr std::uint16_t position(PositionFamily f, std::uint64_t n) {
  const std::uint64_t room = static_cast<std::uint64_t>(f.last - f.base);
  return static_cast<std::uint16_t>(f.base + (n < room ? n : room));
}

// The code of position n counted from `from`, a code inside family f
// (0x9006 + n stays within 0x9000..0x9FFF).
constexpr std::uint16_t position_from(PositionFamily f, std::uint16_t from, std::uint64_t n) {
  if (from < f.base || from > f.last) return f.last;
  return position(f, static_cast<std::uint64_t>(from - f.base) + n);
}

// True when code c belongs to family f.
constexpr bool in_family(PositionFamily f, std::uint32_t c) { return c >= f.base && c <= f.last; }

static_assert(position(kPosChamp, 4095) == 0x9FFF);
static_assert(position(kPosChamp, 4096) == 0x9FFF);
static_assert(position(kPosGroupe, 2047) == 0xA7FF);
static_assert(position(kPosGroupe, 2048) == 0xA7FF);
static_assert(position(kPosNombreChamps, 0xFFFFFFFFull) == 0xAFFF);
static_assert(position(kPosGroupePlace, 300) == 0xF9FF);
static_assert(position_from(kPosChamp, 0x9006, 4089) == 0x9FFF);
static_assert(position_from(kPosChamp, 0x9006, 5) == 0x900B);

}  // namespace korva
