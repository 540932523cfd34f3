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
#include <memory>
#include <new>
#include <optional>
#include <span>

#include <korva/bloc_aligne.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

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

// The register after n bytes, a table lookup a byte and eight bytes at a
// step: the portable way, and the short pieces of the folding one.
inline std::uint32_t crc16_table(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  // The register never exceeds 16 bits between bytes.
  const auto& s = kCrc16Slices.v;
  for (; n >= 8; n -= 8, p += 8) {
    reg = s[7][reg & 0xFFu] ^ s[6][reg >> 8] ^ s[5][p[0]] ^ s[4][p[1]] ^ s[3][p[2]] ^ s[2][p[3]] ^ s[1][p[4]] ^
          s[0][p[5]] ^ p[6] ^ (static_cast<std::uint32_t>(p[7]) << 8);
  }
  for (; n > 0; --n, ++p) reg = ((reg | static_cast<std::uint32_t>(*p) << 16) >> 8) ^ kCrc16Table.v[reg & 0xFFu];
  return reg;
}

// x^k modulo the polynomial, in the register's order (bit i the coefficient
// of x^(15-i)): one shift of the register multiplies by x.
constexpr std::uint64_t crc16_x_puissance(unsigned k) {
  std::uint32_t r = 0x8000u;  // x^0
  for (unsigned i = 0; i < k; ++i) r = (r & 1u) ? (r >> 1) ^ 0x8408u : r >> 1;
  return r;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVA_CRC16_FOLD 1
// Sixteen bytes at a step by carry-less multiplication (PCLMULQDQ), when the
// processor has it.
//
// The register is the message M(x) modulo P(x) = x^16 + x^12 + x^5 + 1, the
// first bit the highest power. A block of 16 bytes loaded little-endian holds
// the coefficients of x^127 (bit 0 of the first byte) down to x^0, so a block
// A followed by the next 16 bytes B is A x^128 + B. With A = L x^64 + H (L its
// first eight bytes), A x^D = L x^(64+D) + H x^D, and replacing each power by
// its remainder (16 bits) leaves a product of at most 79 bits: one block
// again, of the same remainder. A carry-less product of two 64-bit halves in
// this order comes out one place up (its x^126 lands at bit 1), so each
// constant is x^(e-1) for the power x^e meant.
//
// The register in hand before the bytes is their prefix: R x^(8n) is R x^16
// (two zero bytes through the register) added to the first two bytes. Four
// blocks are folded side by side 64 bytes ahead, then into one; the last
// block goes through the table from a register of 0, which leaves its
// remainder.
#define KORVA_CRC16_CIBLE __attribute__((target("pclmul,sse2")))
// The constants of a fold d bits ahead: x^(d+63) for the first half, x^(d-1)
// for the second.
template <unsigned D>
KORVA_CRC16_CIBLE inline __m128i crc16_cle() {
  constexpr std::uint64_t premiere = crc16_x_puissance(D + 63) << 48, seconde = crc16_x_puissance(D - 1) << 48;
  return _mm_set_epi64x(static_cast<long long>(seconde), static_cast<long long>(premiere));
}
KORVA_CRC16_CIBLE inline __m128i crc16_plier(__m128i a, __m128i cle) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, cle, 0x00), _mm_clmulepi64_si128(a, cle, 0x11));
}
KORVA_CRC16_CIBLE inline __m128i crc16_bloc(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The end of a fold: a, the blocks before block i folded into one, takes the
// other whole blocks of the n bytes in turn; its remainder is then that of
// the table from a register of 0, which the bytes past the last block follow.
KORVA_CRC16_CIBLE inline std::uint32_t crc16_finir(__m128i a, const std::uint8_t* p, std::size_t i, std::size_t n) {
  const std::size_t blocs = n / 16;
  const __m128i k128 = crc16_cle<128>();
  for (; i < blocs; ++i) a = _mm_xor_si128(crc16_plier(a, k128), crc16_bloc(p + 16 * i));
  alignas(16) std::uint8_t dernier[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(dernier), a);
  const std::uint32_t reg = crc16_table(0, dernier, sizeof dernier);
  return crc16_table(reg, p + 16 * blocs, n - 16 * blocs);
}

// n is 64 at least.
KORVA_CRC16_CIBLE inline std::uint32_t crc16_plie(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  const std::size_t blocs = n / 16;
  for (int zero = 0; zero < 2; ++zero) reg = (reg >> 8) ^ kCrc16Table.v[reg & 0xFFu];
  __m128i a0 = _mm_xor_si128(crc16_bloc(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i a1 = crc16_bloc(p + 16), a2 = crc16_bloc(p + 32), a3 = crc16_bloc(p + 48);
  std::size_t i = 4;
  const __m128i k512 = crc16_cle<512>();
  for (; i + 4 <= blocs; i += 4) {
    const std::uint8_t* q = p + 16 * i;
    a0 = _mm_xor_si128(crc16_plier(a0, k512), crc16_bloc(q));
    a1 = _mm_xor_si128(crc16_plier(a1, k512), crc16_bloc(q + 16));
    a2 = _mm_xor_si128(crc16_plier(a2, k512), crc16_bloc(q + 32));
    a3 = _mm_xor_si128(crc16_plier(a3, k512), crc16_bloc(q + 48));
  }
  const __m128i k128 = crc16_cle<128>();
  __m128i a = _mm_xor_si128(_mm_xor_si128(crc16_plier(a0, crc16_cle<384>()), crc16_plier(a1, crc16_cle<256>())),
                            _mm_xor_si128(crc16_plier(a2, k128), a3));
  return crc16_finir(a, p, i, n);
}
#undef KORVA_CRC16_CIBLE

// The same folding two blocks per instruction (VPCLMULQDQ on 256-bit
// registers): four registers hold eight blocks side by side, folded 128 bytes
// ahead; at the end each of the eight is folded to the last one's place, and
// the two halves of the sum into one block. n is 256 at least.
#define KORVA_CRC16_CIBLE_LARGE __attribute__((target("pclmul,sse2,avx2,vpclmulqdq")))
template <unsigned D>
KORVA_CRC16_CIBLE_LARGE inline __m256i crc16_cle_large() {
  constexpr std::uint64_t premiere = crc16_x_puissance(D + 63) << 48, seconde = crc16_x_puissance(D - 1) << 48;
  return _mm256_set_epi64x(static_cast<long long>(seconde), static_cast<long long>(premiere),
                           static_cast<long long>(seconde), static_cast<long long>(premiere));
}
KORVA_CRC16_CIBLE_LARGE inline __m256i crc16_plier_large(__m256i a, __m256i cle) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, cle, 0x00), _mm256_clmulepi64_epi128(a, cle, 0x11));
}
KORVA_CRC16_CIBLE_LARGE inline __m256i crc16_blocs(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KORVA_CRC16_CIBLE_LARGE inline std::uint32_t crc16_plie_large(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  const std::size_t blocs = n / 16;
  for (int zero = 0; zero < 2; ++zero) reg = (reg >> 8) ^ kCrc16Table.v[reg & 0xFFu];
  __m256i a0 = _mm256_xor_si256(crc16_blocs(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m256i a1 = crc16_blocs(p + 32), a2 = crc16_blocs(p + 64), a3 = crc16_blocs(p + 96);
  std::size_t i = 8;
  const __m256i k1024 = crc16_cle_large<1024>();
  for (; i + 8 <= blocs; i += 8) {
    const std::uint8_t* q = p + 16 * i;
    a0 = _mm256_xor_si256(crc16_plier_large(a0, k1024), crc16_blocs(q));
    a1 = _mm256_xor_si256(crc16_plier_large(a1, k1024), crc16_blocs(q + 32));
    a2 = _mm256_xor_si256(crc16_plier_large(a2, k1024), crc16_blocs(q + 64));
    a3 = _mm256_xor_si256(crc16_plier_large(a3, k1024), crc16_blocs(q + 96));
  }
  const __m256i somme = _mm256_xor_si256(
      _mm256_xor_si256(crc16_plier_large(a0, crc16_cle_large<768>()), crc16_plier_large(a1, crc16_cle_large<512>())),
      _mm256_xor_si256(crc16_plier_large(a2, crc16_cle_large<256>()), a3));
  const __m128i k128 = crc16_cle<128>();
  __m128i a = _mm_xor_si128(crc16_plier(_mm256_castsi256_si128(somme), k128), _mm256_extracti128_si256(somme, 1));
  return crc16_finir(a, p, i, n);
}
#undef KORVA_CRC16_CIBLE_LARGE

// PCLMULQDQ: CPUID leaf 1, ECX bit 1.
inline bool crc16_pliage_disponible() {
  static const bool oui = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 1)) != 0;
  }();
  return oui;
}

