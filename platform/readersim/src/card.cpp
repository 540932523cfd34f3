// Simulated professional card: file tree, selection answers, reads, the
// directory command, cardholder and unblocking codes, random numbers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "readersim/readersim.h"

namespace readersim {
namespace {

// Answers card commands from a flat list of files whose tree is given by their paths. command()
// passes each one to answer(), which checks lengths and dispatches. Longer results take two steps:
// they are left in pending_ and announced as 9F with their length, then GET RESPONSE fetches them,
// so it must come directly after. The current folder, the current file and the presented code form
// the session that power_on() resets. Keys are generated by key_of() on first use and kept, so the
// public-key files filled at construction match later computations.
Bytes sw(uint8_t a, uint8_t b) { return {a, b}; }

Bytes with_sw(Bytes data, uint8_t a, uint8_t b) {
  data.push_back(a);
  data.push_back(b);
  return data;
}

// 3F00/7F10/2F00 gives 3F00/7F10; a path without a slash gives an empty string, which is how the
// root comes to have no parent.
std::string parent_path(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

// A private key of the card, made when first used (test keys only).
struct Card::Key {
  // All big-endian. n and d are padded to the modulus length, while e has just the bytes it needs.
  Bytes n, e, d;
  Bytes der;  // the whole private key (DER), for the certificates the card holds
};

namespace {
using KeyMap = std::map<uint16_t, Card::Key>;

size_t key_length(int32_t size) {
  // Has to be tested first, as 244 would otherwise fall in the 128-byte range. The size is that of
  // the key file, not of the modulus: 300 gives 256 bytes, 100 gives 96.
  if (size == 244) return 96;
  if (size >= 256) return 256;
  if (size >= 128) return 128;
  return 96;
}

// Pads on the left with zeros to len, so a result with a small leading part keeps the length the
// card announces.
Bytes bn_bytes(const BIGNUM* b, size_t len) {
  Bytes out(len);
  BN_bn2binpad(b, out.data(), static_cast<int>(len));
  return out;
}

bool generate(size_t bytes, Card::Key& k) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bytes * 8));
  if (!pkey) return false;
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  // OpenSSL allocates each number into its null pointer, so they are owned here and freed below;
  // freeing null is allowed, which covers a failure halfway. The size test makes sure the modulus
  // has its full length.
  bool ok = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) &&
            EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) &&
            EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d) && BN_num_bytes(n) == static_cast<int>(bytes);
  if (ok) {
    k.n = bn_bytes(n, bytes);
    k.e = bn_bytes(e, static_cast<size_t>(BN_num_bytes(e)));
    k.d = bn_bytes(d, bytes);
    k.der.resize(static_cast<size_t>(i2d_PrivateKey(pkey, nullptr)));
    // i2d_PrivateKey moves the pointer it is given past the output, so it gets a copy. The call
    // before it, with null, only measures.
    unsigned char* p = k.der.data();
    i2d_PrivateKey(pkey, &p);
  }
  BN_free(n);
  BN_free(e);
  BN_clear_free(d);
  EVP_PKEY_free(pkey);
  return ok;
}
}  // namespace

