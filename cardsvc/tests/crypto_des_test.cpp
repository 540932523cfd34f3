// DES and triple DES against OpenSSL's DES, and the partial-block rules.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <openssl/des.h>

#include <cstring>

namespace {

// The empty braces zero the whole context, so aucChainage, which serves as the IV, starts as eight
// zero bytes like the OpenSSL IVs in the CBC tests. A test that wants another IV copies it in
// afterwards. The buffer functions advance this state, so each comparison needs a fresh context.
ContexteDES context(const Bytes& k1, const Bytes& k2, const Bytes& k3, uint16_t passes) {
  ContexteDES ctx{};
  ctx.usNbPasses = passes;
  ctx.usMode = 20;
  key_setup(k1.data(), ctx.aucK1);
  key_setup(k2.data(), ctx.aucK2);
  key_setup(k3.data(), ctx.aucK3);
  ctx.ulMarqueur = 0xDEADBEEF;
  return ctx;
}

// The unchecked setter is needed because random keys often have wrong parity, and the checking
// variant would refuse them without filling the schedule.
DES_key_schedule ossl_key(const Bytes& k) {
  DES_cblock kb;
  std::memcpy(kb, k.data(), 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&kb, &ks);
  return ks;
}

// Exactly one block is processed, so the input must hold at least 8 bytes; anything after them is
// ignored.
Bytes ossl_ecb(const Bytes& k, Bytes block, bool enc) {
  DES_key_schedule ks = ossl_key(k);
  DES_cblock in, out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &ks, enc ? DES_ENCRYPT : DES_DECRYPT);
  return Bytes(out, out + 8);
}

}  // namespace

TEST(Des, KnownAnswersAndParity) {
  struct Kat {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Kat kats[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
  };
  for (const Kat& k : kats) {
    uint8_t ks[128];
    key_setup(hex(k.key).data(), ks);
    Bytes b = hex(k.plain);
    // The cipher works in place and one schedule serves both directions: 0 encrypts, 1 decrypts.
    // The second call therefore has to bring b back from the cipher text to the plain text.
    block_cipher(ks, b.data(), 0);
    EXPECT_EQ(to_hex(b), k.cipher) << k.key;
    block_cipher(ks, b.data(), 1);
    EXPECT_EQ(to_hex(b), k.plain);
  }
  // Parity bits are ignored.
  uint8_t a[128], b[128];
  // The two keys differ only in the lowest bit of some bytes, for example 13 against 12 and 57
  // against 56, so their schedules must be identical.
  key_setup(hex("133457799BBCDFF1").data(), a);
  key_setup(hex("123456789ABCDEF0").data(), b);
  EXPECT_EQ(std::memcmp(a, b, 128), 0);
}

TEST(Des, BlockMatchesOpenSslOverRandomKeys) {
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    Bytes k = random_bytes(rng, 8), p = random_bytes(rng, 8);
    uint8_t ks[128];
    key_setup(k.data(), ks);
    Bytes c = p;
    block_cipher(ks, c.data(), 0);
    ASSERT_EQ(c, ossl_ecb(k, p, true));
    // Decryption starts again from p rather than from c, so it is checked on an arbitrary block
    // against OpenSSL and not merely as the inverse of the step above.
    Bytes d = p;
    block_cipher(ks, d.data(), 1);
    ASSERT_EQ(d, ossl_ecb(k, p, false));
  }
}

TEST(Des, CbcAndTripleCbcMatchOpenSsl) {
  std::mt19937 rng(23);
  for (int i = 0; i < 40; ++i) {
    // Gives whole blocks only, from 8 to 512 bytes.
    const std::size_t len = 8 * (1 + rng() % 64);
    Bytes k1 = random_bytes(rng, 8), k2 = random_bytes(rng, 8), k3 = random_bytes(rng, 8);
    Bytes data = random_bytes(rng, len);
    // Single DES CBC, zero IV.
    ContexteDES ctx = context(k1, k1, k1, 1);
    Bytes ours = data;
    bufferCBCEncrypt(ours.data(), uint16_t(len), &ctx);
    EXPECT_EQ(ctx.sLgBloc, 0);
    Bytes want(len);
    DES_key_schedule s1 = ossl_key(k1), s2 = ossl_key(k2), s3 = ossl_key(k3);
    DES_cblock iv = {0};
    DES_ncbc_encrypt(data.data(), want.data(), long(len), &s1, &iv, DES_ENCRYPT);
    EXPECT_EQ(ours, want);
    // The register must end as the last cipher block, since that is what the next call would chain
    // from.
    EXPECT_EQ(Bytes(ctx.aucChainage, ctx.aucChainage + 8), Bytes(want.end() - 8, want.end()));
    // Encryption has moved the chaining register of ctx, so decryption needs a new context with
    // the zero IV.
    ContexteDES dctx = context(k1, k1, k1, 1);
    bufferCBCDecrypt(ours.data(), uint16_t(len), &dctx);
    EXPECT_EQ(ours, data);
    // Triple DES CBC (EDE), also continued over two calls.
    ContexteDES t = context(k1, k2, k3, 3);
    Bytes ours3 = data;
    // The split stays on a block boundary: 24 bytes become 8 and 16. With a length of 8 the first
    // part is empty, so a call with no data must leave the register as it was.
    const std::size_t half = 8 * (len / 16);
    buffer3CBCEncrypt(ours3.data(), uint16_t(half), &t);
    buffer3CBCEncrypt(ours3.data() + half, uint16_t(len - half), &t);
    // After whole blocks the triple form leaves 8 here, where the single form above leaves 0.
    EXPECT_EQ(t.sLgBloc, 8);
    Bytes want3(len);
    // OpenSSL writes the chaining value back into the IV it is given, so the one used for single
    // DES cannot be reused.
    DES_cblock iv3 = {0};
    DES_ede3_cbc_encrypt(data.data(), want3.data(), long(len), &s1, &s2, &s3, &iv3, DES_ENCRYPT);
    EXPECT_EQ(ours3, want3);
    ContexteDES td = context(k1, k2, k3, 3);
    buffer3CBCDecrypt(ours3.data(), uint16_t(len), &td);
    EXPECT_EQ(ours3, data);
  }
  // K1 = K2 = K3 gives single DES.
  Bytes k = random_bytes(rng, 8), d = random_bytes(rng, 24);
  // With equal keys the middle decryption cancels the first encryption, which leaves one plain
  // encryption.
  ContexteDES one = context(k, k, k, 1), three = context(k, k, k, 3);
  Bytes a = d, b = d;
  bufferCBCEncrypt(a.data(), 24, &one);
  buffer3CBCEncrypt(b.data(), 24, &three);
  EXPECT_EQ(a, b);
}

