// The GN_ big-number family (16-bit limbs, least significant first) and
// ZRM_CalculRSA2, the raw RSA operation on big-endian byte strings.
//
// Every scratch value lives in the call (no process-wide words), so any
// number of computations may run at once; secret intermediates are wiped.

#include "cardsvc_crypto.h"
#include "crypto_big.h"
#include "crypto_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

namespace kc = korva::cardsvc;
namespace big = korva::cardsvc::big;

namespace {

std::size_t cnt(int16_t c) { return c > 0 ? std::size_t(c) : 0; }

big::Digits digits(const uint16_t* a, int16_t c) { return big::from_u16(std::span<const uint16_t>(a, cnt(c))); }

void store(const big::Digits& d, uint16_t* out, std::size_t c) { big::to_u16(d, std::span<uint16_t>(out, c)); }

// Montgomery product a*b*R^-1 mod n over s limbs, ending with one conditional
// subtraction of n (made when the value equals n as well).
void mont_product(uint16_t* a, const uint16_t* b, const uint16_t* n, uint16_t nprime, std::size_t s) {
  if (s == 0) return;
  std::vector<uint32_t> t(s + 2, 0);
  for (std::size_t i = 0; i < s; ++i) {
    uint32_t c = 0;
    for (std::size_t j = 0; j < s; ++j) {
      uint32_t x = uint32_t(a[j]) * b[i] + t[j] + c;
      // a[j]*b[i] + t[j] + c < 2^32 since each term is bounded by 16 bits.
      t[j] = x & 0xFFFF;
      c = x >> 16;
    }
    uint32_t x = t[s] + c;
    t[s] = x & 0xFFFF;
    t[s + 1] = x >> 16;
    uint32_t m = (t[0] * uint32_t(nprime)) & 0xFFFF;
    x = m * n[0] + t[0];
    c = x >> 16;
    for (std::size_t j = 1; j < s; ++j) {
      x = m * n[j] + t[j] + c;
      t[j - 1] = x & 0xFFFF;
      c = x >> 16;
    }
    x = t[s] + c;
    t[s - 1] = x & 0xFFFF;
    t[s] = t[s + 1] + (x >> 16);
  }
  bool ge = t[s] != 0;
  if (!ge) {
    ge = true;
    for (std::size_t i = s; i-- > 0;) {
      if (t[i] != n[i]) {
        ge = t[i] > n[i];
        break;
      }
    }
  }
  if (ge) {
    uint32_t borrow = 0;
    for (std::size_t i = 0; i < s; ++i) {
      uint32_t d = t[i] - n[i] - borrow;
      a[i] = uint16_t(d);
      borrow = (d >> 16) & 1;
    }
  } else {
    for (std::size_t i = 0; i < s; ++i) a[i] = uint16_t(t[i]);
  }
  kc::secure_wipe(t.data(), t.size() * sizeof(uint32_t));
}

}  // namespace

uint16_t ZRM_CalculRSA2(const uint8_t* msg, const uint8_t* exponent, uint16_t exponent_len, const uint8_t* modulus,
                        uint16_t modulus_len, uint8_t* result) {
  try {
    const std::size_t ml = modulus_len > 32766 ? 32766 : modulus_len;
    const std::size_t el = exponent_len > 32766 ? 32766 : exponent_len;
    const std::size_t rl = 2 * ((ml + 1) / 2);
    kc::modexp_be(std::span<const uint8_t>(msg, ml), std::span<const uint8_t>(exponent, el),
                  std::span<const uint8_t>(modulus, ml), std::span<uint8_t>(result, rl));
  } catch (...) {
    // No failure is reported by this operation.
  }
  return 0;
}

void GN_Encode(const uint8_t* bytes, int16_t byte_count, uint16_t* limbs, int16_t* limb_count) {
  std::size_t L = cnt(byte_count);
  std::size_t s = (L + 1) / 2;
  // Limb i: bytes L-2-2i (high) and L-1-2i (low) of the string padded to even length.
  for (std::size_t i = 0; i < s; ++i) {
    std::ptrdiff_t lo = std::ptrdiff_t(L) - 1 - 2 * std::ptrdiff_t(i);
    std::ptrdiff_t hi = lo - 1;
    uint16_t v = uint16_t(bytes[lo]);
    if (hi >= 0) v = uint16_t(v | uint16_t(bytes[hi]) << 8);
    limbs[i] = v;
  }
  *limb_count = int16_t(s);
}