namespace {
// A self-signed certificate (SHA-1 with RSA) of a card key: the key usage of
// the key file, 0016 authentication, 0017 signature, others key
// encipherment.
Bytes self_signed(const Card::Key& k, uint16_t key_fid) {
  // The parser advances this pointer as well. A key that does not parse gives an empty
  // certificate.
  const unsigned char* p = k.der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(k.der.size()));
  if (!key) return {};
  X509* x = X509_new();
  // The version field counts from zero, so 2 means version 3, which the key usage extension needs.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), key_fid);
  X509_NAME* name = X509_NAME_new();
  auto entry = [&](const char* field, const char* text) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1, -1, 0);
  };
  entry("C", "FR");
  entry("O", "WOQ-ZRM-TEST");
  entry("CN", "810001234567/0012");
  // The same name as issuer and subject makes the certificate self-issued. Both calls copy it, so
  // it can be freed at once.
  X509_set_issuer_name(x, name);
  X509_set_subject_name(x, name);
  X509_NAME_free(name);
  // The validity is fixed, not counted from the time of the run.
  ASN1_TIME_set_string(X509_getm_notBefore(x), "240101000001Z");
  ASN1_TIME_set_string(X509_getm_notAfter(x), "301231235959Z");
  X509_set_pubkey(x, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const char* usage = key_fid == 0x0016   ? "critical,digitalSignature"
                      : key_fid == 0x0017 ? "critical,nonRepudiation"
                                          : "critical,keyEncipherment";
  // The extension must be in place before the signature, which covers it.
  if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, usage)) {
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  Bytes out;
  if (X509_sign(x, key, EVP_sha1()) > 0) {
    out.resize(static_cast<size_t>(i2d_X509(x, nullptr)));
    unsigned char* q = out.data();
    i2d_X509(x, &q);
  }
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}
}  // namespace

// A profile with public-key or certificate files makes their keys right here. The map is held by
// shared pointer, so a copied Card goes on using the same keys.
Card::Card(Profile profile) : p_(std::move(profile)), keys_(std::make_shared<KeyMap>()) { fill_public_key_files(); }

// Public-key files: tag, DER length L, one byte, the modulus and the
// exponent (3 bytes), both least significant byte first. The exponent's last
// byte is the first after the L bytes the length announces, as the card
// services read it; the file holds 1 + s + L + 1 bytes.
void Card::fill_public_key_files() {
  for (File& f : p_.files) {
    // Replaces the profile's data and takes precedence over pubkey_of. Setting size to -1 makes
    // the selection answer announce the new length.
    if (f.cert_of) {
      if (Key* k = key_of(f.cert_of)) {
        f.data = self_signed(*k, f.cert_of);
        f.size = -1;
      }
      continue;
    }
    if (!f.pubkey_of) continue;
    Key* k = key_of(f.pubkey_of);
    // The layout has room for a 3-byte exponent; with a longer one the file keeps its profile
    // content.
    if (!k || k->e.size() > 3) continue;
    // A 96-byte modulus gives 99, coded 63; 128 gives 131, coded 81 83; 256 gives 259, coded 82 01
    // 03.
    const size_t L = k->n.size() + 3;
    const uint8_t low = static_cast<uint8_t>(f.fid);
    Bytes d{static_cast<uint8_t>(low == 0x13 ? 0x81 : low == 0x12 ? 0x82 : 0x80)};
    if (L < 0x80) {
      d.push_back(static_cast<uint8_t>(L));
    } else if (L < 0x100) {
      d.insert(d.end(), {0x81, static_cast<uint8_t>(L)});
    } else {
      d.insert(d.end(), {0x82, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)});
    }
    d.push_back(0x00);
    d.insert(d.end(), k->n.rbegin(), k->n.rend());
    // Padding goes in front and the whole is then reversed, so an exponent of 3 is written 03 00
    // 00.
    Bytes e(3 - k->e.size(), 0);
    e.insert(e.end(), k->e.begin(), k->e.end());
    d.insert(d.end(), e.rbegin(), e.rend());
    f.data = d;
    f.size = -1;
  }
}

bool Card::put_file(std::string_view path, std::span<const uint8_t> data) {
  // Matches the exact path and elementary files only, and does not look at needs_code. The current
  // file is kept as an index, so it stays valid.
  for (File& f : p_.files)
    if (f.path == path && f.type == 4) {
      f.data.assign(data.begin(), data.end());
      f.size = -1;
      return true;
    }
  return false;
}

