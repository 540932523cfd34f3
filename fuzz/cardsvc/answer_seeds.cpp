// Seeds of the card-answer fuzz targets: each family of card services run on
// the simulated cards of the repository, their own answers recorded in the
// stream format, written as <corpus root>/<family>/<card>.
#include <openssl/bn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <korva/test_support.h>

#include "card_families.h"

namespace fs = std::filesystem;
using cardfuzz::Family;

namespace {

// A session key enciphered with the public half of the card's key file 0012
// (block type 2, as a host enciphers it): what deciphers on the card.
std::vector<uint8_t> enciphered_key() {
  uint8_t n[256], e[8];
  uint16_t nl = sizeof n, el = sizeof e;
  if (SIM_TremoCardPublicKey("ZRM", 0x0012, n, &nl, e, &el) != 0) return std::vector<uint8_t>(96, 0x22);
  std::vector<uint8_t> m(nl, 0);
  m[1] = 0x02;
  const size_t key_len = 24, pad_end = nl - key_len - 1;
  for (size_t i = 2; i < pad_end; ++i) m[i] = static_cast<uint8_t>(0x5A + i % 7);
  for (size_t i = 0; i < key_len; ++i) m[pad_end + 1 + i] = static_cast<uint8_t>(0x10 + i);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* bm = BN_bin2bn(m.data(), static_cast<int>(m.size()), nullptr);
  BIGNUM* bn = BN_bin2bn(n, nl, nullptr);
  BIGNUM* be = BN_bin2bn(e, el, nullptr);
  BIGNUM* c = BN_new();
  BN_mod_exp(c, bm, be, bn, ctx);
  std::vector<uint8_t> out(nl);
  BN_bn2binpad(c, out.data(), nl);
  BN_free(bm);
  BN_free(bn);
  BN_free(be);
  BN_free(c);
  BN_CTX_free(ctx);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus root> <card profile folder>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]), profiles(argv[2]);
  const std::pair<Family, const char*> families[] = {{Family::Session, "session"},           {Family::Files, "files"},
                                                     {Family::Situations, "situations"},     {Family::Auth, "auth"},
                                                     {Family::Certificates, "certificates"}, {Family::Keys, "keys"}};
  const char* cards[] = {"zrm-rev1", "zrm-gen1", "zrm-rev3", "zrm-rev4", "zrm-blocked", "zrm-invalidated"};
  for (const auto& [family, name] : families) {
    for (const char* card : cards) {
      cardfuzz::reset();
      const std::string path = (profiles / (std::string(card) + ".card")).string();
      if (SIM_TremoInsertCard("ZRM", path.c_str(), 0) != 0) {
        std::fprintf(stderr, "card %s refused\n", path.c_str());
        return 1;
      }
      if (family == Family::Keys) cardfuzz::key_block() = enciphered_key();
      const std::vector<uint8_t> atr = cardfuzz::run(family);
      if (atr.empty() || atr.size() > 32) continue;  // not introduced: nothing worth a seed
      std::vector<uint8_t> answers(SIM_TremoCardAnswersGiven("ZRM", nullptr, 0));
      SIM_TremoCardAnswersGiven("ZRM", answers.data(), static_cast<uint32_t>(answers.size()));
      fs::create_directories(root / name);
      korva::test::write_file(root / name / card, cardfuzz::input(atr, answers));
    }
  }
  return 0;
}
