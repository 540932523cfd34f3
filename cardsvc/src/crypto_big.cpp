// Arbitrary-precision helpers (32-bit digits) and the fast Montgomery
// exponentiation on 64-bit limbs behind the RSA operations.
#include "crypto_big.h"
#include "crypto_internal.h"

#include <algorithm>
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <cstring>
#include <utility>

namespace korva::cardsvc::big {

void trim(Digits& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

void wipe(Digits& a) {
  secure_wipe(a.data(), a.size() * sizeof(uint32_t));
  a.clear();
}

Digits from_be_bytes(std::span<const uint8_t> b) {
  Digits d((b.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::size_t pos = b.size() - 1 - i;  // byte i from the least significant end
    d[i / 4] |= uint32_t(b[pos]) << (8 * (i % 4));
  }
  trim(d);
  return d;
}

Digits from_u16(std::span<const uint16_t> limbs) {
  Digits d((limbs.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < limbs.size(); ++i) d[i / 2] |= uint32_t(limbs[i]) << (16 * (i % 2));
  trim(d);
  return d;
}

void to_u16(const Digits& a, std::span<uint16_t> out) {
  const std::size_t used = std::min(out.size(), 2 * a.size());
  for (std::size_t i = 0; i < used; ++i) out[i] = uint16_t(a[i / 2] >> (16 * (i % 2)));
  std::fill(out.begin() + std::ptrdiff_t(used), out.end(), uint16_t(0));
}

void to_be_bytes(const Digits& a, std::span<uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t di = i / 4;
    out[out.size() - 1 - i] = di < a.size() ? uint8_t(a[di] >> (8 * (i % 4))) : 0;
  }
}

bool is_zero(const Digits& a) {
  for (uint32_t d : a)
    if (d) return false;
  return true;
}

int cmp(const Digits& x, const Digits& y) {
  std::size_t lx = x.size(), ly = y.size();
  while (lx && x[lx - 1] == 0) --lx;
  while (ly && y[ly - 1] == 0) --ly;
  if (lx != ly) return lx < ly ? -1 : 1;
  for (std::size_t i = lx; i-- > 0;)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

Digits add(const Digits& a, const Digits& b) {
  Digits r(std::max(a.size(), b.size()) + 1, 0);
  uint64_t c = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    c += (i < a.size() ? a[i] : 0);
    c += (i < b.size() ? b[i] : 0);
    r[i] = uint32_t(c);
    c >>= 32;
  }
  trim(r);
  return r;
}

Digits sub(const Digits& a, const Digits& b) {
  Digits r(a.size(), 0);
  int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int64_t t = int64_t(a[i]) - (i < b.size() ? int64_t(b[i]) : 0) - borrow;
    borrow = t < 0;
    r[i] = uint32_t(t);
  }
  trim(r);
  return r;
}

Digits mul(const Digits& a, const Digits& b) {
  if (a.empty() || b.empty()) return {};
  Digits r(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    uint64_t c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      uint64_t t = uint64_t(a[i]) * b[j] + r[i + j] + c;
      r[i + j] = uint32_t(t);
      c = t >> 32;
    }
    r[i + b.size()] = uint32_t(c);
  }
  trim(r);
  return r;
}

// Knuth's algorithm D on 32-bit digits.
void divmod(const Digits& a0, const Digits& b0, Digits* q, Digits* r) {
  Digits a = a0, b = b0;
  trim(a);
  trim(b);
  if (b.empty()) {  // division by zero: defined as quotient 0, remainder a
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  if (cmp(a, b) < 0) {
    if (q) q->clear();
    if (r) *r = a;
    return;
  }
  const std::size_t n = b.size(), m = a.size();
  Digits quot(m - n + 1, 0);
  if (n == 1) {
    uint64_t k = 0;
    for (std::size_t j = m; j-- > 0;) {
      uint64_t cur = (k << 32) | a[j];
      quot[j] = uint32_t(cur / b[0]);
      k = cur % b[0];
    }
    if (q) {
      *q = quot;
      trim(*q);
    }
    if (r) {
      *r = Digits{uint32_t(k)};
      trim(*r);
    }
    return;
  }
  const int s = __builtin_clz(b[n - 1]);
  Digits vn(n), un(m + 1);
  for (std::size_t i = n - 1; i > 0; --i) vn[i] = (b[i] << s) | (s ? uint32_t(uint64_t(b[i - 1]) >> (32 - s)) : 0);
  vn[0] = b[0] << s;
  un[m] = s ? uint32_t(uint64_t(a[m - 1]) >> (32 - s)) : 0;
  for (std::size_t i = m - 1; i > 0; --i) un[i] = (a[i] << s) | (s ? uint32_t(uint64_t(a[i - 1]) >> (32 - s)) : 0);
  un[0] = a[0] << s;
  const uint64_t base = uint64_t(1) << 32;
  for (std::size_t jj = m - n + 1; jj-- > 0;) {
    const std::size_t j = jj;
    uint64_t num = (uint64_t(un[j + n]) << 32) | un[j + n - 1];
    uint64_t qhat = num / vn[n - 1];
    uint64_t rhat = num % vn[n - 1];
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    int64_t t;
    uint64_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i];
      t = int64_t(un[i + j]) - int64_t(k) - int64_t(p & 0xFFFFFFFFu);
      un[i + j] = uint32_t(t);
      k = (p >> 32) - (t >> 32);
    }
    t = int64_t(un[j + n]) - int64_t(k);
    un[j + n] = uint32_t(t);
    if (t < 0) {
      --qhat;
      uint64_t c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        uint64_t s2 = uint64_t(un[i + j]) + vn[i] + c;
        un[i + j] = uint32_t(s2);
        c = s2 >> 32;
      }
      un[j + n] = uint32_t(uint64_t(un[j + n]) + c);
    }
    quot[j] = uint32_t(qhat);
  }
  if (q) {
    *q = quot;
    trim(*q);
  }
  if (r) {
    Digits rem(n);
    for (std::size_t i = 0; i < n; ++i) rem[i] = (un[i] >> s) | (s ? uint32_t(uint64_t(un[i + 1]) << (32 - s)) : 0);
    trim(rem);
    *r = rem;
  }
  secure_wipe(un.data(), un.size() * 4);
}