namespace {
// ISO/IEC 9796-1 nibble permutation.
constexpr uint8_t kPi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
// Each nibble goes through the table on its own: 4A becomes 9B.
uint8_t shadow(uint8_t b) { return static_cast<uint8_t>(kPi[b >> 4] << 4 | kPi[b & 0xF]); }

// The ISO/IEC 9796-1 signature of M with a key of t pairs (the modulus' top
// bit set): the message repeated from its least significant byte, each byte
// with its shadow, the length marker, the final nibble 6 and the top bits;
// raised to the private exponent. Empty when M does not fit.
Bytes iso9796_sign(const Bytes& M, const Card::Key& k) {
  const size_t L = k.n.size(), t = L / 2, z = M.size();
  // A 96-byte key has 48 pairs and so takes at most 48 message bytes.
  if (z == 0 || z > t || L % 2) return {};
  Bytes r(L);  // least significant byte first
  for (size_t i = 0; i < t; ++i) {
    // Walks from the last message byte to the first and starts over: with three bytes, i = 3 takes
    // M[2] again.
    const uint8_t m = M[z - 1 - i % z];
    r[2 * i] = m;
    r[2 * i + 1] = shadow(m);
  }
  // Changes the shadow of the first message byte, which marks where the repetition begins and so
  // how long the message is.
  r[2 * z - 1] ^= 1;
  // Replaces the lowest byte after the loop has filled it: a last message byte of 4A becomes A6,
  // its low nibble followed by 6.
  r[0] = static_cast<uint8_t>((M[z - 1] & 0xF) << 4 | 6);
  // Sets the second highest bit and clears the highest, 9B becoming 5B, so the value stays below a
  // modulus whose top bit is set.
  r[L - 1] = static_cast<uint8_t>((r[L - 1] | 0x40) & 0x7F);
  Bytes be(r.rbegin(), r.rend());
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(be.data(), static_cast<int>(L), nullptr);
  BIGNUM* n = BN_bin2bn(k.n.data(), static_cast<int>(L), nullptr);
  BIGNUM* d = BN_bin2bn(k.d.data(), static_cast<int>(k.d.size()), nullptr);
  BIGNUM* s = BN_new();
  Bytes out;
  if (BN_mod_exp(s, m, d, n, ctx)) out = bn_bytes(s, L);
  BN_free(m);
  BN_free(n);
  BN_clear_free(d);
  BN_free(s);
  BN_CTX_free(ctx);
  return out;
}
}  // namespace

// First-generation authentication (4E, 50) and signature (5E, 52) with the
// keys of 0013 and 0014: the value signs n ‖ data, and, when P1 P2 name a
// professional data file (4001) or a situation file (401x), n ‖ data ‖ its
// template ‖ 'P' or 'R' ‖ 00 ‖ four bytes ‖ the file identifier.
Bytes Card::first_generation(uint8_t ins, uint16_t p1p2, std::span<const uint8_t> data) {
  const bool sign = ins == 0x5E || ins == 0x52;
  const uint16_t fid = sign ? 0x0014 : 0x0013;
  Key* k = key_of(fid);
  if (!k) return sw(0x6A, 0x82);
  // Checked before the message is built, so without the code the caller learns nothing about the
  // length or the named file.
  for (const File& x : p_.files)
    if (x.fid == fid && x.key && x.needs_code && !presented_) return sw(0x98, 0x04);
  // The first byte is a place for n: it stays 0 when no file is named and otherwise becomes the
  // file's length, hence the limit of 255.
  Bytes M{0};
  M.insert(M.end(), data.begin(), data.end());
  if (p1p2 == 0x4001 || (p1p2 >= 0x4010 && p1p2 <= 0x401F)) {
    char path[16];
    std::snprintf(path, sizeof path, "3F00/%04X", p1p2);
    const File* f = find(path);
    if (!f || f->data.size() > 255) return sw(0x6A, 0x82);
    M[0] = static_cast<uint8_t>(f->data.size());
    M.insert(M.end(), f->data.begin(), f->data.end());
    // Adds the letter and five zero bytes. With the identifier and n that makes 9 bytes beside the
    // data and the file, so a 96-byte key leaves 39 for those two.
    M.insert(M.end(), {static_cast<uint8_t>(sign ? 'R' : 'P'), 0, 0, 0, 0, 0});
    M.push_back(static_cast<uint8_t>(p1p2 >> 8));
    M.push_back(static_cast<uint8_t>(p1p2));
  }
  Bytes s = iso9796_sign(M, *k);
  if (s.empty()) return sw(0x6A, 0x80);
  pending_ = s;
  return sw(0x9F, static_cast<uint8_t>(s.size()));
}

