// Certificate verification with the issuing authority's key: PKCS #1 v1.5
// over SHA-1 (sha1WithRSAEncryption), or the card issuer's own scheme, where
// every field must have the form the card certificate rebuild gives it and
// the signature is ISO/IEC 9796-1 over the SHA-1 digest of a compact
// certificate rebuilt from the fields. No date is compared with a clock.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "accre_table.h"
#include "crypto_internal.h"
#include "frame_internal.h"
#include "x509_issuer.h"

using namespace cardsvc;
namespace kc = korva::cardsvc;

namespace {

constexpr uint8_t kSha1WithRsa[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
constexpr uint8_t kEmailProtection[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
constexpr uint8_t kClientAuth[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
constexpr uint8_t kServerAuth[10] = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
constexpr uint16_t kField = 21, kSignature = 8, kAlgorithm = 22;

struct Check {
  StatusService* st;
  uint16_t fail(uint16_t step, uint16_t detail = kField) {
    st->usStatusInterne = step;
    st->usStatusAPI = detail;
    return ZRM_CONTROLE_INCORRECT;
  }
};

using Bytes = std::vector<uint8_t>;

bool same(const uint8_t* a, size_t al, const void* b, size_t bl) { return al == bl && std::memcmp(a, b, al) == 0; }

// A DER element: tag, definite length (1, 81 x or 82 x x), value.
void put_element(Bytes& out, uint8_t tag, const Bytes& value) {
  out.push_back(tag);
  const size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
}

// Decimal text (even number of digits) as packed BCD.
bool bcd_of(const char* text, size_t digits, Bytes& out) {
  out.assign(digits / 2 + 1, 0);
  uint16_t n = static_cast<uint16_t>(out.size());
  if (digits == 0 || ZRM_AscToBCD(text, static_cast<uint16_t>(digits), out.data(), &n) != ZRM_OK) return false;
  out.resize(n);
  return true;
}

// A UTCTime text (YYMMDD...) in four-digit-year form: "19" before 90 to 99,
// "20" before the others.
bool four_digit_year(char* text, uint16_t len) {
  if (len < 2 || text[2] < '0' || text[2] > '9' || text[3] < '0' || text[3] > '9') return false;
  const int yy = (text[2] - '0') * 10 + (text[3] - '0');
  text[0] = yy >= 90 ? '1' : '2';
  text[1] = yy >= 90 ? '9' : '0';
  return true;
}

uint16_t pkcs1_scheme(const uint8_t* cert, uint16_t len, uint16_t ml, const uint8_t* mod, uint16_t el,
                      const uint8_t* exp, StatusService* st) {
  Check c{st};
  st->usStatusInterne = 3000;
  uint8_t tag[3];
  uint16_t tl = sizeof tag, vl = 0, voff = 0, next = 0, lf = 0;
  if (ZRM_GetTagSpecs(cert, len, tag, &tl, nullptr, &vl, &voff, &next, &lf) != ZRM_OK || voff >= len)
    return c.fail(3000, kSignature);
  st->usStatusInterne = 3010;
  uint16_t tl2 = sizeof tag, vl2 = 0, voff2 = 0, next2 = 0, lf2 = 0;
  const uint16_t left = static_cast<uint16_t>(len - voff);
  if (ZRM_GetTagSpecs(cert + voff, left, tag, &tl2, nullptr, &vl2, &voff2, &next2, &lf2) != ZRM_OK)
    return c.fail(3010, kSignature);
  const uint32_t tbs_len = static_cast<uint32_t>(voff2) + vl2;
  if (tbs_len > left) return c.fail(3010, kSignature);
  st->usStatusInterne = 3020;
  uint8_t digest[20];
  uint16_t dl = sizeof digest;
  if (ZRM_CalculSHA(cert + voff, static_cast<uint16_t>(tbs_len), digest, &dl, &st->usStatusInterne) != ZRM_OK ||
      dl != 20)
    return c.fail(st->usStatusInterne, kSignature);
  st->usStatusInterne = 3090;
  uint16_t sl = 0;
  if (ZRM_X509Get_Signature(cert, len, nullptr, &sl, 0) != ZRM_OK || sl == 0) return c.fail(3090, kSignature);
  st->usStatusInterne = 3091;
  if (sl > ml) {
    st->usStatusAPI = 38;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // Room for the odd modulus's extra leading byte of the raw operation.
  const uint32_t half = ml + 1u;
  PlatBuffer area(2 * half);
  if (!area) {
    st->usStatusInterne = 3100;
    return ZRM_MANQUE_RESSOURCE;
  }
  st->usStatusInterne = 3110;
  uint16_t got = ml;
  if (ZRM_X509Get_Signature(cert, len, area.data(), &got, 0) != ZRM_OK) return c.fail(3110, kSignature);
  if (got < ml) return c.fail(3140, kSignature);
  st->usStatusInterne = 3120;
  // The raw operation checks nothing: an even modulus, a zero first byte or a
  // signature not below the modulus do not verify.
  if (ml < 3 || !(mod[ml - 1] & 1) || mod[0] == 0 ||
      !std::lexicographical_compare(area.data(), area.data() + ml, mod, mod + ml))
    return c.fail(3120, kSignature);
  uint8_t* raised = area.data() + half;
  ZRM_CalculRSA2(area.data(), exp, el, mod, ml, raised);
  st->usStatusInterne = 3130;
  uint16_t bl = ml;
  if (EMSIG_PKCS1_V1_5_ENCODE(29, digest, 20, area.data(), &bl, static_cast<int16_t>(ml)) != ZRM_OK)
    return c.fail(3130, kSignature);
  if (!std::equal(area.data(), area.data() + ml, raised + (ml % 2))) return c.fail(3140, kSignature);
  st->usStatusInterne = 3150;
  return ZRM_OK;
}

// Reads one field into buf (capacity cap); its length in *n.
template <typename F>
bool field(F&& reader, uint8_t* buf, uint16_t cap, uint16_t* n) {
  *n = cap;
  return reader(buf, n) == ZRM_OK;
}

uint16_t issuer_scheme(const uint8_t* cert, uint16_t len, uint16_t ml, const uint8_t* mod, uint16_t el,
                       const uint8_t* exp, StatusService* st) {
  Check c{st};
  uint8_t buf[200], issuer_o[200];
  uint16_t n = 0, io_len = 0;
  const auto arc262 = kc::issuer_oid(2, 6, 2);
  const auto arc261 = kc::issuer_oid(2, 6, 1);

  // 1. Version.
  st->usStatusInterne = 40;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Version(cert, len, b, l, 1); }, buf, 200, &n))
    return c.fail(40);
  if (n != 1 || buf[0] != 2) return c.fail(50);
  // 2. Card identifier: issuer part "/" card number.
  st->usStatusInterne = 60;
  char id[201] = {};
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_WoqCardID(cert, len, b, l); },
             reinterpret_cast<uint8_t*>(id), 200, &n) ||
      n == 0)
    return c.fail(60);
  const char* slash = static_cast<const char*>(std::memchr(id, '/', n));
  if (!slash) return c.fail(70);
  const size_t before = static_cast<size_t>(slash - id), after = n - before - 1;
  if (before > 10) return c.fail(71);
  if (after > 10) return c.fail(72);
  // 3. Expected serial: card number × 10 + 2 (authentication) or 1.
  st->usStatusInterne = 73;
  Bytes number_bcd, issuer_bcd;
  if (after % 2 != 0 || !bcd_of(slash + 1, after, number_bcd)) return c.fail(73);
  st->usStatusInterne = 80;
  Bytes bin(number_bcd.size() + 1), times(number_bcd.size() + 2), serial(number_bcd.size() + 3);
  uint16_t bl = static_cast<uint16_t>(bin.size());
  if (ZRM_UltraNumber_BcdToHex(number_bcd.data(), static_cast<uint16_t>(number_bcd.size()), bin.data(), &bl) != ZRM_OK)
    return c.fail(80);
  st->usStatusInterne = 90;
  const uint8_t ten = 10;
  uint16_t tl = static_cast<uint16_t>(times.size());
  if (ZRM_UltraNumber_Mul(bin.data(), bl, &ten, 1, times.data(), &tl) != ZRM_OK) return c.fail(90);
  st->usStatusInterne = 100;
  uint8_t ku = 0, ku_critical = 0;
  uint16_t kl = 1;
  if (ZRM_X509Get_Extensions_KeyUsage(cert, len, &ku, &kl, &ku_critical) != ZRM_OK || kl != 1) return c.fail(100);
  uint8_t add = 0;
  if (ku == 0x80) {
    st->usStatusInterne = 110;
    add = 2;
  } else if (ku == 0x40 || ku == 0xC0) {
    st->usStatusInterne = 120;
    add = 1;
  } else {
    return c.fail(130);
  }
  const bool sign_key = add == 1;
  uint16_t sl = static_cast<uint16_t>(serial.size());
  if (ZRM_UltraNumber_Add(times.data(), tl, &add, 1, serial.data(), &sl) != ZRM_OK) return c.fail(st->usStatusInterne);
  uint16_t il = sl;
  ZRM_ConvTo_ASN1Int(serial.data(), serial.data(), &il);
  // 4. Serial number as held.
  st->usStatusInterne = 140;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SNumber(cert, len, b, l, 0, 0); }, buf, 200, &n))
    return c.fail(140);
  if (!same(buf, n, serial.data(), il)) return c.fail(150);
  // 5. Inner signature algorithm.
  st->usStatusInterne = 160;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SignatureAlgorithmIdentifier(cert, len, b, l); }, buf,
             200, &n))
    return c.fail(160);
  if (!same(buf, n, arc262.data(), arc262.size())) return c.fail(170);
  // 6-9. Issuer names; the card category decides test or production.
  st->usStatusInterne = 180;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_IssuerName_Country(cert, len, b, l); }, buf, 200, &n))
    return c.fail(180);
  if (!same(buf, n, "FR", 2)) return c.fail(190);
  st->usStatusInterne = 200;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_IssuerName_Organisation(cert, len, b, l); }, issuer_o,
             200, &io_len))
    return c.fail(200);
  st->usStatusInterne = 220;
  uint8_t category[200];
  uint16_t cat_len = 0;
  uint8_t critical = 0;
  if (!field(
          [&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_WoqCardCategory(cert, len, b, l, &critical); },
          category, 200, &cat_len))
    return c.fail(220);
  if (cat_len != 1) return c.fail(230);
  const bool test = category[0] & 0x80;
  const char* org = test ? "WOQ-ZRM-TEST" : "WOQ-ZRM";
  if (!same(issuer_o, io_len, org, std::strlen(org))) return c.fail(test ? 240 : 250);
  st->usStatusInterne = 260;
  const char* unit = test ? "AC-ZRM2-TEST" : "AC-ZRM2";
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_IssuerName_OU(cert, len, b, l); }, buf, 200, &n))
    return c.fail(260);
  if (!same(buf, n, unit, std::strlen(unit))) return c.fail(test ? 270 : 275);
  // 10. Subject country and organisation.
  st->usStatusInterne = 280;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_Country(cert, len, b, l); }, buf, 200, &n))
    return c.fail(280);
  if (!same(buf, n, "FR", 2)) return c.fail(290);
  st->usStatusInterne = 300;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_Organisation(cert, len, b, l); }, buf, 200,
             &n))
    return c.fail(300);
  if (!same(buf, n, org, std::strlen(org))) return c.fail(test ? 310 : 320);
  // 11. Card type.
  st->usStatusInterne = 330;
  uint8_t type_buf[200];
  uint16_t type_len = 0;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_WoqCardType(cert, len, b, l, 1); }, type_buf,
             200, &type_len))
    return c.fail(330);
  if (type_len != 1) return c.fail(340);
  const uint8_t type = type_buf[0];
  if (type <= 1) {
    // 12. A professional: the unit is the profession's label.
    st->usStatusInterne = 350;
    uint8_t ou[200];
    uint16_t ou_len = 0;
    if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_OU(cert, len, b, l); }, ou, 200, &ou_len))
      return c.fail(350);
    const uint16_t step = type == 0 ? 360 : 380;
    st->usStatusInterne = step;
    uint8_t code[200];
    uint16_t code_len = 0;
    const bool read =
        type == 0
            ? field(
                  [&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_WoqProfessionCode(cert, len, b, l, 1); },
                  code, 200, &code_len)
            : field([&](uint8_t* b,
                        uint16_t* l) { return ZRM_X509Get_Extensions_WoqFutureProfessionCode(cert, len, b, l, 1); },
                    code, 200, &code_len);
    if (!read) return c.fail(step);
    if (code_len != 1) return c.fail(static_cast<uint16_t>(step + 10));
    st->usStatusInterne = 400;
    char label[200];
    uint16_t label_len = sizeof label;
    if (Table_Search_Profession(code[0], &label_len, label) != ZRM_OK) return c.fail(400);
    if (type == 1) {
      if (label_len + 13u > 200) return c.fail(410);
      std::memcpy(label + label_len, " en formation", 13);
      label_len = static_cast<uint16_t>(label_len + 13);
    }
    if (!same(ou, ou_len, label, label_len)) return c.fail(420);
  } else {
    // 13. A structure: its identifier, locality and common name agree.
    st->usStatusInterne = 430;
    uint8_t locality[200];
    uint16_t loc_len = 0;
    if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_Locality(cert, len, b, l); }, locality,
               200, &loc_len))
      return c.fail(430);
    st->usStatusInterne = 440;
    char ou[33] = {};
    uint16_t ou_len = 0;
    if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_Struct_OU(cert, len, b, l); },
               reinterpret_cast<uint8_t*>(ou), 32, &ou_len) ||
        ou_len == 0)
      return c.fail(440);
    const char t0 = ou[0];
    int id_type = -1;
    if (t0 >= '0' && t0 <= '9') id_type = t0 - '0';
    if (t0 >= 'A' && t0 <= 'F') id_type = t0 - 'A' + 10;
    if (id_type < 0) return c.fail(450);
    if (id_type <= 1) {
      st->usStatusInterne = 470;
      if (ou_len < 3) return c.fail(470);
      const char dep[3] = {ou[1], ou[2], 0};
      char label[200];
      uint16_t label_len = sizeof label;
      if (Table_Search_Departement(dep, &label_len, label, 0, 2) != ZRM_OK ||
          !same(locality, loc_len, label, label_len))
        return c.fail(470);
    }
    st->usStatusInterne = 480;
    char cn[51] = {};
    uint16_t cn_len = 0;
    if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_CN(cert, len, b, l); },
               reinterpret_cast<uint8_t*>(cn), 50, &cn_len) ||
        cn_len == 0)
      return c.fail(480);
    struct Rule {
      char first, type;
      uint16_t step;
    };
    static constexpr Rule kRules[] = {{'1', '0', 490}, {'3', '1', 500}, {'4', '2', 510}, {'5', '3', 520},
                                      {'6', '3', 521}, {'7', '1', 522}, {'8', '0', 523}};
    const Rule* rule = nullptr;
    for (const Rule& r : kRules)
      if (r.first == cn[0]) rule = &r;
    if (!rule) return c.fail(530);
    if (t0 != rule->type) return c.fail(rule->step);
    const char* cs = static_cast<const char*>(std::memchr(cn + 1, '/', cn_len - 1u));
    if (!cs) return c.fail(540);
    const size_t ident = static_cast<size_t>(cs - cn) - 1;
    if (ident != ou_len - 1u) return c.fail(550);
    if (std::memcmp(cn + 1, ou + 1, ident) != 0) return c.fail(560);
  }
  // 14-15. Subject key algorithm and its parameters.
  st->usStatusInterne = 570;
  uint8_t alg[25];
  uint16_t alg_len = sizeof alg, sml = 0, sel = 0;
  if (ZRM_X509Get_SubjectPublicKeyInfo(cert, len, alg, &alg_len, nullptr, &sml, nullptr, &sel, 0, 0) != ZRM_OK ||
      !same(alg, alg_len, arc261.data(), arc261.size()))
    return c.fail(580, kAlgorithm);
  st->usStatusInterne = 590;
  uint8_t ptag[3], pval[3];
  uint16_t ptl = sizeof ptag, pvl = sizeof pval;
  if (ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(cert, len, ptag, &ptl, pval, &pvl) != ZRM_OK || ptl != 1 ||
      ptag[0] != 0x05 || pvl != 0)
    return c.fail(600);
  // 16. The caller's key is the one the certificate names.
  st->usStatusInterne = 610;
  uint8_t caller[20];
  uint16_t cl = sizeof caller;
  if (ZRM_CalculSHA1_RSAPublicKeySeq(mod, ml, exp, el, caller, &cl, 0) != ZRM_OK || cl != 20) return c.fail(610);
  st->usStatusInterne = 620;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_AuthorityKeyId(cert, len, b, l); }, buf, 200,
             &n))
    return c.fail(620);
  if (!same(buf, n, caller, 20)) return c.fail(630);
  // 17. ... and one of the authorities' keys of the card's class.
  accre::Table table;
  table.load();
  bool known = false;
  for (size_t i = 0; i < table.size() && !known; ++i) {
    const accre::Row row = table.row(i);
    if (row.id[1] != (test ? 0x01 : 0x81)) continue;
    uint8_t d[20];
    uint16_t dl = sizeof d;
    st->usStatusInterne = 635;
    if (ZRM_CalculSHA1_RSAPublicKeySeq(row.key, static_cast<uint16_t>(row.len - 3), row.key + row.len - 3, 3, d, &dl,
                                       1) != ZRM_OK)
      return c.fail(635);
    known = dl == 20 && std::memcmp(d, caller, 20) == 0;
  }
  if (!known) return c.fail(640);
  // 18. Subject key identifier.
  st->usStatusInterne = 650;
  uint16_t rpk_off = 0, rpk_len = 0;
  if (ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(cert, len, &rpk_off, &rpk_len) != ZRM_OK ||
      static_cast<uint32_t>(rpk_off) + rpk_len > len)
    return c.fail(650);
  st->usStatusInterne = 660;
  uint8_t subject[20];
  uint16_t sdl = sizeof subject;
  if (ZRM_CalculSHA(cert + rpk_off, rpk_len, subject, &sdl, &st->usStatusInterne) != ZRM_OK || sdl != 20)
    return c.fail(660);
  st->usStatusInterne = 670;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_Extensions_SubjectKeyId(cert, len, b, l); }, buf, 200,
             &n))
    return c.fail(670);
  if (!same(buf, n, subject, 20)) return c.fail(680);
  // 19. Key usage critical, one of the three values.
  st->usStatusInterne = 700;
  if (ku_critical != 0xFF) return c.fail(710);
  st->usStatusInterne = 720;
  // (checked at step 100: 0x40, 0x80 or 0xC0)
  // 20. Extended key usage.
  st->usStatusInterne = 731;
  uint8_t eku[200];
  uint16_t eku_len = sizeof eku;
  uint8_t eku_critical = 0;
  if (ZRM_X509Get_Extensions_ExtKeyUsage(cert, len, eku, &eku_len, &eku_critical) != ZRM_OK) return c.fail(731);
  if (eku_critical != 0xFF) return c.fail(732);
  st->usStatusInterne = 733;
  auto holds = [&](const uint8_t* oid) {
    for (uint16_t i = 0; i + 10 <= eku_len; i += 10)
      if (std::memcmp(eku + i, oid, 10) == 0) return true;
    return false;
  };
  if (sign_key) {
    if (eku_len != 10) return c.fail(734);
    if (!holds(kEmailProtection)) return c.fail(735);
  } else if (type == 4) {
    if (eku_len != 20) return c.fail(736);
    if (!holds(kClientAuth) || !holds(kServerAuth)) return c.fail(737);
  } else {
    if (eku_len != 10) return c.fail(738);
    if (!holds(kClientAuth)) return c.fail(739);
  }
  // 21-23. Private-key usage period against the validity.
  st->usStatusInterne = 740;
  char period[200] = {}, dates[200] = {};
  uint16_t pl = 0, dl = 0;
  const uint16_t pstart = [&] {
    pl = 200;
    return ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore(cert, len, reinterpret_cast<uint8_t*>(period), &pl);
  }();
  char period_end[200] = {};
  uint16_t pel = 0;
  const bool has_period = pstart != ZRM_CONTROLE_INCORRECT;
  if (has_period) {
    if (pstart != ZRM_OK || !sign_key) return c.fail(740);
    st->usStatusInterne = 750;
    dl = 198;
    if (ZRM_X509Get_Validity_NotBefore(cert, len, reinterpret_cast<uint8_t*>(dates) + 2, &dl) != ZRM_OK ||
        !four_digit_year(dates, dl))
      return c.fail(750);
    dl = static_cast<uint16_t>(dl + 2);
    if (pl != dl) return c.fail(760);
    if (std::memcmp(period, dates, pl) != 0) return c.fail(770);
    st->usStatusInterne = 780;
    pel = 200;
    if (ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter(cert, len, reinterpret_cast<uint8_t*>(period_end), &pel,
                                                              0) != ZRM_OK)
      return c.fail(780);
    st->usStatusInterne = 790;
    dl = 198;
    if (ZRM_X509Get_Validity_NotAfter(cert, len, reinterpret_cast<uint8_t*>(dates) + 2, &dl, 1) != ZRM_OK ||
        !four_digit_year(dates, dl))
      return c.fail(790);
    dl = static_cast<uint16_t>(dl + 2);
    if (pel != dl) return c.fail(800);
    if (std::memcmp(period_end, dates, pel) != 0) return c.fail(810);
  }
  // 24. Profession codes only where the card type has them.
  uint8_t code[200];
  uint16_t code_len = 200;
  uint16_t r = ZRM_X509Get_Extensions_WoqProfessionCode(cert, len, code, &code_len, 1);
  if ((r == ZRM_OK && type != 0) || (r != ZRM_OK && r != ZRM_CONTROLE_INCORRECT)) return c.fail(840);
  code_len = 200;
  r = ZRM_X509Get_Extensions_WoqFutureProfessionCode(cert, len, code, &code_len, 1);
  if (r == ZRM_OK && type != 1) return c.fail(850);
  if (r != ZRM_OK && r != ZRM_CONTROLE_INCORRECT) return c.fail(860);
  // 25. The inner algorithm again.
  st->usStatusInterne = 870;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SignatureAlgorithmIdentifier(cert, len, b, l); }, buf,
             200, &n) ||
      !same(buf, n, arc262.data(), arc262.size()))
    return c.fail(880, kAlgorithm);

  // ---- the signature over the compact certificate ----
  PlatBuffer compact(1000), signature(1000), work(2048), key(static_cast<uint32_t>(ml) + el);
  if (!compact) return st->usStatusInterne = 2000, ZRM_MANQUE_RESSOURCE;
  if (!signature) return st->usStatusInterne = 2010, ZRM_MANQUE_RESSOURCE;
  if (!work) return st->usStatusInterne = 2020, ZRM_MANQUE_RESSOURCE;
  if (!key) return st->usStatusInterne = 2030, ZRM_MANQUE_RESSOURCE;
  Bytes subject_mod(sml), subject_exp(sel);
  st->usStatusInterne = 2070;
  {
    alg_len = sizeof alg;
    uint16_t a = sml, b = sel;
    if (ZRM_X509Get_SubjectPublicKeyInfo(cert, len, alg, &alg_len, subject_mod.data(), &a, subject_exp.data(), &b, 0,
                                         0) != ZRM_OK)
      return c.fail(2070);
  }
  Bytes key_el;
  st->usStatusInterne = 2080;
  if (subject_exp.size() > 3) return c.fail(2080);
  Bytes padded_exp(3 - subject_exp.size(), 0);
  padded_exp.insert(padded_exp.end(), subject_exp.begin(), subject_exp.end());
  st->usStatusInterne = 2090;
  key_el = subject_mod;
  key_el.insert(key_el.end(), padded_exp.begin(), padded_exp.end());
  Bytes card, holder, value;
  st->usStatusInterne = 2100;
  if (!bcd_of(id, before, issuer_bcd)) return c.fail(2100);
  issuer_bcd.push_back(0x7F);
  put_element(card, 0x80, issuer_bcd);
  st->usStatusInterne = 2110;
  put_element(card, 0x81, number_bcd);
  st->usStatusInterne = 2120;
  put_element(card, 0x82, Bytes(category, category + cat_len));
  // Dates as 4 bytes of packed BCD, year in four digits.
  auto date_bcd = [&](const char* text, size_t tl2, Bytes& out) { return tl2 >= 8 && bcd_of(text, 8, out); };
  st->usStatusInterne = 2130;
  dl = 198;
  Bytes start_bcd, end_bcd;
  if (ZRM_X509Get_Validity_NotBefore(cert, len, reinterpret_cast<uint8_t*>(dates) + 2, &dl) != ZRM_OK ||
      !four_digit_year(dates, dl) || !date_bcd(dates, dl + 2u, start_bcd))
    return c.fail(2130);
  put_element(card, 0x83, start_bcd);
  if (has_period) {
    st->usStatusInterne = 2140;
    if (!date_bcd(period_end, pel, end_bcd)) return c.fail(2140);
  } else {
    st->usStatusInterne = 2150;
    dl = 198;
    if (ZRM_X509Get_Validity_NotAfter(cert, len, reinterpret_cast<uint8_t*>(dates) + 2, &dl, 0) != ZRM_OK ||
        !four_digit_year(dates, dl) || !date_bcd(dates, dl + 2u, end_bcd))
      return c.fail(2150);
  }
  put_element(card, 0x84, end_bcd);
  // Holder: kind and model, name, profession, job, situation.
  st->usStatusInterne = 2160;
  value.assign(type_buf, type_buf + type_len);
  st->usStatusInterne = 2170;
  uint8_t model[200];
  uint16_t model_len = 200;
  r = ZRM_X509Get_Extensions_WoqCardModel(cert, len, model, &model_len);
  if (r == ZRM_OK) {
    value.insert(value.end(), model, model + model_len);
  } else if (r == ZRM_CONTROLE_INCORRECT) {
    value.push_back(0x00);
  } else {
    return c.fail(2170);
  }
  put_element(holder, 0x80, value);
  st->usStatusInterne = 2180;
  uint8_t cn[200];
  uint16_t cnl = 0;
  if (!field([&](uint8_t* b, uint16_t* l) { return ZRM_X509Get_SubjectName_CN(cert, len, b, l); }, cn, 200, &cnl))
    return c.fail(2180);
  put_element(holder, 0x81, Bytes(cn, cn + cnl));
  // Optional elements: left out when their extension is absent.
  auto optional = [&](uint8_t tag, uint16_t step,
                      uint16_t (*reader)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint16_t)) -> int {
    st->usStatusInterne = step;
    uint8_t v[200];
    uint16_t vl2 = 200;
    const uint16_t rr = reader(cert, len, v, &vl2, 1);
    if (rr == ZRM_CONTROLE_INCORRECT) return 0;
    if (rr != ZRM_OK) return -1;
    put_element(holder, tag, Bytes(v, v + vl2));
    return 1;
  };
  int got = optional(0x82, 2190, ZRM_X509Get_Extensions_WoqProfessionCode);
  if (got < 0) return c.fail(2190);
  if (got == 0 && optional(0x82, 2200, ZRM_X509Get_Extensions_WoqFutureProfessionCode) < 0) return c.fail(2200);
  if (optional(0x83, 2210, ZRM_X509Get_Extensions_WoqJobCode) < 0) return c.fail(2210);
  if (optional(0x84, 2220, ZRM_X509Get_Extensions_WoqProfSitCode) < 0) return c.fail(2220);
  Bytes inner;
  put_element(inner, sign_key ? 0x80 : 0x81, key_el);
  put_element(inner, 0xE3, card);
  put_element(inner, 0xE6, holder);
  Bytes whole;
  put_element(whole, 0xEA, inner);
  if (whole.size() > compact.size()) return c.fail(2220);
  std::copy(whole.begin(), whole.end(), compact.data());

  st->usStatusInterne = 2230;
  uint16_t sig_len = 1000;
  if (ZRM_X509Get_Signature(cert, len, signature.data(), &sig_len, 0) != ZRM_OK) return c.fail(2230, kSignature);
  std::reverse_copy(mod, mod + ml, key.data());
  std::reverse_copy(exp, exp + el, key.data() + ml);
  st->usStatusInterne = 2240;
  uint16_t cdl = 20;
  if (ZRM_CalculSHA(compact.data(), static_cast<uint16_t>(whole.size()), work.data(), &cdl, &st->usStatusInterne) !=
          ZRM_OK ||
      cdl != 20)
    return c.fail(st->usStatusInterne, kSignature);
  st->usStatusInterne = 2250;
  if (sig_len > 128 || ml > 128 || el > 128) return c.fail(2250, kSignature);
  uint8_t* rep = work.data() + 20;
  uint16_t rep_len = 0;
  if (ZRM_CalculRSA(1, sig_len, signature.data(), static_cast<uint16_t>(ml + el), key.data(), &rep_len, rep, el) != 0)
    return c.fail(2250, kSignature);
  st->usStatusInterne = 2260;
  uint8_t* msg = work.data() + 300;
  std::memcpy(msg, rep, rep_len);
  uint16_t ml2 = rep_len;
  if (ZRM_ISO9796INV(msg, &ml2) != 0) return c.fail(2260, kSignature);
  // Every redundancy pair, not only those up to the length marker.
  if (ml2 != 21 || std::memcmp(msg + 1, work.data(), 20) != 0 || !kc::iso9796_all_pairs(rep, rep_len, msg, ml2))
    return c.fail(2270, kSignature);
  return ZRM_OK;
}

}  // namespace

