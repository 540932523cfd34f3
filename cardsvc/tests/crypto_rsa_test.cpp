// RSA (big-endian Montgomery form and hexadecimal-text form), the GN_
// big-number family and ISO/IEC 9796-1, checked against OpenSSL's BIGNUM.
#include "crypto_big.h"
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>
#include <thread>

namespace {

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn(const Bytes& be) { return Bn(BN_bin2bn(be.data(), int(be.size()), nullptr)); }

Bytes be(const BIGNUM* b, std::size_t width) {
  Bytes out(width);
  EXPECT_EQ(BN_bn2binpad(b, out.data(), int(width)), int(width));
  return out;
}

Bytes modexp(const Bytes& m, const Bytes& e, const Bytes& n, std::size_t width) {
  BN_CTX* ctx = BN_CTX_new();
  Bn r(BN_new());
  BN_mod_exp(r.get(), bn(m).get(), bn(e).get(), bn(n).get(), ctx);
  BN_CTX_free(ctx);
  return be(r.get(), width);
}

// A random odd modulus of n bytes whose top byte is not zero.
Bytes random_modulus(std::mt19937& rng, std::size_t n) {
  Bytes m = random_bytes(rng, n);
  m[0] |= 0x80;
  m[n - 1] |= 1;
  return m;
}

// A value below the modulus (same width).
Bytes below(std::mt19937& rng, const Bytes& n) {
  Bytes m = random_bytes(rng, n.size());
  m[0] = uint8_t(rng() % (n[0] > 0 ? n[0] : 1));
  return m;
}

Bytes rsa2(const Bytes& msg, const Bytes& e, const Bytes& n) {
  Bytes out(2 * ((n.size() + 1) / 2), 0xEE);
  EXPECT_EQ(ZRM_CalculRSA2(msg.data(), e.data(), uint16_t(e.size()), n.data(), uint16_t(n.size()), out.data()), 0);
  return out;
}

struct RsaKey {
  Bytes n, e, d;
};

RsaKey make_key(int bits) {
  RSA* rsa = RSA_new();
  Bn e(BN_new());
  BN_set_word(e.get(), RSA_F4);
  EXPECT_EQ(RSA_generate_key_ex(rsa, bits, e.get(), nullptr), 1);
  const BIGNUM *n, *ee, *d;
  RSA_get0_key(rsa, &n, &ee, &d);
  RsaKey k{be(n, std::size_t(BN_num_bytes(n))), be(ee, std::size_t(BN_num_bytes(ee))),
           be(d, std::size_t(BN_num_bytes(n)))};
  RSA_free(rsa);
  return k;
}

const RsaKey& key1024() {
  static RsaKey k = make_key(1024);
  return k;
}

}  // namespace

// ------------------------------------------------------------ ZRM_CalculRSA2

TEST(Rsa2, MatchesOpenSslOverSizesAndExponents) {
  std::mt19937 rng(42);
  for (std::size_t len : {3u, 4u, 5u, 16u, 33u, 64u, 65u, 96u, 97u, 128u, 129u, 256u}) {
    Bytes n = random_modulus(rng, len);
    for (const Bytes& e :
         {hex("03"), hex("010001"), hex("00000003"), random_bytes(rng, len), random_bytes(rng, 1 + rng() % 8)}) {
      Bytes m = below(rng, n);
      Bytes want = modexp(m, e, n, 2 * ((len + 1) / 2));
      EXPECT_EQ(to_hex(rsa2(m, e, n)), to_hex(want)) << "modulus length " << len;
    }
  }
}

TEST(Rsa2, KeyPairRoundTripAndOddLength) {
  const RsaKey& k = key1024();
  std::mt19937 rng(5);
  Bytes m = below(rng, k.n);
  Bytes c = rsa2(m, k.e, k.n);
  ASSERT_EQ(c.size(), 128u);
  EXPECT_EQ(to_hex(c), to_hex(modexp(m, k.e, k.n, 128)));
  EXPECT_EQ(to_hex(rsa2(c, k.d, k.n)), to_hex(m));
  // Odd modulus length L: L + 1 bytes, the first one zero.
  Bytes n = random_modulus(rng, 97);
  Bytes r = rsa2(below(rng, n), hex("03"), n);
  ASSERT_EQ(r.size(), 98u);
  EXPECT_EQ(r[0], 0);
}

