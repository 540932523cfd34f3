// Test keys of the card issuer's authorities, made with OpenSSL at build
// time (never committed): writes the public table "zrmaccre.bin" (four rows
// of 134 bytes: identifiers 00 00 and 00 80 with 64-byte moduli, 00 01 and
// 00 81 with 96-byte moduli, exponent 3) and each private key as PEM
// ("authority-0000.pem" ...) for the tests and the simulated card that sign
// with them. The private keys are readable by their owner only, in a
// directory of the owner's only.
//   make_test_keys <table file> <key directory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <korva/safe_open.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

EVP_PKEY* make_key(int bits) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 3);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) > 0)
      EVP_PKEY_keygen(ctx, &key);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    if (!key) return nullptr;
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    const bool full = n && BN_num_bits(n) == bits;
    BN_free(n);
    if (full) return key;
    EVP_PKEY_free(key);
  }
  return nullptr;
}

// A new private-key file, mode 0600 whatever the umask and whatever an
// earlier run left there, never through a link.
std::FILE* create_private(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  korva::FilePtr f;
  if (korva::open_write_stream(path.string(), korva::WriteMode::truncate, f) != korva::FileStatus::ok) return nullptr;
  return f.release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <table file> <key directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[2]);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
  struct Spec {
    uint8_t id0, id1;
    int bytes;
  } specs[] = {{0x00, 0x00, 64}, {0x00, 0x80, 64}, {0x00, 0x01, 96}, {0x00, 0x81, 96}};
  std::vector<uint8_t> table;
  for (const Spec& s : specs) {
    EVP_PKEY* key = make_key(s.bytes * 8);
    if (!key) return 1;
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<uint8_t> row(134, 0), mod(static_cast<size_t>(s.bytes));
    BN_bn2binpad(n, mod.data(), s.bytes);
    BN_free(n);
    row[0] = s.id0;
    row[1] = s.id1;
    row[2] = static_cast<uint8_t>(s.bytes + 3);
    for (int i = 0; i < s.bytes; ++i) row[3 + i] = mod[static_cast<size_t>(s.bytes - 1 - i)];
    row[3 + s.bytes] = 3;  // exponent 3, least significant byte first
    table.insert(table.end(), row.begin(), row.end());
    char name[32];
    std::snprintf(name, sizeof name, "authority-%02X%02X.pem", s.id0, s.id1);
    std::FILE* f = create_private(dir / name);
    if (!f) return 1;
    const bool written = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (std::fclose(f) != 0 || !written) return 1;
    EVP_PKEY_free(key);
  }
  std::FILE* t = std::fopen(argv[1], "wb");
  if (!t || std::fwrite(table.data(), 1, table.size(), t) != table.size()) return 1;
  std::fclose(t);
  // The library reads the table only when no one but its owner may write it.
  std::filesystem::permissions(argv[1], std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  return 0;
}