uint16_t ZRM_VerificationX509(uint16_t, uint16_t len, const uint8_t* cert, uint16_t ml, const uint8_t* mod, uint16_t el,
                              const uint8_t* exp, StatusService* st) {
  if (!begin(st, 0x042A, 38)) return ZRM_MAUVAIS_PARAMETRE;
  if (len == 0 || !cert || ml == 0 || !mod || el == 0 || !exp) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 20;
  uint8_t oid[25];
  uint16_t ol = sizeof oid;
  if (ZRM_X509Get_AlgorithmIdentifier(cert, len, oid, &ol) != ZRM_OK) {
    st->usStatusInterne = 35;
    st->usStatusAPI = 5;
    return ZRM_REFUSE;
  }
  const auto arc262 = kc::issuer_oid(2, 6, 2);
  try {
    if (same(oid, ol, arc262.data(), arc262.size())) return issuer_scheme(cert, len, ml, mod, el, exp, st);
    if (same(oid, ol, kSha1WithRsa, sizeof kSha1WithRsa)) return pkcs1_scheme(cert, len, ml, mod, el, exp, st);
  } catch (...) {
    return ZRM_MANQUE_RESSOURCE;
  }
  st->usStatusInterne = 30;
  st->usStatusAPI = 5;
  return ZRM_REFUSE;
}