TEST(Rsa2, EdgeValues) {
  std::mt19937 rng(9);
  Bytes n = random_modulus(rng, 64);
  Bytes m = below(rng, n);
  // Exponent 0 gives 1.
  Bytes one = rsa2(m, hex("00"), n);
  Bytes want(64, 0);
  want[63] = 1;
  EXPECT_EQ(one, want);
  // A message from n to 2n - 1 gives (message - n)^e mod n.
  Bytes n2 = n;
  n2[0] = uint8_t(n2[0] & 0x3F) | 0x40;  // leaves room for m + n in 64 bytes
  Bytes small = below(rng, n2);
  Bn sum(BN_new());
  BN_add(sum.get(), bn(small).get(), bn(n2).get());
  EXPECT_EQ(rsa2(be(sum.get(), 64), hex("010001"), n2), modexp(small, hex("010001"), n2, 64));
  // Leading zero bytes of the exponent change nothing.
  EXPECT_EQ(rsa2(m, hex("0000010001"), n), rsa2(m, hex("010001"), n));
  // Outside the contract (even modulus, zero top limb): no crash, the true value.
  Bytes even = n;
  even[63] &= 0xFE;
  EXPECT_EQ(rsa2(m, hex("03"), even), modexp(m, hex("03"), even, 64));
  Bytes lowTop = n;
  lowTop[0] = lowTop[1] = 0;
  EXPECT_EQ(rsa2(below(rng, lowTop), hex("03"), lowTop).size(), 64u);
}

// Calls in parallel share nothing.
TEST(Rsa2, ParallelCallsAgree) {
  const RsaKey& k = key1024();
  std::mt19937 rng(77);
  std::vector<Bytes> msgs;
  for (int i = 0; i < 8; ++i) msgs.push_back(below(rng, k.n));
  std::vector<Bytes> results(msgs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < msgs.size(); ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < 3; ++r) results[i] = rsa2(msgs[i], k.d, k.n);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(results[i], modexp(msgs[i], k.d, k.n, 128));
}

// Moduli taken in turn, more of them than the values kept per modulus, of
// every size the products are specialised for and one they are not: each
// result is that of its own modulus.
TEST(Rsa2, ModuliInTurnKeepTheirOwnValues) {
  std::mt19937 rng(91);
  for (std::size_t len : {64u, 96u, 128u, 136u, 192u, 256u, 384u}) {
    std::vector<Bytes> mods;
    for (int i = 0; i < 6; ++i) mods.push_back(random_modulus(rng, len));
    mods[5][0] &= 0x3F;  // top bit clear: R^2 by a remainder
    for (int round = 0; round < 3; ++round)
      for (const Bytes& n : mods) {
        const Bytes m = below(rng, n);
        const Bytes d = below(rng, n);
        EXPECT_EQ(rsa2(m, hex("010001"), n), modexp(m, hex("010001"), n, len)) << len;
        if (round == 0) {
          EXPECT_EQ(rsa2(m, d, n), modexp(m, d, n, len)) << len;
        }
      }
  }
}

// The engine's portable products (this test's own copy of the engine is
// built without the processor-specific rows) over every specialised size
// and a generic one, public and private exponents.
TEST(BigNumbers, PortableProductsMatchOpenSsl) {
  namespace big = korva::cardsvc::big;
  std::mt19937 rng(58);
  for (std::size_t len : {32u, 64u, 96u, 128u, 136u, 192u, 256u, 384u, 512u}) {
    for (int k = 0; k < 2; ++k) {
      Bytes n = random_modulus(rng, len);
      if (k) n[0] &= 0x3F;
      const Bytes m = below(rng, n), d = below(rng, n);
      for (const Bytes& e : {hex("010001"), d}) {
        Bytes got(len);
        big::to_be_bytes(big::modexp(big::from_be_bytes(m), big::from_be_bytes(e), big::from_be_bytes(n)), got);
        EXPECT_EQ(got, modexp(m, e, n, len)) << len;
      }
    }
  }
}