TEST(Des, PartialLastBlocks) {
  std::mt19937 rng(29);
  Bytes k = random_bytes(rng, 8), data = random_bytes(rng, 13);
  // CBC of 13 bytes: one block, then 5 bytes XORed with E(first cipher block).
  ContexteDES ctx = context(k, k, k, 1);
  Bytes c = data;
  bufferCBCEncrypt(c.data(), 13, &ctx);
  EXPECT_EQ(ctx.sLgBloc, 5);
  // With a zero IV the first CBC block equals its ECB encryption.
  Bytes first = ossl_ecb(k, Bytes(data.begin(), data.begin() + 8), true);
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 8), first);
  Bytes ks = ossl_ecb(k, first, true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[8 + i], uint8_t(data[8 + i] ^ ks[i]));
  ContexteDES dctx = context(k, k, k, 1);
  // The tail can only be recovered by encrypting the first cipher block again, although decryption
  // replaces that block in place with plain text.
  bufferCBCDecrypt(c.data(), 13, &dctx);
  EXPECT_EQ(c, data);
  // Triple DES: same rule with the EDE of the register.
  Bytes k2 = random_bytes(rng, 8), k3 = random_bytes(rng, 8);
  ContexteDES t = context(k, k2, k3, 3);
  Bytes c3 = data;
  buffer3CBCEncrypt(c3.data(), 13, &t);
  ContexteDES td = context(k, k2, k3, 3);
  buffer3CBCDecrypt(c3.data(), 13, &td);
  EXPECT_EQ(c3, data);
  // ECB of 3 bytes: XOR with E(00 01 .. 07).
  ContexteDES e = context(k, k, k, 1);
  Bytes three(data.begin(), data.begin() + 3), orig = three;
  bufferECBEncrypt(three.data(), 3, &e);
  Bytes pad = ossl_ecb(k, hex("0001020304050607"), true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i], uint8_t(orig[i] ^ pad[i]));
  bufferECBDecrypt(three.data(), 3, &e);
  EXPECT_EQ(three, orig);
  // ECB whole blocks against OpenSSL.
  Bytes blocks = random_bytes(rng, 16), eb = blocks;
  bufferECBEncrypt(eb.data(), 16, &e);
  EXPECT_EQ(Bytes(eb.begin(), eb.begin() + 8), ossl_ecb(k, Bytes(blocks.begin(), blocks.begin() + 8), true));
  EXPECT_EQ(Bytes(eb.begin() + 8, eb.end()), ossl_ecb(k, Bytes(blocks.begin() + 8, blocks.end()), true));
}

TEST(Des, OfbMatchesOpenSslAndIsItsOwnInverse) {
  std::mt19937 rng(31);
  for (std::size_t len : {1u, 7u, 8u, 13u, 64u, 100u}) {
    Bytes k = random_bytes(rng, 8), iv = random_bytes(rng, 8), data = random_bytes(rng, len);
    ContexteDES ctx = context(k, k, k, 1);
    // Replaces the zero register from context() with the IV; this must happen before the first
    // call.
    std::memcpy(ctx.aucChainage, iv.data(), 8);
    Bytes ours = data;
    bufferOFMEncrypt(ours.data(), uint16_t(len), &ctx);
    // Holds the size of the last partial block: 5 for 13 bytes, 0 for 64.
    EXPECT_EQ(ctx.sLgBloc, len % 8 ? int16_t(len % 8) : 0);
    DES_key_schedule s = ossl_key(k);
    DES_cblock ivb;
    std::memcpy(ivb, iv.data(), 8);
    // OpenSSL keeps its position inside the current keystream block here, so it must start at 0.
    int num = 0;
    Bytes want(len);
    DES_ofb64_encrypt(data.data(), want.data(), long(len), &s, &ivb, &num);
    EXPECT_EQ(ours, want) << len;
    // The same IV has to be loaded again, because decryption regenerates the keystream from its
    // beginning.
    ContexteDES back = context(k, k, k, 1);
    std::memcpy(back.aucChainage, iv.data(), 8);
    bufferOFMDecrypt(ours.data(), uint16_t(len), &back);
    EXPECT_EQ(ours, data);
  }
  // An empty buffer changes nothing but the block length.
  Bytes k = random_bytes(rng, 8);
  ContexteDES ctx = context(k, k, k, 1);
  // A non-zero start value shows that the call itself writes the 0 expected below. The null
  // pointer is acceptable only because the length is 0.
  ctx.sLgBloc = 8;
  bufferOFMEncrypt(nullptr, 0, &ctx);
  EXPECT_EQ(ctx.sLgBloc, 0);
  EXPECT_EQ(Bytes(ctx.aucChainage, ctx.aucChainage + 8), Bytes(8, 0));
}
