// MD4 (RFC 1320), MD5 (RFC 1321) and SHA-1 (FIPS 180-1): the six digest
// operations and their exported building blocks.
//
// The operations keep every context on the stack of the call (nothing is
// shared between calls) and wipe it before returning. They digest whole
// blocks straight from the caller's bytes; the block-level and hexadecimal
// text building blocks give the same digests and stay available to callers.

#include "cardsvc_crypto.h"
#include "crypto_internal.h"

#include <korva/safe_open.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kc = korva::cardsvc;

namespace {

// A multiple of 64, so full pieces consist of whole blocks (128 of them) and only the last piece
// of a file can leave bytes in a context's buffer.
constexpr std::size_t kPiece = 8192;

// n must lie between 1 and 31, since a shift by 32 is undefined; the rotations used here run from
// 1 to 30.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_le32(const uint8_t* p) {
  // MD4 and MD5 read and write words least significant byte first, SHA-1 most significant first.
  // Assembling them from bytes makes the result independent of the host's byte order and of the
  // pointer's alignment.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// ---------------------------------------------------------------- MD4

void md4_compress(uint32_t st[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
#define F4(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G4(x, y, z) (((x) & (y)) | ((x) & (z)) | ((y) & (z)))
#define H4(x, y, z) ((x) ^ (y) ^ (z))
// The step macros read the message array x of the enclosing function, while x in F4, G4 and H4 is
// only a parameter name. Rotating the register arguments from one call to the next saves moving
// the four values around.
#define R1(a, b, c, d, k, s) a = rol(a + F4(b, c, d) + x[k], s)
#define R2(a, b, c, d, k, s) a = rol(a + G4(b, c, d) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = rol(a + H4(b, c, d) + x[k] + 0x6ED9EBA1u, s)
  for (int i = 0; i < 16; i += 4) {
    R1(a, b, c, d, i, 3);
    R1(d, a, b, c, i + 1, 7);
    R1(c, d, a, b, i + 2, 11);
    R1(b, c, d, a, i + 3, 19);
  }
  for (int i = 0; i < 4; ++i) {
    R2(a, b, c, d, i, 3);
    R2(d, a, b, c, i + 4, 5);
    R2(c, d, a, b, i + 8, 9);
    R2(b, c, d, a, i + 12, 13);
  }
  // With the offsets 0, 8, 4, 12 inside the loop, this order makes the third round read words 0,
  // 8, 4, 12, then 2, 10, 6, 14, then 1, 9, 5, 13 and finally 3, 11, 7, 15.
  static constexpr int order[4] = {0, 2, 1, 3};
  for (int j = 0; j < 4; ++j) {
    int i = order[j];
    R3(a, b, c, d, i, 3);
    R3(d, a, b, c, i + 8, 9);
    R3(c, d, a, b, i + 4, 11);
    R3(b, c, d, a, i + 12, 15);
  }
#undef F4
#undef G4
#undef H4
#undef R1
#undef R2
#undef R3
  // Adding the working registers to the previous state chains the blocks, so blocks must be given
  // in message order.
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  kc::secure_wipe(x, sizeof x);
}

void md4_update(ZRM_MD4_CTX* ctx, const uint8_t* in, std::size_t len) {
  // The count is kept in bits, so dividing by 8 and taking the low six bits gives the number of
  // bytes waiting in the buffer. It must be read before the count is advanced.
  std::size_t index = (ctx->count[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(len) << 3);
  ctx->count[0] = uint32_t(bits);
  ctx->count[1] = uint32_t(bits >> 32);
  std::size_t part = 64 - index;
  std::size_t i = 0;
  // With 30 bytes waiting and 100 new ones, 34 complete the buffer, bytes 34 to 97 are compressed
  // from the input and the last 2 go to the start of the buffer. With fewer than part bytes
  // nothing is compressed and the input is appended at index.
  if (len >= part) {
    std::memcpy(ctx->buffer + index, in, part);
    md4_compress(ctx->state, ctx->buffer);
    for (i = part; i + 63 < len; i += 64) md4_compress(ctx->state, in + i);
    index = 0;
  }
  if (len > i) std::memcpy(ctx->buffer + index, in + i, len - i);
}

void md4_final(uint8_t digest[16], ZRM_MD4_CTX* ctx) {
  uint8_t bits[8];
  // The length is saved first because the padding goes through md4_update and advances the count.
  store_le32(bits, ctx->count[0]);
  store_le32(bits + 4, ctx->count[1]);
  std::size_t index = (ctx->count[0] >> 3) & 0x3F;
  // Brings the message to 56 bytes modulo 64, leaving 8 for the length. An index of 55 needs 1
  // byte, while 56 needs 64, the full size of pad, and spills into another block.
  std::size_t pad_len = index < 56 ? 56 - index : 120 - index;
  static const uint8_t pad[64] = {0x80};
  md4_update(ctx, pad, pad_len);
  md4_update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
  // The state is gone after this, so the context must be initialised again before it is reused.
  kc::secure_wipe(ctx, sizeof *ctx);
}

void md4_init(ZRM_MD4_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
}

// ---------------------------------------------------------------- MD5

void md5_compress_words(uint32_t st[4], const uint32_t x[16]) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
// F5 and G5 are selections written with one AND each: F5 takes y where x has a 1 bit and z
// elsewhere, G5 takes x where z has a 1 bit and y elsewhere.
#define F5(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G5(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H5(x, y, z) ((x) ^ (y) ^ (z))
#define I5(x, y, z) ((y) ^ ((x) | ~(z)))
// As in MD4, x is the message array of the enclosing function and the calls rotate the register
// names instead of moving values.
#define STEP(f, a, b, c, d, k, t, s) a = b + rol(a + f(b, c, d) + x[k] + t, s)
  STEP(F5, a, b, c, d, 0, 0xd76aa478u, 7);
  STEP(F5, d, a, b, c, 1, 0xe8c7b756u, 12);
  STEP(F5, c, d, a, b, 2, 0x242070dbu, 17);
  STEP(F5, b, c, d, a, 3, 0xc1bdceeeu, 22);
  STEP(F5, a, b, c, d, 4, 0xf57c0fafu, 7);
  STEP(F5, d, a, b, c, 5, 0x4787c62au, 12);
  STEP(F5, c, d, a, b, 6, 0xa8304613u, 17);
  STEP(F5, b, c, d, a, 7, 0xfd469501u, 22);
  STEP(F5, a, b, c, d, 8, 0x698098d8u, 7);
  STEP(F5, d, a, b, c, 9, 0x8b44f7afu, 12);
  STEP(F5, c, d, a, b, 10, 0xffff5bb1u, 17);
  STEP(F5, b, c, d, a, 11, 0x895cd7beu, 22);
  STEP(F5, a, b, c, d, 12, 0x6b901122u, 7);
  STEP(F5, d, a, b, c, 13, 0xfd987193u, 12);
  STEP(F5, c, d, a, b, 14, 0xa679438eu, 17);
  STEP(F5, b, c, d, a, 15, 0x49b40821u, 22);
  // From here the word index advances by 5 modulo 16, starting at 1.
  STEP(G5, a, b, c, d, 1, 0xf61e2562u, 5);
  STEP(G5, d, a, b, c, 6, 0xc040b340u, 9);
  STEP(G5, c, d, a, b, 11, 0x265e5a51u, 14);
  STEP(G5, b, c, d, a, 0, 0xe9b6c7aau, 20);
  STEP(G5, a, b, c, d, 5, 0xd62f105du, 5);
  STEP(G5, d, a, b, c, 10, 0x02441453u, 9);
  STEP(G5, c, d, a, b, 15, 0xd8a1e681u, 14);
  STEP(G5, b, c, d, a, 4, 0xe7d3fbc8u, 20);
  STEP(G5, a, b, c, d, 9, 0x21e1cde6u, 5);
  STEP(G5, d, a, b, c, 14, 0xc33707d6u, 9);
  STEP(G5, c, d, a, b, 3, 0xf4d50d87u, 14);
  STEP(G5, b, c, d, a, 8, 0x455a14edu, 20);
  STEP(G5, a, b, c, d, 13, 0xa9e3e905u, 5);
  STEP(G5, d, a, b, c, 2, 0xfcefa3f8u, 9);
  STEP(G5, c, d, a, b, 7, 0x676f02d9u, 14);
  STEP(G5, b, c, d, a, 12, 0x8d2a4c8au, 20);
  // The word index now advances by 3 modulo 16, starting at 5.
  STEP(H5, a, b, c, d, 5, 0xfffa3942u, 4);
  STEP(H5, d, a, b, c, 8, 0x8771f681u, 11);
  STEP(H5, c, d, a, b, 11, 0x6d9d6122u, 16);
  STEP(H5, b, c, d, a, 14, 0xfde5380cu, 23);
  STEP(H5, a, b, c, d, 1, 0xa4beea44u, 4);
  STEP(H5, d, a, b, c, 4, 0x4bdecfa9u, 11);
  STEP(H5, c, d, a, b, 7, 0xf6bb4b60u, 16);
  STEP(H5, b, c, d, a, 10, 0xbebfbc70u, 23);
  STEP(H5, a, b, c, d, 13, 0x289b7ec6u, 4);
  STEP(H5, d, a, b, c, 0, 0xeaa127fau, 11);
  STEP(H5, c, d, a, b, 3, 0xd4ef3085u, 16);
  STEP(H5, b, c, d, a, 6, 0x04881d05u, 23);
  STEP(H5, a, b, c, d, 9, 0xd9d4d039u, 4);
  STEP(H5, d, a, b, c, 12, 0xe6db99e5u, 11);
  STEP(H5, c, d, a, b, 15, 0x1fa27cf8u, 16);
  STEP(H5, b, c, d, a, 2, 0xc4ac5665u, 23);
  // The word index now advances by 7 modulo 16, starting at 0.
  STEP(I5, a, b, c, d, 0, 0xf4292244u, 6);
  STEP(I5, d, a, b, c, 7, 0x432aff97u, 10);
  STEP(I5, c, d, a, b, 14, 0xab9423a7u, 15);
  STEP(I5, b, c, d, a, 5, 0xfc93a039u, 21);
  STEP(I5, a, b, c, d, 12, 0x655b59c3u, 6);
  STEP(I5, d, a, b, c, 3, 0x8f0ccc92u, 10);
  STEP(I5, c, d, a, b, 10, 0xffeff47du, 15);
  STEP(I5, b, c, d, a, 1, 0x85845dd1u, 21);
  STEP(I5, a, b, c, d, 8, 0x6fa87e4fu, 6);
  STEP(I5, d, a, b, c, 15, 0xfe2ce6e0u, 10);
  STEP(I5, c, d, a, b, 6, 0xa3014314u, 15);
  STEP(I5, b, c, d, a, 13, 0x4e0811a1u, 21);
  STEP(I5, a, b, c, d, 4, 0xf7537e82u, 6);
  STEP(I5, d, a, b, c, 11, 0xbd3af235u, 10);
  STEP(I5, c, d, a, b, 2, 0x2ad7d2bbu, 15);
  STEP(I5, b, c, d, a, 9, 0xeb86d391u, 21);
#undef F5
#undef G5
#undef H5
#undef I5
#undef STEP
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

void md5_compress(uint32_t st[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  md5_compress_words(st, x);
  kc::secure_wipe(x, sizeof x);
}

void md5_init(ZRM_MD5_CTX* ctx) {
  ctx->i[0] = ctx->i[1] = 0;
  ctx->buf[0] = 0x67452301u;
  ctx->buf[1] = 0xefcdab89u;
  ctx->buf[2] = 0x98badcfeu;
  ctx->buf[3] = 0x10325476u;
}

void md5_update(ZRM_MD5_CTX* ctx, const uint8_t* in, std::size_t len) {
  std::size_t index = (ctx->i[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t(ctx->i[1]) << 32 | ctx->i[0]) + (uint64_t(len) << 3);
  ctx->i[0] = uint32_t(bits);
  ctx->i[1] = uint32_t(bits >> 32);
  std::size_t pos = 0;
  if (index != 0) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block and the remaining 6 are copied
    // to the start of the buffer below.
    std::size_t take = std::min<std::size_t>(64 - index, len);
    std::memcpy(ctx->in + index, in, take);
    pos = take;
    index += take;
    // The input is used up and the block is still incomplete, so it must not be compressed yet.
    if (index < 64) return;
    md5_compress(ctx->buf, ctx->in);
  }
  for (; pos + 64 <= len; pos += 64) md5_compress(ctx->buf, in + pos);
  if (pos < len) std::memcpy(ctx->in, in + pos, len - pos);
}

void md5_final(ZRM_MD5_CTX* ctx) {
  uint32_t words[16];
  std::size_t index = (ctx->i[0] >> 3) & 0x3F;
  // The bit count is taken before the padding, which advances it.
  uint32_t lo = ctx->i[0], hi = ctx->i[1];
  static const uint8_t pad[64] = {0x80};
  std::size_t pad_len = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, pad, pad_len);
  // The padding leaves exactly 56 bytes in the buffer, that is 14 words. The length already exists
  // as two words, so the last block is assembled here and compressed directly rather than passed
  // through md5_update.
  for (int k = 0; k < 14; ++k) words[k] = load_le32(ctx->in + 4 * k);
  words[14] = lo;
  words[15] = hi;
  md5_compress_words(ctx->buf, words);
  // The digest stays in the context, which is not wiped here; ZRM_CalculMD5 and ZRM_CalculMD5File
  // copy it out and then wipe.
  for (int k = 0; k < 4; ++k) store_le32(ctx->digest + 4 * k, ctx->buf[k]);
  kc::secure_wipe(words, sizeof words);
}

// ---------------------------------------------------------------- SHA-1

void sha1_compress_words(uint32_t h[5], const uint32_t in[16]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = in[t];
  // Each new word depends on words up to 16 places back, so the expansion has to run in increasing
  // order of t.
  for (int t = 16; t < 80; ++t) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // tmp is computed before the registers shift, because it needs the old values of a to e.
    uint32_t tmp = rol(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = tmp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  kc::secure_wipe(w, sizeof w);
}

// Words are read big-endian here, so that sha1_compress_words can also serve the shs functions,
// which hold their block as words already.
void sha1_soft(uint32_t h[5], const uint8_t* p, std::size_t blocks) {
  uint32_t x[16];
  for (; blocks; --blocks, p += 64) {
    for (int i = 0; i < 16; ++i) x[i] = load_be32(p + 4 * i);
    sha1_compress_words(h, x);
  }
  kc::secure_wipe(x, sizeof x);
}

#if defined(__x86_64__)
// SHA-1 with the x86 SHA extensions: four rounds per instruction.
__attribute__((target("sha,sse4.1"))) void sha1_shani(uint32_t state[5], const uint8_t* data, std::size_t blocks) {
  // Reverses the 16 bytes of a register. That turns the big-endian words into native ones and puts
  // the first of them in the highest lane, where the SHA instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // The state is stored with a first in memory, while the instructions want a in the highest lane;
  // 0x1B reverses the four words. The same shuffle undoes this before the store at the end.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // The fifth state word travels alone in the highest lane, and is read back from lane 3 at the
  // end.
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  __m128i e1;
  __m128i m[4];
  for (; blocks; --blocks, data += 64) {
    // Both saved values are added back after round 79, as the portable version adds a to e to h.
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
    // Rounds 0-15.
    e0 = _mm_add_epi32(e0, m[0]);
    // The instruction for the next e needs the a from before these four rounds, so abcd is copied
    // before it is overwritten. e0 and e1 take turns in this role.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    e1 = _mm_sha1nexte_epu32(e1, m[1]);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m[0] = _mm_sha1msg1_epu32(m[0], m[1]);
    e0 = _mm_sha1nexte_epu32(e0, m[2]);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m[1] = _mm_sha1msg1_epu32(m[1], m[2]);
    m[0] = _mm_xor_si128(m[0], m[2]);
    // Rounds 12 to 79: a regular pattern over four message registers.
#define SHA1_GROUP(k, func)                                              \
  do {                                                                   \
    __m128i& ecur = ((k)&1) ? e1 : e0;                                   \
    __m128i& eoth = ((k)&1) ? e0 : e1;                                   \
    ecur = _mm_sha1nexte_epu32(ecur, m[(k) % 4]);                        \
    eoth = abcd;                                                         \
    m[((k) + 1) % 4] = _mm_sha1msg2_epu32(m[((k) + 1) % 4], m[(k) % 4]); \
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, func);                        \
    m[((k) + 3) % 4] = _mm_sha1msg1_epu32(m[((k) + 3) % 4], m[(k) % 4]); \
    m[((k) + 2) % 4] = _mm_xor_si128(m[((k) + 2) % 4], m[(k) % 4]);      \
  } while (0)
    // Group k runs rounds 4k to 4k + 3, so group 3 is rounds 12 to 15. The second argument selects
    // the round function and constant and changes every 20 rounds, at groups 5, 10 and 15. The
    // order matters, since each group prepares message words for the following ones.
    SHA1_GROUP(3, 0);
    SHA1_GROUP(4, 0);
    SHA1_GROUP(5, 1);
    SHA1_GROUP(6, 1);
    SHA1_GROUP(7, 1);
    SHA1_GROUP(8, 1);
    SHA1_GROUP(9, 1);
    SHA1_GROUP(10, 2);
    SHA1_GROUP(11, 2);
    SHA1_GROUP(12, 2);
    SHA1_GROUP(13, 2);
    SHA1_GROUP(14, 2);
    SHA1_GROUP(15, 3);
    SHA1_GROUP(16, 3);
    SHA1_GROUP(17, 3);
    SHA1_GROUP(18, 3);
    SHA1_GROUP(19, 3);
#undef SHA1_GROUP
    // After the odd group 19, e0 holds abcd from before the last four rounds. The instruction
    // rotates its a by 30 to obtain the final e and adds the saved one in the same step.
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// The processor's SHA extensions (leaf 7, EBX bit 29) and SSE4.1 (leaf 1,
// ECX bit 19), read with cpuid: both compilers know these leaves, while not
// every compiler's __builtin_cpu_supports knows "sha".
bool have_shani() {
  // The processor is queried once, on the first call. Both features are required because
  // sha1_shani is compiled for both, and executing it without them would raise an illegal
  // instruction.
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;
  }();
  return yes;
}
#endif

const uint32_t kShaInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// Streaming SHA-1 used by the memory and file operations.
struct Sha1Stream {
  uint32_t h[5];
  // Counts bytes, unlike the MD4 and MD5 contexts, which count bits; final converts it.
  uint64_t bytes = 0;
  uint8_t buf[64];
  // Number of bytes waiting in buf. It is below 64 between calls, which final relies on when it
  // appends the 0x80 marker.
  std::size_t used = 0;

  Sha1Stream() { std::memcpy(h, kShaInit, sizeof h); }
  // Wipes on every way out of the scope, so the callers of the stream have no cleanup of their
  // own.
  ~Sha1Stream() { kc::secure_wipe(this, sizeof *this); }

  void update(const uint8_t* p, std::size_t n) {
    bytes += n;
    if (used) {
      std::size_t take = std::min(64 - used, n);
      std::memcpy(buf + used, p, take);
      used += take;
      p += take;
      n -= take;
      // All input went into a block that is still incomplete.
      if (used < 64) return;
      kc::sha1_blocks(h, buf, 1);
      used = 0;
    }
    if (n >= 64) {
      // Whole blocks are hashed straight from the caller's memory in a single call, without
      // passing through buf.
      kc::sha1_blocks(h, p, n / 64);
      p += n / 64 * 64;
      n %= 64;
    }
    if (n) {
      std::memcpy(buf, p, n);
      used = n;
    }
  }
  void final(uint8_t out[20]) {
    uint64_t bits = bytes * 8;
    // One use per stream: the marker and the padding change the buffer and the state.
    buf[used++] = 0x80;
    // The length takes the last 8 bytes. With 55 bytes waiting the marker brings used to 56 and
    // everything fits in one block; with 56 it becomes 57, so this block is zero-filled and
    // hashed, and the length goes into another one.
    if (used > 56) {
      std::memset(buf + used, 0, 64 - used);
      kc::sha1_blocks(h, buf, 1);
      used = 0;
    }
    std::memset(buf + used, 0, 56 - used);
    store_be32(buf + 56, uint32_t(bits >> 32));
    store_be32(buf + 60, uint32_t(bits));
    kc::sha1_blocks(h, buf, 1);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, h[i]);
  }
};

// Capacity rule shared by the six operations: 0 = not stated, 1..size-1 refused.
bool capacity_too_small(uint16_t cap, uint16_t size) { return cap != 0 && cap < size; }

// Reads a file in pieces of 8192 bytes into `feed`; applies the detail
// amounts of the file operations. Returns 0, 12 or 15.
template <typename Feed, typename Finish>
[[nodiscard]] uint16_t digest_file(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail, uint16_t size,
                                   uint16_t amount_read, uint16_t amount_cap, uint16_t amount_close,
                                   uint16_t amount_open, Feed feed, Finish finish) {
  // pusLg carries the capacity in and the digest size out. It is read before being cleared, so the
  // failures handled before the digest is finished report a length of 0.
  const uint16_t cap = *pusLg;
  *pusLg = 0;
  std::vector<uint8_t> piece;
  try {
    // Allocation failure is turned into a return code here, so no exception from it reaches the
    // caller.
    piece.resize(kPiece);
  } catch (...) {
    *detail = uint16_t(*detail + 20);  // file buffer not allocated
    return ZRM_MANQUE_RESSOURCE;
  }
  // A regular file only, opened without waiting and without following a
  // link: a FIFO or a device in its place is refused at once rather than
  // waited on or read for ever. Files have no size bound of their own.
  korva::FilePtr stream;
  if (path) korva::open_read_stream(path, korva::ReadRules{}, stream);
  std::FILE* f = stream.release();
  if (f == nullptr) {
    *detail = uint16_t(*detail + amount_open);
    return ZRM_REFUSE;
  }
  uint16_t result = ZRM_OK;
  bool read_error = false;
  for (;;) {
    std::size_t got = std::fread(piece.data(), 1, kPiece, f);
    // A short read is normal only at the end of the file; otherwise it is an error. A file of
    // 10000 bytes gives pieces of 8192 and 1808, and one of exactly 8192 bytes needs a second read
    // that returns 0 and feeds an empty piece.
    if (got < kPiece && !std::feof(f)) {
      read_error = true;
      break;
    }
    feed(piece.data(), got);
    if (got < kPiece) break;
  }
  kc::secure_wipe(piece.data(), piece.size());
  // The capacity is examined only after the whole file has been read, so a read error takes
  // precedence over a digest buffer that is too small.
  if (read_error) {
    *detail = uint16_t(*detail + amount_read);
    result = ZRM_REFUSE;
  } else if (capacity_too_small(cap, size)) {
    *detail = uint16_t(*detail + amount_cap);
    result = ZRM_MAUVAIS_PARAMETRE;
  } else {
    finish(digest);
    *pusLg = size;
  }
  // A failed close adds its own amount to whatever was added before and replaces the result. For
  // SHA-1, a small capacity (80) followed by a failed close (100) adds 180 in all and returns
  // ZRM_REFUSE.
  if (std::fclose(f) != 0) {
    *detail = uint16_t(*detail + amount_close);
    result = ZRM_REFUSE;
  }
  return result;
}

}  // namespace

namespace korva::cardsvc {

void sha1_blocks(uint32_t h[5], const uint8_t* data, std::size_t blocks) noexcept {
  if (blocks == 0) return;
#if defined(__x86_64__)
  // Both routes update h identically; the choice affects only speed. The check must come first
  // because sha1_shani uses instructions that not every x86-64 processor has.
  if (have_shani()) {
    sha1_shani(h, data, blocks);
    return;
  }
#endif
  sha1_soft(h, data, blocks);
}

void sha1(const uint8_t* data, std::size_t len, uint8_t out[20]) noexcept {
  Sha1Stream s;
  s.update(data, len);
  s.final(out);
}

}  // namespace korva::cardsvc

// ---------------------------------------------------------------- operations

uint16_t ZRM_CalculMD4(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg) {
  const uint16_t cap = *pusLg;
  *pusLg = 0;
  // Refused before any hashing, with the length already 0 and digest untouched. A capacity of 0
  // passes, and the caller must then provide 16 bytes.
  if (capacity_too_small(cap, 16)) return ZRM_MAUVAIS_PARAMETRE;
  ZRM_MD4_CTX ctx;
  md4_init(&ctx);
  md4_update(&ctx, data, len);
  md4_final(digest, &ctx);
  *pusLg = 16;
  return ZRM_OK;
}

uint16_t ZRM_CalculMD5(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg) {
  const uint16_t cap = *pusLg;
  *pusLg = 0;
  if (capacity_too_small(cap, 16)) return ZRM_MAUVAIS_PARAMETRE;
  ZRM_MD5_CTX ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, len);
  md5_final(&ctx);
  // Copied out before the wipe, which also clears ctx.digest.
  std::memcpy(digest, ctx.digest, 16);
  kc::secure_wipe(&ctx, sizeof ctx);
  *pusLg = 16;
  return ZRM_OK;
}

uint16_t ZRM_CalculSHA(const uint8_t* data, uint16_t len, uint8_t* digest, uint16_t* pusLg, uint16_t* detail) {
  const uint16_t cap = *pusLg;
  *pusLg = 0;
  if (capacity_too_small(cap, 20)) {
    *detail = uint16_t(*detail + 60);
    return ZRM_MAUVAIS_PARAMETRE;
  }
  kc::sha1(data, len, digest);
  *pusLg = 20;
  return ZRM_OK;
}

uint16_t ZRM_CalculMD4File(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail) {
  ZRM_MD4_CTX ctx;
  md4_init(&ctx);
  uint16_t r = digest_file(
      path, digest, pusLg, detail, 16, 70, 80, 90, 100,
      [&](const uint8_t* p, std::size_t n) { md4_update(&ctx, p, n); }, [&](uint8_t* out) { md4_final(out, &ctx); });
  // md4_final has already wiped the context on success; this covers the paths where finish is not
  // reached, such as a read error.
  kc::secure_wipe(&ctx, sizeof ctx);
  return r;
}

uint16_t ZRM_CalculMD5File(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail) {
  ZRM_MD5_CTX ctx;
  md5_init(&ctx);
  uint16_t r = digest_file(
      path, digest, pusLg, detail, 16, 70, 80, 90, 100,
      [&](const uint8_t* p, std::size_t n) { md5_update(&ctx, p, n); },
      [&](uint8_t* out) {
        md5_final(&ctx);
        std::memcpy(out, ctx.digest, 16);
      });
  kc::secure_wipe(&ctx, sizeof ctx);
  return r;
}

uint16_t ZRM_CalculSHAFile(const char* path, uint8_t* digest, uint16_t* pusLg, uint16_t* detail) {
  Sha1Stream s;
  // The close and open amounts are 100 and 110 here, against 90 and 100 for MD4 and MD5, so a
  // detail value can only be interpreted together with the operation that produced it.
  return digest_file(
      path, digest, pusLg, detail, 20, 70, 80, 100, 110, [&](const uint8_t* p, std::size_t n) { s.update(p, n); },
      [&](uint8_t* out) { s.final(out); });
}

// ---------------------------------------------------------------- building blocks

void MD4Init(ZRM_MD4_CTX* ctx) { md4_init(ctx); }
void MD4Update(ZRM_MD4_CTX* ctx, const uint8_t* input, uint16_t len) { md4_update(ctx, input, len); }
void MD4Final(uint8_t digest[16], ZRM_MD4_CTX* ctx) { md4_final(digest, ctx); }
void MD4Transform(uint32_t state[4], const uint8_t block[64]) { md4_compress(state, block); }

// len counts bytes, and only whole words are converted: a length of 10 writes 8 bytes from two
// words. Decode follows the same rule in the other direction.
void Encode(uint8_t* output, const uint32_t* input, uint32_t len) {
  for (uint32_t i = 0, j = 0; j + 3 < len; ++i, j += 4) store_le32(output + j, input[i]);
}

void Decode(uint32_t* output, const uint8_t* input, uint32_t len) {
  for (uint32_t i = 0, j = 0; j + 3 < len; ++i, j += 4) output[i] = load_le32(input + j);
}

void MD5Init(ZRM_MD5_CTX* ctx) { md5_init(ctx); }
void MD5Update(ZRM_MD5_CTX* ctx, const uint8_t* input, uint16_t len) { md5_update(ctx, input, len); }
void MD5Final(ZRM_MD5_CTX* ctx) { md5_final(ctx); }
// Takes sixteen words already decoded, whereas MD4Transform takes the 64 raw bytes.
void Transform(uint32_t state[4], const uint32_t in[16]) { md5_compress_words(state, in); }

void shsinit(ZRM_SHS_CTX* ctx) {
  std::memcpy(ctx->digest, kShaInit, sizeof kShaInit);
  ctx->countLo = ctx->countHi = 0;
  std::memset(ctx->data, 0, sizeof ctx->data);
}

namespace {
// Pads while loading. For a count of 10, byte 10 becomes 0x80 and the 53 bytes after it are
// cleared; a full block of 64 gets no marker. The count is clamped to 0 to 64 so that neither
// write leaves the local array.
void shs_load(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block) {
  uint8_t bytes[64];
  int count = block->count;
  if (count < 0) count = 0;
  if (count > 64) count = 64;
  std::memcpy(bytes, block->data, 64);
  if (count < 64) {
    bytes[count] = 0x80;
    std::memset(bytes + count + 1, 0, std::size_t(63 - count));
  }
  for (int i = 0; i < 16; ++i) ctx->data[i] = load_be32(bytes + 4 * i);
  kc::secure_wipe(bytes, sizeof bytes);
}

void shs_transform(ZRM_SHS_CTX* ctx) { sha1_compress_words(ctx->digest, ctx->data); }

void shs_update(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block) {
  int count = block->count < 0 ? 0 : (block->count > 64 ? 64 : block->count);
  uint32_t add = uint32_t(count) * 8;
  uint32_t lo = ctx->countLo + add;
  // An unsigned sum smaller than one of its terms has wrapped, so the carry goes to the high word.
  if (lo < ctx->countLo) ++ctx->countHi;
  ctx->countLo = lo;
  shs_load(ctx, block);
  // A shorter block stays loaded, already padded, for shs_final. The next load would overwrite it,
  // so only the last block of a message may be short.
  if (count == 64) shs_transform(ctx);
}

void shs_final(ZRM_SHS_CTX* ctx) {
  // Relies on the last update having loaded a block of fewer than 64 bytes, possibly an empty one,
  // since that load placed the 0x80 marker. Above 55 bytes the marker reaches the words reserved
  // for the length, so the block is hashed first and the length goes into a zeroed one.
  if (((ctx->countLo >> 3) & 0x3F) > 55) {
    shs_transform(ctx);
    std::memset(ctx->data, 0, 14 * sizeof(uint32_t));
  }
  ctx->data[14] = ctx->countHi;
  ctx->data[15] = ctx->countLo;
  shs_transform(ctx);
}
}  // namespace

void memcpy2(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block) { shs_load(ctx, block); }
void shsTransform(ZRM_SHS_CTX* ctx) { shs_transform(ctx); }
void shsUpdate(ZRM_SHS_CTX* ctx, const ZRM_SHS_BLOCK* block) { shs_update(ctx, block); }
void shsFinal(ZRM_SHS_CTX* ctx) { shs_final(ctx); }

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // A character that is not a hexadecimal digit yields its own code rather than an error. In
  // text_to_block "1G" thus becomes 1 * 16 + 71 = 87, or 0x57.
  return static_cast<uint8_t>(c);
}
}  // namespace