// ------------------------------------------------------------ GN_ family

TEST(BigNumbers, EncodeDecodeAndArithmetic) {
  int16_t count = 0, bytes = 0;
  uint16_t limbs[4] = {};
  const Bytes odd = hex("0A0B0C");
  GN_Encode(odd.data(), 3, limbs, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(limbs[0], 0x0B0C);
  EXPECT_EQ(limbs[1], 0x000A);
  uint8_t out[4];
  GN_Decode(limbs, count, out, &bytes);
  EXPECT_EQ(bytes, 4);
  EXPECT_EQ(to_hex(out, 4), "000A0B0C");

  std::mt19937 rng(1);
  for (int round = 0; round < 30; ++round) {
    const int16_t la = int16_t(1 + rng() % 20), lb = int16_t(1 + rng() % 20);
    std::vector<uint16_t> a(static_cast<std::size_t>(la)), b(static_cast<std::size_t>(lb));
    for (auto& x : a) x = uint16_t(rng());
    for (auto& x : b) x = uint16_t(rng());
    b.back() |= 1;  // non-zero divisor
    Bytes abe(2 * std::size_t(la)), bbe(2 * std::size_t(lb));
    GN_Decode(a.data(), la, abe.data(), &bytes);
    GN_Decode(b.data(), lb, bbe.data(), &bytes);
    BN_CTX* ctx = BN_CTX_new();
    // Product.
    std::vector<uint16_t> p(std::size_t(la + lb));
    GN_Multiplication(a.data(), la, b.data(), lb, p.data());
    Bn prod(BN_new());
    BN_mul(prod.get(), bn(abe).get(), bn(bbe).get(), ctx);
    Bytes pbe(p.size() * 2);
    GN_Decode(p.data(), int16_t(p.size()), pbe.data(), &bytes);
    EXPECT_EQ(to_hex(pbe), to_hex(be(prod.get(), pbe.size())));
    // Remainder of the product by b.
    std::vector<uint16_t> r(static_cast<std::size_t>(lb));
    GN_Reduction(p.data(), int16_t(p.size()), b.data(), lb, r.data());
    Bn rem(BN_new());
    BN_mod(rem.get(), prod.get(), bn(bbe).get(), ctx);
    Bytes rbe(r.size() * 2);
    GN_Decode(r.data(), lb, rbe.data(), &bytes);
    EXPECT_EQ(to_hex(rbe), to_hex(be(rem.get(), rbe.size())));
    // Comparisons by value, whatever the counts.
    const int c = BN_cmp(bn(abe).get(), bn(bbe).get());
    EXPECT_EQ(GN_inferieur(a.data(), la, b.data(), lb), c < 0);
    EXPECT_EQ(GN_inferieuregal(a.data(), la, b.data(), lb), c <= 0);
    EXPECT_EQ(GN_superieur(a.data(), la, b.data(), lb), c > 0);
    EXPECT_EQ(GN_superieuregal(a.data(), la, b.data(), lb), c >= 0);
    EXPECT_EQ(GN_compare2(a.data(), la, b.data(), lb), c == 0);
    BN_CTX_free(ctx);
  }
  uint16_t wide[3] = {5, 0, 0}, narrow[1] = {5};
  EXPECT_EQ(GN_compare2(wide, 3, narrow, 1), 1);
  EXPECT_EQ(GN_inferieuregal(wide, 3, narrow, 1), 1);
}

TEST(BigNumbers, SmallOperations) {
  uint16_t a[3] = {0xFFFF, 0xFFFF, 0};
  int16_t c = 2;
  GN_increment2(a, &c);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[2], 1);

  uint16_t s[2] = {0x8001, 0x0001};
  shift_left(s, 2, 4);
  EXPECT_EQ(s[0], 0x0010);
  EXPECT_EQ(s[1], 0x0018);
  shift_right(s, 2, 20);
  EXPECT_EQ(s[0], 0x0001);
  EXPECT_EQ(s[1], 0);

  uint16_t d[2];
  EXPECT_EQ(GN_Soustraction(std::array<uint16_t, 2>{0, 1}.data(), std::array<uint16_t, 2>{1, 0}.data(), d, 2), 0);
  EXPECT_EQ(d[0], 0xFFFF);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(GN_Soustraction(std::array<uint16_t, 1>{0}.data(), std::array<uint16_t, 1>{1}.data(), d, 1), 1);

  uint16_t sum[3];
  GN_Addition(std::array<uint16_t, 2>{0xFFFF, 0xFFFF}.data(), 2, std::array<uint16_t, 1>{1}.data(), 1, sum);
  EXPECT_EQ(sum[0], 0);
  EXPECT_EQ(sum[1], 0);
  EXPECT_EQ(sum[2], 1);

  // Signed form: -3 over 3 limbs, its magnitude, and halving with sign.
  uint16_t neg[3] = {0xFFFD, 0xFFFF, 0xFFFF};
  EXPECT_EQ(GN_positif(neg, 3), 0);
  GN_divisionby2(neg, 3, 1);
  EXPECT_EQ(neg[2], 0xFFFF);
  uint16_t v[3] = {0xFFFD, 0xFFFF, 0xFFFF};
  GN_opposee(v, 3);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(GN_positifstric(v, 3), 1);
  EXPECT_EQ(GN_test_zero(v, 0), 1);
  EXPECT_EQ(GN_PairRsa(v), 0);

  uint16_t* blk = nullptr;
  uint16_t* other = nullptr;
  ASSERT_NE(GN_Malloc(&blk, 8), nullptr);
  GN_Malloc(&other, 2);
  GN_free(&blk, &other, static_cast<uint16_t**>(nullptr));
  EXPECT_EQ(blk, nullptr);
  EXPECT_EQ(other, nullptr);

  uint16_t x[2] = {3, 0};
  GN_Exposant(x, 2, 5);
  EXPECT_EQ(x[0], 243);
  uint16_t q[2];
  int16_t flag = -1;
  GN_Division(std::array<uint16_t, 2>{0, 1}.data(), 2, std::array<uint16_t, 1>{2}.data(), 1, q, &flag);
  EXPECT_EQ(q[0], 0x8000);
  EXPECT_EQ(flag, 1);
}

