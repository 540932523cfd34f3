// Working memory that cannot be had: the operations with a memory code give
// it (and their detail amount), the others return without a crash, and no
// exception leaves the library. The test program's global allocator can be
// armed to refuse every request while one call runs.
#include "crypto_support.h"

#include "cardsvc_crypto.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include <unistd.h>

namespace {
std::atomic<bool> g_refuse{false};

// Refuses every allocation of the calling code while alive.
struct NoMemory {
  NoMemory() { g_refuse = true; }
  ~NoMemory() { g_refuse = false; }
};
}  // namespace

namespace {
__attribute__((noinline)) void* take(std::size_t n) { return std::malloc(n ? n : 1); }
__attribute__((noinline)) void give_back(void* p) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (g_refuse) throw std::bad_alloc();
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }

TEST(NoMemory, CodesAndDetailAmounts) {
  korva::test::TempDir dir("cardsvc_nomem");
  const std::string path = dir / "data";
  korva::test::write_text(path, "abc");

  uint8_t digest[20];
  for (int algo = 0; algo < 3; ++algo) {
    uint16_t len = 0, detail = 5, rc;
    {
      NoMemory guard;
      rc = algo == 0   ? ZRM_CalculMD4File(path.c_str(), digest, &len, &detail)
           : algo == 1 ? ZRM_CalculMD5File(path.c_str(), digest, &len, &detail)
                       : ZRM_CalculSHAFile(path.c_str(), digest, &len, &detail);
    }
    EXPECT_EQ(rc, 14) << algo;
    EXPECT_EQ(detail, 25) << algo;  // 20: the file buffer
    EXPECT_EQ(len, 0) << algo;
  }

  const Bytes a = hex("0102"), b = hex("03");
  uint8_t r[4];
  for (auto op : {ZRM_UltraNumber_Add, ZRM_UltraNumber_Sub, ZRM_UltraNumber_Mul}) {
    uint16_t lr = 4, rc;
    {
      NoMemory guard;
      rc = op(a.data(), 2, b.data(), 1, r, &lr);
    }
    EXPECT_EQ(rc, 14);
  }
  uint16_t lr = 4;
  {
    NoMemory guard;
    lr = ZRM_UltraNumber_BcdToHex(a.data(), 2, r, &lr);
  }
  EXPECT_EQ(lr, 14);

  uint16_t dl = 20, rc;
  {
    NoMemory guard;
    rc = ZRM_CalculSHA1_RSAPublicKeySeq(a.data(), 2, b.data(), 1, digest, &dl, 0);
  }
  EXPECT_EQ(rc, 14);

  // ASN.1 INTEGER content needs no working memory.
  const Bytes number = hex("0080");
  uint8_t out[4];
  uint16_t il = 2;
  {
    NoMemory guard;
    ZRM_ConvTo_ASN1Int(number.data(), out, &il);
  }
  EXPECT_EQ(to_hex(out, il), "0080");
}

// The big-number operations report no failure: they return, leaving their
// outputs as they were, instead of throwing through the interface.
TEST(NoMemory, BigNumbersReturnQuietly) {
  const Bytes n = hex("C5A1B2C3D4E5F60718293A4B5C6D7E8F"), m = hex("0102030405060708090A0B0C0D0E0F10");
  const Bytes e = hex("010001");
  uint8_t res[16];
  uint16_t limbs[8] = {1, 2, 3, 4, 5, 6, 7, 0x8001}, other[8] = {9, 9, 9, 9, 9, 9, 9, 9}, prod[16] = {};
  uint16_t nl[8] = {0x0001, 0, 0, 0, 0, 0, 0, 0x8000};
  int16_t flag = 7, less, same;
  uint16_t rc;
  {
    NoMemory guard;
    rc = ZRM_CalculRSA2(m.data(), e.data(), 3, n.data(), 16, res);
    GN_Multiplication(limbs, 8, other, 8, prod);
    GN_Produit_Montgomery(limbs, other, nl, 0xFFFF, 8);
    GN_Carre_Montgomery(limbs, nl, 0xFFFF, 8);
    GN_Reduction(prod, 16, nl, 8, other);
    GN_Expo_Montgomery(limbs, prod, nl, 0xFFFF, 8, other, 8);
    GN_Gcd2(limbs, 8, nl, 8, prod, other);
    GN_Division(prod, 16, nl, 8, other, &flag);
    GN_Exposant(limbs, 8, 3);
    less = GN_inferieur(limbs, 8, other, 8);
    same = GN_compare2(limbs, 8, other, 8);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(less, 0);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(to_hex(reinterpret_cast<uint8_t*>(prod), 4), "00000000");
  EXPECT_EQ(flag, 7);
}
