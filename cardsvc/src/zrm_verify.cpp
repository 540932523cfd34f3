// Verification of what a card computed: first-generation authentication
// values and signatures (ISO/IEC 9796-1 with recovery of what the card
// appended), values checked with a certificate's key (the issuer's scheme or
// PKCS #1 v1.5), and key accreditations read from the card and checked with
// the authorities' keys.
#include <algorithm>
#include <cstring>
#include <vector>

#include "accre_table.h"
#include "crypto_internal.h"
#include "frame_internal.h"
#include "asn1_names.h"
#include "x509_issuer.h"
#include "zrm_walk.h"

using namespace cardsvc;
namespace kc = korva::cardsvc;
namespace asn1 = korva::cardsvc::asn1;

namespace {

// The public operation of ISO/IEC 9796-1 and the recovery, with every
// redundancy pair checked: the recovered message, empty when the value is
// not a genuine representative. `key`: modulus then exponent, least
// significant byte first. False when the RSA computation refused its
// operands (any of them above 128 bytes) or had no memory.
bool iso_recover(const uint8_t* value, uint16_t value_len, const uint8_t* key, uint16_t key_len, uint16_t exp_len,
                 std::vector<uint8_t>& message) {
  message.clear();
  if (value_len > 128 || key_len < exp_len || key_len - exp_len > 128 || exp_len > 128) return false;
  uint8_t rep[260] = {};
  uint16_t rep_len = 0;
  if (ZRM_CalculRSA(1, value_len, value, key_len, key, &rep_len, rep, exp_len) != ZRM_OK) return false;
  uint8_t buf[260];
  std::memcpy(buf, rep, rep_len);
  uint16_t len = rep_len;
  if (ZRM_ISO9796INV(buf, &len) != ZRM_OK) return false;
  if (len > 0 && kc::iso9796_all_pairs(rep, rep_len, buf, len)) message.assign(buf, buf + len);
  kc::secure_wipe(rep, sizeof rep);
  kc::secure_wipe(buf, sizeof buf);
  return true;
}

// ---- first generation ----

void professional_fields(char* rec, Template& t) {
  struct Slot {
    uint8_t tag;
    size_t offset, bytes;
  };
  static constexpr Slot kSlots[] = {{0x80, 72, 1}, {0x81, 74, 2}, {0x82, 78, 2}, {0x83, 82, 2}};
  for (Element e; t.next(&e);)
    for (const Slot& s : kSlots)
      if (e.tag == s.tag) dec_to_asc(e.value, rec + s.offset, std::min(e.len, s.bytes));
}

[[nodiscard]] uint16_t verif_first(uint16_t number, bool sign, uint16_t key_len, const uint8_t* key, uint16_t data_len,
                                   const uint8_t* data, uint16_t value_len, const uint8_t* value, uint16_t* kind,
                                   uint16_t* rec_len, char* rec, StatusService* st) {
  if (!begin(st, 0x0001, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!key_len || !key || !data_len || !data || !value_len || !value || !kind || !rec_len || !rec)
    return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  PlatBuffer work(256);
  if (!work) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 30;
  // The outer TLV (tag, length byte or 81 xx), then the key TLV: tag, L,
  // modulus (L - 3) and exponent (3).
  const size_t skip = key_len >= 2 && key[1] == 0x81 ? 3 : 2;
  const uint8_t tag = sign ? 0x80 : 0x81;
  if (key_len < skip + 2 || key[skip] != tag) {
    st->usStatusInterne = 35;
    return ZRM_REFUSE;
  }
  const size_t L = key[skip + 1];
  if (L < 4 || L > 128 || skip + 2 + L > key_len) {
    st->usStatusInterne = 35;
    return ZRM_REFUSE;
  }
  st->usStatusInterne = 40;
  uint8_t* k = work.data() + 128;
  const uint8_t* mod = key + skip + 2;
  std::reverse_copy(mod, mod + L - 3, k);
  std::reverse_copy(mod + L - 3, mod + L, k + L - 3);
  std::vector<uint8_t> m;
  if (!iso_recover(value, value_len, k, static_cast<uint16_t>(L), 3, m)) return ZRM_REFUSE;
  st->usStatusInterne = 45;
  const size_t c = data_len;
  if (m.empty() || m.size() < c + 1 || std::memcmp(m.data() + 1, data, c) != 0) {
    st->usStatusInterne = 50;
    return ZRM_CONTROLE_INCORRECT;
  }
  const size_t n = m[0];
  if (n == 0) {
    st->usStatusInterne = 60;
    *kind = 'C';
    *rec_len = 0;
    return ZRM_OK;
  }
  // Template, marker 'P' or 'R' and 0, four bytes, the code: all inside M.
  if (m.size() < c + n + 9 || m[c + n + 1] != (sign ? 'R' : 'P') || m[c + n + 2] != 0) {
    st->usStatusInterne = 130;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 70;
  const uint16_t code = static_cast<uint16_t>(m[c + n + 7] << 8 | m[c + n + 8]);
  // The template M[c + 1 .. c + n]: its elements from M[c + 3], each read
  // while it starts below M[c + n - 1], none passing the template's end.
  Template t{m.data() + c + 3, m.data() + c + n + 1, 3};
  if (code == 0x4001) {
    st->usStatusInterne = 80;
    *kind = 'Q';
    *rec_len = ZRM_TAILLE_INFOSPS;
    std::fill(rec, rec + ZRM_TAILLE_INFOSPS, ' ');
    if (m[c + 1] != 0xE7) {
      st->usStatusInterne = 90;
      return ZRM_CONTROLE_INCORRECT;
    }
    professional_fields(rec, t);
    return ZRM_OK;
  }
  if (code >= 0x4010 && code <= 0x401F) {
    st->usStatusInterne = 100;
    *kind = 'S';
    *rec_len = ZRM_TAILLE_SITUATIONPS;
    std::fill(rec, rec + ZRM_TAILLE_SITUATIONPS, ' ');
    rec[70] = rec[71] = 0;
    if (m[c + 1] != 0xE8) {
      st->usStatusInterne = 110;
      return ZRM_CONTROLE_INCORRECT;
    }
    situation_fields(rec, t);
    return ZRM_OK;
  }
  st->usStatusInterne = 120;
  return ZRM_CONTROLE_INCORRECT;
}

// A verification run with no exception leaving it: a failed allocation
// gives ZRM_MANQUE_RESSOURCE.
template <typename F>
[[nodiscard]] uint16_t guarded(F&& verification) {
  try {
    return verification();
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
}

// ---- with a certificate's key ----

// The first byte of the key-usage bits, critical or not; false when the
// extension is absent or unreadable.
bool key_usage_byte(const uint8_t* cert, uint16_t len, uint8_t* out) {
  uint8_t bits[8];
  uint16_t bits_len = sizeof bits;
  uint8_t critical = 0;
  if (ZRM_X509Get_Extensions_KeyUsage(cert, len, bits, &bits_len, &critical) != ZRM_OK || bits_len == 0) return false;
  *out = bits[0];
  return true;
}

// What a value is checked against: the data, the value and the certificate
// whose key checks it, with its key's lengths.
struct Checked {
  bool sign;
  uint16_t cert_len;
  const uint8_t* cert;
  uint16_t data_len;
  const uint8_t* data;
  uint16_t value_len;
  const uint8_t* value;
  uint16_t mod_len, exp_len;
  uint8_t usage_bit() const { return sign ? asn1::kKuNonRepudiation : asn1::kKuDigitalSignature; }
};

// The key's usage has the operation's bit. Steps: the reading, an
// unreadable usage (with its code), the check, a missing bit.
struct UsageSteps {
  uint16_t read, unreadable, unreadable_code, check, missing;
};
[[nodiscard]] uint16_t check_usage(const Checked& k, StatusService* st, const UsageSteps& s) {
  st->usStatusInterne = s.read;
  uint8_t ku = 0;
  if (!key_usage_byte(k.cert, k.cert_len, &ku)) {
    st->usStatusInterne = s.unreadable;
    st->usStatusAPI = 8;
    return s.unreadable_code;
  }
  st->usStatusInterne = s.check;
  if (!(ku & k.usage_bit())) {
    st->usStatusInterne = s.missing;
    st->usStatusAPI = 8;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  return ZRM_OK;
}

// The issuer's algorithm: ISO/IEC 9796-1 with recovery of the data.
[[nodiscard]] uint16_t verif_issuer_key(const Checked& k, StatusService* st) {
  const uint16_t usage =
      check_usage(k, st, {40, 130, static_cast<uint16_t>(k.sign ? ZRM_MAUVAIS_PARAMETRE : ZRM_REFUSE), 50, 120});
  if (usage != ZRM_OK) return usage;
  const uint16_t base = k.sign ? 70 : 60;
  st->usStatusInterne = base;
  PlatBuffer area(2u * k.mod_len + k.exp_len);
  if (!area) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = static_cast<uint16_t>(base + 10);
  uint8_t oid[25];
  uint16_t ml = k.mod_len, el = k.exp_len, oid_len = sizeof oid;
  uint16_t r = ZRM_X509Get_SubjectPublicKeyInfo(k.cert, k.cert_len, oid, &oid_len, area.data(), &ml, area.data() + ml,
                                                &el, 1, 0);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = static_cast<uint16_t>(base + 20);
  std::vector<uint8_t> m;
  if (!iso_recover(k.value, k.value_len, area.data(), static_cast<uint16_t>(ml + el), el, m)) return ZRM_REFUSE;
  st->usStatusInterne = 100;
  if (m.empty() || m.size() < k.data_len + 1u || std::memcmp(m.data() + 1, k.data, k.data_len) != 0) {
    st->usStatusInterne = 110;
    return ZRM_CONTROLE_INCORRECT;
  }
  return ZRM_OK;
}

// rsaEncryption: PKCS #1 v1.5 (a DigestInfo of SHA-1 for a signature).
[[nodiscard]] uint16_t verif_rsa_key(const Checked& k, StatusService* st) {
  const uint16_t usage = check_usage(k, st, {140, 230, ZRM_MAUVAIS_PARAMETRE, 150, 220});
  if (usage != ZRM_OK) return usage;
  st->usStatusInterne = 170;
  PlatBuffer area(2u * k.mod_len + k.exp_len + 1);
  if (!area) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 175;
  PlatBuffer block(k.mod_len);
  if (!block) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 180;
  uint8_t oid[25];
  uint16_t ml = k.mod_len, el = k.exp_len, oid_len = sizeof oid;
  uint16_t r = ZRM_X509Get_SubjectPublicKeyInfo(k.cert, k.cert_len, oid, &oid_len, area.data(), &ml,
                                                area.data() + k.mod_len, &el, 0, 0);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 190;
  // A value as long as the modulus, below it (the raw operation checks
  // nothing: an even or zero-topped modulus is refused here).
  const uint8_t* n = area.data();
  if (k.value_len != ml || ml < 3 || !(n[ml - 1] & 1) || n[0] == 0 ||
      std::lexicographical_compare(n, n + ml, k.value, k.value + ml) || std::equal(n, n + ml, k.value))
    return ZRM_CONTROLE_INCORRECT;
  uint8_t* result = area.data() + k.mod_len + el;
  ZRM_CalculRSA2(k.value, area.data() + k.mod_len, el, n, ml, result);
  st->usStatusInterne = 200;
  uint16_t bl = ml;
  r = EMSIG_PKCS1_V1_5_ENCODE(k.sign ? 29 : 0, k.data, static_cast<int16_t>(k.data_len), block.data(), &bl,
                              static_cast<int16_t>(ml));
  if (r != ZRM_OK) return r;
  // An odd modulus length gives one leading zero byte more.
  const uint8_t* got = result + (ml % 2);
  if (!std::equal(got, got + ml, block.data())) {
    st->usStatusInterne = 210;
    return ZRM_CONTROLE_INCORRECT;
  }
  return ZRM_OK;
}

[[nodiscard]] uint16_t verif_cert(uint16_t number, bool sign, uint16_t cert_len, const uint8_t* cert, uint16_t data_len,
                                  const uint8_t* data, uint16_t value_len, const uint8_t* value, StatusService* st) {
  if (!begin(st, 0x041E, number)) return ZRM_MAUVAIS_PARAMETRE;
  if (!data_len || !data || !value_len || !value || !cert_len || !cert) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  uint8_t oid[25];
  uint16_t oid_len = sizeof oid, mod_len = 0, exp_len = 0;
  // The lengths first (no buffers), then the values; a number too long for
  // the RSA computation is refused here.
  if (ZRM_X509Get_SubjectPublicKeyInfo(cert, cert_len, oid, &oid_len, nullptr, &mod_len, nullptr, &exp_len, 0, 0) !=
          ZRM_OK ||
      mod_len == 0 || exp_len == 0 || mod_len > kMaxCertKeyNumber || exp_len > kMaxCertKeyNumber) {
    st->usStatusAPI = 8;
    return ZRM_REFUSE;
  }
  const Checked k{sign, cert_len, cert, data_len, data, value_len, value, mod_len, exp_len};
  const auto issuer_alg = kc::issuer_oid(2, 6, 1);
  if (oid_len == issuer_alg.size() && std::equal(oid, oid + oid_len, issuer_alg.begin()))
    return verif_issuer_key(k, st);
  if (oid_len == sizeof asn1::kRsaEncryption && std::equal(oid, oid + oid_len, asn1::kRsaEncryption))
    return verif_rsa_key(k, st);
  st->usStatusInterne = 250;
  st->usStatusAPI = 5;
  return ZRM_REFUSE;
}

}  // namespace

uint16_t ZRM_VerifAuthen(uint16_t, uint16_t key_len, const uint8_t* key, uint16_t data_len, const uint8_t* data,
                         uint16_t value_len, const uint8_t* value, uint16_t* kind, uint16_t* rec_len, char* rec,
                         StatusService* st) {
  return guarded(
      [&] { return verif_first(27, false, key_len, key, data_len, data, value_len, value, kind, rec_len, rec, st); });
}

uint16_t ZRM_VerifSign(uint16_t, uint16_t key_len, const uint8_t* key, uint16_t data_len, const uint8_t* data,
                       uint16_t value_len, const uint8_t* value, uint16_t* kind, uint16_t* rec_len, char* rec,
                       StatusService* st) {
  return guarded(
      [&] { return verif_first(28, true, key_len, key, data_len, data, value_len, value, kind, rec_len, rec, st); });
}

uint16_t ZRM_VerifAuthen2(uint16_t, uint16_t cert_len, const uint8_t* cert, uint16_t data_len, const uint8_t* data,
                          uint16_t value_len, const uint8_t* value, StatusService* st) {
  return guarded([&] { return verif_cert(35, false, cert_len, cert, data_len, data, value_len, value, st); });
}

uint16_t ZRM_VerifSign2(uint16_t, uint16_t cert_len, const uint8_t* cert, uint16_t data_len, const uint8_t* data,
                        uint16_t value_len, const uint8_t* value, StatusService* st) {
  return guarded([&] { return verif_cert(36, true, cert_len, cert, data_len, data, value_len, value, st); });
}

// ---- key accreditations ----

namespace {

// The accredited data: EA with a valid length (the library writes a 128-byte
// content as EA 80: taken as 128 here), its first element 80, 81 or 82; the
// data flag is the first value byte of element 82 of its first E3 template.
[[nodiscard]] uint16_t data_flag(uint16_t data_len, const uint8_t* data, StatusService* st, int* flag) {
  st->usStatusInterne = 40;
  uint16_t content = 0, lf = 0;
  bool ok = data_len >= 2 && data[0] == 0xEA;
  if (ok && data[1] == 0x80) {
    content = 128;
    lf = 1;
    ok = data_len >= 2u + 128u;
  } else if (ok) {
    ok = ZRM_GetTagValueLength(data + 1, static_cast<uint16_t>(data_len - 1), &content, &lf) == ZRM_OK;
  }
  const uint8_t* v = data + 1 + lf;
  if (!ok || content < 1 || (v[0] != 0x80 && v[0] != 0x81 && v[0] != 0x82)) {
    st->usStatusInterne = 50;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  *flag = -1;
  Template t{v, v + content, 2};
  for (Element e; t.next(&e);) {
    if (e.tag != 0xE3) continue;
    Template inner{e.value, e.value + e.len, 2};
    for (Element f; inner.next(&f);)
      if (f.tag == 0x82 && f.len >= 1) {
        *flag = f.value[0];
        break;
      }
    break;
  }
  if (*flag < 0) {
    st->usStatusInterne = 55;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  return ZRM_OK;
}

// The authority's key the accreditation names: E9, its first element 82, 80
// or 84 carries the key identifier (value bytes 0 and 1, read as the
// certificate rebuild reads the authority key number), whose class must
// agree with the data flag. *row points into the table.
[[nodiscard]] uint16_t authority_row(const uint8_t* accr, size_t accr_len, int flag, StatusService* st,
                                     accre::Table& table, accre::Row* row) {
  if (accr[0] != 0xE9) {
    st->usStatusInterne = 130;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 140;
  Template t{accr + 2, accr + accr_len, 2};
  Element id;
  bool found = false;
  for (Element e; t.next(&e);)
    if ((e.tag == 0x82 || e.tag == 0x80 || e.tag == 0x84) && e.len >= 3) {
      id = e;
      found = true;
      break;
    }
  if (!found) {
    st->usStatusInterne = 150;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  const uint8_t id0 = id.value[0], id1 = id.value[1];
  if ((flag & 0x80) && (id1 & 0x80)) {
    st->usStatusInterne = 155;
    return ZRM_CONTROLE_INCORRECT;
  }
  if (!(flag & 0x80) && !(id1 & 0x80)) {
    st->usStatusInterne = 156;
    return ZRM_CONTROLE_INCORRECT;
  }
  st->usStatusInterne = 160;
  table.load();
  for (size_t i = 0; i < table.size(); ++i) {
    *row = table.row(i);
    if (row->id[0] == id0 && row->id[1] == id1) return ZRM_OK;
  }
  st->usStatusInterne = 170;
  return ZRM_REFUSE;
}

[[nodiscard]] uint16_t verif_accreditation(const uint8_t* accr, uint16_t data_len, const uint8_t* data,
                                           StatusService* st) {
  if (!begin(st, 0x0001, 26)) return ZRM_MAUVAIS_PARAMETRE;
  if (!accr || !data) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  PlatBuffer digest(128);
  if (!digest) return ZRM_MANQUE_RESSOURCE;
  st->usStatusInterne = 30;
  PlatBuffer result(128);
  if (!result) return ZRM_MANQUE_RESSOURCE;
  int flag = -1;
  uint16_t r = data_flag(data_len, data, st, &flag);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 60;
  uint16_t dl = 20, detail = 0;
  r = ZRM_CalculSHA(data, data_len, digest.data(), &dl, &detail);
  if (r != ZRM_OK) return r;
  // The accreditation: signature length at 8, signature at 9.
  const size_t accr_len = std::min<size_t>(2u + accr[1], 128);
  accre::Table table;
  accre::Row row;
  r = authority_row(accr, accr_len, flag, st, table, &row);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 180;
  const uint16_t sig_len = accr[8];
  if (9u + sig_len > accr_len) return ZRM_CONTROLE_INCORRECT;
  std::vector<uint8_t> m;
  if (!iso_recover(accr + 9, sig_len, row.key, row.len, 3, m)) return ZRM_REFUSE;
  st->usStatusInterne = 190;
  if (m.size() == 21 && std::equal(m.begin() + 1, m.end(), digest.data())) {
    st->usStatusInterne = 200;
    return ZRM_OK;
  }
  st->usStatusInterne = 210;
  return ZRM_CONTROLE_INCORRECT;
}
}  // namespace

uint16_t ZRM_VerifAccreditation(uint16_t, uint16_t, const uint8_t* accr, uint16_t data_len, const uint8_t* data,
                                StatusService* st) {
  return guarded([&] { return verif_accreditation(accr, data_len, data, st); });
}

namespace {

// The whole file `fid` (selected from the current folder) into buf: its
// selection answer fetched, then its content; *size its length.
[[nodiscard]] uint16_t read_file_whole(CardIo& io, uint16_t fid, PlatBuffer& buf, uint16_t* size, StatusService* st,
                                       uint16_t select_step, uint16_t answer_step, uint16_t read_step) {
  *size = 0;
  uint16_t alen = 0;
  st->usStatusInterne = select_step;
  uint16_t r = io.select(fid, &alen);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = answer_step;
  if ((r = io.fetch_answer(alen, buf, 4)) != ZRM_OK) return r;
  const uint16_t fsize = static_cast<uint16_t>(buf.data()[2] << 8 | buf.data()[3]);
  st->usStatusInterne = read_step;
  if (fsize > buf.size()) return ZRM_ERREUR_LOGICIELLE;
  if (fsize > 0 && (r = io.read_file(0, fsize, buf.data())) != ZRM_OK) return r;
  *size = fsize;
  return ZRM_OK;
}

constexpr size_t kAccrLen = 0, kAccr = 2, kDataLen = 130, kData = 132, kAccrMax = 128, kDataMax = 258;

void put_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The files of one key: its accreditation, its public key and the tag and
// step of the key in the accredited data.
struct KeyFiles {
  char letter;
  uint16_t accr_fid, key_fid;
  uint8_t key_tag;
  uint16_t key_step;
};
constexpr KeyFiles kKeyFiles[] = {
    {'S', 0x1114, 0x1014, 0x80, 150},
    {'A', 0x1113, 0x1013, 0x81, 160},
    {'R', 0x1112, 0x1012, 0x82, 170},
};

// The accreditation: file byte 1 + 2 bytes, within what was read and within
// the record's 128-byte area. The file is selected at step 60 (a refused
// selection reports 60); its answer and content are read at 110 and 120.
[[nodiscard]] uint16_t copy_accreditation(CardIo& io, PlatBuffer& file, const KeyFiles& k, uint8_t* rec,
                                          StatusService* st) {
  uint16_t size = 0;
  const uint16_t r = read_file_whole(io, k.accr_fid, file, &size, st, 60, 110, 120);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 130;
  const size_t accr_len = size >= 2 ? file.data()[1] + 2u : 0;
  if (accr_len == 0 || accr_len > size || accr_len > kAccrMax) return ZRM_REFUSE;
  std::memcpy(rec + kAccr, file.data(), accr_len);
  put_u16(rec + kAccrLen, static_cast<uint16_t>(accr_len));
  return ZRM_OK;
}

// Public-key file: tag, DER length L, v[0], modulus v[1..L-3] and exponent
// v[L-2..L], both least significant byte first; appended to d as the key's
// element, most significant byte first.
[[nodiscard]] uint16_t append_public_key(CardIo& io, PlatBuffer& file, const KeyFiles& k, uint8_t* d, size_t* dlen,
                                         StatusService* st) {
  uint16_t size = 0;
  const uint16_t r = read_file_whole(io, k.key_fid, file, &size, st, k.key_step, 190, 200);
  if (r != ZRM_OK) return r;
  uint16_t L = 0, lf = 0;
  if (size < 2 || ZRM_GetTagValueLength(file.data() + 1, static_cast<uint16_t>(size - 1), &L, &lf) != ZRM_OK || L < 4 ||
      1u + lf + L + 1u > size || *dlen + 3u + L > kDataMax)
    return ZRM_REFUSE;
  const uint8_t* v = file.data() + 1 + lf;
  d[(*dlen)++] = k.key_tag;
  if (L >= 0x80) d[(*dlen)++] = 0x81;
  d[(*dlen)++] = static_cast<uint8_t>(L);
  std::reverse_copy(v + 1, v + L - 2, d + *dlen);
  std::reverse_copy(v + L - 2, v + L + 1, d + *dlen + L - 3);
  *dlen += L;
  return ZRM_OK;
}

// The holder's template of 4000: its tag, then the length of its elements
// up to 84 and those elements.
[[nodiscard]] uint16_t append_holder(CardIo& io, PlatBuffer& file, uint8_t* d, size_t* dlen, StatusService* st) {
  uint16_t size = 0;
  const uint16_t r = read_file_whole(io, 0x4000, file, &size, st, 260, 270, 280);
  if (r != ZRM_OK) return r;
  st->usStatusInterne = 290;
  if (size < 2) return ZRM_REFUSE;
  const uint16_t content = std::min<uint16_t>(file.data()[1], static_cast<uint16_t>(size - 2));
  const uint16_t total = Cal_Lg_Donnees(file.data() + 2, content, 128, 0x84);
  const size_t kept = total >= 2 ? total - 2u : 0;
  if (*dlen + 2 + kept > kDataMax) return ZRM_REFUSE;
  d[(*dlen)++] = file.data()[0];
  d[(*dlen)++] = static_cast<uint8_t>(kept);
  std::memcpy(d + *dlen, file.data() + 2, kept);
  *dlen += kept;
  return ZRM_OK;
}

// The accredited data: EA, the public key, 0003 whole and the holder's
// template; EA's length set last: one byte up to 128, else 81 and one byte
// (content above 255 bytes is refused: the length would not fit).
[[nodiscard]] uint16_t accredited_data(CardIo& io, PlatBuffer& file, const KeyFiles& k, uint8_t* d, size_t* out_len,
                                       StatusService* st) {
  size_t dlen = 2;
  d[0] = 0xEA;
  uint16_t r = append_public_key(io, file, k, d, &dlen, st);
  if (r != ZRM_OK) return r;
  uint16_t size = 0;
  if ((r = read_file_whole(io, 0x0003, file, &size, st, 230, 240, 250)) != ZRM_OK) return r;
  if (dlen + size > kDataMax) return ZRM_REFUSE;
  std::memcpy(d + dlen, file.data(), size);
  dlen += size;
  if ((r = append_holder(io, file, d, &dlen, st)) != ZRM_OK) return r;
  const size_t body = dlen - 2;
  if (body > 255) return ZRM_REFUSE;
  if (body > 128) {
    if (dlen + 1 > kDataMax) return ZRM_REFUSE;
    std::memmove(d + 3, d + 2, body);
    d[1] = 0x81;
    d[2] = static_cast<uint8_t>(body);
    dlen += 1;
  } else {
    d[1] = static_cast<uint8_t>(body);
  }
  *out_len = dlen;
  return ZRM_OK;
}

}  // namespace

uint16_t ZRM_LectureAccreditationCle(uint16_t session, char letter, uint8_t* rec, StatusService* st, uint16_t* etat) {
  if (!begin(st, 0x041E, 25)) return ZRM_MAUVAIS_PARAMETRE;
  if (!etat || !rec) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  *etat = 0;
  PlatBuffer file;
  return run_card_op(CardOp{session, st, 1, 25, 300, &file, kFileBufferSize, 21}, etat,
                     [&](uint8_t* c, CardIo& io) -> uint16_t {
                       if (ctx::be(c, ctx::kType) != 2) {
                         st->usStatusAPI = 2;
                         st->usStatusInterne = 295;
                         return ZRM_REFUSE;
                       }
                       put_u16(rec + kAccrLen, 0);
                       put_u16(rec + kDataLen, 0);
                       uint16_t alen = 0;
                       st->usStatusInterne = 50;
                       uint16_t r = io.select(0x3F00, &alen);
                       if (r != ZRM_OK) return r;
                       st->usStatusInterne = 60;
                       const KeyFiles* k = nullptr;
                       for (const KeyFiles& row : kKeyFiles)
                         if (row.letter == letter) k = &row;
                       if (k == nullptr) {
                         st->usStatusInterne = 100;
                         return ZRM_MAUVAIS_PARAMETRE;
                       }
                       if ((r = copy_accreditation(io, file, *k, rec, st)) != ZRM_OK) return r;
                       size_t dlen = 0;
                       r = accredited_data(io, file, *k, rec + kData, &dlen, st);
                       if (r != ZRM_OK) {
                         // Neither half is given when the data cannot be.
                         put_u16(rec + kAccrLen, 0);
                         put_u16(rec + kDataLen, 0);
                         return r;
                       }
                       put_u16(rec + kDataLen, static_cast<uint16_t>(dlen));
                       return ZRM_OK;
                     });
}
