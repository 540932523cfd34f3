// RSA on hexadecimal text with 16-bit limbs (ZRM_CalculRSA and its number
// records) and the ISO/IEC 9796-1 redundancy of first-generation signatures.

#include "cardsvc_crypto.h"
#include "crypto_big.h"
#include "crypto_internal.h"

#include <algorithm>
#include <cstring>

namespace kc = korva::cardsvc;
namespace big = korva::cardsvc::big;

namespace {

// Computes RSA on little-endian 16-bit limb records and builds or undoes ISO/IEC 9796-1 blocks.
// ZRM_CalculRSA loads bytes into records, and expon normalises the modulus, reduces the base and
// calls big::modexp; value_of, modulus_value and set_number convert between the records and
// big::Digits. The redundancy half works on ZRM_BLOC: iso_block writes its block least significant
// byte first, while iso_recover expects the most significant first, so the ZRM_ entry points
// reverse their input. A modulus record is normalised in place, once for each loading.
constexpr std::size_t kLimbs = 130;
// 128 bytes fill 64 limbs, so a product of two operands (128 limbs) and the limb normalise may add
// both fit in kLimbs.
constexpr std::size_t kMaxOperand = 128;

// ISO/IEC 9796-1 nibble permutation and its inverse.
constexpr uint8_t kPi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
constexpr uint8_t kPiInv[16] = {0x8, 0xF, 0x6, 0x1, 0x5, 0x2, 0xB, 0xC, 0x3, 0x4, 0xD, 0xA, 0xE, 0x9, 0x0, 0x7};

// The count comes from a record the caller can fill; clamping it to 0..130 keeps the spans inside
// limbs.
std::size_t clamp_count(int16_t c) { return c <= 0 ? 0 : std::min<std::size_t>(std::size_t(c), kLimbs); }

// Zero has no significant limb, so its count is 0.
int16_t significant(const uint16_t* limbs, std::size_t n) {
  while (n > 0 && limbs[n - 1] == 0) --n;
  return int16_t(n);
}

big::Digits value_of(const ZRM_NOMBRE* x) {
  return big::from_u16(std::span<const uint16_t>(x->limbs, clamp_count(x->count)));
}

// The count is taken again over all 130 limbs, which relies on big::to_u16 clearing those above
// the value.
void set_number(ZRM_NOMBRE* x, const big::Digits& v) {
  big::to_u16(v, std::span<uint16_t>(x->limbs, kLimbs));
  x->count = significant(x->limbs, kLimbs);
}

// The modulus value the record stands for (a normalised record holds it
// shifted left by 8 bits).
big::Digits modulus_value(const ZRM_MODULE* m) {
  big::Digits v = big::from_u16(std::span<const uint16_t>(m->limbs, clamp_count(m->count)));
  if (m->normalised) {
    big::Digits q;
    // Dividing by 256 undoes the 8-bit shift, so callers get the true modulus from either form of
    // the record.
    big::divmod(v, big::Digits{256}, &q, nullptr);
    return q;
  }
  return v;
}

}  // namespace

namespace {
// The two nibbles are permuted separately: 0x12 gives kPi[1] = 3 and kPi[2] = 5, so 0x35.
uint8_t shadow(uint8_t b) { return uint8_t(kPi[b >> 4] << 4 | kPi[b & 0xF]); }
}  // namespace

uint8_t ValControle(uint8_t b) { return shadow(b); }
uint8_t ValInverse(uint8_t b) { return uint8_t(kPiInv[b >> 4] << 4 | kPiInv[b & 0xF]); }

