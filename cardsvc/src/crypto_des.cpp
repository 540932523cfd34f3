// DES (FIPS 46-3) and its modes: CBC with one key, triple-DES CBC (EDE with
// three schedules), ECB and 64-bit OFB, working in place and keeping their
// chaining state in the caller's ContexteDES.
//
// The S-boxes are merged with the permutation P into eight tables of 64
// words and the initial and final permutations run on nibble-indexed tables,
// all built at compile time from the standard's tables.

#include "cardsvc_crypto.h"
#include "crypto_internal.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace kc = korva::cardsvc;

// The checks pin the record's layout: chaining value at bytes 6 to 13, three 128-byte schedules
// from 14, 142 and 270, and ulMarqueur at 400 to 403. Reordering or resizing a field stops the
// build instead of silently shifting the record.
static_assert(sizeof(ContexteDES) == 404, "ContexteDES is a 404-byte record");
static_assert(offsetof(ContexteDES, usMode) == 2);
static_assert(offsetof(ContexteDES, sLgBloc) == 4);
static_assert(offsetof(ContexteDES, aucChainage) == 6);
static_assert(offsetof(ContexteDES, aucK1) == 14);
static_assert(offsetof(ContexteDES, aucK2) == 142);
static_assert(offsetof(ContexteDES, aucK3) == 270);
static_assert(offsetof(ContexteDES, usInutilise) == 398);
static_assert(offsetof(ContexteDES, ulMarqueur) == 400);

namespace {

// Entries are 1-based bit numbers counted from the most significant bit, so entry p of a 64-bit
// value is read by shifting right by 64 - p. FP is the inverse of IP, which lets des3_block drop
// the permutations between its passes.
constexpr uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                            14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                            27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t FP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                            62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                            51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries fill the left half of the key register and the other 28 the right half.
// Multiples of 8 do not occur, so the lowest bit of each key byte has no effect on the schedule.
constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The rotations add up to 28, a full turn of each 28-bit half.
constexpr uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr const char* SBOX_TEXT[8] = {
    "E4D12FB83A6C59070F74E2D1A6CB953841E8D62BFC973A50FC8249175B3EA06D",
    "F18E6B34972DC05A3D47F28EC01A69B50E7BA4D158C6932FD8A13F42B67C05E9",
    "A09E63F51DC7B428D709346A285ECBF1D6498F30B12C5AE71AD069874FE3B52C",
    "7DE3069A1285BC4FD8B56F03472C1AE9A690CB7DF13E52843F06A1D8945BC72E",
    "2C417AB6853FD0E9EB2C47D150FA3986421BAD78F9C5630EB8C71E2D6F09A453",
    "C1AF92680D34E75BAF427C9561DE0B389EF528C3704A1DB6432C95FABE17608D",
    "4B2EF08D3C975A61D0B7491AE35C2F8614BDC37EAF6805926BD814A7950FE23C",
    "D2846FB1A93E50C71FD8A374C56B0E927B419CE206ADF35821E74A8DFC90356B",
};

// S-box i, entry j (row-major, 4 rows of 16), from its hexadecimal digit.
constexpr uint8_t sbox(int i, int j) {
  // The digits must stay uppercase, because the letter branch counts from 'A'.
  const char c = SBOX_TEXT[i][j];
  return uint8_t(c <= '9' ? c - '0' : c - 'A' + 10);
}

// SP[i][b]: S-box i applied to the 6-bit group b (first bit the most
// significant), its 4 bits placed in the 32-bit word and permuted by P.
constexpr std::array<std::array<uint32_t, 64>, 8> make_sp() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 64; ++b) {
      // The outer two bits choose the row and the middle four the column. For b = 27 (011011) the
      // row is 1 and the column 13, which gives 5 in the first S-box.
      int row = ((b >> 4) & 2) | (b & 1);
      int col = (b >> 1) & 0xF;
      uint32_t s = sbox(i, row * 16 + col);
      uint32_t pre = s << (28 - 4 * i);  // bits 4i+1..4i+4, bit 1 the most significant
      uint32_t out = 0;
      // Output bit j + 1 takes bit P[j] of pre. Continuing with the value 5 in the first S-box,
      // pre is 0x50000000 (bits 2 and 4), which P moves to bits 17 and 31, so the entry is
      // 0x00008002.
      for (int j = 0; j < 32; ++j)
        if ((pre >> (32 - P[j])) & 1) out |= uint32_t(1) << (31 - j);
      sp[i][b] = out;
    }
  }
  return sp;
}