TEST(BigNumbers, GcdInverseMatchesOpenSsl) {
  std::mt19937 rng(13);
  for (int round = 0; round < 40; ++round) {
    const int16_t la = int16_t(1 + rng() % 8), lb = int16_t(1 + rng() % 8);
    std::vector<uint16_t> a(static_cast<std::size_t>(la)), b(static_cast<std::size_t>(lb));
    for (auto& x : a) x = uint16_t(rng());
    for (auto& x : b) x = uint16_t(rng());
    b[0] |= 1;
    b.back() |= 0x100;
    int16_t bytes;
    Bytes abe(2 * a.size()), bbe(2 * b.size());
    GN_Decode(a.data(), la, abe.data(), &bytes);
    GN_Decode(b.data(), lb, bbe.data(), &bytes);
    std::vector<uint16_t> w(b.size()), g(std::max(a.size(), b.size()));
    GN_Gcd2(a.data(), la, b.data(), lb, w.data(), g.data());
    BN_CTX* ctx = BN_CTX_new();
    Bn gcd(BN_new());
    BN_gcd(gcd.get(), bn(abe).get(), bn(bbe).get(), ctx);
    Bytes gbe(2 * g.size());
    GN_Decode(g.data(), int16_t(g.size()), gbe.data(), &bytes);
    EXPECT_EQ(to_hex(gbe), to_hex(be(gcd.get(), gbe.size())));
    if (BN_is_one(gcd.get())) {
      Bn inv(BN_new());
      ASSERT_NE(BN_mod_inverse(inv.get(), bn(abe).get(), bn(bbe).get(), ctx), nullptr);
      Bytes wbe(2 * w.size());
      GN_Decode(w.data(), lb, wbe.data(), &bytes);
      EXPECT_EQ(to_hex(wbe), to_hex(be(inv.get(), wbe.size())));
    }
    BN_CTX_free(ctx);
  }
}