Card::Key* Card::key_of(uint16_t fid) {
  const File* f = nullptr;
  // Accepts key files directly under the master file only, such as 3F00/0016; if several match,
  // the last one counts.
  for (const File& x : p_.files)
    if (x.fid == fid && x.key && x.path.rfind("3F00/", 0) == 0 && x.path.size() == 9) f = &x;
  if (!f) return nullptr;
  auto& keys = *static_cast<KeyMap*>(keys_.get());
  auto it = keys.find(fid);
  // The same key comes back on each call. Pointers into the map stay valid when other keys are
  // added.
  if (it != keys.end()) return &it->second;
  Key k;
  // Regenerate until the modulus has its full length.
  for (int i = 0; i < 8 && !generate(key_length(f->size >= 0 ? f->size : static_cast<int32_t>(f->data.size())), k);
       ++i) {
  }
  // Still empty only if every attempt failed, since generate() fills the key on success alone.
  if (k.n.empty()) return nullptr;
  return &keys.emplace(fid, std::move(k)).first->second;
}

bool Card::public_key(uint16_t fid, Bytes& modulus, Bytes& exponent) {
  Key* k = key_of(fid);
  if (!k) return false;
  modulus = k->n;
  exponent = k->e;
  return true;
}

// The card's private-key computation: the block, gathered over one or more
// commands, raised to the private exponent once it has the key's length.
Bytes Card::rsa(uint8_t p2, std::span<const uint8_t> data) {
  Key* k = key_of(p2);
  if (!k) return sw(0x6A, 0x82);
  const File* f = nullptr;
  for (const File& x : p_.files)
    if (x.fid == p2 && x.key) f = &x;
  if (f && f->needs_code && !presented_) return sw(0x98, 0x04);
  // Chunks pile up here and get 90 00 until the key's length is reached: two of 128 bytes for a
  // 256-byte key. Overshooting drops them all.
  rsa_input_.insert(rsa_input_.end(), data.begin(), data.end());
  if (rsa_input_.size() < k->n.size()) return sw(0x90, 0x00);
  if (rsa_input_.size() > k->n.size()) {
    rsa_input_.clear();
    return sw(0x67, 0x00);
  }
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(rsa_input_.data(), static_cast<int>(rsa_input_.size()), nullptr);
  BIGNUM* n = BN_bin2bn(k->n.data(), static_cast<int>(k->n.size()), nullptr);
  BIGNUM* d = BN_bin2bn(k->d.data(), static_cast<int>(k->d.size()), nullptr);
  BIGNUM* r = BN_new();
  // Cleared before the outcome is known, so the next computation starts empty after a failure too.
  rsa_input_.clear();
  Bytes answer;
  // A block not below the modulus is refused with 6A 80, as its result could not be undone to the
  // same value.
  if (BN_cmp(m, n) >= 0 || !BN_mod_exp(r, m, d, n, ctx)) {
    answer = sw(0x6A, 0x80);
  } else {
    pending_ = bn_bytes(r, k->n.size());
    answer = sw(0x9F, static_cast<uint8_t>(pending_.size()));
  }
  BN_free(m);
  BN_free(n);
  BN_clear_free(d);
  BN_free(r);
  BN_CTX_free(ctx);
  return answer;
}

const File* Card::find(std::string_view path) const {
  for (const File& f : p_.files)
    if (f.path == path) return &f;
  return nullptr;
}