// Nibble tables of a 64-bit permutation: out bit j (1-based) = in bit perm[j].
constexpr std::array<std::array<uint64_t, 16>, 16> make_perm(const uint8_t* perm) {
  std::array<std::array<uint64_t, 16>, 16> t{};
  for (int pos = 0; pos < 16; ++pos) {
    for (int v = 0; v < 16; ++v) {
      uint64_t out = 0;
      for (int j = 0; j < 64; ++j) {
        int src = perm[j] - 1;  // 0-based input bit, 0 = most significant
        // An output bit is recorded under the one nibble that holds its source bit. For IP the
        // first output bit comes from input bit 58, so src is 57, pos is 14, and the bit is set
        // for values of v that contain 4.
        if (src / 4 == pos && ((v >> (3 - src % 4)) & 1)) out |= uint64_t(1) << (63 - j);
      }
      t[pos][v] = out;
    }
  }
  return t;
}

constexpr auto kSP = make_sp();
constexpr auto kIP = make_perm(IP);
constexpr auto kFP = make_perm(FP);

inline uint64_t permute(const std::array<std::array<uint64_t, 16>, 16>& t, uint64_t x) {
  uint64_t r = 0;
  // Every output bit depends on a single input nibble, so OR-ing the sixteen partial results
  // rebuilds the whole permutation.
  for (int pos = 0; pos < 16; ++pos) r |= t[pos][(x >> (60 - 4 * pos)) & 0xF];
  return r;
}

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
inline void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

// The zero case is kept apart because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Sixteen rounds on the halves; on return (l, r) hold (R16, L16), the
// pre-output block, ready for the final permutation or another pass.
inline void rounds(uint32_t& l, uint32_t& r, const uint8_t* ks, bool decipher) {
  for (int k = 0; k < 16; ++k) {
    // Deciphering is the same network with the round keys taken in reverse, so one schedule serves
    // both directions.
    const uint8_t* rk = ks + 8 * (decipher ? 15 - k : k);
    // This rotation replaces an expansion table. The top six bits of rr are bits 32, 1, 2, 3, 4,
    // 5, and each further rotation by 4 brings up the next group, which shares two bits with the
    // one before.
    const uint32_t rr = (r >> 1) | (r << 31);  // bit 32 first, then bits 1..31
    // Schedule bytes hold 6-bit values, so the XOR stays within 0 to 63 and indexes the table
    // directly. The eight entries occupy different bits of the word, so XOR merges them without
    // interference.
    uint32_t f = kSP[0][((rr >> 26) & 0x3F) ^ rk[0]] ^ kSP[1][((rotl(rr, 4) >> 26) & 0x3F) ^ rk[1]] ^
                 kSP[2][((rotl(rr, 8) >> 26) & 0x3F) ^ rk[2]] ^ kSP[3][((rotl(rr, 12) >> 26) & 0x3F) ^ rk[3]] ^
                 kSP[4][((rotl(rr, 16) >> 26) & 0x3F) ^ rk[4]] ^ kSP[5][((rotl(rr, 20) >> 26) & 0x3F) ^ rk[5]] ^
                 kSP[6][((rotl(rr, 24) >> 26) & 0x3F) ^ rk[6]] ^ kSP[7][((rotl(rr, 28) >> 26) & 0x3F) ^ rk[7]];
    uint32_t nl = r;
    r = l ^ f;
    l = nl;
  }
  // Undoes the exchange made by the last round, so that the same function with reversed keys
  // inverts the block.
  std::swap(l, r);
}