Digits mod(const Digits& a, const Digits& b) {
  Digits r;
  divmod(a, b, nullptr, &r);
  return r;
}

Digits modexp_generic(const Digits& base, const Digits& exp, const Digits& m) {
  if (is_zero(m)) return {};
  Digits one{1};
  Digits result = mod(one, m);
  Digits b = mod(base, m);
  std::size_t bits = exp.size() * 32;
  for (std::size_t i = bits; i-- > 0;) {
    Digits sq = mul(result, result);
    wipe(result);
    result = mod(sq, m);
    wipe(sq);
    if ((exp[i / 32] >> (i % 32)) & 1) {
      Digits pr = mul(result, b);
      wipe(result);
      result = mod(pr, m);
      wipe(pr);
    }
  }
  wipe(b);
  return result;
}

}  // namespace korva::cardsvc::big

// ------------------------------------------------------------------------
// Montgomery exponentiation on 64-bit limbs.

namespace korva::cardsvc {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Vector of limbs wiped on destruction.
struct Limbs {
  std::vector<u64> v;
  explicit Limbs(std::size_t n = 0) : v(n, 0) {}
  ~Limbs() { secure_wipe(v.data(), v.size() * sizeof(u64)); }
  Limbs(const Limbs&) = default;
  Limbs& operator=(const Limbs&) = default;
  u64* data() { return v.data(); }
  const u64* data() const { return v.data(); }
  u64& operator[](std::size_t i) { return v[i]; }
  u64 operator[](std::size_t i) const { return v[i]; }
};

Limbs digits_to_limbs(const big::Digits& d, std::size_t s) {
  Limbs l(s);
  for (std::size_t i = 0; i < d.size() && i / 2 < s; ++i) l[i / 2] |= u64(d[i]) << (32 * (i % 2));
  return l;
}

// r = T - n when T >= n, else T (T < 2n); r may be any buffer.
inline void mont_final(u64* r, const u64* T, const u64* n, std::size_t s) {
  bool ge = T[s] != 0;
  if (!ge) {
    ge = true;
    for (std::size_t i = s; i-- > 0;) {
      if (T[i] != n[i]) {
        ge = T[i] > n[i];
        break;
      }
    }
  }
  if (ge) {
    u64 borrow = 0;
    for (std::size_t i = 0; i < s; ++i) {
      u128 d = u128(T[i]) - n[i] - borrow;
      r[i] = u64(d);
      borrow = u64(d >> 64) & 1;
    }
  } else {
    for (std::size_t i = 0; i < s; ++i) r[i] = T[i];
  }
}

// Montgomery product by product scanning with the reduction interleaved
// (column by column, a three-word accumulator): T (s + 1 limbs) receives
// a*b*R^-1 before the final subtraction; m holds the s quotient limbs.
template <std::size_t S>
inline void mont_fips(u64* __restrict T, const u64* __restrict a, const u64* __restrict b, const u64* __restrict n,
                      u64 n0inv, std::size_t s_dyn, u64* __restrict m) {
  const std::size_t s = S ? S : s_dyn;
  u128 acc = 0;
  u64 t2 = 0;
  auto add = [&](u128 p) {
    acc += p;
    t2 += acc < p;
  };
  for (std::size_t i = 0; i < s; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      add(u128(a[j]) * b[i - j]);
      add(u128(m[j]) * n[i - j]);
    }
    add(u128(a[i]) * b[0]);
    m[i] = u64(acc) * n0inv;
    add(u128(m[i]) * n[0]);
    acc = (acc >> 64) | (u128(t2) << 64);
    t2 = 0;
  }
  for (std::size_t i = s; i + 1 < 2 * s; ++i) {
    for (std::size_t j = i - s + 1; j < s; ++j) {
      add(u128(a[j]) * b[i - j]);
      add(u128(m[j]) * n[i - j]);
    }
    T[i - s] = u64(acc);
    acc = (acc >> 64) | (u128(t2) << 64);
    t2 = 0;
  }
  T[s - 1] = u64(acc);
  T[s] = u64(acc >> 64);
}

