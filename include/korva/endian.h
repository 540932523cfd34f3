/*
 * Builds and splits 16- and 32-bit unsigned integers byte by byte with shifts, so the result
 * depends neither on the host's byte order nor on the alignment of the offset. Each writer undoes
 * the reader of the same width and order, and no state is kept between calls.
 */
#pragma once
// Big- and little-endian field readers and writers over byte spans. Callers
// check the span's length first; the functions read or write exactly the
// width of their type at the given 0-based offset.
#include <cstddef>
#include <cstdint>
#include <span>

namespace korva {

inline std::uint16_t get_be16(std::span<const std::uint8_t> b, std::size_t at = 0) {
  // Both bytes promote to int, so the shift loses no bits: 12 34 gives 0x1234.
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t get_be32(std::span<const std::uint8_t> b, std::size_t at = 0) {
  // Widened to unsigned before shifting: a promoted byte of 0x80 or more, moved up 24 places,
  // would reach int's sign bit.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
inline std::uint16_t get_le16(std::span<const std::uint8_t> b, std::size_t at = 0) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at = 0) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

inline void put_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}
inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  // The cast keeps the low eight bits: 0x1234 is stored as 34 12.
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 16);
  b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace korva