void des_block(const uint8_t* ks, uint8_t* block, bool decipher) {
  uint64_t x = permute(kIP, load_be64(block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  rounds(l, r, ks, decipher);
  store_be64(block, permute(kFP, uint64_t(l) << 32 | r));
}

// Three passes with one initial and one final permutation.
void des3_block(const uint8_t* k1, bool d1, const uint8_t* k2, bool d2, const uint8_t* k3, bool d3, uint8_t* block) {
  // The final permutation of one pass and the initial one of the next would cancel out, so the
  // halves go straight from one rounds call to the next.
  uint64_t x = permute(kIP, load_be64(block));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  rounds(l, r, k1, d1);
  rounds(l, r, k2, d2);
  rounds(l, r, k3, d3);
  store_be64(block, permute(kFP, uint64_t(l) << 32 | r));
}

void xor_bytes(uint8_t* dst, const uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

void enc3_register(ContexteDES* ctx, uint8_t* reg) {
  // Encipher, decipher, encipher. With three equal schedules the first two passes cancel and the
  // result is that of single DES.
  des3_block(ctx->aucK1, false, ctx->aucK2, true, ctx->aucK3, false, reg);
}

int block_length(const ContexteDES* ctx) {
  // The length is forced into 1 to 8, so a context with sLgBloc at 0 makes a block call treat one
  // byte. Callers of the block functions must therefore set sLgBloc to 8 for a full block.
  int n = ctx->sLgBloc;
  return n < 1 ? 1 : (n > 8 ? 8 : n);
}

}  // namespace

void key_setup(const uint8_t key[8], uint8_t schedule[128]) {
  uint64_t k = load_be64(key);
  uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    // Entry 57 becomes a shift by 7, the top bit of the last key byte. The first selected bit ends
    // up as bit 27 of the 28-bit half.
    c = c << 1 | uint32_t((k >> (64 - PC1[i])) & 1);
    d = d << 1 | uint32_t((k >> (64 - PC1[28 + i])) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < SHIFTS[round]; ++s) {
      // The mask drops the bit pushed past position 27, which the right-hand shift has already
      // brought back at position 0.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t cd = uint64_t(c) << 28 | d;  // 56 bits, bit 1 the most significant
    for (int g = 0; g < 8; ++g) {
      uint8_t v = 0;
      for (int j = 0; j < 6; ++j) v = uint8_t(v << 1 | ((cd >> (56 - PC2[6 * g + j])) & 1));
      // One byte for each 6-bit group, the form in which rounds uses it: 16 rounds of 8 groups
      // fill the 128 bytes.
      schedule[8 * round + g] = v;
    }
  }
  k = 0;
  c = d = 0;
  kc::secure_wipe(&k, sizeof k);
}

void block_cipher(const uint8_t schedule[128], uint8_t block[8], int direction) {
  // Zero enciphers and any other value deciphers, both with the schedule that key_setup produced.
  des_block(schedule, block, direction != 0);
}

// ---------------------------------------------------------------- CBC, one key

namespace {
// CBC over one block with a block cipher (`encipher` and `decipher` work in
// place); a shorter last block is XORed with the enciphered chaining value.
template <typename Encipher>
void cbc_encrypt_with(uint8_t* block, ContexteDES* ctx, Encipher encipher) {
  const int n = block_length(ctx);
  if (n == 8) {
    xor_bytes(block, ctx->aucChainage, 8);
    encipher(block);
    // The ciphertext just produced is the chaining value of the next block, so this copy must
    // follow the encipherment.
    std::memcpy(ctx->aucChainage, block, 8);
  } else {
    // A short block becomes a stream step: the register is enciphered in place and its first n
    // bytes are XORed in, so the ciphertext keeps the plaintext's length. The register then holds
    // no ciphertext block, so a short block has to end the message.
    encipher(ctx->aucChainage);
    xor_bytes(block, ctx->aucChainage, std::size_t(n));
  }
}

template <typename Encipher, typename Decipher>
void cbc_decrypt_with(uint8_t* block, ContexteDES* ctx, Encipher encipher, Decipher decipher) {
  const int n = block_length(ctx);
  if (n == 8) {
    uint8_t kept[8];
    // Deciphering in place destroys the ciphertext, which is still needed as the next chaining
    // value.
    std::memcpy(kept, block, 8);
    decipher(block);
    xor_bytes(block, ctx->aucChainage, 8);
    std::memcpy(ctx->aucChainage, kept, 8);
    kc::secure_wipe(kept, sizeof kept);
  } else {
    // Enciphers here too: decryption must regenerate the same bytes that the encryption XORed in.
    encipher(ctx->aucChainage);
    xor_bytes(block, ctx->aucChainage, std::size_t(n));
  }
}

void cbc_encrypt(uint8_t* block, ContexteDES* ctx) {
  cbc_encrypt_with(block, ctx, [ctx](uint8_t* b) { des_block(ctx->aucK1, b, false); });
}

void cbc_decrypt(uint8_t* block, ContexteDES* ctx) {
  cbc_decrypt_with(
      block, ctx, [ctx](uint8_t* b) { des_block(ctx->aucK1, b, false); },
      [ctx](uint8_t* b) { des_block(ctx->aucK1, b, true); });
}

template <typename Step>
void run_buffer(uint8_t* buf, uint16_t len, ContexteDES* ctx, Step step) {
  std::size_t i = 0;
  // Twenty bytes give two full steps and one of 4 bytes at offset 16. The index is wider than len,
  // so i + 8 cannot wrap even for 65535; a length of 0 runs no step.
  for (; i + 8 <= len; i += 8) {
    ctx->sLgBloc = 8;
    step(buf + i, ctx);
  }
  if (len % 8) {
    ctx->sLgBloc = int16_t(len % 8);
    step(buf + i, ctx);
  }
}

void cbc3_encrypt(uint8_t* block, ContexteDES* ctx) {
  cbc_encrypt_with(block, ctx, [ctx](uint8_t* b) { enc3_register(ctx, b); });
}

void cbc3_decrypt(uint8_t* block, ContexteDES* ctx) {
  cbc_decrypt_with(
      block, ctx, [ctx](uint8_t* b) { enc3_register(ctx, b); },
      [ctx](uint8_t* b) { des3_block(ctx->aucK3, true, ctx->aucK2, false, ctx->aucK1, true, b); });
}

void ofb_step(uint8_t* block, ContexteDES* ctx) {
  const int n = block_length(ctx);
  // The register feeds back on itself and never sees the data, so the same step enciphers and
  // deciphers. It advances by a whole block even when n is below 8.
  des_block(ctx->aucK1, ctx->aucChainage, false);
  xor_bytes(block, ctx->aucChainage, std::size_t(n));
}

void ofb_buffer(uint8_t* buf, uint16_t len, ContexteDES* ctx) {
  run_buffer(buf, len, ctx, ofb_step);
  if (len % 8 == 0) ctx->sLgBloc = 0;
}
}  // namespace

void blockCBCEncrypt(uint8_t* block, ContexteDES* ctx) { cbc_encrypt(block, ctx); }
void blockCBCDecrypt(uint8_t* block, ContexteDES* ctx) { cbc_decrypt(block, ctx); }

void bufferCBCEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) {
  run_buffer(buf, len, ctx, cbc_encrypt);
  // After whole blocks sLgBloc is left at 0; otherwise it keeps the length of the short tail, for
  // example 4 after 20 bytes.
  if (len % 8 == 0) ctx->sLgBloc = 0;
}

void bufferCBCDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) {
  run_buffer(buf, len, ctx, cbc_decrypt);
  if (len % 8 == 0) ctx->sLgBloc = 0;
}