// AVX2 (leaf 7, EBX bit 5), with the 256-bit registers saved by the system
// (OSXSAVE, then XCR0 bits 1 and 2).
inline bool crc16_avx2_disponible() {
  static const bool oui = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 27)) == 0) return false;
    unsigned xcr0 = 0, haut = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(haut) : "c"(0));
    if ((xcr0 & 0x6u) != 0x6u) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 5)) != 0;
  }();
  return oui;
}

// VPCLMULQDQ (leaf 7, ECX bit 10) besides PCLMULQDQ and AVX2.
inline bool crc16_pliage_large_disponible() {
  static const bool oui = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return crc16_pliage_disponible() && crc16_avx2_disponible() && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 &&
           (c & (1u << 10)) != 0;
  }();
  return oui;
}

// Each byte of the first q periods XORed into the byte of the first period
// in its column (see kCrc16Periode), 32 bytes at a time.
__attribute__((target("avx2"))) inline void crc16_superposer(std::uint8_t* p, std::size_t q, std::size_t periode) {
  std::size_t j = 0;
  for (; j + 64 <= periode; j += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j + 32));
    for (std::size_t m = 1; m < q; ++m) {
      const std::uint8_t* s = p + j + m * periode;
      a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
      b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + j), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + j + 32), b);
  }
  for (; j < periode; ++j)
    for (std::size_t m = 1; m < q; ++m) p[j] ^= p[j + m * periode];
}