int Card::child_of(int dir, uint16_t fid) const {
  const std::string& dp = p_.files[dir].path;
  // Direct children only; with duplicate identifiers the first declared wins.
  for (size_t i = 0; i < p_.files.size(); ++i)
    if (p_.files[i].fid == fid && parent_path(p_.files[i].path) == dp) return static_cast<int>(i);
  return -1;
}

int Card::parent_of(int index) const {
  std::string pp = parent_path(p_.files[index].path);
  for (size_t i = 0; i < p_.files.size(); ++i)
    if (p_.files[i].path == pp) return static_cast<int>(i);
  return -1;
}

Bytes Card::power_on() {
  // Index 0 is taken as the root, so the profile has to list the master file first. Try counters,
  // codes and file contents survive a power-on.
  cur_df_ = 0;
  cur_ef_ = -1;
  presented_ = false;
  pending_.clear();
  return p_.atr;
}

Bytes Card::select_answer(const File& f) const {
  // An answer given in the profile is used as it is, without the current size or counters.
  if (!f.select_answer.empty()) return f.select_answer;
  Bytes a(20, 0);
  // Two bytes, high first: 300 becomes 01 2C. A declared size wins over the data's length.
  uint16_t size = static_cast<uint16_t>(f.size >= 0 ? f.size : static_cast<int32_t>(f.data.size()));
  a[2] = static_cast<uint8_t>(size >> 8);
  a[3] = static_cast<uint8_t>(size);
  a[4] = static_cast<uint8_t>(f.fid >> 8);
  a[5] = static_cast<uint8_t>(f.fid);
  a[6] = f.type;
  std::copy(f.ac, f.ac + 3, a.begin() + 8);
  a[11] = f.invalidated ? 0 : 1;
  if (f.path.size() == 9 && f.fid == 0x0000) {
    // The code-state file: the card's invalidation and its three counters.
    a[11] = p_.invalidated ? 0 : 1;
    a[14] = p_.code_tries;
    a[18] = p_.unblock_tries;
    a[19] = p_.third;
  }
  return a;
}

Bytes Card::select(uint16_t fid) {
  // Looks among the children, then at the folder itself, its parent and at last the root, so the
  // nearest match wins. When nothing is found the current selection stays.
  int found = child_of(cur_df_, fid);
  if (found < 0 && p_.files[cur_df_].fid == fid) found = cur_df_;
  if (found < 0) {
    int parent = parent_of(cur_df_);
    if (parent >= 0 && p_.files[parent].fid == fid) found = parent;
  }
  if (found < 0 && fid == 0x3F00) found = 0;
  if (found < 0) return sw(0x94, 0x04);
  const File& f = p_.files[found];
  // Selecting an elementary file keeps the folder; selecting a folder drops the current elementary
  // file, so reads need a new selection.
  if (f.type == 4) {
    cur_ef_ = found;
  } else {
    cur_df_ = found;
    cur_ef_ = -1;
  }
  pending_ = select_answer(f);
  return sw(0x9F, static_cast<uint8_t>(pending_.size()));
}

Bytes Card::verify(std::span<const uint8_t> code4) {
  if (p_.invalidated) return sw(0x98, 0x08);
  // With no tries left even the right code is refused until UNBLOCK CHV restores the counter.
  if (p_.code_tries == 0) return sw(0x98, 0x40);
  if (std::equal(code4.begin(), code4.end(), p_.code.begin())) {
    p_.code_tries = p_.code_max;
    presented_ = true;
    return sw(0x90, 0x00);
  }
  // A wrong code also withdraws an earlier presentation. From three tries the answers are 98 04,
  // 98 04, 98 40.
  presented_ = false;
  --p_.code_tries;
  return p_.code_tries == 0 ? sw(0x98, 0x40) : sw(0x98, 0x04);
}