// The same for a*a: each cross product a[j]*a[k] (j < k) is made once and
// doubled, which saves a quarter of the multiplications of a product.
template <std::size_t S>
inline void mont_sqr_fips(u64* __restrict T, const u64* __restrict a, const u64* __restrict n, u64 n0inv,
                          std::size_t s_dyn, u64* __restrict m) {
  const std::size_t s = S ? S : s_dyn;
  u128 acc = 0;
  u64 t2 = 0;
  auto add = [&](u128 p) {
    acc += p;
    t2 += acc < p;
  };
  // Column i of the square: twice the cross products, plus a[i/2]^2.
  auto square_column = [&](std::size_t i) {
    const std::size_t lo = i < s ? 0 : i - s + 1;
    u128 c = 0;
    u64 c2 = 0;
    for (std::size_t j = lo; j < i - j; ++j) {
      const u128 p = u128(a[j]) * a[i - j];
      c += p;
      c2 += c < p;
    }
    c2 = (c2 << 1) | u64(c >> 127);
    c <<= 1;
    acc += c;
    t2 += c2 + (acc < c);
    if (i % 2 == 0) add(u128(a[i / 2]) * a[i / 2]);
  };
  for (std::size_t i = 0; i < s; ++i) {
    square_column(i);
    for (std::size_t j = 0; j < i; ++j) add(u128(m[j]) * n[i - j]);
    m[i] = u64(acc) * n0inv;
    add(u128(m[i]) * n[0]);
    acc = (acc >> 64) | (u128(t2) << 64);
    t2 = 0;
  }
  for (std::size_t i = s; i + 1 < 2 * s; ++i) {
    square_column(i);
    for (std::size_t j = i - s + 1; j < s; ++j) add(u128(m[j]) * n[i - j]);
    T[i - s] = u64(acc);
    acc = (acc >> 64) | (u128(t2) << 64);
    t2 = 0;
  }
  T[s - 1] = u64(acc);
  T[s] = u64(acc >> 64);
}

