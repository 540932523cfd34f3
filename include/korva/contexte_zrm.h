#pragma once
// ContexteZRM: the 1076-byte card context the reader manager keeps for the
// card services (kind 1 per session, kind 2 per reader resource, the latter
// shared with the billing library). Little-endian 16-bit fields except the
// card type and revision, big-endian at odd offsets; read and written by
// offsets, never through a structure overlay. Every function takes the start
// of a whole context (kSize bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <korva/endian.h>

namespace korva::contexte_zrm {

inline constexpr std::size_t kSize = 1076;
inline constexpr std::size_t kDenomination = 0, kLg = 10, kVersion = 12, kNumAPI = 14, kNumLAD = 16, kEtat = 18,
                             kCpt = 20, kLgAtr = 22, kAtr = 24, kLgInfo = 74, kIIN = 76, kType = 81, kRev = 83;
inline constexpr std::size_t kAtrMax = 50;
inline constexpr char kDenominationText[7] = {'A', 'P', 'I', 'Z', 'R', 'M', 0};
static_assert(kAtr + kAtrMax == kLgInfo && kRev + 2 <= kSize);

inline std::span<const std::uint8_t, kSize> whole(const std::uint8_t* c) {
  return std::span<const std::uint8_t, kSize>(c, kSize);
}
inline std::span<std::uint8_t, kSize> whole(std::uint8_t* c) { return std::span<std::uint8_t, kSize>(c, kSize); }

inline std::uint16_t le(const std::uint8_t* c, std::size_t off) { return get_le16(whole(c), off); }
inline void set_le(std::uint8_t* c, std::size_t off, std::uint16_t v) { put_le16(whole(c), off, v); }
inline std::uint16_t be(const std::uint8_t* c, std::size_t off) { return get_be16(whole(c), off); }
inline void set_be(std::uint8_t* c, std::size_t off, std::uint16_t v) { put_be16(whole(c), off, v); }
inline bool denomination_ok(const std::uint8_t* c) { return std::memcmp(c, kDenominationText, 7) == 0; }

}  // namespace korva::contexte_zrm