TEST(BigNumbers, MontgomeryBuildingBlocks) {
  uint16_t np = 0xAAAA;
  GN_CalculMoDSA(0x0003, &np);
  EXPECT_EQ(uint16_t(np * 3u), 0xFFFF);  // -n^-1 mod 2^16
  uint16_t untouched = 0x1234;
  GN_CalculMoDSA(0x0004, &untouched);
  EXPECT_EQ(untouched, 0x1234);

  // A product whose accumulator equals n exactly ends as 0: with b = R mod n
  // (R = 2^32 for two limbs) and a = n - 0 ... a*b*R^-1 = a; take a = n.
  uint16_t n[2] = {0x0001, 0x8000};  // n = 0x80000001
  uint16_t nprime;
  GN_CalculMoDSA(n[0], &nprime);
  uint16_t a[2] = {n[0], n[1]};
  uint16_t rmod[2] = {0xFFFE, 0x7FFF};  // 2^32 mod n = 0x7FFFFFFE
  GN_Produit_Montgomery(a, rmod, n, nprime, 2);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 0);

  // Exponentiation over 16-bit limbs against OpenSSL.
  std::mt19937 rng(21);
  for (int round = 0; round < 10; ++round) {
    const int16_t s = int16_t(2 + rng() % 10);
    std::vector<uint16_t> mod(static_cast<std::size_t>(s)), base(static_cast<std::size_t>(s)), ex(3),
        res(static_cast<std::size_t>(s));
    for (auto& x : mod) x = uint16_t(rng());
    mod[0] |= 1;
    mod.back() |= 0x8000;
    for (auto& x : base) x = uint16_t(rng());
    base.back() = uint16_t(base.back() & 0x7FFF);
    for (auto& x : ex) x = uint16_t(rng());
    uint16_t np2;
    GN_CalculMoDSA(mod[0], &np2);
    GN_Expo_Montgomery(base.data(), res.data(), mod.data(), np2, s, ex.data(), 3);
    int16_t bytes;
    Bytes mbe(2 * mod.size()), bbe(2 * base.size()), ebe(6), rbe(2 * res.size());
    GN_Decode(mod.data(), s, mbe.data(), &bytes);
    GN_Decode(base.data(), s, bbe.data(), &bytes);
    GN_Decode(ex.data(), 3, ebe.data(), &bytes);
    GN_Decode(res.data(), s, rbe.data(), &bytes);
    EXPECT_EQ(to_hex(rbe), to_hex(modexp(bbe, ebe, mbe, rbe.size())));
  }
}

// ------------------------------------------------------------ ZRM_CalculRSA (hexadecimal text)

namespace {

// Key buffer: modulus then exponent, both least significant byte first.
Bytes hex_key(const Bytes& nBe, const Bytes& eBe) {
  Bytes k = reversed(nBe);
  Bytes e = reversed(eBe);
  k.insert(k.end(), e.begin(), e.end());
  return k;
}

// Result of ZRM_CalculRSA turned into a big-endian value of `width` bytes.
Bytes calc_rsa(int16_t mode, const Bytes& msgBe, const Bytes& nBe, const Bytes& eLs, uint16_t* rc = nullptr) {
  Bytes key = reversed(nBe);
  key.insert(key.end(), eLs.begin(), eLs.end());
  Bytes out(nBe.size() + 2, 0xEE);
  uint16_t len = 0;
  uint16_t r = ZRM_CalculRSA(mode, uint16_t(msgBe.size()), msgBe.data(), uint16_t(key.size()), key.data(), &len,
                             out.data(), uint16_t(eLs.size()));
  if (rc) {
    *rc = r;
  } else {
    EXPECT_EQ(r, 0);
  }
  out.resize(len);
  Bytes value = reversed(out);
  Bytes wide(nBe.size() + 2 - value.size(), 0);
  wide.insert(wide.end(), value.begin(), value.end());
  return Bytes(wide.end() - std::ptrdiff_t(nBe.size()), wide.end());
}

Bytes sub_be(const Bytes& a, const Bytes& b) {
  Bn r(BN_new());
  BN_sub(r.get(), bn(a).get(), bn(b).get());
  return be(r.get(), a.size());
}

}  // namespace