// The n bytes at d XORed into the ring of periode bytes from place o, round
// the ring, 32 bytes at a time; the place after them.
__attribute__((target("avx2"))) inline std::size_t crc16_xor_anneau(std::uint8_t* anneau, std::size_t periode,
                                                                    std::size_t o, const std::uint8_t* d,
                                                                    std::size_t n) {
  while (n != 0) {
    const std::size_t k = n < periode - o ? n : periode - o;
    std::size_t j = 0;
    for (; j + 32 <= k; j += 32) {
      __m256i* const a = reinterpret_cast<__m256i*>(anneau + o + j);
      _mm256_storeu_si256(
          a, _mm256_xor_si256(_mm256_loadu_si256(a), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + j))));
    }
    for (; j < k; ++j) anneau[o + j] ^= d[j];
    o = o + k == periode ? 0 : o + k;
    d += k;
    n -= k;
  }
  return o;
}
#else
inline bool crc16_pliage_disponible() { return false; }
inline bool crc16_avx2_disponible() { return false; }
inline bool crc16_pliage_large_disponible() { return false; }
inline void crc16_superposer(std::uint8_t*, std::size_t, std::size_t) {}
inline std::size_t crc16_xor_anneau(std::uint8_t*, std::size_t, std::size_t o, const std::uint8_t*, std::size_t) {
  return o;
}
#endif

// Below this, the table is as fast as setting the folding up.
inline constexpr std::size_t kCrc16Pliage = 128;
inline constexpr std::size_t kCrc16PliageLarge = 512;

inline std::uint32_t crc16_update(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
#ifdef KORVA_CRC16_FOLD
  if (n >= kCrc16PliageLarge && crc16_pliage_large_disponible()) return crc16_plie_large(reg, p, n);
  if (n >= kCrc16Pliage && crc16_pliage_disponible()) return crc16_plie(reg, p, n);
#endif
  return crc16_table(reg, p, n);
}

// x has the period 32767 modulo the polynomial: x^32767 is 1 modulo its
// factor of degree 15, which is primitive, and modulo its other factor, x+1.
// A byte's term in the register is its value times x to the power of eight
// times the bytes after it, so two bytes 32767 places apart have the same
// term at the end of a whole number of periods; and the register in hand
// before them, times x^(8 * 32767 q), is unchanged. The register after q
// periods is therefore the register after one period whose bytes are the XOR
// of each column of the q. On AVX2, loading and XORing runs at several times
// the speed of the multiplier that folds.
inline constexpr std::size_t kCrc16Periode = 32767;