Bytes Card::command(std::span<const uint8_t> apdu) {
  if (stream_.active()) {
    Bytes a;
    return stream_.next(a) ? a : sw(0x6F, 0x00);
  }
  const bool get_response = apdu.size() >= 2 && apdu[0] == 0xA0 && apdu[1] == 0xC0;
  Bytes a = answer(apdu);
  // A 20-byte answer announced as 9F 14 grows to 256 bytes and 9F 00. GET RESPONSE is left out
  // because its 9F counts the remainder of an answer already padded.
  if (long_answers_ && !get_response && a.size() == 2 && a[0] == 0x9F && !pending_.empty() && pending_.size() <= 256) {
    pending_.resize(256, 0);
    a[1] = 0x00;
  }
  // Recorded after the padding, so a replay gives exactly what the caller received.
  stream_.record(a);
  return a;
}

Bytes Card::answer(std::span<const uint8_t> apdu) {
  if (apdu.size() < 5) return sw(0x67, 0x00);
  const uint8_t cla = apdu[0], ins = apdu[1], p1 = apdu[2], p2 = apdu[3], p3 = apdu[4];
  std::span<const uint8_t> data = apdu.subspan(5);
  Bytes pending;
  pending.swap(pending_);  // any command but GET RESPONSE drops a pending answer
  // Chunks for a private-key computation must follow each other directly; any other command in
  // between discards them.
  if (!(cla == 0x84 && ins == 0x3E)) rsa_input_.clear();
  // A length byte of 0 asks for 256, the one value that does not fit in it.
  const size_t le = p3 ? p3 : 256;

  if (cla == 0xA0 && ins == 0xA4) {  // SELECT
    if (p3 != 2 || data.size() != 2) return sw(0x67, 0x00);
    return select(static_cast<uint16_t>(data[0] << 8 | data[1]));
  }
  if (cla == 0xA0 && ins == 0xC0) {  // GET RESPONSE
    if (pending.empty()) return sw(0x69, 0x85);
    if (le >= pending.size()) return with_sw(pending, 0x90, 0x00);
    Bytes part(pending.begin(), pending.begin() + static_cast<long>(le));
    // The swap above emptied pending_, so the remainder is put back: of 256 bytes with 100 asked
    // for, 156 remain and are announced as 9F 9C.
    pending_.assign(pending.begin() + static_cast<long>(le), pending.end());
    return with_sw(part, 0x9F, static_cast<uint8_t>(pending_.size()));
  }
  if (cla == 0xA0 && ins == 0xB0) {  // READ BINARY
    if (cur_ef_ < 0) return sw(0x94, 0x00);
    const File& f = p_.files[cur_ef_];
    if (f.needs_code && !presented_) return sw(0x98, 0x04);
    size_t off = static_cast<size_t>(p1 << 8 | p2);
    // An offset equal to the size gives an empty answer with 90 00. Near the end a read is
    // shortened: 32 bytes from offset 90 of 100 return 10.
    if (off > f.data.size()) return sw(0x6B, 0x00);
    size_t n = std::min(le, f.data.size() - off);
    return with_sw(Bytes(f.data.begin() + static_cast<long>(off), f.data.begin() + static_cast<long>(off + n)), 0x90,
                   0x00);
  }
  if (cla == 0xA0 && ins == 0xD6) {  // UPDATE BINARY
    if (cur_ef_ < 0) return sw(0x94, 0x00);
    File& f = p_.files[cur_ef_];
    if (f.needs_code && !presented_) return sw(0x98, 0x04);
    size_t off = static_cast<size_t>(p1 << 8 | p2);
    // The whole range must lie within the file; an update never makes it longer.
    if (data.size() != p3 || off + data.size() > f.data.size()) return sw(0x6B, 0x00);
    std::copy(data.begin(), data.end(), f.data.begin() + static_cast<long>(off));
    return sw(0x90, 0x00);
  }
  if (cla == 0x80 && ins == 0xA8) {  // DIR: 4-byte entries of the current folder
    // pending_ is empty at this point, so the entries can simply be appended. Five files give 20
    // bytes and 9F 14.
    const std::string& dp = p_.files[cur_df_].path;
    for (const File& f : p_.files) {
      if (parent_path(f.path) != dp) continue;
      pending_.push_back(f.type);
      pending_.push_back(0x00);
      pending_.push_back(static_cast<uint8_t>(f.fid >> 8));
      pending_.push_back(static_cast<uint8_t>(f.fid));
    }
    if (pending_.empty()) return sw(0x90, 0x00);
    return sw(0x9F, static_cast<uint8_t>(pending_.size()));
  }
  if (cla == 0xA0 && ins == 0xF2) {  // STATUS: the current folder's answer
    Bytes a = select_answer(p_.files[cur_df_]);
    // Sent at once instead of through pending_: padded or cut to 22 bytes, then cut to the length
    // asked for.
    a.resize(22, 0);
    a.resize(std::min<size_t>(a.size(), le));
    return with_sw(a, 0x90, 0x00);
  }
  if (cla == 0xA0 && ins == 0x84) {  // ASK RANDOM
    if (p3 != 8) return sw(0x67, 0x00);
    Bytes r(8);
    for (auto& b : r) {
      // A fixed seed makes the sequence repeatable for each new card; a power-on does not restart
      // it.
      rnd_ = rnd_ * 1103515245u + 12345u;
      b = static_cast<uint8_t>(rnd_ >> 16);
    }
    return with_sw(r, 0x90, 0x00);
  }
  if (cla == 0xA0 && ins == 0x20) {  // VERIFY CHV
    if (p2 != 1) return sw(0x6B, 0x00);
    if (p3 != 8 || data.size() != 8) return sw(0x67, 0x00);
    // Eight bytes are required but only the first four are compared.
    return verify(data.first(4));
  }
  if (cla == 0xA0 && ins == 0x24) {  // CHANGE CHV
    if (p2 != 1) return sw(0x6B, 0x00);
    if (p3 != 16 || data.size() != 16) return sw(0x67, 0x00);
    // Going through verify() means a wrong old code costs a try and a right one also counts as
    // presented. The new code is bytes 8 to 11.
    Bytes r = verify(data.first(4));
    if (r[0] == 0x90) p_.code.assign(data.begin() + 8, data.begin() + 12);
    return r;
  }
  if (cla == 0x80 && ins == 0x2C) {  // UNBLOCK CHV
    if (p2 != 1) return sw(0x6B, 0x00);
    if (p3 != 16 || data.size() != 16) return sw(0x67, 0x00);
    if (p_.invalidated) return sw(0x98, 0x08);
    if (p_.unblock_tries == 0) return sw(0x98, 0x40);
    if (!std::equal(p_.unblock.begin(), p_.unblock.end(), data.begin())) {
      --p_.unblock_tries;
      return p_.unblock_tries == 0 ? sw(0x98, 0x40) : sw(0x98, 0x04);
    }
    // Success restores both counters but presents nothing: the new code must still be verified
    // before protected files open.
    p_.unblock_tries = p_.unblock_max;
    p_.code.assign(data.begin() + 8, data.begin() + 12);
    p_.code_tries = p_.code_max;
    presented_ = false;
    return sw(0x90, 0x00);
  }
  if (cla == 0x84 && (ins == 0x4E || ins == 0x5E || ins == 0x50 || ins == 0x52)) {
    if (data.size() != p3) return sw(0x67, 0x00);
    return first_generation(ins, static_cast<uint16_t>(p1 << 8 | p2), data);
  }
  if (cla == 0x84 && ins == 0x3E) {  // private-key computation, one or more chunks
    if (p1 != 0 || data.size() != p3) return sw(0x67, 0x00);
    return rsa(p2, data);
  }
  // An unknown class gets 6E 00; a known class with an instruction it does not have, such as 80
  // A4, gets 6D 00.
  if (cla != 0xA0 && cla != 0x80 && cla != 0x84) return sw(0x6E, 0x00);
  return sw(0x6D, 0x00);
}

}  // namespace readersim
