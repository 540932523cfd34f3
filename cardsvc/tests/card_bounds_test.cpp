// A card that announces more than the caller's buffer holds: every response
// announced as 9F 00 (256 bytes) is refused before it reaches a buffer sized
// for less. The output buffers live on the heap at their exact capacity, so
// that the sanitizer sees any byte written past them.
#include <openssl/bn.h>

#include <functional>

#include "card_support.h"

using namespace cardtest;

namespace {

struct LongAnswer {
  const char* name;
  const char* card;
  uint16_t capacity;  // of the caller's output buffer
  // Runs the operation into `out` (capacity bytes); *out_len as it returns.
  std::function<uint16_t(uint16_t s, std::vector<uint8_t>& out, uint16_t* out_len, StatusService* st, uint16_t* etat)>
      call;
  uint16_t result, out_len, step;
};

void PrintTo(const LongAnswer& c, std::ostream* os) { *os << c.name; }

const uint8_t kData[20] = {'d', 'o', 'n', 'n', 'e', 'e', 's'};

uint16_t topology(uint16_t s, std::vector<uint8_t>& out, uint16_t* len, StatusService* st, uint16_t* etat) {
  return ZRM(ZRM_LectureTopoCarte)(s, len, reinterpret_cast<char*>(out.data()), st, etat);
}
// The computations share one signature; taken from the library by name.
auto compute(const char* name) {
  return [name](uint16_t s, std::vector<uint8_t>& out, uint16_t* len, StatusService* st, uint16_t* etat) {
    auto* op = lib().get<decltype(ZRM_CalculAuthen)>(name);
    *len = static_cast<uint16_t>(out.size());
    return op(s, sizeof kData, kData, len, out.data(), st, etat);
  };
}

// A session key enciphered with the public half of the card's key file 0012
// (block type 2), then deciphered by the card into `out`.
uint16_t decipher(uint16_t s, std::vector<uint8_t>& out, uint16_t* len, StatusService* st, uint16_t* etat) {
  uint8_t n[256], e[8];
  uint16_t nl = sizeof n, el = sizeof e;
  if (SIM_TremoCardPublicKey("ZRM", 0x0012, n, &nl, e, &el) != 0) return 0xFFFF;
  Bytes m(nl, 0x5A);
  m[0] = 0x00;
  m[1] = 0x02;
  m[nl - 25] = 0x00;  // then a 24-byte key
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *bm = BN_bin2bn(m.data(), nl, nullptr), *bn = BN_bin2bn(n, nl, nullptr), *be = BN_bin2bn(e, el, nullptr);
  BIGNUM* c = BN_new();
  BN_mod_exp(c, bm, be, bn, ctx);
  Bytes block(nl);
  BN_bn2binpad(c, block.data(), nl);
  BN_free(bm);
  BN_free(bn);
  BN_free(be);
  BN_free(c);
  BN_CTX_free(ctx);
  uint16_t bl = nl;
  uint32_t kl = 0;
  const uint16_t r = ZRM(ZRM_DeChiffreCleSession)(s, 1, 1, &bl, block.data(), &kl, out.data(), st, etat);
  *len = static_cast<uint16_t>(kl);
  return r;
}

class LongAnswers : public CardTest, public ::testing::WithParamInterface<LongAnswer> {};

TEST_P(LongAnswers, AreRefusedBeforeReachingTheBuffer) {
  const LongAnswer& c = GetParam();
  uint16_t s = ready(c.card);
  ASSERT_EQ(SIM_TremoCardLongAnswers("ZRM", 1), 0);
  std::vector<uint8_t> out(c.capacity);
  uint16_t out_len = 0;
  EXPECT_EQ(c.call(s, out, &out_len, &st, &etat), c.result);
  EXPECT_EQ(out_len, c.out_len);
  EXPECT_EQ(st.usStatusInterne, c.step);
}

INSTANTIATE_TEST_SUITE_P(Callers, LongAnswers,
                         ::testing::Values(
                             // The master file's selection answer into the 32-byte answer area.
                             LongAnswer{"Topology", "zrm-rev1.card", ZRM_TAILLE_TOPOLOGIE, topology, 16, 0, 60},
                             // The card's result into the host's buffer: capacity below 256.
                             LongAnswer{"Authen", "zrm-gen1.card", 128, compute("ZRM_CalculAuthen"), 15, 256, 50},
                             // 9F 00 is 256 bytes: a buffer of 256 takes them.
                             LongAnswer{"AuthenInto256", "zrm-gen1.card", 256, compute("ZRM_CalculAuthen"), 0, 256, 60},
                             LongAnswer{"Sign", "zrm-gen1.card", 128, compute("ZRM_CalculSign"), 15, 256, 50},
                             LongAnswer{"Authen2Rev3", "zrm-rev3.card", 128, compute("ZRM_CalculAuthen2"), 15, 256, 72},
                             LongAnswer{"Sign2Rev3", "zrm-rev3.card", 128, compute("ZRM_CalculSign2"), 15, 256, 72},
                             // The card deciphers the 96 bytes sent: a longer result would carry a
                             // key past the 86 bytes the caller's key area holds.
                             LongAnswer{"DecipherSessionKey", "zrm-rev3.card", 86, decipher, 6, 0, 72}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
