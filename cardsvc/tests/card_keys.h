#pragma once
// OpenSSL-side helpers of the card tests: the authorities' test keys the
// build made, raw RSA, SHA-1 and an ISO/IEC 9796-1 encoder of the tests' own,
// to sign what the library must verify.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <utility>

#include "card_support.h"

namespace cardtest {

inline Bytes bn_mod_exp(const Bytes& base, const Bytes& exp, const Bytes& mod) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* b = BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr);
  BIGNUM* e = BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr);
  BIGNUM* n = BN_bin2bn(mod.data(), static_cast<int>(mod.size()), nullptr);
  BIGNUM* r = BN_new();
  BN_mod_exp(r, b, e, n, ctx);
  Bytes out(mod.size());
  BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
  BN_free(b);
  BN_free(e);
  BN_free(n);
  BN_free(r);
  BN_CTX_free(ctx);
  return out;
}

inline Bytes sha1(const Bytes& m) {
  Bytes d(20);
  SHA1(m.data(), m.size(), d.data());
  return d;
}

// ISO/IEC 9796-1 representative of M (most significant byte first) for L
// bytes, most significant byte first.
inline Bytes iso_representative(const Bytes& M, size_t L) {
  static const uint8_t pi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
  auto shadow = [](uint8_t b) { return static_cast<uint8_t>(pi[b >> 4] << 4 | pi[b & 0xF]); };
  const size_t z = M.size();
  Bytes r(L);
  for (size_t i = 0; i < L / 2; ++i) {
    r[2 * i] = M[z - 1 - i % z];
    r[2 * i + 1] = shadow(r[2 * i]);
  }
  r[2 * z - 1] ^= 1;
  r[0] = static_cast<uint8_t>((M[z - 1] & 0xF) << 4 | 6);
  r[L - 1] = static_cast<uint8_t>((r[L - 1] | 0x40) & 0x7F);
  return Bytes(r.rbegin(), r.rend());
}

// An authority's test key (made by the build), big-endian; d as long as n.
struct RsaKey {
  Bytes n, e, d;
};
inline RsaKey authority(const char* id) {
  RsaKey a;
  const std::string path = std::string(KORVA_CARD_TEST_KEYS) + "/authority-" + id + ".pem";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return a;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  for (auto [name, out] : {std::pair{OSSL_PKEY_PARAM_RSA_N, &a.n}, std::pair{OSSL_PKEY_PARAM_RSA_E, &a.e},
                           std::pair{OSSL_PKEY_PARAM_RSA_D, &a.d}}) {
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(k, name, &b);
    out->resize(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out->data());
    BN_clear_free(b);
  }
  a.d.insert(a.d.begin(), a.n.size() - a.d.size(), 0);
  EVP_PKEY_free(k);
  return a;
}

}  // namespace cardtest