TEST(RsaHex, ModesMatchOpenSsl) {
  std::mt19937 rng(31);
  for (std::size_t len : {8u, 17u, 64u, 96u, 127u, 128u}) {
    Bytes n = random_modulus(rng, len);
    for (int k = 0; k < 3; ++k) {
      Bytes m = below(rng, n);
      Bytes r = modexp(m, hex("03"), n, len);
      Bytes alt = sub_be(n, r);
      Bytes got0 = calc_rsa(0, m, n, hex("03"));
      EXPECT_EQ(got0, BN_cmp(bn(r).get(), bn(alt).get()) <= 0 ? r : alt) << len;
      Bytes got1 = calc_rsa(1, m, n, hex("030000"));  // 03 00 00 least significant first = 3
      EXPECT_EQ(got1, (r.back() & 0xF) == 6 ? r : alt) << len;
    }
  }
  // Message in [n, 2n) is reduced first.
  Bytes n = random_modulus(rng, 32);
  n[0] = 0x40;
  Bytes m = below(rng, n);
  Bn sum(BN_new());
  BN_add(sum.get(), bn(m).get(), bn(n).get());
  Bytes r = modexp(m, hex("010001"), n, 32);
  Bytes alt = sub_be(n, r);
  EXPECT_EQ(calc_rsa(0, be(sum.get(), 32), n, hex("010001")), BN_cmp(bn(r).get(), bn(alt).get()) <= 0 ? r : alt);
}

// The hexadecimal form over keys in turn, an even modulus and a zero
// exponent (which leaves the reduced message, as it always has).
TEST(RsaHex, KeysInTurnEvenModulusAndZeroExponent) {
  std::mt19937 rng(12);
  std::vector<Bytes> mods;
  for (int i = 0; i < 6; ++i) mods.push_back(random_modulus(rng, 128));
  for (int round = 0; round < 2; ++round)
    for (const Bytes& n : mods) {
      const Bytes m = below(rng, n);
      const Bytes r = modexp(m, hex("010001"), n, 128);
      const Bytes alt = sub_be(n, r);
      EXPECT_EQ(calc_rsa(0, m, n, hex("010001")), BN_cmp(bn(r).get(), bn(alt).get()) <= 0 ? r : alt);
    }
  Bytes even = random_modulus(rng, 64);
  even.back() &= 0xFE;
  const Bytes m = below(rng, even);
  Bytes r = modexp(m, hex("03"), even, 64);
  Bytes alt = sub_be(even, r);
  EXPECT_EQ(calc_rsa(0, m, even, hex("03")), BN_cmp(bn(r).get(), bn(alt).get()) <= 0 ? r : alt);
  const Bytes n = random_modulus(rng, 64);
  const Bytes small = below(rng, n);
  alt = sub_be(n, small);
  EXPECT_EQ(calc_rsa(0, small, n, hex("000000")), BN_cmp(bn(small).get(), bn(alt).get()) <= 0 ? small : alt);
}

TEST(RsaHex, OperandsAbove128BytesRefused) {
  std::mt19937 rng(4);
  Bytes n = random_modulus(rng, 129);
  uint16_t rc = 0;
  calc_rsa(0, Bytes(8, 1), n, hex("03"), &rc);
  EXPECT_EQ(rc, 1);
  Bytes n2 = random_modulus(rng, 64);
  calc_rsa(0, Bytes(129, 1), n2, hex("03"), &rc);
  EXPECT_EQ(rc, 1);
}

// ------------------------------------------------------------ ISO/IEC 9796-1

namespace {

// Block of k bytes, most significant first, for message m (most significant
// first), as the standard builds it for a k*8-bit modulus.
Bytes iso_block(const Bytes& msgBe, std::size_t k) {
  Bytes m = reversed(msgBe);  // least significant first
  const std::size_t z = m.size();
  Bytes I(k);
  for (std::size_t i = 0; i < k / 2; ++i) {
    uint8_t b = m[i % z];
    I[k - 1 - 2 * i] = b;
    I[k - 2 - 2 * i] = ValControle(b);
  }
  I[k - 2 * z] ^= 1;
  I[k - 1] = uint8_t((m[0] & 0xF) << 4 | 6);
  I[0] = uint8_t((I[0] & 0x7F) | 0x40);
  return I;
}

}  // namespace

