#pragma once
// Internal helpers shared by the cryptographic and certificate sources of
// libcardsvc. Nothing here is exported.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korva::cardsvc {

// Clears memory in a way the compiler may not elide (secrets, key schedules).
void secure_wipe(void* p, std::size_t n) noexcept;

// A byte vector that wipes its contents when it goes away.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t n = 0) : v_(n) {}
  ~SecretBytes() { secure_wipe(v_.data(), v_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  uint8_t* data() noexcept { return v_.data(); }
  std::size_t size() const noexcept { return v_.size(); }
  uint8_t& operator[](std::size_t i) noexcept { return v_[i]; }

 private:
  std::vector<uint8_t> v_;
};

// SHA-1 compression of whole 64-byte blocks (hardware path when available).
void sha1_blocks(uint32_t h[5], const uint8_t* data, std::size_t blocks) noexcept;
// SHA-1 of a byte string.
void sha1(const uint8_t* data, std::size_t len, uint8_t out[20]) noexcept;

// Allocation through the platform allocator when loaded, else the C library.
void* platform_alloc(std::size_t n) noexcept;
void platform_free(void* p) noexcept;

// Big-number engine on 64-bit limbs (least significant first).
// r = base^exp mod n for big-endian byte strings; the result is written as
// out.size() big-endian bytes (right-aligned). base may be any value with at
// most out.size() bytes... it is reduced first. A zero modulus gives zero.
void modexp_be(std::span<const uint8_t> base, std::span<const uint8_t> exp, std::span<const uint8_t> mod,
               std::span<uint8_t> out);

// ISO/IEC 9796-1: whether every redundancy pair of a representative (L
// bytes, least significant first, as ZRM_CalculRSA gives it) repeats the
// recovered message (z bytes, most significant first) and its shadow, with
// the length marker, the final nibble 6 and the top byte's bits in place.
// ZRM_ISO9796INV itself checks the pairs up to the length marker only.
bool iso9796_all_pairs(const uint8_t* rep, std::size_t L, const uint8_t* msg, std::size_t z) noexcept;

}  // namespace korva::cardsvc