namespace {
// Replaces the digits in text by their values 0 to 15 as it reads. The text is used up by this: a
// second call would stop at once on a value below '0'.
int16_t parse_hex(char* text, uint16_t* limbs, int mode) {
  std::memset(limbs, 0, kLimbs * sizeof(uint16_t));
  std::size_t n = 0;
  // The signed comparison makes the terminating NUL, a space and bytes from 0x80 up all end the
  // number.
  while (n < 2 * kLimbs * 2 / 2 && static_cast<int8_t>(text[n]) >= '0') {
    char c = text[n];
    if (c >= '0' && c <= '9')
      c = char(c - '0');
    else if (c >= 'A' && c <= 'F')
      c = char(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      c = char(c - 'a' + 10);
    text[n] = c;
    ++n;
  }
  // At most 260 characters: 130 limbs of four digits in the ordinary mode.
  if (n > 4 * kLimbs) n = 4 * kLimbs;
  auto val = [&](std::size_t i) { return uint16_t(static_cast<uint8_t>(text[i]) & 0xF); };
  if (mode == 'Y' || mode == 'y') {
    // The last digit is the least significant: "1234A" gives limbs 0x234A and 0x0001.
    for (std::size_t i = 0; i < n && i / 4 < kLimbs; ++i)
      limbs[i / 4] = uint16_t(limbs[i / 4] | val(n - 1 - i) << (4 * (i % 4)));
  } else {
    // Here the text is a string of bytes, lowest first: "1234" gives the limb 0x3412.
    for (std::size_t g = 0; g * 4 < n && g < kLimbs; ++g) {
      uint16_t v = 0;
      std::size_t base = g * 4;
      // d0 d1 make the low byte, d2 d3 the high byte.
      if (base < n) v = uint16_t(v | val(base) << 4);
      if (base + 1 < n) v = uint16_t(v | val(base + 1));
      if (base + 2 < n) v = uint16_t(v | val(base + 2) << 12);
      if (base + 3 < n) v = uint16_t(v | val(base + 3) << 8);
      limbs[g] = v;
    }
  }
  return significant(limbs, kLimbs);
}

// The 16-bit limbs that the hexadecimal text of n bytes (written from the
// last byte when `reversed`) reads to in mode 0: two bytes a limb, the
// earlier byte of the text low. Made straight from the bytes.
int16_t load_limbs(const uint8_t* bytes, std::size_t n, bool reversed, uint16_t* limbs) {
  // Bytes 12 34 56 give limbs 0x3412, 0x0056 in order and 0x3456, 0x0012 when reversed. Reversed
  // therefore reads a big-endian number, and the plain order a little-endian one.
  n = std::min(n, 2 * kLimbs);
  const std::size_t full = n / 2;
  if (reversed) {
    for (std::size_t g = 0; g < full; ++g) limbs[g] = uint16_t(bytes[n - 1 - 2 * g] | bytes[n - 2 - 2 * g] << 8);
  } else {
    for (std::size_t g = 0; g < full; ++g) limbs[g] = uint16_t(bytes[2 * g] | bytes[2 * g + 1] << 8);
  }
  std::size_t used = full;
  // An odd length leaves one byte, which becomes the low half of the last limb.
  if (n % 2) limbs[used++] = reversed ? bytes[0] : bytes[n - 1];
  std::memset(limbs + used, 0, (kLimbs - used) * sizeof(uint16_t));
  return significant(limbs, used);
}

// Brings a small top limb up by 8 bits and records that in the flag modulus_value reads. It must
// run once per loaded modulus: a second run would judge the shifted limbs as if fresh, and the
// flag could then no longer tell of the first shift.
void normalise(ZRM_MODULE* m) {
  std::size_t c = clamp_count(m->count);
  if (c == 0) {
    m->estimate = 1;
    m->normalised = 0;
    return;
  }
  uint16_t t = m->limbs[c - 1];
  // A top limb of FFFF would lose its high byte in the shift, so a zero limb is added to receive
  // it; the new top limb is 0x00FF and the estimate 0x100.
  if (t == 0xFFFF) {
    if (c < kLimbs) {
      m->limbs[c] = 0;
      ++c;
    }
    m->normalised = 1;
  } else {
    m->estimate = uint32_t(t) + 1;
    // Shifts when the top limb is at most 253, so nothing falls off the end. Top limbs 0x0012,
    // 0x3456 become 0x1234 and 0x56 followed by the next limb's high byte, with estimate 0x1235.
    m->normalised = (t + 1 <= 254) ? 1 : 0;
  }
  m->count = int16_t(c);
  if (m->normalised) {
    // Shift left by 8 bits over the limb count.
    for (std::size_t i = c; i-- > 0;) m->limbs[i] = uint16_t(m->limbs[i] << 8 | (i > 0 ? m->limbs[i - 1] >> 8 : 0));
    m->estimate = uint32_t(m->limbs[c - 1]) + 1;
  }
}
}  // namespace

int16_t ascii_hexa(char* text, uint16_t* limbs, int mode) { return parse_hex(text, limbs, mode); }
void mise_forme(ZRM_MODULE* m) { normalise(m); }

// Accepts the modulus normalised or not; a zero modulus leaves the number's value as it was.
void modulo(ZRM_NOMBRE* number, ZRM_MODULE* m) {
  big::Digits n = modulus_value(m);
  big::Digits x = value_of(number);
  big::Digits r = big::is_zero(n) ? x : big::mod(x, n);
  set_number(number, r);
  big::wipe(x);
  big::wipe(r);
}

// The result replaces b, and scratch receives the full product. The remainder is taken from p and
// not read back from scratch.
void mul_mod(ZRM_MODULE* m, ZRM_NOMBRE* a, ZRM_NOMBRE* b, ZRM_NOMBRE* scratch) {
  big::Digits p = big::mul(value_of(a), value_of(b));
  set_number(scratch, p);
  big::Digits n = modulus_value(m);
  big::Digits r = big::is_zero(n) ? p : big::mod(p, n);
  set_number(b, r);
  big::wipe(p);
  big::wipe(r);
}

namespace {
// Changes its inputs: m is left normalised and base reduced. m must therefore arrive freshly
// loaded. Exceptions from the big-number code become return value 1.
[[nodiscard]] uint16_t expon(ZRM_MODULE* m, ZRM_NOMBRE* exponent, ZRM_NOMBRE* base, ZRM_NOMBRE* result) {
  try {
    normalise(m);
    big::Digits n = modulus_value(m);
    big::Digits b = value_of(base);
    if (!big::is_zero(n)) b = big::mod(b, n);
    set_number(base, b);
    // Counts the exponent's limbs again, so leading zero limbs are ignored and an all-zero
    // exponent is seen as zero whatever its count says.
    const std::size_t ec = static_cast<std::size_t>(significant(exponent->limbs, clamp_count(exponent->count)));
    // A zero exponent or modulus leaves the (reduced) base, as it always
    // has; otherwise the exponentiation of the binary form.
    big::Digits r = b;
    if (ec > 0 && !big::is_zero(n)) {
      big::Digits e = big::from_u16(std::span<const uint16_t>(exponent->limbs, ec));
      // r still holds a copy of the base, wiped before the result takes its place.
      big::wipe(r);
      r = big::modexp(b, e, n);
      big::wipe(e);
    }
    set_number(result, r);
    big::wipe(r);
    big::wipe(b);
    return 0;
  } catch (...) {
    return 1;
  }
}
}  // namespace

uint16_t EXPON(ZRM_MODULE* m, ZRM_NOMBRE* exponent, ZRM_NOMBRE* base, ZRM_NOMBRE* result) {
  return expon(m, exponent, base, result);
}

// key holds the modulus followed by the exponent, both least significant byte first, and key_len
// covers the two: 131 with exp_len 3 means a 128-byte modulus. msg is most significant byte first,
// result least significant first. result needs room for the modulus length rounded up to even.
uint16_t ZRM_CalculRSA(int16_t mode, uint16_t msg_len, const uint8_t* msg, uint16_t key_len, const uint8_t* key,
                       uint16_t* result_len, uint8_t* result, uint16_t exp_len) {
  // Operands above 128 bytes, or a key shorter than its exponent, cannot be
  // held by the number records: refused like a failed computation.
  if (msg == nullptr || key == nullptr || result_len == nullptr || result == nullptr) return 1;
  if (exp_len > key_len) return 1;
  const std::size_t mod_len = std::size_t(key_len) - exp_len;
  if (msg_len > kMaxOperand || mod_len > kMaxOperand || exp_len > kMaxOperand) return 1;
  try {
    ZRM_MODULE mod{};
    ZRM_NOMBRE ex{}, base{}, res{};
    mod.count = load_limbs(key, mod_len, false, mod.limbs);
    ex.count = load_limbs(key + mod_len, exp_len, false, ex.limbs);
    base.count = load_limbs(msg, msg_len, true, base.limbs);
    // Taken before expon, which may shift the limbs of mod; the complement below needs the true
    // modulus.
    big::Digits n = big::from_u16(std::span<const uint16_t>(mod.limbs, clamp_count(mod.count)));
    if (big::is_zero(n)) return 1;
    uint16_t rc = expon(&mod, &ex, &base, &res);
    kc::secure_wipe(&ex, sizeof ex);
    kc::secure_wipe(&base, sizeof base);
    if (rc != 0) return 1;
    big::Digits r = value_of(&res);
    big::Digits alt = big::sub(n, r);  // r < n
    bool use_alt;
    // Mode 0 gives the smaller of r and n - r: for n = 77 and r = 50, that is 27. Other modes keep
    // r when its last nibble is 6 and otherwise give n - r: for n = 0x4D and r = 0x17, that is
    // 0x36.
    if (mode == 0)
      use_alt = big::cmp(alt, r) < 0;
    else
      use_alt = ((r.empty() ? 0u : r[0]) & 0xF) != 6;
    set_number(&res, use_alt ? alt : r);
    // Leading zero limbs are not written, so the length is even and can be shorter than the
    // modulus; a zero result has length 0.
    const std::size_t c = clamp_count(res.count);
    for (std::size_t i = 0; i < c; ++i) {
      result[2 * i] = uint8_t(res.limbs[i]);
      result[2 * i + 1] = uint8_t(res.limbs[i] >> 8);
    }
    *result_len = uint16_t(2 * c);
    big::wipe(r);
    big::wipe(alt);
    kc::secure_wipe(&res, sizeof res);
    return 0;
  } catch (...) {
    return 1;
  }
}

namespace {
// Lays out t pairs of message byte and shadow, least significant first. For 512 bits t = 525 / 16
// = 32, a 64-byte block. A message that is empty, over 32 bytes or longer than t gives length 0.
void iso_block(ZRM_BLOC* message, ZRM_BLOC* block, int16_t bits) {
  const int z = message->len;
  const int t = (int(bits) + 13) / 16;
  if (z < 1 || z > 32 || t < z || 2 * t > int(sizeof block->data)) {
    block->len = 0;
    return;
  }
  uint8_t m[65];
  // A short message is repeated to fill t bytes: with z = 3 they run 0, 1, 2, 0, 1, 2 and so on.
  for (int i = 0; i < t; ++i) m[i] = i < z ? message->data[i] : m[i - z];
  for (int i = 0; i < t; ++i) {
    block->data[2 * i] = m[i];
    block->data[2 * i + 1] = shadow(m[i]);
  }
  // Flipping one bit of the shadow in pair z marks the message's length; iso_recover finds it as
  // the first pair that does not match.
  block->data[2 * z - 1] ^= 1;
  // The high nibble of m[0] is dropped to make room for the 6. It can still be had from the high
  // nibble of the shadow beside it, which the marker leaves alone.
  block->data[0] = uint8_t((m[0] & 0xF) << 4 | 6);
  uint8_t& top = block->data[2 * t - 1];
  // Clears the top bit and sets the next, so a 64-byte block is always a 511-bit number, below any
  // 512-bit modulus.
  top = uint8_t((top | 0x40) & 0x7F);
  block->len = int16_t(2 * t);
  kc::secure_wipe(m, sizeof m);
}

// Alters the block as it works. A refusal shows only as message length 0.
void iso_recover(ZRM_BLOC* block, ZRM_BLOC* message) {
  message->len = 0;
  const int L = block->len;
  if (L < 2 || L > int(sizeof block->data)) return;
  uint8_t* I = block->data;
  if ((I[L - 1] & 0x06) != 0x06) return;
  I[0] &= 0x7F;
  // Rebuilds the lowest message byte: 0xA7 was stored as 0x76 beside a shadow starting with B, and
  // kPiInv[0xB] = A gives 0xA7 back.
  I[L - 1] = uint8_t(kPiInv[I[L - 2] >> 4] << 4 | (I[L - 1] >> 4));
  // Pairs from the least significant end; an odd-length block has no pair
  // for its first byte.
  int found = -1;
  // Walks up while the shadows match. For a 20-byte message 19 pairs agree and the twentieth
  // differs, so found is 19 and the length 20.
  for (int j = 1; L - 2 * j >= 0; ++j) {
    uint8_t z = uint8_t(shadow(I[L - 2 * j + 1]) ^ I[L - 2 * j]);
    if (z != 0) {
      found = j - 1;
      if ((z & 0xF) > 7) return;
      break;
    }
  }
  if (found < 0) return;
  const int i = found;
  // Message bytes sit at every second place from the end; this order gives them most significant
  // first.
  for (int s = 0; s <= i; ++s) message->data[s] = I[L - 2 * (i - s) - 1];
  message->len = int16_t(i + 1);
}
}  // namespace

// Works out each expected pair from the message and compares it, applying the special bits in the
// same order as iso_block. With z = 20, pair 25 repeats msg[14], since 25 % 20 = 5.
bool korva::cardsvc::iso9796_all_pairs(const uint8_t* rep, std::size_t L, const uint8_t* msg, std::size_t z) noexcept {
  if (rep == nullptr || msg == nullptr || L < 2 || L % 2 != 0 || z == 0 || z > L / 2) return false;
  const std::size_t t = L / 2;
  for (std::size_t i = 0; i < t; ++i) {
    const uint8_t m = msg[z - 1 - i % z];
    uint8_t lo = m, hi = shadow(m);
    if (i == 0) lo = uint8_t((m & 0xF) << 4 | 6);
    if (i == z - 1) hi ^= 1;
    if (i == t - 1) hi = uint8_t((hi | 0x40) & 0x7F);
    if (rep[2 * i] != lo || rep[2 * i + 1] != hi) return false;
  }
  return true;
}

void ISO9796(ZRM_BLOC* message, ZRM_BLOC* block, int16_t bits) { iso_block(message, block, bits); }
void ISO9796INV(ZRM_BLOC* block, ZRM_BLOC* message) { iso_recover(block, message); }

// Takes the block as ZRM_CalculRSA writes it and leaves the message in buf, most significant byte
// first. The return value is 0 even on a refusal, so callers must test for *len = 0.
uint16_t ZRM_ISO9796INV(uint8_t* buf, uint16_t* len) {
  ZRM_BLOC block{}, message{};
  if (*len > sizeof block.data) {
    *len = 0;
    return 0;
  }
  for (uint16_t k = 0; k < *len; ++k) block.data[k] = buf[*len - 1 - k];
  block.len = int16_t(*len);
  iso_recover(&block, &message);
  std::memcpy(buf, message.data, std::size_t(message.len));
  *len = uint16_t(message.len);
  kc::secure_wipe(&block, sizeof block);
  kc::secure_wipe(&message, sizeof message);
  return 0;
}

// Takes 1 to 32 bytes, most significant first, but buf needs room for 64, as the block replaces
// the message there, least significant byte first. A refusal returns 0 with *len = 0.
uint16_t ZRM_ISO9796(uint8_t* buf, uint16_t* len) {
  ZRM_BLOC block{}, message{};
  if (*len < 1 || *len > 32) {
    *len = 0;
    return 0;
  }
  for (uint16_t k = 0; k < *len; ++k) message.data[k] = buf[*len - 1 - k];
  message.len = int16_t(*len);
  iso_block(&message, &block, 512);
  std::memcpy(buf, block.data, std::size_t(block.len));
  *len = uint16_t(block.len);
  kc::secure_wipe(&block, sizeof block);
  kc::secure_wipe(&message, sizeof message);
  return 0;
}