template <std::size_t S>
void mont_sqr_t(u64* r, const u64* a, const u64* n, u64 n0inv, std::size_t s_dyn, u64* scratch) {
  const std::size_t s = S ? S : s_dyn;
  mont_sqr_fips<S>(scratch, a, n, n0inv, s, scratch + s + 1);
  mont_final(r, scratch, n, s);
}

// The scratch (2s + 1 limbs, kept by the caller and wiped once at its end)
// holds the product's s + 1 limbs and the s quotient limbs.
template <std::size_t S>
void mont_mul_t(u64* r, const u64* a, const u64* b, const u64* n, u64 n0inv, std::size_t s_dyn, u64* scratch) {
  const std::size_t s = S ? S : s_dyn;
  mont_fips<S>(scratch, a, b, n, n0inv, s, scratch + s + 1);
  mont_final(r, scratch, n, s);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORVA_BIG_PORTABLE_ONLY)
// The same products with the BMI2/ADX instructions (mulx, and two carry
// chains at once with adcx and adox), chosen at run time where the
// processor has them: a row of products is added into the running sum
// with no carry waiting on the one before it. The square makes each cross
// product once, doubles them and adds the diagonal, then reduces; the
// product reduces the same way. The scratch holds the 2s + 1 limbs of the
// unreduced value. Every instruction runs whatever the operands' values.
#define KORVA_BIG_ADX 1
// t[0..K-1] += x * y[0..K-1]; returns the limb carried out (below 2^64).
template <std::size_t K>
inline u64 row_madd(u64* t, const u64* y, u64 x) {
  u64 lo, hi, c = 0;
  asm("xor %k[lo], %k[lo]\n\t"
      ".set .Lkorva_off, 0\n\t"
      ".rept %c[k]\n\t"
      "mulx .Lkorva_off(%[y]), %[lo], %[hi]\n\t"
      "adcx .Lkorva_off(%[t]), %[lo]\n\t"
      "adox %[c], %[lo]\n\t"
      "mov %[lo], .Lkorva_off(%[t])\n\t"
      "mov %[hi], %[c]\n\t"
      ".set .Lkorva_off, .Lkorva_off + 8\n\t"
      ".endr\n\t"
      "mov $0, %k[lo]\n\t"
      "adcx %[lo], %[c]\n\t"
      "adox %[lo], %[c]"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [c] "+&r"(c)
      : [t] "r"(t), [y] "r"(y), "d"(x), [k] "i"(K)
      : "cc", "memory");
  return c;
}

template <std::size_t S>
inline void redc_adx(u64* r, u64* t, const u64* n, u64 n0inv) {
  u64 hi = 0;
  for (std::size_t i = 0; i < S; ++i) {
    const u64 m = t[i] * n0inv;
    const u64 c = row_madd<S>(t + i, n, m);
    const u128 p = u128(t[i + S]) + c + hi;
    t[i + S] = u64(p);
    hi = u64(p >> 64);
  }
  t[2 * S] = hi;
  mont_final(r, t + S, n, S);
}

