// PKCS #1 v1.5 blocks: exact layouts, OpenSSL's padding as an oracle, round
// trips through RSA and refusals of malformed blocks.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

// A weak declaration has a null address when no definition is linked, which lets release() test
// for it at run time.
extern "C" uint16_t CAS_MEM_FREE(void* p) __attribute__((weak));

namespace {
// The caller owns the block that RsaTEncode hands out. It goes back through CAS_MEM_FREE when the
// program has that function and through free otherwise, because memory must return to the
// allocator it came from.
void release(uint8_t* p) {
  if (CAS_MEM_FREE)
    CAS_MEM_FREE(p);
  else
    std::free(p);
}
// 15 bytes of DER that stand before a 20-byte digest. The outer length 0x21 is 33: 11 bytes of
// algorithm identifier, 2 of OCTET STRING header and 20 of digest.
const char* kSha1DigestInfoPrefix = "3021300906052B0E03021A05000414";
}  // namespace

TEST(Pkcs1, DigestInfoForEachCode) {
  const Bytes d = Bytes(20, 0x11);
  struct Case {
    int32_t code;
    const char* prefix;
  };
  // Several codes share one prefix, and code 0 adds none, so the digest comes back bare. The outer
  // length 0x24 is 36, as the longer identifier takes 14 bytes: 14 + 2 + 20.
  const Case cases[] = {{29, kSha1DigestInfoPrefix},
                        {4, kSha1DigestInfoPrefix},
                        {10, "3024300C06082A864886F70D020205000414"},
                        {11, "3024300C06082A864886F70D020205000414"},
                        {14, "3024300C06082A864886F70D020505000414"},
                        {16, "3024300C06082A864886F70D020505000414"},
                        {0, ""}};
  for (const Case& c : cases) {
    uint8_t* block = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(RsaTEncode(c.code, d.data(), 20, &block, &len), 0) << c.code;
    EXPECT_EQ(to_hex(block, len), std::string(c.prefix) + to_hex(d)) << c.code;
    release(block);
  }
  for (int32_t bad : {5, 30, -1, 12}) {
    uint8_t* block = nullptr;
    uint16_t len = 0;
    EXPECT_EQ(RsaTEncode(bad, d.data(), 20, &block, &len), 255) << bad;
  }
  uint8_t* block = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(RsaTEncode(29, d.data(), 0, &block, &len), 255);
  EXPECT_EQ(RsaTEncode(29, nullptr, 20, &block, &len), 255);
  // A long digest gets a long-form DER length.
  Bytes longer(200, 0x22);
  ASSERT_EQ(RsaTEncode(29, longer.data(), 200, &block, &len), 0);
  // 200 is above 127, so its length takes two bytes (81 C8) and the OCTET STRING header grows to
  // 3. The content is 11 + 3 + 200 = 214 = D6, which needs the long form as well.
  EXPECT_EQ(to_hex(block, 6), "3081D6300906");
  EXPECT_EQ(len, 3 + 11 + 3 + 200);
  release(block);
}