void GN_Decode(const uint16_t* limbs, int16_t limb_count, uint8_t* bytes, int16_t* byte_count) {
  try {
    std::size_t s = cnt(limb_count);
    std::vector<uint16_t> copy(limbs, limbs + s);  // input and output may be the same buffer
    for (std::size_t i = 0; i < s; ++i) {
      uint16_t v = copy[s - 1 - i];
      bytes[2 * i] = uint8_t(v >> 8);
      bytes[2 * i + 1] = uint8_t(v);
    }
    kc::secure_wipe(copy.data(), copy.size() * 2);
    *byte_count = int16_t(2 * s);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

void GN_CalculMoDSA(uint16_t n0, uint16_t* nprime) {
  if ((n0 & 1) == 0) return;  // no constant exists
  uint16_t inv = 1;
  for (int i = 0; i < 5; ++i) inv = uint16_t(inv * uint16_t(2 - uint16_t(n0 * inv)));
  *nprime = uint16_t(0 - inv);
}

void GN_Produit_Montgomery(uint16_t* a, const uint16_t* b, const uint16_t* n, uint16_t nprime, int16_t s) {
  try {
    std::vector<uint16_t> bb(b, b + cnt(s));  // b may be a
    mont_product(a, bb.data(), n, nprime, cnt(s));
    kc::secure_wipe(bb.data(), bb.size() * 2);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

void GN_Carre_Montgomery(uint16_t* a, const uint16_t* n, uint16_t nprime, int16_t s) {
  try {
    std::vector<uint16_t> copy(a, a + cnt(s));
    mont_product(a, copy.data(), n, nprime, cnt(s));
    kc::secure_wipe(copy.data(), copy.size() * 2);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

namespace {
void reduce(const uint16_t* a, int16_t la, const uint16_t* n, int16_t ln, uint16_t* remainder) {
  big::Digits x = digits(a, la);
  big::Digits m = digits(n, ln);
  big::Digits r = big::is_zero(m) ? x : big::mod(x, m);
  store(r, remainder, cnt(ln));
  big::wipe(x);
  big::wipe(r);
}

bool all_zero(const uint16_t* a, int16_t count) {
  for (std::size_t i = 0; i < cnt(count); ++i)
    if (a[i]) return false;
  return true;
}
}  // namespace

void GN_Reduction(const uint16_t* a, int16_t la, const uint16_t* n, int16_t ln, uint16_t* remainder) {
  try {
    reduce(a, la, n, ln, remainder);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

void GN_Expo_Montgomery(const uint16_t* base, uint16_t* result, const uint16_t* n, uint16_t nprime, int16_t s,
                        const uint16_t* exponent, int16_t exponent_count) {
  try {
    const std::size_t S = cnt(s);
    if (S == 0) return;
    std::vector<uint16_t> acc(S, 0), power(S, 0);
    acc[0] = 1;
    // power := base * R mod n.
    std::vector<uint16_t> shifted(2 * S, 0);
    std::copy(base, base + S, shifted.begin() + std::ptrdiff_t(S));
    reduce(shifted.data(), int16_t(2 * S), n, s, power.data());
    for (std::size_t i = 0; i < cnt(exponent_count); ++i) {
      for (int bit = 0; bit < 16; ++bit) {
        if ((exponent[i] >> bit) & 1) mont_product(acc.data(), power.data(), n, nprime, S);
        std::vector<uint16_t> p2(power);
        mont_product(power.data(), p2.data(), n, nprime, S);
        kc::secure_wipe(p2.data(), p2.size() * 2);
      }
    }
    std::copy(acc.begin(), acc.end(), result);
    kc::secure_wipe(acc.data(), acc.size() * 2);
    kc::secure_wipe(power.data(), power.size() * 2);
    kc::secure_wipe(shifted.data(), shifted.size() * 2);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

void GN_Multiplication(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* product) {
  try {
    big::Digits p = big::mul(digits(a, la), digits(b, lb));
    store(p, product, cnt(la) + cnt(lb));
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

uint16_t GN_Soustraction(const uint16_t* a, const uint16_t* b, uint16_t* diff, int16_t count) {
  uint32_t borrow = 0;
  for (std::size_t i = 0; i < cnt(count); ++i) {
    uint32_t d = uint32_t(a[i]) - b[i] - borrow;
    diff[i] = uint16_t(d);
    borrow = (d >> 16) & 1;
  }
  return uint16_t(borrow);
}

uint16_t* GN_Malloc(uint16_t** p, int16_t count) {
  uint16_t* block = static_cast<uint16_t*>(kc::platform_alloc(2 * cnt(count)));
  if (p) *p = block;
  return block;
}

void GN_free(uint16_t** p, ...) {
  va_list ap;
  va_start(ap, p);
  for (uint16_t** cur = p; cur != nullptr; cur = va_arg(ap, uint16_t**)) {
    if (*cur) {
      kc::platform_free(*cur);
      *cur = nullptr;
    }
  }
  va_end(ap);
}

void GN_Encode2(uint8_t* buf, int16_t byte_count) { std::reverse(buf, buf + cnt(byte_count)); }
void GN_Decode2(uint8_t* buf, int16_t byte_count) { std::reverse(buf, buf + cnt(byte_count)); }

void GN_Addition(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* sum) {
  uint32_t c = 0;
  std::size_t A = cnt(la), B = std::min(cnt(lb), A);
  for (std::size_t i = 0; i < A; ++i) {
    c += uint32_t(a[i]) + (i < B ? b[i] : 0);
    sum[i] = uint16_t(c);
    c >>= 16;
  }
  sum[A] = uint16_t(c);
}

void GN_permute(void* a, void* b, int16_t byte_count) {
  std::swap_ranges(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + cnt(byte_count), static_cast<uint8_t*>(b));
}

int16_t GN_PairRsa(const uint16_t* a) { return (a[0] & 1) == 0 ? 1 : 0; }

int16_t GN_test_zero(const uint16_t* a, int16_t count) { return all_zero(a, count) ? 1 : 0; }

void shift_left(uint16_t* a, int16_t count, int16_t k) {
  const std::size_t n = cnt(count);
  if (k <= 0 || n == 0) return;
  const std::size_t limbs = std::size_t(k) / 16, bits = std::size_t(k) % 16;
  for (std::size_t i = n; i-- > 0;) {
    uint32_t v = 0;
    if (i >= limbs) {
      v = uint32_t(a[i - limbs]) << bits;
      if (bits && i >= limbs + 1) v |= uint32_t(a[i - limbs - 1]) >> (16 - bits);
    }
    a[i] = uint16_t(v);
  }
}

void shift_right(uint16_t* a, int16_t count, int16_t k) {
  const std::size_t n = cnt(count);
  if (k <= 0 || n == 0) return;
  const std::size_t limbs = std::size_t(k) / 16, bits = std::size_t(k) % 16;
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    if (i + limbs < n) {
      v = uint32_t(a[i + limbs]) >> bits;
      if (bits && i + limbs + 1 < n) v |= uint32_t(a[i + limbs + 1]) << (16 - bits);
    }
    a[i] = uint16_t(v);
  }
}

void GN_divisionby2(uint16_t* a, int16_t count, int16_t one) {
  const std::size_t n = cnt(count);
  if (n == 0) return;
  for (int16_t r = 0; r < one; ++r) {
    const bool keep = (a[n - 1] & 1) != 0;
    for (std::size_t i = 0; i < n; ++i) a[i] = uint16_t(a[i] >> 1 | (i + 1 < n ? a[i + 1] << 15 : 0));
    if (keep) a[n - 1] = uint16_t(a[n - 1] | 0x8000);
  }
}

void GN_NumToBigNum(uint16_t value, uint16_t* a, int16_t count) {
  for (std::size_t i = 0; i < cnt(count); ++i) a[i] = i == 0 ? value : 0;
}

void GN_initzero(uint16_t* a, int16_t count) {
  if (count > 0) std::memset(a, 0, cnt(count) * 2);
}

int16_t GN_positif(const uint16_t* a, int16_t count) {
  if (count <= 0) return 1;
  return a[count - 1] == 0 ? 1 : 0;
}

int16_t GN_positifstric(const uint16_t* a, int16_t count) {
  if (count <= 0 || a[count - 1] != 0) return 0;
  return all_zero(a, int16_t(count - 1)) ? 0 : 1;
}

void GN_opposee(uint16_t* a, int16_t count) {
  const std::size_t n = cnt(count);
  if (n == 0) return;
  uint32_t c = 1;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    c += uint16_t(~a[i]);
    a[i] = uint16_t(c);
    c >>= 16;
  }
  a[n - 1] = 0;
}

int16_t GN_compare(const uint16_t* a, const uint16_t* b, int16_t count) {
  for (std::size_t i = 0; i < cnt(count); ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

int16_t GN_compare2(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb) {
  try {
    return big::cmp(digits(a, la), digits(b, lb)) == 0 ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
  return 0;
}

int16_t GN_copy(uint16_t* dst, const uint16_t* src, int16_t count) {
  if (count > 0) std::memmove(dst, src, cnt(count) * 2);
  return 1;
}

int16_t GN_inferieur(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb) {
  try {
    return big::cmp(digits(a, la), digits(b, lb)) < 0 ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
  return 0;
}
int16_t GN_inferieuregal(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb) {
  try {
    return big::cmp(digits(a, la), digits(b, lb)) <= 0 ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
  return 0;
}
int16_t GN_superieur(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb) {
  try {
    return big::cmp(digits(a, la), digits(b, lb)) > 0 ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
  return 0;
}
int16_t GN_superieuregal(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb) {
  try {
    return big::cmp(digits(a, la), digits(b, lb)) >= 0 ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
  return 0;
}

void GN_increment2(uint16_t* a, int16_t* count) {
  const std::size_t n = cnt(*count);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = uint16_t(a[i] + 1);
    if (a[i] != 0) return;
  }
  a[n] = 1;
  *count = int16_t(*count + 1);
}

// Extended Euclid with the coefficient kept modulo b: r_i = s_i * a (mod b).
void GN_Gcd2(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* coefficient, uint16_t* gcd) {
  try {
    const std::size_t width = std::max(cnt(la), cnt(lb));
    big::Digits A = digits(a, la), B = digits(b, lb);
    if (big::is_zero(B)) {
      store(A, gcd, width);
      store({}, coefficient, cnt(lb));
      return;
    }
    big::Digits r0 = B, r1 = big::mod(A, B);
    big::Digits s0{}, s1{1};
    s1 = big::mod(s1, B);
    while (!big::is_zero(r1)) {
      big::Digits q, r;
      big::divmod(r0, r1, &q, &r);
      // s2 = (s0 - q*s1) mod B
      big::Digits qs = big::mod(big::mul(q, s1), B);
      big::Digits s2 = big::cmp(s0, qs) >= 0 ? big::sub(s0, qs) : big::sub(big::add(s0, B), qs);
      r0 = r1;
      r1 = r;
      s0 = s1;
      s1 = s2;
    }
    store(r0, gcd, width);
    store(s0, coefficient, cnt(lb));
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

// Quotient of a by b written over count b limbs; the flag is count b when the
// quotient fits there (also when a is not above b), else 0.
void GN_Division(const uint16_t* a, int16_t la, const uint16_t* b, int16_t lb, uint16_t* quotient, int16_t* flag) {
  try {
    big::Digits A = digits(a, la), B = digits(b, lb), q;
    if (big::is_zero(B)) {
      store({}, quotient, cnt(lb));
      *flag = 0;
      return;
    }
    big::divmod(A, B, &q, nullptr);
    store(q, quotient, cnt(lb));
    const std::size_t qbits = q.empty() ? 0 : (q.size() - 1) * 32 + std::size_t(32 - __builtin_clz(q.back()));
    *flag = qbits <= 16 * cnt(lb) ? lb : int16_t(0);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}

// a := a^k over count limbs (the result is kept modulo 2^(16 count)).
void GN_Exposant(uint16_t* a, int16_t count, uint16_t k) {
  try {
    const std::size_t n = cnt(count);
    if (n == 0) return;
    big::Digits base = digits(a, count), r{1};
    big::Digits modw(n / 2 + 1, 0);
    if (n % 2 == 0)
      modw[n / 2] = 1;
    else {
      modw[n / 2] = 0x10000;
    }
    big::trim(modw);
    for (uint16_t i = 0; i < k; ++i) r = big::mod(big::mul(r, base), modw);
    store(r, a, n);
  } catch (...) {
    // Out of memory: nothing is reported (no failure code exists).
  }
}