TEST(Iso9796, GenuineSignatureRecovered) {
  const RsaKey& k = key1024();
  std::mt19937 rng(8);
  Bytes msg = random_bytes(rng, 20);
  Bytes I = iso_block(msg, 128);
  Bytes sig = modexp(I, k.d, k.n, 128);
  // Verification: representative ending in nibble 6, least significant first.
  Bytes key = hex_key(k.n, k.e);
  Bytes out(130);
  uint16_t len = 0;
  ASSERT_EQ(ZRM_CalculRSA(1, 128, sig.data(), uint16_t(key.size()), key.data(), &len, out.data(), uint16_t(k.e.size())),
            0);
  ASSERT_EQ(len, 128);
  EXPECT_EQ(out[0] & 0xF, 6);
  EXPECT_EQ(to_hex(reversed(Bytes(out.begin(), out.begin() + 128))), to_hex(I));
  ASSERT_EQ(ZRM_ISO9796INV(out.data(), &len), 0);
  ASSERT_EQ(len, 20);
  EXPECT_EQ(to_hex(out.data(), 20), to_hex(msg));
}

TEST(Iso9796, BlockRulesAndRefusals) {
  // One-byte message: pairs repeat the byte and its shadow, marker on byte 1,
  // nibble 6 in byte 0, top byte with bit 6 set and bit 7 clear.
  uint8_t buf[130] = {0xA5};
  uint16_t len = 1;
  ASSERT_EQ(ZRM_ISO9796(buf, &len), 0);
  ASSERT_EQ(len, 64);
  EXPECT_EQ(buf[0], 0x56);
  EXPECT_EQ(buf[1], uint8_t(ValControle(0xA5) ^ 1));
  for (int i = 1; i < 32; ++i) {
    EXPECT_EQ(buf[2 * i], 0xA5);
    if (i < 31) {
      EXPECT_EQ(buf[2 * i + 1], ValControle(0xA5));
    }
  }
  EXPECT_EQ(buf[63], uint8_t((ValControle(0xA5) | 0x40) & 0x7F));

  // Round trip for every message length the 512-bit block carries.
  std::mt19937 rng(2);
  for (uint16_t z = 1; z <= 32; ++z) {
    Bytes msg = random_bytes(rng, z);
    std::copy(msg.begin(), msg.end(), buf);
    len = z;
    ASSERT_EQ(ZRM_ISO9796(buf, &len), 0);
    ASSERT_EQ(ZRM_ISO9796INV(buf, &len), 0);
    ASSERT_EQ(len, z);
    EXPECT_EQ(to_hex(buf, z), to_hex(msg));
  }

  // Least significant byte without bits 1 and 2: refused with length 0.
  Bytes msg = random_bytes(rng, 20);
  Bytes I = iso_block(msg, 128);
  Bytes ls = reversed(I);
  ls[0] = uint8_t(ls[0] & ~0x02);
  len = 128;
  ASSERT_EQ(ZRM_ISO9796INV(ls.data(), &len), 0);
  EXPECT_EQ(len, 0);

  // A shadow altered below the marker (difference with low nibble <= 7):
  // a shorter message, the last bytes of the original.
  ls = reversed(I);
  ls[2 * 4 + 1] ^= 0x03;  // shadow of the fifth byte from the least significant end
  len = 128;
  ASSERT_EQ(ZRM_ISO9796INV(ls.data(), &len), 0);
  ASSERT_EQ(len, 5);
  EXPECT_EQ(to_hex(ls.data(), 5), to_hex(Bytes(msg.end() - 5, msg.end())));

  // Oversized block: refused, no read past the record.
  Bytes big(200, 0x66);
  len = 200;
  EXPECT_EQ(ZRM_ISO9796INV(big.data(), &len), 0);
  EXPECT_EQ(len, 0);
}
