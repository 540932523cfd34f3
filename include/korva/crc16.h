#pragma once
// The CRC-16 of the system, once for every module.
//
// One register for both forms: it starts at 0, each byte is ORed in at bit 16
// and shifted out eight times, 0x8408 folded in whenever a 1 falls out.
//  - File form (binary table files, rating packages, referential files): the
//    value is the register's low 16 bits with their two bytes swapped.
//    Check value: "123456789" gives 0x7F50.
//  - Link form (serial blocks, CRC-16/KERMIT): sixteen more shifts flush the
//    register, whose low 16 bits are the value, sent low byte first.
//    Check value: "123456789" gives 0x2189.
// Header-only and compiled into each user, so no library gains a dependency.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace korva {

namespace detail {
// What eight shifts fold into the register for each value of its low byte:
// the bytes above it never fall out within eight shifts, so a byte at a time
// is the same arithmetic as a bit at a time.
inline constexpr auto kCrc16Table = [] {
  struct Table {
    std::uint16_t v[256];
  } t{};
  for (std::uint32_t x = 0; x < 256; ++x) {
    std::uint32_t r = x;
    for (int i = 0; i < 8; ++i) r = (r & 1u) ? (r >> 1) ^ 0x8408u : r >> 1;
    t.v[x] = static_cast<std::uint16_t>(r);
  }
  return t;
}();

// Eight bytes at a step. The byte step is linear: with f(a) = (a >> 8) ^
// T[a & 0xFF], a byte b moves the register a to f(a) ^ (b << 8). Over eight
// bytes the register becomes f^8(a) ^ f^7(b0 << 8) ^ ... ^ (b7 << 8), and
// since f(v << 8) = v for a byte v, each term is one lookup in a table of
// f^j of the 256 byte values: kCrc16Slices.v[j - 1][v] = f^j(v).
inline constexpr auto kCrc16Slices = [] {
  struct Tables {
    std::uint16_t v[8][256];
  } t{};
  for (std::uint32_t x = 0; x < 256; ++x) {
    std::uint32_t a = kCrc16Table.v[x];
    t.v[0][x] = static_cast<std::uint16_t>(a);
    for (int j = 1; j < 8; ++j) {
      a = (a >> 8) ^ kCrc16Table.v[a & 0xFFu];
      t.v[j][x] = static_cast<std::uint16_t>(a);
    }
  }
  return t;
}();
}  // namespace detail

class Crc16 {
 public:
  void update(std::span<const std::uint8_t> bytes) {
    // The register never exceeds 16 bits between bytes.
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    const auto& s = detail::kCrc16Slices.v;
    for (; n >= 8; n -= 8, p += 8) {
      reg_ = s[7][reg_ & 0xFFu] ^ s[6][reg_ >> 8] ^ s[5][p[0]] ^ s[4][p[1]] ^ s[3][p[2]] ^ s[2][p[3]] ^ s[1][p[4]] ^
             s[0][p[5]] ^ p[6] ^ (static_cast<std::uint32_t>(p[7]) << 8);
    }
    for (; n > 0; --n, ++p)
      reg_ = ((reg_ | static_cast<std::uint32_t>(*p) << 16) >> 8) ^ detail::kCrc16Table.v[reg_ & 0xFFu];
  }
  void update(const void* p, std::size_t n) {
    update(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), n));
  }

  // File form: low 16 bits of the register, bytes swapped.
  std::uint16_t file_value() const {
    const std::uint32_t low = reg_ & 0xFFFFu;
    return static_cast<std::uint16_t>(((low >> 8) & 0xFFu) | ((low & 0xFFu) << 8));
  }

  // Link form: the register flushed by sixteen more shifts.
  std::uint16_t link_value() const {
    Crc16 copy = *this;
    for (int i = 0; i < 16; ++i) copy.shift();
    return static_cast<std::uint16_t>(copy.reg_);
  }

 private:
  void shift() {
    const bool out = (reg_ & 1u) != 0;
    reg_ >>= 1;
    if (out) reg_ ^= 0x8408u;
  }
  std::uint32_t reg_ = 0;
};

inline std::uint16_t crc16_file(std::span<const std::uint8_t> bytes) {
  Crc16 c;
  c.update(bytes);
  return c.file_value();
}

inline std::uint16_t crc16_link(std::span<const std::uint8_t> bytes) {
  Crc16 c;
  c.update(bytes);
  return c.link_value();
}

// File-form CRC of an open stream from byte `from` to its end, read in blocks
// of 16 KiB; the stream position is put back. false when the stream cannot be
// positioned or read.
inline bool crc16_stream(std::FILE* f, long from, std::uint16_t& crc) {
  const long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, from, SEEK_SET) != 0) return false;
  Crc16 c;
  std::uint8_t block[16384];
  std::size_t n = 0;
  do {
    n = std::fread(block, 1, sizeof block, f);
    c.update(std::span<const std::uint8_t>(block, n));
  } while (n == sizeof block);
  const bool error = std::ferror(f) != 0;
  std::clearerr(f);
  if (std::fseek(f, pos, SEEK_SET) != 0 || error) return false;
  crc = c.file_value();
  return true;
}

// The four upper-case hexadecimal digits that files carry as their CRC.
inline void crc16_hex(std::uint16_t crc, char out[4]) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) out[i] = digits[(crc >> (12 - 4 * i)) & 0xF];
}

}  // namespace korva