// t[0..K-1] = x * y[0..K-1]; returns the high limb.
template <std::size_t K>
inline u64 row_mul(u64* t, const u64* y, u64 x) {
  u64 lo, hi, c = 0;
  asm("xor %k[lo], %k[lo]\n\t"
      ".set .Lkorva_off, 0\n\t"
      ".rept %c[k]\n\t"
      "mulx .Lkorva_off(%[y]), %[lo], %[hi]\n\t"
      "adcx %[c], %[lo]\n\t"
      "mov %[lo], .Lkorva_off(%[t])\n\t"
      "mov %[hi], %[c]\n\t"
      ".set .Lkorva_off, .Lkorva_off + 8\n\t"
      ".endr\n\t"
      "mov $0, %k[lo]\n\t"
      "adcx %[lo], %[c]"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [c] "+&r"(c)
      : [t] "r"(t), [y] "r"(y), "d"(x), [k] "i"(K)
      : "cc", "memory");
  return c;
}

template <std::size_t S, std::size_t... I>
inline void cross_rows(u64* t, const u64* a, std::index_sequence<I...>) {
  ((t[I + 1 + S] = row_madd<S - 2 - I>(t + 2 * I + 3, a + I + 2, a[I + 1])), ...);
}

template <std::size_t S>
void mont_sqr_adx(u64* r, const u64* a, const u64* n, u64 n0inv, std::size_t, u64* t) {
  // Cross products a[i] a[j] (i < j) at t[i + j]: the first row written,
  // the others added.
  t[0] = 0;
  t[S] = row_mul<S - 1>(t + 1, a + 1, a[0]);
  cross_rows<S>(t, a, std::make_index_sequence<S - 2>{});
  t[2 * S - 1] = 0;
  // Twice the cross products plus the squares, in one pass.
  u64 top = 0, c = 0;
  for (std::size_t i = 0; i < S; ++i) {
    const u128 sq = u128(a[i]) * a[i];
    const u64 lo = t[2 * i], hi = t[2 * i + 1];
    const u64 d0 = (lo << 1) | top, d1 = (hi << 1) | (lo >> 63);
    top = hi >> 63;
    u128 p = u128(d0) + u64(sq) + c;
    t[2 * i] = u64(p);
    p = u128(d1) + u64(sq >> 64) + u64(p >> 64);
    t[2 * i + 1] = u64(p);
    c = u64(p >> 64);
  }
  redc_adx<S>(r, t, n, n0inv);
}

template <std::size_t S>
void mont_mul_adx(u64* r, const u64* a, const u64* b, const u64* n, u64 n0inv, std::size_t, u64* t) {
  t[S] = row_mul<S>(t, b, a[0]);
  for (std::size_t i = 1; i < S; ++i) t[i + S] = row_madd<S>(t + i, b, a[i]);
  redc_adx<S>(r, t, n, n0inv);
}

// ADX and BMI2 from CPUID leaf 7 (EBX bits 19 and 8), asked directly: not
// every compiler's __builtin_cpu_supports knows "adx".
bool has_adx() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 19)) != 0 && (b & (1u << 8)) != 0;
  }();
  return yes;
}
#endif

using MontMul = void (*)(u64*, const u64*, const u64*, const u64*, u64, std::size_t, u64*);
using MontSqr = void (*)(u64*, const u64*, const u64*, u64, std::size_t, u64*);

// The kernels of one operand size; size 0 runs any size.
struct Kernels {
  std::size_t size;
  MontMul mul;
  MontSqr sqr;
};

template <std::size_t S>
constexpr Kernels portable() {
  return {S, mont_mul_t<S>, mont_sqr_t<S>};
}
constexpr Kernels kPortable[] = {portable<4>(),  portable<8>(),  portable<12>(), portable<16>(),
                                 portable<24>(), portable<32>(), portable<48>(), portable<64>()};
#ifdef KORVA_BIG_ADX
template <std::size_t S>
constexpr Kernels adx() {
  return {S, mont_mul_adx<S>, mont_sqr_adx<S>};
}
constexpr Kernels kAdx[] = {adx<8>(), adx<12>(), adx<16>(), adx<24>(), adx<32>(), adx<48>(), adx<64>()};
#endif