namespace {
void text_to_block(const ZRM_SHS_TEXT* text, ZRM_SHS_BLOCK* block, int mode) {
  std::memset(block->data, 0, sizeof block->data);
  // The text ends at the first zero byte, at the end of the array or at the stated length,
  // whichever comes first.
  std::size_t n = strnlen(text->text, sizeof text->text);
  if (n > text->len) n = text->len;
  if (mode == 'H' || mode == 'h') {
    // Trailing characters whose code, as a signed byte, is 47 or less end the text.
    while (n > 0 && static_cast<int8_t>(text->text[n - 1]) <= 47) --n;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n && out < sizeof block->data; i += 2) {
      int hi = hex_value(text->text[i]);
      // An odd final digit becomes a byte of its own with a zero high half: "ABC" gives 0xAB and
      // 0x0C, with a count of 2.
      if (i + 1 < n)
        block->data[out++] = uint8_t(hi * 16 + hex_value(text->text[i + 1]));
      else
        block->data[out++] = uint8_t(hi);
    }
    block->count = int16_t(out);
  } else {
    if (n > sizeof block->data) n = sizeof block->data;
    std::memcpy(block->data, text->text, n);
    block->count = int16_t(n);
  }
}
}  // namespace

void ascii_hexa2(const ZRM_SHS_TEXT* text, ZRM_SHS_BLOCK* block, int mode) { text_to_block(text, block, mode); }