TEST(Pkcs1, SignatureBlockMatchesOpenSsl) {
  Bytes digest(20);
  SHA1(reinterpret_cast<const uint8_t*>("abc"), 3, digest.data());
  Bytes block(128);
  // Goes in as the capacity of the block and comes back as the length written, so it is set again
  // before each further call.
  uint16_t len = 128;
  ASSERT_EQ(EMSIG_PKCS1_V1_5_ENCODE(29, digest.data(), 20, block.data(), &len, 128), 0);
  EXPECT_EQ(len, 128);
  // 00 01, 90 bytes FF, 00, the 35-byte DigestInfo.
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  // The padding fills what is left of the block: 128 - 3 - 35 = 90 bytes, which puts the 00
  // separator at index 92.
  EXPECT_EQ(Bytes(block.begin() + 2, block.begin() + 92), Bytes(90, 0xFF));
  EXPECT_EQ(block[92], 0);
  EXPECT_EQ(to_hex(block.data() + 93, 35), kSha1DigestInfoPrefix + to_hex(digest));
  Bytes info = hex(kSha1DigestInfoPrefix);
  info.insert(info.end(), digest.begin(), digest.end());
  Bytes want(128);
  ASSERT_EQ(RSA_padding_add_PKCS1_type_1(want.data(), 128, info.data(), int(info.size())), 1);
  EXPECT_EQ(block, want);
  // Code 0 with 36 bytes: 89 bytes FF.
  Bytes raw(36, 0x5A);
  len = 128;
  ASSERT_EQ(EMSIG_PKCS1_V1_5_ENCODE(0, raw.data(), 36, block.data(), &len, 128), 0);
  EXPECT_EQ(Bytes(block.begin() + 2, block.begin() + 91), Bytes(89, 0xFF));
  EXPECT_EQ(block[91], 0);
  // T of exactly k - 3 bytes: 00 01 00 T.
  len = 40;
  Bytes small(40), raw37(37, 0x5B);
  // Here 40 - 3 - 37 = 0, so there is no FF byte and the separator follows the 01 directly.
  ASSERT_EQ(EMSIG_PKCS1_V1_5_ENCODE(0, raw37.data(), 37, small.data(), &len, 40), 0);
  EXPECT_EQ(to_hex(small.data(), 3), "000100");
}

TEST(Pkcs1, SignatureBlockRefusals) {
  Bytes d(20, 1), out(128, 0xCC);
  uint16_t len = 127;  // capacity k - 1
  EXPECT_EQ(EMSIG_PKCS1_V1_5_ENCODE(29, d.data(), 20, out.data(), &len, 128), 255);
  // The refusal comes before any write, so the filler byte is still there.
  EXPECT_EQ(out[0], 0xCC);
  len = 128;
  EXPECT_EQ(EMSIG_PKCS1_V1_5_ENCODE(5, d.data(), 20, out.data(), &len, 128), 255);
  EXPECT_EQ(EMSIG_PKCS1_V1_5_ENCODE(29, d.data(), 20, out.data(), nullptr, 128), 255);
  // The capacity of 40 is enough for a block of 30, so only the size of the DigestInfo can cause
  // this refusal.
  len = 40;  // DigestInfo of 35 bytes does not fit k - 3 = 27
  EXPECT_EQ(EMSIG_PKCS1_V1_5_ENCODE(29, d.data(), 20, out.data(), &len, 30), 255);
  EXPECT_EQ(EMSIG_PKCS1_V1_5_ENCODE(0, d.data(), 20, out.data(), &len, -5), 255);
}

TEST(Pkcs1, EncryptionBlockEncodeDecode) {
  std::mt19937 rng(12);
  // 118 is the longest message for 128 bytes: two leading bytes, 7 of padding and the separator
  // make 10. One byte more would leave 6 bytes of padding, which is refused below.
  Bytes msg = random_bytes(rng, 118), block(128);
  ASSERT_EQ(EME_PKCS1_V1_5_ENCODE(msg.data(), 118, block.data(), 128), 0);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 2);
  // A zero among these bytes could be taken for the separator when decoding and would lengthen the
  // message.
  for (int i = 2; i < 9; ++i) EXPECT_NE(block[i], 0);
  EXPECT_EQ(block[9], 0);
  EXPECT_EQ(EME_PKCS1_V1_5_ENCODE(msg.data(), 119, block.data(), 128), 255);
  for (std::size_t n : {1u, 16u, 24u, 100u, 118u}) {
    Bytes m = random_bytes(rng, n), b(128), back(128);
    ASSERT_EQ(EME_PKCS1_V1_5_ENCODE(m.data(), uint16_t(n), b.data(), 128), 0);
    uint32_t len = 0;
    ASSERT_EQ(EME_PKCS1_V1_5_DECODE(b.data(), back.data(), &len, 128), 0);
    ASSERT_EQ(len, n);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + long(n)), m);
  }
}

