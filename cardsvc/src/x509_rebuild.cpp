// ZRM_LectureX509: the DER certificate of one of the card's keys. Cards of
// revision 4 and above hold it whole; for revision 3 and below it is
// rebuilt from the card's files exactly as the authority signed it (every
// length minimal DER, every string and form as the card issuer's layout
// gives it), since the signature is taken from the card unchanged.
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

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDetailAssembly = 6;
constexpr uint8_t kRsaEncryption[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// ---- DER pieces ----
Bytes tlv(uint8_t tag, const Bytes& v) {
  Bytes out{tag};
  const size_t n = v.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes oid(std::initializer_list<uint8_t> content) { return tlv(0x06, Bytes(content)); }
template <size_t N>
Bytes oid(const std::array<uint8_t, N>& content) {
  return tlv(0x06, Bytes(content.begin(), content.end()));
}
// Minimal INTEGER content (ZRM_ConvTo_ASN1Int).
Bytes integer(Bytes v) {
  if (v.empty()) v.push_back(0);
  Bytes out(v.size() + 1);
  uint16_t n = static_cast<uint16_t>(v.size());
  ZRM_ConvTo_ASN1Int(v.data(), out.data(), &n);
  out.resize(n);
  return tlv(0x02, out);
}
Bytes attribute(uint8_t type, uint8_t string_tag, const Bytes& value) {
  return seq({oid({0x55, 0x04, type}), tlv(string_tag, value)});
}
Bytes extension(const Bytes& id, bool critical, const Bytes& value) {
  return seq({id, critical ? Bytes{0x01, 0x01, 0xFF} : Bytes{}, tlv(0x04, value)});
}
Bytes kp(uint8_t b) { return oid({0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, b}); }

// A failure of the assembly: 255 with detail 6 at the current step.
struct Failed {};

struct Card {
  // Files read, by identifier.
  Bytes f0003, f4000, f0004, f1110, key_file, key_cert;
  StatusService* st;
  char use;
  uint16_t rev;
  bool test = false;

  void step(uint16_t s) { st->usStatusInterne = s; }
  [[noreturn]] void fail() { throw Failed{}; }

  // Element `tag` of template `tmpl` of a file; absent: false (other
  // search errors fail).
  bool find(const Bytes& file, uint8_t tmpl, uint8_t tag, Bytes& out, bool from_tv = false) {
    out.assign(1024, 0);
    uint16_t vl = 1024, off = 0, tl = 0, ll = 0;
    const uint16_t r = from_tv ? ZRM_SGetTagSpecsFromTV(file.data(), static_cast<uint16_t>(file.size()), &tmpl, 1, &tag,
                                                        1, out.data(), &vl, &off, &tl, &ll)
                               : ZRM_SGetTagSpecsFromTemplate(file.data(), static_cast<uint16_t>(file.size()), &tmpl, 1,
                                                              &tag, 1, out.data(), &vl, &off, &tl, &ll);
    if (r == ZRM_CONTROLE_INCORRECT) return false;
    if (r != ZRM_OK) fail();
    out.resize(vl);
    return true;
  }
  Bytes need(const Bytes& file, uint8_t tmpl, uint8_t tag) {
    Bytes v;
    if (!find(file, tmpl, tag, v)) fail();
    return v;
  }
  uint8_t key_template() const { return use == 'A' ? 0xA2 : use == 'S' ? 0xA1 : 0xA3; }
  // 1110/K/tag: the key's template, else the common template A0.
  bool k(uint8_t tag, Bytes& out) { return find(f1110, key_template(), tag, out, true); }
  Bytes k_need(uint8_t tag) {
    Bytes v;
    if (!k(tag, v)) fail();
    return v;
  }
};

// "YYMMDD" of a CCYYMMDD packed-BCD date.
std::string yymmdd(const Bytes& d) {
  if (d.size() < 4) throw Failed{};
  char t[8];
  BcdToAsc(d.data(), t, 8);
  return std::string(t + 2, 6);
}
std::string ccyymmdd(const Bytes& d) {
  if (d.size() < 4) throw Failed{};
  char t[8];
  BcdToAsc(d.data(), t, 8);
  return std::string(t, 8);
}

// The public-key file: tag, DER length L, v[0], modulus v[1..L-3] and the
// exponent v[L-2..L], both least significant byte first.
Bytes rsa_public_key(Card& c, uint16_t modulus_step, uint16_t sequence_step) {
  const Bytes& f = c.key_file;
  uint16_t L = 0, s = 0;
  if (f.size() < 2 || ZRM_GetTagValueLength(f.data() + 1, static_cast<uint16_t>(f.size() - 1), &L, &s) != ZRM_OK)
    c.fail();
  c.step(modulus_step);
  if (L < 4 || L - 3u > 2048) {
    c.st->usStatusAPI = 0;
    throw ZRM_REFUSE;
  }
  // The exponent's last byte is the first after the L bytes announced.
  if (1u + s + L + 1u > f.size()) c.fail();
  const uint8_t* v = f.data() + 1 + s;
  const size_t M = L - 3u;
  Bytes mod(std::make_reverse_iterator(v + 1 + M), std::make_reverse_iterator(v + 1));
  Bytes exp{v[L], v[L - 1], v[L - 2]};
  Bytes rpk = seq({integer(mod), integer(exp)});
  c.step(sequence_step);
  if (rpk.size() > 2048) throw ZRM_REFUSE;
  return rpk;
}

Bytes sha1(const Bytes& b, StatusService* st) {
  Bytes d(20);
  uint16_t n = 20, detail = 0;
  (void)st;
  if (ZRM_CalculSHA(b.data(), static_cast<uint16_t>(b.size()), d.data(), &n, &detail) != ZRM_OK || n != 20)
    throw Failed{};
  return d;
}

Bytes private_extension(uint8_t n, bool critical, const Bytes& value) {
  return extension(oid(kc::issuer_oid(1, 2, n)), critical, value);
}

Bytes build(Card& c) {
  const bool rev3 = c.rev == 3;
  const Bytes arc262 = oid(kc::issuer_oid(2, 6, 2));
  // Common values.
  c.step(186);
  Bytes number = c.need(c.f0003, 0xE3, 0x81);
  if (number.size() > 20) {
    c.step(187);
    c.fail();
  }
  c.step(188);
  Bytes natid = c.need(c.f4000, 0xE6, 0x81);
  if (natid.size() > 40) c.fail();
  c.step(190);
  Bytes kind_flags = c.need(c.f4000, 0xE6, 0x80);
  if (kind_flags.size() < 2) c.fail();
  const uint8_t kind = kind_flags[0], flags = kind_flags[1];
  std::string structure;
  uint8_t profession = 0;
  if (kind >= 2 && kind <= 4) {
    c.step(191);
    char sid[20];
    uint16_t sl = sizeof sid;
    if (Extract_IdStruct_From_IdNatPS(reinterpret_cast<const char*>(natid.data()), static_cast<uint16_t>(natid.size()),
                                      sid, &sl) != ZRM_OK)
      c.fail();
    structure.assign(sid, sl);
  } else if (kind <= 1) {
    c.step(220);
    Bytes p = c.need(c.f4000, 0xE6, 0x82);
    if (p.size() > 1) {
      c.step(240);
      c.fail();
    }
    if (!p.empty()) profession = p[0];
  }

  // Version and serial number.
  c.step(rev3 ? 1250 : 250);
  Bytes tbs = tlv(0xA0, integer({2}));
  Bytes serial;
  if (rev3) {
    c.step(1260);
    serial = c.k_need(0x80);
  } else {
    c.step(280);
    Bytes bin(number.size() + 1), times(number.size() + 1), total(number.size() + 1);
    uint16_t bl = static_cast<uint16_t>(bin.size());
    c.step(300);
    if (ZRM_UltraNumber_BcdToHex(number.data(), static_cast<uint16_t>(number.size()), bin.data(), &bl) != ZRM_OK)
      c.fail();
    c.step(310);
    const uint8_t ten = 10, add = c.use == 'A' ? 2 : 1;
    uint16_t tl = static_cast<uint16_t>(times.size()), sl = static_cast<uint16_t>(total.size());
    if (ZRM_UltraNumber_Mul(bin.data(), bl, &ten, 1, times.data(), &tl) != ZRM_OK) c.fail();
    c.step(c.use == 'A' ? 320 : 330);
    if (ZRM_UltraNumber_Add(times.data(), tl, &add, 1, total.data(), &sl) != ZRM_OK) c.fail();
    serial = total;
    c.step(340);
  }
  tbs = cat({tbs, integer(serial)});

  // The issuer identification, checked: IIN and 7F.
  c.step(rev3 ? 1270 : 350);
  Bytes iin = c.need(c.f0003, 0xE3, 0x80);
  c.step(rev3 ? 1280 : 370);
  if (iin.size() != 6 || !std::equal(iin.begin(), iin.begin() + 5, kIssuerIIN) || iin[5] != 0x7F) c.fail();

  // Signature algorithm.
  Bytes sig_alg;
  if (rev3) {
    c.step(1290);
    sig_alg = seq({tlv(0x06, c.k_need(0x81)), {0x05, 0x00}});
  } else {
    sig_alg = seq({arc262, {0x05, 0x00}});
  }
  tbs = cat({tbs, sig_alg});

  // Issuer name; the card type decides the test flag.
  c.step(rev3 ? 1300 : 380);
  Bytes card_type = c.need(c.f0003, 0xE3, 0x82);
  if (card_type.empty()) c.fail();
  c.test = card_type[0] & 0x80;
  const std::string org = c.test ? "WOQ-ZRM-TEST" : "WOQ-ZRM";
  std::string unit;
  if (rev3) {
    c.step(1310);
    Bytes cls = c.k_need(0x82);
    unit = "AC-CLASSE-" + std::string(cls.begin(), cls.end()) + (c.test ? "-TEST" : "");
  } else {
    unit = c.test ? "AC-ZRM2-TEST" : "AC-ZRM2";
  }
  tbs = cat({tbs, seq({tlv(0x31, attribute(0x06, 0x13, text("FR"))), tlv(0x31, attribute(0x0A, 0x13, text(org))),
                       tlv(0x31, attribute(0x0B, 0x13, text(unit)))})});

  // Validity.
  c.step(rev3 ? 1320 : 400);
  Bytes start = c.need(c.f0003, 0xE3, 0x83);
  c.step(rev3 ? 1330 : 420);
  Bytes end = c.need(c.f0003, 0xE3, 0x84);
  Bytes not_after = end;
  if (rev3) {
    c.step(1340);
    Bytes k83;
    if (c.k(0x83, k83)) not_after = k83;
  } else if (c.use == 'S') {
    if (not_after.size() < 4) c.fail();
    ZRM_DateAddMonths(not_after.data(), 1);
  }
  tbs = cat({tbs, seq({tlv(0x17, text(yymmdd(start) + "000001Z")), tlv(0x17, text(yymmdd(not_after) + "235959Z"))})});

  // Subject name.
  Bytes subject = cat({tlv(0x31, attribute(0x06, 0x13, text("FR"))), tlv(0x31, attribute(0x0A, 0x13, text(org)))});
  if (kind <= 1) {
    c.step(rev3 ? 1350 : 440);
    Bytes label;
    if (!(rev3 && c.k(0x8D, label))) {
      if (rev3) c.step(1360);
      char l[256];
      uint16_t ll = sizeof l;
      if (Table_Search_Profession(profession, &ll, l) != ZRM_OK) c.fail();
      label.assign(l, l + ll);
    }
    if (kind == 1) {
      c.step(rev3 ? 1370 : 450);
      const Bytes suffix = text(" en formation");
      label.insert(label.end(), suffix.begin(), suffix.end());
    }
    subject = cat({subject, tlv(0x31, attribute(0x0B, 0x14, label))});
  } else if (kind <= 4) {
    char l[256];
    uint16_t ll = sizeof l;
    uint16_t r = ZRM_CONTROLE_INCORRECT;
    Bytes dep;
    if (rev3) {
      c.step(1380);
      if (c.k(0x84, dep)) {
        if (dep.size() > 5) c.fail();
        c.step(1410);
        const std::string code(dep.begin(), dep.end());
        r = Table_Search_Departement(code.c_str(), &ll, l, 0, c.test ? 1 : 0);
      } else {
        c.step(1410);
        r = Table_Search_Departement(structure.c_str(), &ll, l, 1, c.test ? 1 : 0);
      }
    } else {
      c.step(490);
      r = Table_Search_Departement(structure.c_str(), &ll, l, 1, 1);
    }
    if (r != ZRM_OK) c.fail();
    Bytes unit_set = attribute(0x0B, 0x13, text(structure));
    Bytes a090;
    if (rev3 && c.find(c.f1110, 0xA0, 0x90, a090)) unit_set = cat({unit_set, attribute(0x03, 0x14, a090)});
    subject = cat({subject, tlv(0x31, attribute(0x07, 0x14, Bytes(l, l + ll))), tlv(0x31, unit_set)});
  } else {
    c.step(rev3 ? 1440 : 530);
    c.fail();
  }
  c.step(rev3 ? 1460 : 560);
  Bytes surname = c.need(c.f4000, 0xE6, 0x85);
  c.step(rev3 ? 1470 : 580);
  Bytes given = c.need(c.f0004, 0xE4, 0x84);
  subject = cat({subject, tlv(0x31, cat({attribute(0x03, 0x13, natid), attribute(0x04, 0x14, surname),
                                         attribute(0x2A, 0x14, given)}))});
  tbs = cat({tbs, tlv(0x30, subject)});

  // Subject public key.
  c.step(rev3 ? (c.use == 'S' ? 1480 : c.use == 'A' ? 1490 : 1500) : 600);
  Bytes rpk = rsa_public_key(c, rev3 ? 1510 : 610, rev3 ? 1515 : 615);
  Bytes spki_alg = rev3 ? seq({tlv(0x06, Bytes(kRsaEncryption, kRsaEncryption + 9)), {0x05, 0x00}})
                        : seq({oid(kc::issuer_oid(2, 6, 1)), {0x05, 0x00}});
  Bytes bits{0x00};
  bits.insert(bits.end(), rpk.begin(), rpk.end());
  tbs = cat({tbs, seq({spki_alg, tlv(0x03, bits)})});

  // Extensions.
  Bytes exts;
  auto add = [&](const Bytes& e) { exts.insert(exts.end(), e.begin(), e.end()); };
  if (rev3) {
    c.step(1520);
    add(extension(oid({0x55, 0x1D, 0x23}), false, seq({tlv(0x80, c.k_need(0x86))})));
  } else {
    c.step(c.use == 'S' ? 620 : 640);
    Bytes e9 = c.need(c.key_cert, 0xE9, c.use == 'S' ? 0x80 : 0x82);
    if (e9.size() < 2) c.fail();
    accre::Table table;
    table.load();
    Bytes digest;
    for (size_t i = 0; i < table.size(); ++i) {
      const accre::Row row = table.row(i);
      if (row.id[0] != e9[0] || row.id[1] != e9[1]) continue;
      c.step(660);
      uint8_t d[20];
      uint16_t dl = sizeof d;
      if (ZRM_CalculSHA1_RSAPublicKeySeq(row.key, static_cast<uint16_t>(row.len - 3), row.key + row.len - 3, 3, d, &dl,
                                         1) != ZRM_OK ||
          dl != 20)
        c.fail();
      digest.assign(d, d + 20);
      break;
    }
    if (digest.empty()) {
      c.step(670);
      c.fail();
    }
    add(extension(oid({0x55, 0x1D, 0x23}), false, seq({tlv(0x80, digest)})));
  }
  c.step(rev3 ? 1530 : 680);
  add(extension(oid({0x55, 0x1D, 0x0E}), false, tlv(0x04, sha1(rpk, c.st))));
  if (rev3) {
    c.step(1540);
    Bytes ku = c.k_need(0x88);
    uint16_t kl = static_cast<uint16_t>(ku.size());
    uint8_t unused = 0;
    ZRM_ConvTo_ASN1BitString(ku.data(), &kl, &unused);
    if (kl > 0) {
      Bytes v{unused};
      v.insert(v.end(), ku.begin(), ku.begin() + kl);
      add(extension(oid({0x55, 0x1D, 0x0F}), true, tlv(0x03, v)));
    }
    c.step(1545);
    Bytes eku;
    if (c.k(0x8A, eku)) {
      if (eku.size() < 2) {
        c.step(1546);
        c.fail();
      }
      if (eku[0] <= 1) {
        Bytes list;
        for (size_t i = 1; i < eku.size(); ++i) {
          const Bytes o = kp(eku[i]);
          list.insert(list.end(), o.begin(), o.end());
        }
        add(extension(oid({0x55, 0x1D, 0x25}), eku[0] == 1, tlv(0x30, list)));
      }
    }
  } else {
    add(extension(oid({0x55, 0x1D, 0x0F}), true,
                  c.use == 'A' ? Bytes{0x03, 0x02, 0x07, 0x80} : Bytes{0x03, 0x02, 0x06, 0xC0}));
    Bytes list = c.use == 'S' ? kp(0x04) : kp(0x02);
    if (c.use == 'A' && kind == 4) list = cat({list, kp(0x01)});
    add(extension(oid({0x55, 0x1D, 0x25}), true, tlv(0x30, list)));
  }
  if (c.use == 'S') {
    Bytes period_end = end;
    if (rev3) {
      Bytes k83, version;
      if (c.k(0x83, k83) && c.find(c.f1110, 0xEB, 0x8C, version) && !version.empty() && version[0] <= 1)
        period_end = k83;
    }
    add(extension(
        oid({0x55, 0x1D, 0x10}), false,
        seq({tlv(0x80, text(ccyymmdd(start) + "000001Z")), tlv(0x81, text(ccyymmdd(period_end) + "235959Z"))})));
  }
  // Extensions copied whole from templates A0 then the key's (8E or 8F),
  // the common template's at step 1556, the key template's at 1557.
  auto copied = [&](uint8_t tag) {
    for (uint8_t tmpl : {uint8_t(0xA0), c.key_template()}) {
      c.step(tmpl == 0xA0 ? 1556 : 1557);
      for (uint16_t n = 1;; ++n) {
        Bytes v(1024);
        uint16_t vl = 1024, off = 0, tl = 0, ll = 0;
        const uint16_t r = ZRM_SGetXTagNCSpecsFromTemplate(c.f1110.data(), static_cast<uint16_t>(c.f1110.size()), &tmpl,
                                                           1, &tag, 1, v.data(), &vl, &off, &tl, &ll, n);
        if (r == ZRM_CONTROLE_INCORRECT || (r == ZRM_OK && vl == 0)) break;
        if (r != ZRM_OK) c.fail();
        add(Bytes(v.begin(), v.begin() + vl));
      }
    }
  };
  if (rev3) {
    c.step(1550);
    add(extension(oid({0x55, 0x1D, 0x20}), false, seq({seq({tlv(0x06, c.k_need(0x87))})})));
    c.step(1555);
    Bytes san;
    if (c.k(0x8B, san) && !san.empty()) add(extension(oid({0x55, 0x1D, 0x11}), false, san));
    copied(0x8E);
  }
  // The issuer's private extensions.
  c.step(rev3 ? 1570 : 690);
  char card_id[21];
  uint16_t cil = sizeof card_id;
  if (number.size() < 5 || Build_woqCardID(iin.data(), number.data(), &cil, card_id) != ZRM_OK) c.fail();
  add(private_extension(3, false, tlv(0x13, Bytes(card_id, card_id + cil))));
  c.step(rev3 ? 1580 : 700);
  add(private_extension(5, c.test, tlv(0x04, card_type)));
  add(private_extension(2, false, integer({kind})));
  if (rev3 ? (flags & 0x80) : (flags & 0xC0)) {
    Bytes f{flags};
    uint16_t fl = 1;
    uint8_t unused = 0;
    ZRM_ConvTo_ASN1BitString(f.data(), &fl, &unused);
    add(private_extension(4, false, tlv(0x03, Bytes{unused, flags})));
  }
  if (kind == 0) add(private_extension(7, false, integer({profession})));
  if (kind == 1) add(private_extension(8, false, integer({profession})));
  c.step(701);
  Bytes e6;
  if (!c.find(c.f4000, 0xE6, 0x80, e6)) c.fail();  // the template itself is required
  c.step(702);
  Bytes e683;
  if (c.find(c.f4000, 0xE6, 0x83, e683)) {
    // INTEGER with one length byte, the element's bytes as they are.
    Bytes v{0x02, static_cast<uint8_t>(e683.size())};
    v.insert(v.end(), e683.begin(), e683.end());
    add(private_extension(1, false, v));
  }
  if (!rev3) {
    c.step(720);
    Bytes e684;
    c.step(730);
    if (c.find(c.f4000, 0xE6, 0x84, e684)) add(private_extension(6, false, tlv(0x02, e684)));
  } else {
    copied(0x8F);
  }
  tbs = cat({tbs, tlv(0xA3, tlv(0x30, exts))});

  // Signature algorithm and value.
  c.step(rev3 ? 1610 : (c.use == 'S' ? 740 : 760));
  Bytes signature;
  if (rev3) {
    c.step(1620);
    signature = c.k_need(0x89);
  } else {
    signature = c.need(c.key_cert, 0xE9, c.use == 'S' ? 0x81 : 0x83);
  }
  Bytes sv{0x00};
  sv.insert(sv.end(), signature.begin(), signature.end());
  return seq({tlv(0x30, tbs), sig_alg, tlv(0x03, sv)});
}

// A whole card file (selected from the master file) into out.
uint16_t read_whole(CardIo& io, uint16_t fid, uint16_t cap, Bytes& out, uint8_t* answer) {
  uint16_t alen = 0, size = 0;
  uint16_t r = io.select_fetch(fid, true, answer, 256, &alen, &size);
  if (r != ZRM_OK) return r;
  if (size > cap) return ZRM_MAUVAIS_PARAMETRE;
  out.assign(size, 0);
  if (size > 0 && (r = io.read_file(0, size, out.data())) != ZRM_OK) return r;
  return ZRM_OK;
}

}  // namespace

uint16_t ZRM_LectureX509(uint16_t session, uint16_t use, uint16_t* len, uint8_t* cert, StatusService* st,
                         uint16_t* etat) {
  if (!begin(st, 0x042D, 37)) return ZRM_MAUVAIS_PARAMETRE;
  if (!len || !cert) {
    st->usStatusInterne = 20;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  const uint16_t cap = *len;
  if (cap == 0) return ZRM_MAUVAIS_PARAMETRE;
  std::memset(cert, 0, cap);
  *len = 0;
  st->usStatusInterne = 30;
  if (!etat) return ZRM_MAUVAIS_PARAMETRE;
  st->usStatusInterne = 40;
  if (use != 'A' && use != 'S' && use != 'R') {
    st->usStatusAPI = 10;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  st->usStatusInterne = 50;
  *etat = 0;
  PlatBuffer work, area;
  const char u = static_cast<char>(use);
  return run_card_op(CardOp{session, st, 1, 37, 790, &work, std::max<uint32_t>(cap, 4096), 60, 50, &area, 9216, 70},
                     etat, [&](uint8_t* c, CardIo& io) -> uint16_t {
                       try {
                         st->usStatusInterne = 95;
                         uint16_t r = Ini_REV_PIX(io.session, st, c, 1, &io.etat, &io.cpt);
                         if (r != ZRM_OK) {
                           st->usStatusInterne = 100;
                           st->usStatusAPI = 36;
                           return r;
                         }
                         st->usStatusInterne = 105;
                         const uint16_t rev = ctx::be(c, ctx::kRev);
                         if (u == 'R' && rev <= 2) {
                           st->usStatusInterne = 110;
                           st->usStatusAPI = 10;
                           return ZRM_REFUSE;
                         }
                         uint8_t* answer = area.data();
                         if (rev >= 4) {
                           st->usStatusInterne = 1900;
                           const uint16_t fid = u == 'A' ? 0x1216 : u == 'S' ? 0x1217 : 0x1215;
                           const uint16_t detail = u == 'A' ? 39 : u == 'S' ? 40 : 41;
                           uint16_t alen = 0, size = 0;
                           r = io.select_fetch(fid, true, answer, 256, &alen, &size);
                           if (r == ZRM_OK && size > cap) {
                             st->usStatusInterne = 1920;
                             st->usStatusAPI = detail;
                             *len = size;
                             return ZRM_MAUVAIS_PARAMETRE;
                           }
                           if (r == ZRM_OK && size > 0) r = io.read_file(0, size, cert);
                           if (r != ZRM_OK) {
                             st->usStatusAPI = detail;
                             return r;
                           }
                           st->usStatusInterne = 1910;
                           st->usStatusAPI = 0;
                           *len = size;
                           return ZRM_OK;
                         }
                         Card card{};
                         card.st = st;
                         card.use = u;
                         card.rev = rev;
                         struct Read {
                           uint16_t fid, cap, step, detail;
                           Bytes* out;
                         };
                         std::vector<Read> reads = {{0x0003, 256, 120, 11, &card.f0003},
                                                    {0x4000, 256, 130, 12, &card.f4000},
                                                    {0x0004, 256, 140, 13, &card.f0004}};
                         if (rev == 3) reads.push_back({0x1110, 1024, 145, 14, &card.f1110});
                         if (u == 'A') {
                           reads.push_back({0x1013, 256, 150, 15, &card.key_file});
                           if (rev <= 2) reads.push_back({0x1113, 256, 160, 16, &card.key_cert});
                         } else if (u == 'S') {
                           reads.push_back({0x1014, 256, 170, 17, &card.key_file});
                           if (rev <= 2) reads.push_back({0x1114, 256, 180, 18, &card.key_cert});
                         } else {
                           reads.push_back({0x1012, 256, 185, 19, &card.key_file});
                         }
                         for (const Read& rd : reads) {
                           st->usStatusInterne = rd.step;
                           if ((r = read_whole(io, rd.fid, rd.cap, *rd.out, answer)) != ZRM_OK) {
                             st->usStatusAPI = rd.detail;
                             return r;
                           }
                           if (rd.fid == 0x1110) {
                             st->usStatusInterne = 146;
                             Bytes version;
                             uint16_t vl = 1, off = 0, tl = 0, ll = 0;
                             uint8_t v = 0;
                             const uint8_t eb = 0xEB, t8c = 0x8C;
                             r = ZRM_SGetTagSpecsFromTemplate(card.f1110.data(),
                                                              static_cast<uint16_t>(card.f1110.size()), &eb, 1, &t8c, 1,
                                                              &v, &vl, &off, &tl, &ll);
                             if (r != ZRM_OK) {
                               st->usStatusAPI = 14;
                               return r;
                             }
                           }
                         }
                         Bytes der;
                         try {
                           der = build(card);
                         } catch (Failed) {
                           r = ZRM_CONTROLE_INCORRECT;
                         } catch (uint16_t code) {
                           r = code;
                         } catch (...) {
                           r = ZRM_MANQUE_RESSOURCE;
                         }
                         if (r == ZRM_OK) {
                           if (der.size() > cap) {
                             st->usStatusInterne = 780;
                             st->usStatusAPI = kDetailAssembly;
                             *len = static_cast<uint16_t>(std::min<size_t>(der.size(), 0xFFFF));
                             return ZRM_MAUVAIS_PARAMETRE;
                           }
                           std::copy(der.begin(), der.end(), cert);
                           *len = static_cast<uint16_t>(der.size());
                           kc::secure_wipe(der.data(), der.size());
                           return ZRM_OK;
                         }
                         if (r != ZRM_MAUVAIS_PARAMETRE && st->usStatusAPI == 0) {
                           st->usStatusAPI = kDetailAssembly;
                           r = ZRM_CONTROLE_INCORRECT;
                         }
                         return r;
                       } catch (...) {
                         return ZRM_MANQUE_RESSOURCE;  // no memory: the frame still ends the exclusivity
                       }
                     });
}
