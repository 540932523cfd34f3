// MD4, MD5 and SHA-1 against OpenSSL's libcrypto, capacity and file rules.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

enum class Algo { MD4, MD5, SHA1 };

// Sizes the result first, as OpenSSL writes 20 bytes for SHA-1 and 16 for the other two without
// checking the room.
Bytes oracle(Algo a, const Bytes& d) {
  Bytes out(a == Algo::SHA1 ? 20 : 16);
  switch (a) {
    case Algo::MD4:
      MD4(d.data(), d.size(), out.data());
      break;
    case Algo::MD5:
      MD5(d.data(), d.size(), out.data());
      break;
    case Algo::SHA1:
      SHA1(d.data(), d.size(), out.data());
      break;
  }
  return out;
}

// Passes cap in through len and gets the digest length back in the same word, then trims out to
// it, so a refused call that reports 0 gives an empty result. The buffer always has 20 bytes,
// whatever cap claims. Only the SHA-1 call receives detail, and the length parameter is 16 bits
// wide, so d may hold at most 65535 bytes.
uint16_t ours(Algo a, const Bytes& d, Bytes& out, uint16_t cap, uint16_t* detail) {
  out.assign(20, 0xEE);
  uint16_t len = cap;
  uint16_t rc = 0;
  switch (a) {
    case Algo::MD4:
      rc = ZRM_CalculMD4(d.data(), uint16_t(d.size()), out.data(), &len);
      break;
    case Algo::MD5:
      rc = ZRM_CalculMD5(d.data(), uint16_t(d.size()), out.data(), &len);
      break;
    case Algo::SHA1:
      rc = ZRM_CalculSHA(d.data(), uint16_t(d.size()), out.data(), &len, detail);
      break;
  }
  out.resize(len);
  return rc;
}

}  // namespace

TEST(Digests, StandardVectors) {
  const Bytes abc = {'a', 'b', 'c'};
  Bytes out;
  uint16_t detail = 0;
  // A capacity of 0 does not mean "no room": the call accepts it and returns the full digest.
  ASSERT_EQ(ours(Algo::MD4, abc, out, 0, &detail), 0);
  EXPECT_EQ(to_hex(out), "A448017AAF21D8525FC10AE87AA6729D");
  ASSERT_EQ(ours(Algo::MD5, abc, out, 0, &detail), 0);
  EXPECT_EQ(to_hex(out), "900150983CD24FB0D6963F7D28E17F72");
  ASSERT_EQ(ours(Algo::SHA1, abc, out, 0, &detail), 0);
  EXPECT_EQ(to_hex(out), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  ASSERT_EQ(ours(Algo::SHA1, {}, out, 0, &detail), 0);
  EXPECT_EQ(to_hex(out), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(detail, 0);
}

// Padding boundaries, the largest memory length, and random lengths.
TEST(Digests, MatchOpenSslOverLengths) {
  std::mt19937 rng(7);
  // Padding adds at least 9 bytes, so 55 bytes still fit one 64-byte block (55 + 9 = 64) while 56
  // need a second; 119 and 120 are the same edge one block later. 65535 is the largest value the
  // 16-bit length can carry.
  std::vector<std::size_t> lengths = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65535};
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 4096);
  for (std::size_t n : lengths) {
    Bytes d = random_bytes(rng, n);
    for (Algo a : {Algo::MD4, Algo::MD5, Algo::SHA1}) {
      Bytes out;
      uint16_t detail = 0;
      ASSERT_EQ(ours(a, d, out, 0, &detail), 0);
      EXPECT_EQ(to_hex(out), to_hex(oracle(a, d))) << "length " << n << " algo " << int(a);
    }
  }
}