TEST(Pkcs1, MalformedEncryptionBlocksRefused) {
  // The filler 0x33 is not zero, so the only separator is the one placed on purpose. The changes
  // are applied last, which lets a case overwrite byte 40 and put its separator elsewhere.
  auto block = [](std::initializer_list<std::pair<int, uint8_t>> sets) {
    Bytes b(64, 0x33);
    b[0] = 0;
    b[1] = 2;
    b[40] = 0;  // separator: message of 23 bytes
    for (auto [i, v] : sets) b[std::size_t(i)] = v;
    return b;
  };
  struct Case {
    const char* what;
    Bytes b;
    uint16_t rc;
    uint32_t len;
  };
  // The message is whatever follows the separator: index 40 gives 64 - 41 = 23 bytes and index 9
  // gives 64 - 10 = 54. With the separator at index 8 only bytes 2 to 7 are padding, one too few.
  // A zero at index 2 does not end the padding, so the search goes on to index 40.
  const Case cases[] = {
      {"well formed", block({}), 0, 23},
      {"first byte not 00", block({{0, 1}}), 255, 0},
      {"type not 02", block({{1, 1}}), 255, 0},
      {"no separator", block({{40, 0x33}}), 255, 0},
      {"separator in the last byte", block({{40, 0x33}, {63, 0}}), 255, 0},
      {"padding of 6 bytes", block({{40, 0x33}, {8, 0}}), 255, 0},
      {"padding of 7 bytes", block({{40, 0x33}, {9, 0}}), 0, 54},
      {"third byte 00 is padding", block({{2, 0}}), 0, 23},
  };
  for (const Case& c : cases) {
    Bytes out(64, 0xEE);
    // A value no case can produce, which shows that a refusal leaves the length alone.
    uint32_t len = 777;
    EXPECT_EQ(EME_PKCS1_V1_5_DECODE(c.b.data(), out.data(), &len, 64), c.rc) << c.what;
    EXPECT_EQ(len, c.rc == 0 ? c.len : 777u) << c.what;
  }
}

// Encoded, raised with the public key by our RSA, decrypted by OpenSSL.
TEST(Pkcs1, EncryptionBlockOpensWithOpenSsl) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
  BN_free(e);
  // RSA_get0_key lends these pointers and rsa keeps ownership, so they are not freed here and are
  // valid only until RSA_free.
  const BIGNUM *n, *ee;
  RSA_get0_key(rsa, &n, &ee, nullptr);
  Bytes nb(128), eb(3);
  BN_bn2binpad(n, nb.data(), 128);
  BN_bn2binpad(ee, eb.data(), 3);
  Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes block(128), cipher(128), plain(128);
  ASSERT_EQ(EME_PKCS1_V1_5_ENCODE(key.data(), 16, block.data(), 128), 0);
  // The block begins with 00, so its value is below the 1024-bit modulus, and decryption gives
  // back the block itself and not a reduced value.
  ASSERT_EQ(ZRM_CalculRSA2(block.data(), eb.data(), 3, nb.data(), 128, cipher.data()), 0);
  int got = RSA_private_decrypt(128, cipher.data(), plain.data(), rsa, RSA_PKCS1_PADDING);
  // OpenSSL returns the message length after removing the padding, or -1 when it rejects the
  // block.
  ASSERT_EQ(got, 16);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), key);
  RSA_free(rsa);
}

TEST(Pkcs1, RandomSource) {
  Bytes a(32, 0), b(32, 0);
  EXPECT_EQ(gAlea_GenererAlea(32, a.data()), 0);
  EXPECT_EQ(gAlea_GenererAlea(32, b.data()), 0);
  // Both buffers start as zeros, so a source that wrote nothing, or repeated itself, would fail
  // here. Two honest 32-byte draws practically never match.
  EXPECT_NE(a, b);
  EXPECT_EQ(gAlea_GenererAlea(0, nullptr), 0);
}