// The fastest kernels of a size: the ADX ones where the processor has them.
Kernels pick(std::size_t s) {
#ifdef KORVA_BIG_ADX
  if (has_adx())
    for (const Kernels& k : kAdx)
      if (k.size == s) return k;
#endif
  for (const Kernels& k : kPortable)
    if (k.size == s) return k;
  return portable<0>();
}

struct Mont {
  std::size_t s;
  Limbs n;
  u64 n0inv;           // -n^-1 mod 2^64
  std::vector<u64> t;  // scratch for the run-time size: 2s + 1 limbs
  MontMul fn;
  MontSqr fsqr;

  Mont(const Limbs& mod, std::size_t size)
      : s(size), n(mod), t(2 * size + 1), fn(pick(size).mul), fsqr(pick(size).sqr) {
    u64 inv = 1;  // Newton iteration for n[0]^-1 mod 2^64
    for (int i = 0; i < 7; ++i) inv *= 2 - n[0] * inv;
    n0inv = ~inv + 1;
  }
  ~Mont() { secure_wipe(t.data(), t.size() * sizeof(u64)); }

  // r = a*b*R^-1 mod n; r may alias a or b.
  void mul(u64* r, const u64* a, const u64* b) { fn(r, a, b, n.data(), n0inv, s, t.data()); }
  void sqr(u64* r, const u64* a) { fsqr(r, a, n.data(), n0inv, s, t.data()); }
};

// R^2 mod n (R = 2^(64 s)) for the Montgomery form. The last few moduli of
// the calling thread and their R^2 are kept (public values, per thread):
// verifications alternate between a handful of authority and card keys.
// With the modulus' top bit set, R mod n is R - n; doubled t times it is
// 2^t R, and j Montgomery squarings make it 2^(t 2^j) R = R^2 when
// t 2^j = 64 s. Otherwise a remainder of 2^(128 s).
constexpr std::size_t kKeptModuli = 4;
const Limbs& r_squared(const Limbs& n, const big::Digits& m, std::size_t s, Mont& ctx) {
  struct Kept {
    std::vector<u64> n;
    Limbs rr;
  };
  thread_local Kept kept[kKeptModuli];
  thread_local std::size_t next = 0;
  for (const Kept& k : kept)
    if (k.n == n.v) return k.rr;
  Limbs rr(s);
  if (n[s - 1] >> 63) {
    u64 borrow = 0;
    for (std::size_t i = 0; i < s; ++i) {
      u128 d = u128(0) - n[i] - borrow;
      rr[i] = u64(d);
      borrow = u64(d >> 64) & 1;
    }
    std::size_t j = 0, t = 64 * s;
    while (t % 2 == 0) {
      t /= 2;
      ++j;
    }
    Limbs tmp(s + 1);
    for (std::size_t k = 0; k < t; ++k) {
      // rr := 2 rr mod n (rr < n)
      u64 carry = 0;
      for (std::size_t i = 0; i < s; ++i) {
        const u64 v = rr[i];
        tmp[i] = (v << 1) | carry;
        carry = v >> 63;
      }
      tmp[s] = carry;
      mont_final(rr.data(), tmp.data(), n.data(), s);
    }
    for (std::size_t k = 0; k < j; ++k) ctx.sqr(rr.data(), rr.data());
  } else {
    big::Digits pow(4 * s + 1, 0);
    pow[4 * s] = 1;
    big::Digits r2 = big::mod(pow, m);
    rr = digits_to_limbs(r2, s);
  }
  Kept& slot = kept[next];
  next = (next + 1) % kKeptModuli;
  slot.n = n.v;
  slot.rr = rr;
  return slot.rr;
}