// ---------------------------------------------------------------- triple-DES CBC

void block3CBCEncrypt(uint8_t* block, ContexteDES* ctx) { cbc3_encrypt(block, ctx); }
void block3CBCDecrypt(uint8_t* block, ContexteDES* ctx) { cbc3_decrypt(block, ctx); }
// The triple-DES buffers leave sLgBloc as the last step set it: 8 after 16 bytes, and unchanged
// when len is 0.
void buffer3CBCEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { run_buffer(buf, len, ctx, cbc3_encrypt); }
void buffer3CBCDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { run_buffer(buf, len, ctx, cbc3_decrypt); }

// ---------------------------------------------------------------- ECB

void blockECBEncrypt(uint8_t* block, ContexteDES* ctx) { des_block(ctx->aucK1, block, false); }
void blockECBDecrypt(uint8_t* block, ContexteDES* ctx) { des_block(ctx->aucK1, block, true); }

namespace {
void ecb_buffer(uint8_t* buf, uint16_t len, ContexteDES* ctx, bool decipher) {
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) des_block(ctx->aucK1, buf + i, decipher);
  if (len % 8) {
    // The tail is XORed with the encipherment of a fixed block. It is enciphered in both
    // directions, so a second pass over the same tail restores it. Neither sLgBloc nor the
    // chaining value is read or changed in ECB.
    uint8_t pad[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    des_block(ctx->aucK1, pad, false);
    xor_bytes(buf + i, pad, len % 8);
    kc::secure_wipe(pad, sizeof pad);
  }
}
}  // namespace

void bufferECBEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { ecb_buffer(buf, len, ctx, false); }
void bufferECBDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { ecb_buffer(buf, len, ctx, true); }

// ---------------------------------------------------------------- OFB (64-bit feedback)

void blockOFMEncrypt(uint8_t* block, ContexteDES* ctx) { ofb_step(block, ctx); }
void blockOFMDecrypt(uint8_t* block, ContexteDES* ctx) { ofb_step(block, ctx); }
void bufferOFMEncrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { ofb_buffer(buf, len, ctx); }
void bufferOFMDecrypt(uint8_t* buf, uint16_t len, ContexteDES* ctx) { ofb_buffer(buf, len, ctx); }