namespace {
void text_to_record(const char* text, ZRM_SHS_TEXT* rec) {
  // A null text counts as empty, and a longer one is cut to leave room for the terminating zero.
  std::size_t n = text ? strnlen(text, sizeof rec->text - 1) : 0;
  std::memcpy(rec->text, text, n);
  rec->text[n] = '\0';
  rec->len = uint16_t(n);
}
}  // namespace

void _shsUpdate(ZRM_SHS_CTX* ctx, ZRM_SHS_BLOCK* block, const char* text, ZRM_SHS_TEXT* rec) {
  text_to_record(text, rec);
  text_to_block(rec, block, 'H');
  // 128 hexadecimal digits make a full block that is hashed at once. Fewer digits leave a padded
  // block, so that call should be followed by the final step and not by another text.
  shs_update(ctx, block);
}

void _shsFinal(ZRM_SHS_CTX* ctx, ZRM_SHS_BLOCK* block, const char* text, char* result, ZRM_SHS_TEXT* rec) {
  result[0] = '\0';
  text_to_record(text, rec);
  // The last text must give fewer than 64 bytes, so that the load adds the padding marker. When
  // the message is a multiple of 64 bytes, an empty or null text supplies that padded block.
  text_to_block(rec, block, 'H');
  shs_update(ctx, block);
  shs_final(ctx);
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 8; ++j) result[8 * i + j] = digits[(ctx->digest[i] >> (28 - 4 * j)) & 0xF];
  // result must have room for 41 characters: 40 digits, most significant first within each word,
  // and the terminator.
  result[40] = '\0';
}