// Montgomery exponentiation for an odd modulus m > 1 and a base below it.
// Every working value lives in one block of limbs, wiped at the end.
big::Digits mont_exp(const big::Digits& b, const big::Digits& e, const big::Digits& m) {
  const std::size_t s = (m.size() + 1) / 2;
  Limbs n = digits_to_limbs(m, s);
  Mont ctx(n, s);
  const std::size_t ebits = e.size() * 32;
  // Long (private) exponents: fixed 5-bit windows, one product per
  // window whatever its bits, over a table of the base's 32 powers.
  constexpr int W = 5;
  const bool windows = ebits > 64;
  Limbs block(s * (3 + (windows ? (1u << W) : 1u)));
  u64* one = block.data();
  u64* bm = one + s;
  u64* acc = bm + s;
  u64* tab = acc + s;  // power i at tab + i s
  one[0] = 1;
  for (std::size_t i = 0; i < b.size() && i / 2 < s; ++i) bm[i / 2] |= u64(b[i]) << (32 * (i % 2));
  const Limbs& rr = r_squared(n, m, s, ctx);
  if (!windows) {
    // Short (public) exponents such as 3 and 65537: left-to-right binary
    // method from the exponent's top bit (no work on its leading zeros).
    u64* base = tab;
    ctx.mul(base, bm, rr.data());  // b*R mod n
    std::size_t top = ebits;
    while (top > 0 && !((e[(top - 1) / 32] >> ((top - 1) % 32)) & 1)) --top;
    if (top == 0) {
      ctx.mul(acc, one, rr.data());  // x^0 = 1: R mod n, which leaves 1
    } else {
      std::copy(base, base + s, acc);
      for (std::size_t i = top - 1; i-- > 0;) {
        ctx.sqr(acc, acc);
        if ((e[i / 32] >> (i % 32)) & 1) ctx.mul(acc, acc, base);
      }
    }
  } else {
    ctx.mul(tab, one, rr.data());     // R mod n
    ctx.mul(tab + s, bm, rr.data());  // base*R mod n
    for (std::size_t i = 2; i < (1u << W); ++i) ctx.mul(tab + i * s, tab + (i - 1) * s, tab + s);
    std::copy(tab, tab + s, acc);
    const std::size_t count = (ebits + W - 1) / W;
    for (std::size_t w = count; w-- > 0;) {
      for (int k = 0; k < W; ++k) ctx.sqr(acc, acc);
      unsigned idx = 0;
      for (int k = W - 1; k >= 0; --k) {
        std::size_t bit = w * W + std::size_t(k);
        unsigned v = bit < ebits ? (e[bit / 32] >> (bit % 32)) & 1 : 0;
        idx = (idx << 1) | v;
      }
      ctx.mul(acc, acc, tab + idx * s);
    }
  }
  ctx.mul(acc, acc, one);  // out of Montgomery form
  big::Digits out(2 * s);
  for (std::size_t i = 0; i < s; ++i) {
    out[2 * i] = uint32_t(acc[i]);
    out[2 * i + 1] = uint32_t(acc[i] >> 32);
  }
  big::trim(out);
  return out;
}

}  // namespace

void modexp_be(std::span<const uint8_t> base, std::span<const uint8_t> exp, std::span<const uint8_t> mod,
               std::span<uint8_t> out) {
  big::Digits m = big::from_be_bytes(mod);
  big::Digits b = big::from_be_bytes(base);
  big::Digits e = big::from_be_bytes(exp);
  big::Digits r = big::modexp(b, e, m);
  big::to_be_bytes(r, out);
  big::wipe(r);
  big::wipe(b);
  big::wipe(e);
}

namespace big {

Digits modexp(const Digits& base, const Digits& exp, const Digits& m) {
  Digits n = m;
  trim(n);
  if (n.empty() || (n.size() == 1 && n[0] == 1)) return {};
  Digits b = cmp(base, n) < 0 ? base : mod(base, n);
  trim(b);
  Digits e = exp;
  trim(e);
  Digits r = (n[0] & 1) ? mont_exp(b, e, n) : modexp_generic(b, e, n);
  wipe(b);
  wipe(e);
  return r;
}

}  // namespace big

}  // namespace korva::cardsvc