// The file form of a register: its low 16 bits, bytes swapped.
inline std::uint16_t crc16_forme_fichier(std::uint32_t reg) {
  const std::uint32_t low = reg & 0xFFFFu;
  return static_cast<std::uint16_t>(((low >> 8) & 0xFFu) | ((low & 0xFFu) << 8));
}

// A stream's bytes gathered into one period (only where
// crc16_avx2_disponible()): byte k of the ring is
// the XOR of the bytes whose offset is k modulo the period, so that the
// register goes through one period's bytes at the end rather than through
// one a block read. From a register of 0, the bytes' register is that of the
// ring's bytes read round from the place of their end (their count modulo
// the period): each then stands as far from the end as the bytes it holds,
// modulo the period.
class Crc16Anneau {
 public:
  // The ring's room, given by the caller: kCrc16Periode bytes.
  explicit Crc16Anneau(std::uint8_t* anneau) : anneau_(anneau) {
    for (std::size_t k = 0; k < kCrc16Periode; ++k) anneau_[k] = 0;
  }
  // The next n bytes, at p, which this overwrites: whole periods superposed
  // first, all at the place of their offset.
  void ajouter(std::uint8_t* p, std::size_t n) {
    const std::size_t q = n / kCrc16Periode;
    if (q >= 2) {
      crc16_superposer(p, q, kCrc16Periode);
      crc16_xor_anneau(anneau_, kCrc16Periode, place_, p, kCrc16Periode);
      crc16_xor_anneau(anneau_, kCrc16Periode, place_, p + q * kCrc16Periode, n - q * kCrc16Periode);
    } else {
      crc16_xor_anneau(anneau_, kCrc16Periode, place_, p, n);
    }
    place_ = (place_ + n) % kCrc16Periode;
  }
  // The register of all the bytes added, from 0.
  std::uint32_t registre() const {
    const std::uint32_t reg = crc16_update(0, anneau_ + place_, kCrc16Periode - place_);
    return crc16_update(reg, anneau_, place_);
  }

 private:
  std::uint8_t* anneau_;
  std::size_t place_ = 0;
};
}  // namespace detail

class Crc16 {
 public:
  void update(std::span<const std::uint8_t> bytes) { reg_ = detail::crc16_update(reg_, bytes.data(), bytes.size()); }
  void update(const void* p, std::size_t n) {
    update(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), n));
  }

  // File form: low 16 bits of the register, bytes swapped.
  std::uint16_t file_value() const { return detail::crc16_forme_fichier(reg_); }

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

// File-form CRC of an open stream from byte `from` to its end, read in
// aligned blocks of 256 KiB (16 KiB on the stack when those cannot be had:
// fewer, larger reads cost less than the copy), gathered into one period on
// AVX2 (see detail::Crc16Anneau); the stream position is put back. false
// when the stream cannot be positioned or read.
inline bool crc16_stream(std::FILE* f, long from, std::uint16_t& crc) {
  const long pos = std::ftell(f);
  if (pos < 0 || std::fseek(f, from, SEEK_SET) != 0) return false;
  constexpr std::size_t kBloc = std::size_t{1} << 18;
  alignas(64) std::uint8_t pile[16384];
  // The block, then the ring's room.
  const BlocAligne grand(kBloc + detail::kCrc16Periode);
  std::uint8_t* const block = grand.size() != 0 ? grand.data() : pile;
  const std::size_t taille = grand.size() != 0 ? kBloc : sizeof pile;
  std::optional<detail::Crc16Anneau> anneau;
  if (grand.size() != 0 && detail::crc16_avx2_disponible()) anneau.emplace(grand.data() + kBloc);
  std::uint32_t reg = 0;
  std::size_t n = 0;
  do {
    n = std::fread(block, 1, taille, f);
    if (anneau)
      anneau->ajouter(block, n);
    else
      reg = detail::crc16_update(reg, block, n);
  } while (n == taille);
  const bool error = std::ferror(f) != 0;
  std::clearerr(f);
  if (std::fseek(f, pos, SEEK_SET) != 0 || error) return false;
  crc = detail::crc16_forme_fichier(anneau ? anneau->registre() : reg);
  return true;
}

// The four upper-case hexadecimal digits that files carry as their CRC.
inline void crc16_hex(std::uint16_t crc, char out[4]) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) out[i] = digits[(crc >> (12 - 4 * i)) & 0xF];
}

}  // namespace korva