TEST(Digests, CapacityRule) {
  const Bytes d = {1, 2, 3};
  struct Case {
    Algo a;
    uint16_t cap;
    uint16_t rc;
    std::size_t len;
  };
  const Case cases[] = {
      {Algo::MD4, 0, 0, 16},  {Algo::MD4, 15, 15, 0},  {Algo::MD4, 16, 0, 16},
      {Algo::MD5, 0, 0, 16},  {Algo::MD5, 1, 15, 0},   {Algo::MD5, 16, 0, 16},
      {Algo::SHA1, 0, 0, 20}, {Algo::SHA1, 19, 15, 0}, {Algo::SHA1, 20, 0, 20},
  };
  for (const Case& c : cases) {
    Bytes out;
    // Starting from 5 tells adding from assigning: a refusal must give 5 + 60 = 65, and a success
    // must leave 5.
    uint16_t detail = 5;
    EXPECT_EQ(ours(c.a, d, out, c.cap, &detail), c.rc) << int(c.a) << " cap " << c.cap;
    EXPECT_EQ(out.size(), c.len);
    if (c.a == Algo::SHA1) {
      EXPECT_EQ(detail, c.rc ? 65 : 5);  // 60 added for a small capacity
    }
  }
  // A refused capacity leaves the digest buffer untouched.
  uint8_t buf[20];
  std::memset(buf, 0xAB, sizeof buf);
  // One byte less than an MD5 digest needs, so the call must refuse before it writes anything.
  uint16_t len = 15;
  EXPECT_EQ(ZRM_CalculMD5(d.data(), 3, buf, &len), 15);
  EXPECT_EQ(buf[0], 0xAB);
}

TEST(Digests, FilesMatchOpenSslAndReportFailures) {
  korva::test::TempDir dir("korva_crypto");
  std::mt19937 rng(11);
  // The sizes fall just below, on and just above 8192, on its double, and at 20000 = 2 * 8192 +
  // 3616, so a reader working in 8192-byte pieces meets both full and short last pieces. The
  // one-byte file f1 is used again further down.
  for (std::size_t n : {0u, 1u, 8191u, 8192u, 8193u, 16384u, 20000u}) {
    Bytes d = random_bytes(rng, n);
    const std::string path = dir / ("f" + std::to_string(n));
    korva::test::write_file(path, d);
    for (Algo a : {Algo::MD4, Algo::MD5, Algo::SHA1}) {
      uint8_t out[20];
      uint16_t len = 0, detail = 0;
      uint16_t rc = a == Algo::MD4   ? ZRM_CalculMD4File(path.c_str(), out, &len, &detail)
                    : a == Algo::MD5 ? ZRM_CalculMD5File(path.c_str(), out, &len, &detail)
                                     : ZRM_CalculSHAFile(path.c_str(), out, &len, &detail);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(detail, 0);
      EXPECT_EQ(to_hex(out, len), to_hex(oracle(a, d))) << "file " << n;
    }
  }
  // Not opened: 12 and the amounts added to what the word held.
  const std::string missing = (dir.path() / "missing").string();
  uint8_t out[20];
  // The detail word accumulates, so it is set back to 30 before each call. MD4 and MD5 add 100 (30
  // + 100 = 130), SHA-1 adds 110.
  uint16_t len = 0, detail = 30;
  EXPECT_EQ(ZRM_CalculMD4File(missing.c_str(), out, &len, &detail), 12);
  EXPECT_EQ(detail, 130);
  detail = 30;
  EXPECT_EQ(ZRM_CalculMD5File(missing.c_str(), out, &len, &detail), 12);
  EXPECT_EQ(detail, 130);
  detail = 30;
  EXPECT_EQ(ZRM_CalculSHAFile(missing.c_str(), out, &len, &detail), 12);
  EXPECT_EQ(detail, 140);
  // Only a regular file is opened: a directory, a FIFO, a device or a link
  // (even to a regular file) is refused at once as not opened, rather than
  // read as an error, waited on for a writer or read for ever.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The order matters: the FIFO already exists, and f1 was written by the loop above, so each link
  // has a real target when it is created.
  const struct {
    std::string path, target;  // a link to target when not empty
  } refused[] = {{dir.str(), ""},
                 {fifo, ""},
                 {dir / "to-fifo", fifo},
                 {"/dev/zero", ""},
                 {dir / "to-zero", "/dev/zero"},
                 {dir / "to-f1", dir / "f1"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    if (!r.target.empty()) {
      ASSERT_EQ(::symlink(r.target.c_str(), r.path.c_str()), 0);
    }
    // The call runs in a child so that one which blocks on the FIFO or never finishes reading
    // /dev/zero is reported as a failure instead of hanging the whole program.
    const int outcome = in_child([&] {
      uint8_t digest[20];
      uint16_t n = sizeof digest, amount = 0;
      const uint16_t rc = ZRM_CalculSHAFile(r.path.c_str(), digest, &n, &amount);
      // The amount starts at 0, so 110 is the SHA-1 "not opened" amount by itself. n starts at 20,
      // which shows that the refusal clears the length.
      return rc == 12 && amount == 110 && n == 0 ? 1 : 0;
    });
    EXPECT_EQ(outcome, 1) << "-1: still waiting";
  }
  // Capacity too small: 15, amount 80, nothing written.
  auto path = (dir.path() / "f1").string();
  detail = 0;
  // The capacity is one byte short for SHA-1, as 15 is for MD4 below. Files add 80 for this, where
  // the in-memory SHA-1 call adds 60.
  len = 19;
  EXPECT_EQ(ZRM_CalculSHAFile(path.c_str(), out, &len, &detail), 15);
  EXPECT_EQ(detail, 80);
  EXPECT_EQ(len, 0);
  detail = 0;
  len = 15;
  EXPECT_EQ(ZRM_CalculMD4File(path.c_str(), out, &len, &detail), 15);
  EXPECT_EQ(detail, 80);
}

// The exported building blocks give the same digests when fed in pieces.
TEST(Digests, BuildingBlocksInPieces) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    Bytes d = random_bytes(rng, rng() % 700);
    ZRM_MD4_CTX c4;
    ZRM_MD5_CTX c5;
    MD4Init(&c4);
    MD5Init(&c5);
    for (std::size_t pos = 0; pos < d.size();) {
      // A piece is 0 to 129 bytes, capped by what is left. An empty piece must change nothing, and
      // the loop simply draws again. When d is empty no update runs at all, so the final step must
      // cope with a freshly initialised context.
      std::size_t take = std::min<std::size_t>(d.size() - pos, rng() % 130);
      MD4Update(&c4, d.data() + pos, uint16_t(take));
      MD5Update(&c5, d.data() + pos, uint16_t(take));
      pos += take;
    }
    uint8_t out4[16];
    MD4Final(out4, &c4);
    // MD5 leaves its digest inside the context, whereas MD4Final writes to a separate buffer.
    MD5Final(&c5);
    EXPECT_EQ(to_hex(out4, 16), to_hex(oracle(Algo::MD4, d)));
    EXPECT_EQ(to_hex(c5.digest, 16), to_hex(oracle(Algo::MD5, d)));

    // SHA-1 through the hexadecimal text layer.
    ZRM_SHS_CTX cs;
    ZRM_SHS_BLOCK block;
    ZRM_SHS_TEXT rec;
    shsinit(&cs);
    std::size_t pos = 0;
    // Each full 64-byte block goes in as 128 hexadecimal digits. The remaining 0 to 63 bytes go to
    // _shsFinal, even when there are none: 699 bytes make 10 blocks and a rest of 59, which
    // padding then spreads over two blocks.
    for (; pos + 64 <= d.size(); pos += 64) {
      std::string text = to_hex(d.data() + pos, 64);
      _shsUpdate(&cs, &block, text.c_str(), &rec);
    }
    std::string rest = to_hex(d.data() + pos, d.size() - pos);
    // 40 hexadecimal digits and the terminator that std::string relies on below.
    char result[41];
    _shsFinal(&cs, &block, rest.c_str(), result, &rec);
    EXPECT_EQ(std::string(result), to_hex(oracle(Algo::SHA1, d))) << d.size();
  }
}

TEST(Digests, TextLayerConversionRules) {
  ZRM_SHS_TEXT rec{};
  ZRM_SHS_BLOCK block{};
  std::strcpy(rec.text, "0aF \x01");
  rec.len = 5;
  // Type 'H' packs digit pairs, so "0a" gives 0A and the single F gives 0F.
  ascii_hexa2(&rec, &block, 'H');
  // Trailing blank and control dropped; a lone last digit is a byte of its own.
  EXPECT_EQ(block.count, 2);
  EXPECT_EQ(block.data[0], 0x0A);
  EXPECT_EQ(block.data[1], 0x0F);
  // Type 'X' copies characters as they are. All five are expected, so the 'H' call must not have
  // shortened the record.
  ascii_hexa2(&rec, &block, 'X');
  EXPECT_EQ(block.count, 5);
  EXPECT_EQ(block.data[0], '0');
}
