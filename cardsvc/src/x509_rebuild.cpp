// ZRM_LectureX509: the DER certificate of one of the card's keys. Cards of
// revision 4 and above hold it whole; for revision 3 and below it is
// rebuilt from the card's files exactly as the authority signed it (every
// length minimal DER, every string and form as the card issuer's layout
// gives it), since the signature is taken from the card unchanged.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <korva/alloc_effacant.h>

#include "accre_table.h"
#include "frame_internal.h"
#include "x509_issuer.h"
#include "asn1_names.h"
#include "tlv_internal.h"

using namespace cardsvc;
namespace kc = korva::cardsvc;
namespace asn1 = korva::cardsvc::asn1;

namespace {

// Every piece holds or may hold the holder's names and identifiers (the
// card's files, the subject, the signed part): wiped when released.
using Bytes = std::vector<uint8_t, korva::AllocEffacant<uint8_t>>;
using CardText = std::basic_string<char, std::char_traits<char>, korva::AllocEffacant<char>>;

// Detail that assemble reports in usStatusAPI when the rebuild fails with no detail of its own,
// and when the result exceeds the caller's buffer.
constexpr uint16_t kDetailAssembly = 6;

// ---- DER pieces ----
Bytes tlv(uint8_t tag, const Bytes& v) {
  // Three bytes hold the longest length a 16-bit count can need (82 hh ll). A 200-byte value takes
  // 81 C8, so n is 2 and out is 203 bytes. The size is passed as 16 bits, so v must stay within
  // 65535 bytes.
  uint8_t length[3];
  uint16_t n = 0;
  kc::tlv::len_to_asn1(static_cast<uint16_t>(v.size()), length, &n);
  Bytes out(1 + n + v.size());
  out[0] = tag;
  std::copy(length, length + n, out.begin() + 1);
  std::copy(v.begin(), v.end(), out.begin() + 1 + n);
  return out;
}
// An empty piece adds nothing, which is how optional parts such as the critical flag in extension
// are left out.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(asn1::kSequence, cat(parts)); }
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes oid(std::initializer_list<uint8_t> content) { return tlv(asn1::kOid, Bytes(content)); }
template <size_t N>
Bytes oid(const std::array<uint8_t, N>& content) {
  return tlv(asn1::kOid, Bytes(content.begin(), content.end()));
}
// Minimal INTEGER content (ZRM_ConvTo_ASN1Int).
Bytes integer(Bytes v) {
  // An empty value becomes the single byte 00, since an INTEGER needs at least one content byte.
  if (v.empty()) v.push_back(0);
  // One spare byte for the leading 00 that keeps a value with its top bit set positive: 80 is
  // encoded as 02 02 00 80. n goes in as the input length and comes back as the content length.
  Bytes out(v.size() + 1);
  uint16_t n = static_cast<uint16_t>(v.size());
  ZRM_ConvTo_ASN1Int(v.data(), out.data(), &n);
  out.resize(n);
  return tlv(asn1::kInteger, out);
}
// Returns the bare type and value SEQUENCE. Callers add the SET themselves, because some of them
// put several attributes in one SET.
Bytes attribute(uint8_t type, uint8_t string_tag, const Bytes& value) {
  return seq({oid(asn1::attribute_oid(type)), tlv(string_tag, value)});
}
Bytes extension(const Bytes& id, bool critical, const Bytes& value) {
  // DER leaves out a field equal to its default, so a non-critical extension carries no BOOLEAN at
  // all rather than one set to false.
  return seq({id, critical ? Bytes{asn1::kBoolean, 0x01, asn1::kTrue} : Bytes{}, tlv(asn1::kOctetString, value)});
}

// A failure of the assembly: 255 with detail 6 at the current step.
struct Failed {};

// State of one rebuild: the card files, the key asked for and the status to report into. A file
// that read_card_files did not need stays empty, for instance key_cert on revision 3 or f1110
// below it.
struct Card {
  // Files read, by identifier.
  Bytes f0003, f4000, f0004, f1110, key_file, key_cert;
  StatusService* st;
  char use;
  uint16_t rev;
  // Set by issuer_name from the card type. structure_unit and private_extensions read it, so the
  // issuer must be built before the subject and the extensions.
  bool test = false;

  // Called before the work it names, so that after a failure the status still shows the step that
  // was under way.
  void step(uint16_t s) { st->usStatusInterne = s; }
  // Leaves the status untouched; assemble catches the exception and turns it into a return code
  // and a detail.
  [[noreturn]] void fail() { throw Failed{}; }

  // Element `tag` of template `tmpl` of a file; absent: false (other
  // search errors fail).
  bool find(const Bytes& file, uint8_t tmpl, uint8_t tag, Bytes& out, bool from_tv = false) {
    // The search writes into a 1024-byte buffer: vl goes in as its capacity and comes back as the
    // element's length, to which out is then cut.
    out.assign(1024, 0);
    uint16_t vl = 1024, off = 0, tl = 0, ll = 0;
    const uint16_t r = from_tv ? ZRM_SGetTagSpecsFromTV(file.data(), static_cast<uint16_t>(file.size()), &tmpl, 1, &tag,
                                                        1, out.data(), &vl, &off, &tl, &ll)
                               : ZRM_SGetTagSpecsFromTemplate(file.data(), static_cast<uint16_t>(file.size()), &tmpl, 1,
                                                              &tag, 1, out.data(), &vl, &off, &tl, &ll);
    // out still has its 1024 bytes here, so a caller must not use it after false.
    if (r == ZRM_CONTROLE_INCORRECT) return false;
    if (r != ZRM_OK) fail();
    out.resize(vl);
    return true;
  }
  // For mandatory elements: absence ends the rebuild. An element that is present but empty is
  // returned as such, so callers that index into the value check its size first.
  Bytes need(const Bytes& file, uint8_t tmpl, uint8_t tag) {
    Bytes v;
    if (!find(file, tmpl, tag, v)) fail();
    return v;
  }
  // The last case is use 'R', the one remaining value that ZRM_LectureX509 lets through.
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
  // Four BCD bytes give the eight digits read below. For 20 25 03 31, t holds 20250331 and the six
  // characters from t + 2 are 250331. t has no terminator, hence the explicit lengths.
  if (d.size() < 4) throw Failed{};
  char t[8];
  BcdToAsc(d.data(), t, 8);
  return std::string(t + 2, 6);
}
// Keeps the century, for the private key usage period, whose dates have four-digit years; the
// validity dates use yymmdd.
std::string ccyymmdd(const Bytes& d) {
  if (d.size() < 4) throw Failed{};
  char t[8];
  BcdToAsc(d.data(), t, 8);
  return std::string(t, 8);
}

// The public-key file: tag, DER length L, v[0], modulus v[1..L-3] and the
// exponent v[L-2..L], both least significant byte first.
Bytes rsa_public_key(Card& c, uint16_t modulus_step, uint16_t sequence_step) {
  // L is the length announced after the tag byte and s the number of bytes that length field
  // takes, so v starts at offset 1 + s.
  const Bytes& f = c.key_file;
  uint16_t L = 0, s = 0;
  if (f.size() < 2 || ZRM_GetTagValueLength(f.data() + 1, static_cast<uint16_t>(f.size() - 1), &L, &s) != ZRM_OK)
    c.fail();
  c.step(modulus_step);
  // Below 4 there would be no modulus byte left beside v[0] and the exponent; the upper bound caps
  // the modulus at 2048 bytes. This check must precede the subtraction that gives M.
  if (L < 4 || L - 3u > 2048) {
    c.st->usStatusAPI = 0;
    throw ZRM_REFUSE;
  }
  // The exponent's last byte is the first after the L bytes announced.
  if (1u + s + L + 1u > f.size()) c.fail();
  // With L = 131 announced as 81 83, s is 2 and M is 128: the modulus is v[1] to v[128], the
  // exponent v[129] to v[131], and the file must hold at least 135 bytes.
  const uint8_t* v = f.data() + 1 + s;
  const size_t M = L - 3u;
  // An INTEGER is written most significant byte first, so both numbers are reversed. The iterators
  // run from v[M] down to v[1].
  Bytes mod(std::make_reverse_iterator(v + 1 + M), std::make_reverse_iterator(v + 1));
  // An exponent stored as 03 00 00 becomes 00 00 03 here, and integer then reduces it to the
  // single byte 03.
  Bytes exp{v[L], v[L - 1], v[L - 2]};
  Bytes rpk = seq({integer(mod), integer(exp)});
  c.step(sequence_step);
  if (rpk.size() > 2048) throw ZRM_REFUSE;
  return rpk;
}

// Digest for the subject key identifier. Any length other than 20 bytes counts as a failure, like
// an error from the call.
Bytes sha1(const Bytes& b, StatusService* st) {
  Bytes d(20);
  uint16_t n = 20, detail = 0;
  (void)st;
  if (ZRM_CalculSHA(b.data(), static_cast<uint16_t>(b.size()), d.data(), &n, &detail) != ZRM_OK || n != 20)
    throw Failed{};
  return d;
}

// The private extensions share one OID branch and differ in its last number, n.
Bytes private_extension(uint8_t n, bool critical, const Bytes& value) {
  return extension(oid(kc::issuer_oid(1, 2, n)), critical, value);
}

// Values read once and used by several parts of the certificate.
struct Common {
  // Filled in stages by the steps of build: number and natid by read_common, iin by check_issuer,
  // card_type by issuer_name, start and end by validity, rpk by subject_public_key_info.
  // Reordering those steps would hand empty values to later ones.
  Bytes number, natid, iin, card_type, start, end, rpk;
  // kind decides what else is read: 0 and 1 go with profession, 2 to 4 with structure. Kind 1 is
  // the one labelled as in training.
  uint8_t kind = 0, flags = 0, profession = 0;
  CardText structure;
  std::string org;
};

// The card number, the national identifier, the kind and flags, and the
// structure or the profession the kind calls for.
Common read_common(Card& c) {
  Common v;
  c.step(186);
  v.number = c.need(c.f0003, 0xE3, 0x81);
  // The step moves to 187 so that a number over 20 bytes can be told apart from a missing one,
  // which stays at 186.
  if (v.number.size() > 20) {
    c.step(187);
    c.fail();
  }
  c.step(188);
  v.natid = c.need(c.f4000, 0xE6, 0x81);
  if (v.natid.size() > 40) c.fail();
  c.step(190);
  Bytes kind_flags = c.need(c.f4000, 0xE6, 0x80);
  // The element carries the kind in its first byte and the flags in its second, so a shorter one
  // cannot be used.
  if (kind_flags.size() < 2) c.fail();
  v.kind = kind_flags[0];
  v.flags = kind_flags[1];
  // Kinds above 4 match neither branch and pass through here with no structure or profession;
  // subject_name rejects them later with its own step.
  if (v.kind >= 2 && v.kind <= 4) {
    c.step(191);
    char sid[20];
    uint16_t sl = sizeof sid;
    if (Extract_IdStruct_From_IdNatPS(reinterpret_cast<const char*>(v.natid.data()),
                                      static_cast<uint16_t>(v.natid.size()), sid, &sl) != ZRM_OK)
      c.fail();
    v.structure.assign(sid, sl);
  } else if (v.kind <= 1) {
    c.step(220);
    Bytes p = c.need(c.f4000, 0xE6, 0x82);
    // A profession is one byte. A longer value fails at step 240, while an empty one leaves the
    // code at 0.
    if (p.size() > 1) {
      c.step(240);
      c.fail();
    }
    if (!p.empty()) v.profession = p[0];
  }
  return v;
}

// Version and serial number: from the key's template (revision 3), else
// ten times the card number plus one (signature key) or two.
Bytes version_and_serial(Card& c, const Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1250 : 250);
  // The value 2 stands for X.509 version 3, giving A0 03 02 01 02.
  Bytes version = tlv(asn1::kExplicit0, integer({2}));
  Bytes serial;
  if (rev3) {
    c.step(1260);
    serial = c.k_need(0x80);
  } else {
    c.step(280);
    // One byte more than the BCD number is enough for each result: n BCD bytes stay below 100 to
    // the power n, and ten times that plus two still fits in n + 1 binary bytes.
    Bytes bin(v.number.size() + 1), times(v.number.size() + 1), total(v.number.size() + 1);
    uint16_t bl = static_cast<uint16_t>(bin.size());
    c.step(300);
    if (ZRM_UltraNumber_BcdToHex(v.number.data(), static_cast<uint16_t>(v.number.size()), bin.data(), &bl) != ZRM_OK)
      c.fail();
    c.step(310);
    // Gives the two keys of one card different serial numbers: card number 1234 yields 12341 for
    // 'S' and 12342 for 'A'. Use 'R' does not get here, being refused for revisions 2 and below.
    const uint8_t ten = 10, add = c.use == 'A' ? 2 : 1;
    uint16_t tl = static_cast<uint16_t>(times.size()), sl = static_cast<uint16_t>(total.size());
    if (ZRM_UltraNumber_Mul(bin.data(), bl, &ten, 1, times.data(), &tl) != ZRM_OK) c.fail();
    c.step(c.use == 'A' ? 320 : 330);
    if (ZRM_UltraNumber_Add(times.data(), tl, &add, 1, total.data(), &sl) != ZRM_OK) c.fail();
    serial = total;
    c.step(340);
  }
  // No SEQUENCE around the two, because build goes on appending the other fields of the signed
  // part at the same level.
  return cat({version, integer(serial)});
}

// The issuer identification, checked: IIN and 7F.
void check_issuer(Card& c, Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1270 : 350);
  v.iin = c.need(c.f0003, 0xE3, 0x80);
  c.step(rev3 ? 1280 : 370);
  // Adds nothing to the certificate, but the rebuild stops unless the card carries the expected
  // five bytes followed by 7F. private_extensions later builds the card identifier from this
  // value.
  if (v.iin.size() != 6 || !std::equal(v.iin.begin(), v.iin.begin() + 5, kIssuerIIN) || v.iin[5] != 0x7F) c.fail();
}

Bytes signature_algorithm(Card& c) {
  // A revision 3 card stores the OID content itself, which just needs its tag and length; older
  // cards use the issuer's own algorithm OID. Both take NULL parameters.
  if (c.rev == 3) {
    c.step(1290);
    return seq({tlv(asn1::kOid, c.k_need(0x81)), {asn1::kNull, 0x00}});
  }
  return seq({oid(kc::issuer_oid(2, 6, 2)), {asn1::kNull, 0x00}});
}

// Issuer name; the card type decides the test flag.
Bytes issuer_name(Card& c, Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1300 : 380);
  v.card_type = c.need(c.f0003, 0xE3, 0x82);
  if (v.card_type.empty()) c.fail();
  // The top bit of the first card type byte marks a test card: 81 is a test card, 01 is not. The
  // flag changes the names here and, later, the department lookup and the criticality of an
  // extension.
  c.test = v.card_type[0] & 0x80;
  v.org = c.test ? "WOQ-ZRM-TEST" : "WOQ-ZRM";
  std::string unit;
  if (rev3) {
    c.step(1310);
    Bytes cls = c.k_need(0x82);
    // The class bytes are inserted as characters: class "1" gives AC-CLASSE-1, or AC-CLASSE-1-TEST
    // on a test card.
    unit = "AC-CLASSE-" + std::string(cls.begin(), cls.end()) + (c.test ? "-TEST" : "");
  } else {
    unit = c.test ? "AC-ZRM2-TEST" : "AC-ZRM2";
  }
  // Each attribute has its own SET, in the order country, organisation, unit; another order would
  // be a different name and would break the signature.
  return seq({tlv(asn1::kSet, attribute(asn1::kAttrCountry, asn1::kPrintableString, text("FR"))),
              tlv(asn1::kSet, attribute(asn1::kAttrOrganisation, asn1::kPrintableString, text(v.org))),
              tlv(asn1::kSet, attribute(asn1::kAttrOrganisationalUnit, asn1::kPrintableString, text(unit)))});
}

Bytes validity(Card& c, Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1320 : 400);
  v.start = c.need(c.f0003, 0xE3, 0x83);
  c.step(rev3 ? 1330 : 420);
  v.end = c.need(c.f0003, 0xE3, 0x84);
  // A copy, because the end date may be replaced or moved below while usage_period still needs the
  // card's own date in v.end.
  Bytes not_after = v.end;
  if (rev3) {
    c.step(1340);
    Bytes k83;
    // An end date in the key's data takes precedence over the card's; without one the card's date
    // stands.
    if (c.k(0x83, k83)) not_after = k83;
  } else if (c.use == 'S') {
    // The size is checked first because the month is added in place. A signature certificate thus
    // outlives the card's end date by a month: 20250315 gives a notAfter of 250415235959Z, while
    // the key usage period still ends on 15 March.
    if (not_after.size() < 4) c.fail();
    ZRM_DateAddMonths(not_after.data(), 1);
  }
  return seq({tlv(asn1::kUtcTime, text(yymmdd(v.start) + "000001Z")),
              tlv(asn1::kUtcTime, text(yymmdd(not_after) + "235959Z"))});
}

// The unit of a practitioner's subject: the profession's label.
Bytes profession_unit(Card& c, const Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1350 : 440);
  Bytes label;
  // A label stored on a revision 3 card wins over the profession table. When the search fails,
  // label is overwritten from the table, so its leftover buffer content does not matter.
  if (!(rev3 && c.k(0x8D, label))) {
    if (rev3) c.step(1360);
    char l[256];
    uint16_t ll = sizeof l;
    if (Table_Search_Profession(v.profession, &ll, l) != ZRM_OK) c.fail();
    label.assign(l, l + ll);
  }
  // The suffix is added whichever source the label came from.
  if (v.kind == 1) {
    c.step(rev3 ? 1370 : 450);
    const Bytes suffix = text(" en formation");
    label.insert(label.end(), suffix.begin(), suffix.end());
  }
  return tlv(asn1::kSet, attribute(asn1::kAttrOrganisationalUnit, asn1::kT61String, label));
}

// The locality and unit of a structure's subject: the department's name and
// the structure's identifier.
Bytes structure_unit(Card& c, const Common& v) {
  const bool rev3 = c.rev == 3;
  char l[256];
  uint16_t ll = sizeof l;
  uint16_t r = ZRM_CONTROLE_INCORRECT;
  Bytes dep;
  if (rev3) {
    c.step(1380);
    // With a department code on the card, the lookup is made by that code and its fourth argument
    // is 0; otherwise the structure's identifier is passed and the argument is 1.
    if (c.k(0x84, dep)) {
      if (dep.size() > 5) c.fail();
      c.step(1410);
      const std::string code(dep.begin(), dep.end());
      r = Table_Search_Departement(code.c_str(), &ll, l, 0, c.test ? 1 : 0);
    } else {
      c.step(1410);
      r = Table_Search_Departement(v.structure.c_str(), &ll, l, 1, c.test ? 1 : 0);
    }
  } else {
    c.step(490);
    // For revisions 2 and below the last argument is 1 whatever the card's test flag.
    r = Table_Search_Departement(v.structure.c_str(), &ll, l, 1, 1);
  }
  if (r != ZRM_OK) c.fail();
  Bytes unit_set = attribute(asn1::kAttrOrganisationalUnit, asn1::kPrintableString, text(v.structure));
  Bytes a090;
  // Looked up directly in the common template A0, not in the key's own. When present, the name
  // joins the unit inside the same SET instead of getting one of its own.
  if (rev3 && c.find(c.f1110, 0xA0, 0x90, a090))
    unit_set = cat({unit_set, attribute(asn1::kAttrCommonName, asn1::kT61String, a090)});
  return cat(
      {tlv(asn1::kSet, attribute(asn1::kAttrLocality, asn1::kT61String, Bytes(l, l + ll))), tlv(asn1::kSet, unit_set)});
}

Bytes subject_name(Card& c, const Common& v) {
  const bool rev3 = c.rev == 3;
  // The organisation repeats the issuer's, test suffix included, so issuer_name must have set
  // v.org by now.
  Bytes subject = cat({tlv(asn1::kSet, attribute(asn1::kAttrCountry, asn1::kPrintableString, text("FR"))),
                       tlv(asn1::kSet, attribute(asn1::kAttrOrganisation, asn1::kPrintableString, text(v.org)))});
  if (v.kind <= 1) {
    subject = cat({subject, profession_unit(c, v)});
  } else if (v.kind <= 4) {
    subject = cat({subject, structure_unit(c, v)});
  } else {
    c.step(rev3 ? 1440 : 530);
    c.fail();
  }
  c.step(rev3 ? 1460 : 560);
  Bytes surname = c.need(c.f4000, 0xE6, 0x85);
  c.step(rev3 ? 1470 : 580);
  Bytes given = c.need(c.f0004, 0xE4, 0x84);
  // The identifier, surname and given name form a single SET with three attributes. Splitting them
  // into three SETs would alter the signed bytes.
  subject = cat({subject, tlv(asn1::kSet, cat({attribute(asn1::kAttrCommonName, asn1::kPrintableString, v.natid),
                                               attribute(asn1::kAttrSurname, asn1::kT61String, surname),
                                               attribute(asn1::kAttrGivenName, asn1::kT61String, given)}))});
  return tlv(asn1::kSequence, subject);
}

Bytes subject_public_key_info(Card& c, Common& v) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? (c.use == 'S' ? 1480 : c.use == 'A' ? 1490 : 1500) : 600);
  // Kept in v as well as encoded here, since the subject key identifier is a digest of these same
  // bytes.
  v.rpk = rsa_public_key(c, rev3 ? 1510 : 610, rev3 ? 1515 : 615);
  Bytes spki_alg = rev3 ? seq({tlv(asn1::kOid, Bytes(std::begin(asn1::kRsaEncryption), std::end(asn1::kRsaEncryption))),
                               {asn1::kNull, 0x00}})
                        : seq({oid(kc::issuer_oid(2, 6, 1)), {asn1::kNull, 0x00}});
  // The first byte of a BIT STRING counts its unused bits; a key is whole bytes, so it is 00.
  Bytes bits{0x00};
  bits.insert(bits.end(), v.rpk.begin(), v.rpk.end());
  return seq({spki_alg, tlv(asn1::kBitString, bits)});
}

// The extensions, in the order they are signed.
struct Extensions {
  // The encoded extensions end to end. The order of the add calls is the order in the certificate,
  // and so part of what was signed.
  Bytes all;
  void add(const Bytes& e) { all.insert(all.end(), e.begin(), e.end()); }
};

// Authority key identifier: from the key's template (revision 3), else the
// digest of the authority's key the key's certificate names.
Bytes authority_key_id(Card& c) {
  const Bytes id = oid(asn1::extension_oid(asn1::kExtAuthorityKeyId));
  if (c.rev == 3) {
    c.step(1520);
    return extension(id, false, seq({tlv(asn1::kContext0, c.k_need(0x86))}));
  }
  c.step(c.use == 'S' ? 620 : 640);
  // The first two bytes of this element name the authority key; they are matched against the
  // table's row identifiers below.
  Bytes e9 = c.need(c.key_cert, 0xE9, c.use == 'S' ? 0x80 : 0x82);
  if (e9.size() < 2) c.fail();
  accre::Table table;
  table.load();
  Bytes digest;
  // The first row with the same two-byte identifier is used and the search stops there.
  for (size_t i = 0; i < table.size(); ++i) {
    const accre::Row row = table.row(i);
    if (row.id[0] != e9[0] || row.id[1] != e9[1]) continue;
    c.step(660);
    uint8_t d[20];
    uint16_t dl = sizeof d;
    // A row's last three bytes are the exponent and those before it the modulus: with len 131, 128
    // bytes then 3.
    if (ZRM_CalculSHA1_RSAPublicKeySeq(row.key, static_cast<uint16_t>(row.len - 3), row.key + row.len - 3, 3, d, &dl,
                                       1) != ZRM_OK ||
        dl != 20)
      c.fail();
    digest.assign(d, d + 20);
    break;
  }
  // Empty here means that no row matched, as a failed digest has already left the loop through
  // fail.
  if (digest.empty()) {
    c.step(670);
    c.fail();
  }
  return extension(id, false, seq({tlv(asn1::kContext0, digest)}));
}

// Content of OID 1.3.6.1.5.5.7.3.n; the first byte, 2B, packs 1 and 3 as 1 * 40 + 3.
Bytes key_purpose(uint8_t n) { return oid({0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, n}); }

// Key usage and extended key usage: from the key's template (revision 3),
// else fixed by the key's use and the card's kind.
void key_usages(Card& c, uint8_t kind, Extensions& x) {
  const Bytes ku_id = oid(asn1::extension_oid(asn1::kExtKeyUsage));
  const Bytes eku_id = oid(asn1::extension_oid(asn1::kExtExtKeyUsage));
  if (c.rev != 3) {
    // The bits are counted from the top. 07 80 leaves seven unused bits and sets digitalSignature;
    // 06 C0 leaves six and adds nonRepudiation for the signature key.
    x.add(extension(
        ku_id, true,
        c.use == 'A' ? Bytes{asn1::kBitString, 0x02, 0x07, 0x80} : Bytes{asn1::kBitString, 0x02, 0x06, 0xC0}));
    Bytes list = c.use == 'S' ? key_purpose(asn1::kKpEmailProtection) : key_purpose(asn1::kKpClientAuth);
    // Client authentication stays first in the list; kind 4 adds server authentication after it.
    if (c.use == 'A' && kind == 4) list = cat({list, key_purpose(asn1::kKpServerAuth)});
    x.add(extension(eku_id, true, tlv(asn1::kSequence, list)));
    return;
  }
  c.step(1540);
  Bytes ku = c.k_need(0x88);
  uint16_t kl = static_cast<uint16_t>(ku.size());
  uint8_t unused = 0;
  // Works in place on the card's bytes: it may shorten them and gives the unused bit count. If
  // nothing remains, the extension is left out rather than written empty.
  ZRM_ConvTo_ASN1BitString(ku.data(), &kl, &unused);
  if (kl > 0) {
    Bytes v{unused};
    v.insert(v.end(), ku.begin(), ku.begin() + kl);
    x.add(extension(ku_id, true, tlv(asn1::kBitString, v)));
  }
  c.step(1545);
  Bytes eku;
  if (!c.k(0x8A, eku)) return;
  // The first byte says whether the extension is critical and each following byte is one purpose,
  // so a value under two bytes has no purpose to list.
  if (eku.size() < 2) {
    c.step(1546);
    c.fail();
  }
  // A first byte above 1 drops the extension without an error.
  if (eku[0] > 1) return;
  Bytes list;
  // For example 01 02 04 gives a critical extension with client authentication, then email
  // protection.
  for (size_t i = 1; i < eku.size(); ++i) {
    const Bytes o = key_purpose(eku[i]);
    list.insert(list.end(), o.begin(), o.end());
  }
  x.add(extension(eku_id, eku[0] == 1, tlv(asn1::kSequence, list)));
}

// Private key usage period of a signature key.
Bytes usage_period(Card& c, const Common& v) {
  Bytes period_end = v.end;
  if (c.rev == 3) {
    Bytes k83, version;
    // The key's own end date counts only if the template version can be read and is 0 or 1. In
    // every other case the period ends with the card, even though validity may have used the key's
    // date.
    if (c.k(0x83, k83) && c.find(c.f1110, 0xEB, 0x8C, version) && !version.empty() && version[0] <= 1) period_end = k83;
  }
  // Tags [0] and [1] replace the time type's own tag, and the text has a four-digit year, as in
  // 20250315235959Z.
  return extension(oid(asn1::extension_oid(asn1::kExtPrivateKeyUsagePeriod)), false,
                   seq({tlv(asn1::kContext0, text(ccyymmdd(v.start) + "000001Z")),
                        tlv(asn1::kContext1, text(ccyymmdd(period_end) + "235959Z"))}));
}

// Extensions copied whole from templates A0 then the key's (8E or 8F),
// the common template's at step 1556, the key template's at 1557.
void copy_extensions(Card& c, uint8_t tag, Extensions& x) {
  for (uint8_t tmpl : {uint8_t(0xA0), c.key_template()}) {
    c.step(tmpl == 0xA0 ? 1556 : 1557);
    // n asks for the first, second and later occurrences of the tag. The loop ends at the first
    // one that is missing or empty, then the next template is tried.
    for (uint16_t n = 1;; ++n) {
      Bytes v(1024);
      // Reset on each turn, because the call replaces the capacity in vl with the length found.
      uint16_t vl = 1024, off = 0, tl = 0, ll = 0;
      const uint16_t r = ZRM_SGetXTagNCSpecsFromTemplate(c.f1110.data(), static_cast<uint16_t>(c.f1110.size()), &tmpl,
                                                         1, &tag, 1, v.data(), &vl, &off, &tl, &ll, n);
      if (r == ZRM_CONTROLE_INCORRECT || (r == ZRM_OK && vl == 0)) break;
      if (r != ZRM_OK) c.fail();
      // Appended without any wrapping, so the card must hold each one as a complete encoded
      // extension.
      x.add(Bytes(v.begin(), v.begin() + vl));
    }
  }
}

// Policies and subject alternative name of a revision 3 card, then the
// common template's copied extensions.
void policies_and_names(Card& c, Extensions& x) {
  c.step(1550);
  // One policy with no qualifiers: the outer SEQUENCE is the list, the inner one the policy
  // holding the OID. Its absence from the card is a failure.
  x.add(extension(oid(asn1::extension_oid(asn1::kExtCertificatePolicies)), false,
                  seq({seq({tlv(asn1::kOid, c.k_need(0x87))})})));
  c.step(1555);
  Bytes san;
  // The card's value goes in as it is, so it must already be encoded. Unlike the policy it is
  // optional, and an empty value counts as absent.
  if (c.k(0x8B, san) && !san.empty()) x.add(extension(oid(asn1::extension_oid(asn1::kExtSubjectAltName)), false, san));
  copy_extensions(c, 0x8E, x);
}

// The issuer's private extensions.
void private_extensions(Card& c, const Common& v, Extensions& x) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1570 : 690);
  char card_id[21];
  uint16_t cil = sizeof card_id;
  // The number's length is checked before the call, which receives a bare pointer to it and no
  // size.
  if (v.number.size() < 5 || Build_woqCardID(v.iin.data(), v.number.data(), &cil, card_id) != ZRM_OK) c.fail();
  x.add(private_extension(asn1::kWoqCardId, false, tlv(asn1::kPrintableString, Bytes(card_id, card_id + cil))));
  c.step(rev3 ? 1580 : 700);
  // The category is critical on test cards and not on others.
  x.add(private_extension(asn1::kWoqCardCategory, c.test, tlv(asn1::kOctetString, v.card_type)));
  x.add(private_extension(asn1::kWoqCardType, false, integer({v.kind})));
  // Revision 3 looks at the top bit alone, older cards at the top two. Flags of 40 therefore
  // produce this extension on revision 2 but not on revision 3.
  if (rev3 ? (v.flags & 0x80) : (v.flags & 0xC0)) {
    Bytes f{v.flags};
    uint16_t fl = 1;
    uint8_t unused = 0;
    // Run on a copy to obtain the unused bit count; the byte written to the certificate is the
    // original flags.
    ZRM_ConvTo_ASN1BitString(f.data(), &fl, &unused);
    x.add(private_extension(asn1::kWoqCardModel, false, tlv(asn1::kBitString, Bytes{unused, v.flags})));
  }
  // The same profession byte goes under one of two OIDs, depending on whether the holder practises
  // (kind 0) or is in training (kind 1). Structures get neither.
  if (v.kind == 0) x.add(private_extension(asn1::kWoqProfessionCode, false, integer({v.profession})));
  if (v.kind == 1) x.add(private_extension(asn1::kWoqFutureProfessionCode, false, integer({v.profession})));
  c.step(701);
  Bytes e6;
  if (!c.find(c.f4000, 0xE6, 0x80, e6)) c.fail();  // the template itself is required
  c.step(702);
  Bytes e683;
  // Optional: when the element is absent the extension is left out and the rebuild goes on.
  if (c.find(c.f4000, 0xE6, 0x83, e683)) {
    // INTEGER with one length byte, the element's bytes as they are.
    Bytes i{asn1::kInteger, static_cast<uint8_t>(e683.size())};
    i.insert(i.end(), e683.begin(), e683.end());
    x.add(private_extension(asn1::kWoqJobCode, false, i));
  }
  if (!rev3) {
    c.step(720);
    Bytes e684;
    c.step(730);
    if (c.find(c.f4000, 0xE6, 0x84, e684))
      x.add(private_extension(asn1::kWoqProfSitCode, false, tlv(asn1::kInteger, e684)));
  } else {
    copy_extensions(c, 0x8F, x);
  }
}

Bytes extensions(Card& c, const Common& v) {
  Extensions x;
  x.add(authority_key_id(c));
  c.step(c.rev == 3 ? 1530 : 680);
  // The digest covers the RSA key SEQUENCE alone, without the BIT STRING header or its 00 byte.
  x.add(extension(oid(asn1::extension_oid(asn1::kExtSubjectKeyId)), false, tlv(asn1::kOctetString, sha1(v.rpk, c.st))));
  key_usages(c, v.kind, x);
  // Authentication certificates, and those of use 'R', carry no usage period.
  if (c.use == 'S') x.add(usage_period(c, v));
  if (c.rev == 3) policies_and_names(c, x);
  private_extensions(c, v, x);
  // The list is wrapped twice: in its own SEQUENCE, then in the explicit tag [3] that closes the
  // signed part.
  return tlv(asn1::kExplicit3, tlv(asn1::kSequence, x.all));
}

Bytes signature_value(Card& c) {
  const bool rev3 = c.rev == 3;
  c.step(rev3 ? 1610 : (c.use == 'S' ? 740 : 760));
  Bytes signature;
  if (rev3) {
    c.step(1620);
    signature = c.k_need(0x89);
  } else {
    // In the key's certificate file the signature is in the element just after the authority
    // key's: 80 then 81 for 'S', 82 then 83 for 'A'.
    signature = c.need(c.key_cert, 0xE9, c.use == 'S' ? 0x81 : 0x83);
  }
  // No unused bits: the signature is whole bytes.
  Bytes sv{0x00};
  sv.insert(sv.end(), signature.begin(), signature.end());
  return tlv(asn1::kBitString, sv);
}

// Builds the signed fields strictly in certificate order. The order also carries data, since each
// step may read what an earlier one left in v or in c.test, and it settles which step is reported
// on failure.
Bytes build(Card& c) {
  Common v = read_common(c);
  Bytes tbs = version_and_serial(c, v);
  check_issuer(c, v);
  // Encoded once and used twice, inside the signed part and after it, because X.509 requires the
  // two to be identical.
  const Bytes sig_alg = signature_algorithm(c);
  tbs = cat({tbs, sig_alg});
  tbs = cat({tbs, issuer_name(c, v)});
  tbs = cat({tbs, validity(c, v)});
  tbs = cat({tbs, subject_name(c, v)});
  tbs = cat({tbs, subject_public_key_info(c, v)});
  tbs = cat({tbs, extensions(c, v)});
  const Bytes signature = signature_value(c);
  return seq({tlv(asn1::kSequence, tbs), sig_alg, signature});
}

// A whole card file (selected from the master file) into out.
[[nodiscard]] uint16_t read_whole(CardIo& io, uint16_t fid, uint16_t cap, Bytes& out, uint8_t* answer) {
  uint16_t alen = 0, size = 0;
  uint16_t r = io.select_fetch(fid, true, answer, 256, &alen, &size);
  if (r != ZRM_OK) return r;
  // Checked before any memory is taken or data read: a file larger than expected is refused, not
  // truncated.
  if (size > cap) return ZRM_MAUVAIS_PARAMETRE;
  out.assign(size, 0);
  // An empty file is a success with an empty out; the functions that need its contents fail later.
  if (size > 0 && (r = io.read_file(0, size, out.data())) != ZRM_OK) return r;
  return ZRM_OK;
}

// The caller's certificate buffer, its capacity and its length.
struct Output {
  // Points to the caller's memory. cap is kept apart because *len, which brought it in, is set to
  // zero early on and later receives the result.
  uint8_t* cert;
  uint16_t cap;
  uint16_t* len;
};

// Revision 4 and above: the key's certificate file, copied whole.
[[nodiscard]] uint16_t read_stored(CardIo& io, StatusService* st, char u, uint8_t* answer, const Output& out) {
  st->usStatusInterne = 1900;
  const uint16_t fid = u == 'A' ? 0x1216 : u == 'S' ? 0x1217 : 0x1215;
  const uint16_t detail = u == 'A' ? 39 : u == 'S' ? 40 : 41;
  uint16_t alen = 0, size = 0;
  uint16_t r = io.select_fetch(fid, true, answer, 256, &alen, &size);
  // Nothing is read when the buffer is too small; the length returned tells the caller what to
  // allocate for another call.
  if (r == ZRM_OK && size > out.cap) {
    st->usStatusInterne = 1920;
    st->usStatusAPI = detail;
    *out.len = size;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // An empty file skips the read and ends as a success with length 0.
  if (r == ZRM_OK && size > 0) r = io.read_file(0, size, out.cert);
  if (r != ZRM_OK) {
    st->usStatusAPI = detail;
    return r;
  }
  st->usStatusInterne = 1910;
  st->usStatusAPI = 0;
  *out.len = size;
  return ZRM_OK;
}

// Revision 3 and below: the files the certificate is rebuilt from.
[[nodiscard]] uint16_t read_card_files(CardIo& io, Card& card, uint8_t* answer) {
  StatusService* st = card.st;
  // One file to fetch: its identifier and largest accepted size, the step and detail to report if
  // it fails, and where it goes.
  struct Read {
    uint16_t fid, cap, step, detail;
    Bytes* out;
  };
  std::vector<Read> reads = {
      {0x0003, 256, 120, 11, &card.f0003}, {0x4000, 256, 130, 12, &card.f4000}, {0x0004, 256, 140, 13, &card.f0004}};
  // Revision 3 keeps the key's algorithm, serial number, authority identifier and signature in
  // 1110. Older cards have the last two drawn from the key's certificate file, which is why that
  // file is read for revisions 2 and below.
  if (card.rev == 3) reads.push_back({0x1110, 1024, 145, 14, &card.f1110});
  if (card.use == 'A') {
    reads.push_back({0x1013, 256, 150, 15, &card.key_file});
    if (card.rev <= 2) reads.push_back({0x1113, 256, 160, 16, &card.key_cert});
  } else if (card.use == 'S') {
    reads.push_back({0x1014, 256, 170, 17, &card.key_file});
    if (card.rev <= 2) reads.push_back({0x1114, 256, 180, 18, &card.key_cert});
  } else {
    // Use 'R' implies revision 3 here, so there is no separate certificate file to add.
    reads.push_back({0x1012, 256, 185, 19, &card.key_file});
  }
  for (const Read& rd : reads) {
    st->usStatusInterne = rd.step;
    uint16_t r = read_whole(io, rd.fid, rd.cap, *rd.out, answer);
    if (r != ZRM_OK) {
      st->usStatusAPI = rd.detail;
      return r;
    }
    if (rd.fid != 0x1110) continue;
    // The template version of 1110 must be there.
    st->usStatusInterne = 146;
    // A presence test: the byte found is not kept, and usage_period searches for it again when it
    // needs the value.
    uint16_t vl = 1, off = 0, tl = 0, ll = 0;
    uint8_t v = 0;
    const uint8_t eb = 0xEB, t8c = 0x8C;
    r = ZRM_SGetTagSpecsFromTemplate(card.f1110.data(), static_cast<uint16_t>(card.f1110.size()), &eb, 1, &t8c, 1, &v,
                                     &vl, &off, &tl, &ll);
    if (r != ZRM_OK) {
      st->usStatusAPI = 14;
      return r;
    }
  }
  return ZRM_OK;
}

// The certificate rebuilt and copied out; a failure of the assembly is 255
// with detail 6 unless a step gave its own detail.
[[nodiscard]] uint16_t assemble(Card& card, const Output& out) {
  StatusService* st = card.st;
  uint16_t r = ZRM_OK;
  Bytes der;
  // build reports failure by exception; each kind is turned into a return code here so that none
  // crosses into the calling code. A code thrown as uint16_t is kept for the test at the end.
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
    // The size is known only once the whole certificate is built. The caller gets the length
    // needed, and cert is left untouched.
    if (der.size() > out.cap) {
      st->usStatusInterne = 780;
      st->usStatusAPI = kDetailAssembly;
      *out.len = static_cast<uint16_t>(std::min<size_t>(der.size(), 0xFFFF));
      return ZRM_MAUVAIS_PARAMETRE;
    }
    std::copy(der.begin(), der.end(), out.cert);
    *out.len = static_cast<uint16_t>(der.size());
    return ZRM_OK;
  }
  // With no detail recorded, any code other than ZRM_MAUVAIS_PARAMETRE is replaced by
  // ZRM_CONTROLE_INCORRECT with detail 6, running out of memory included. The step reached stays
  // in usStatusInterne.
  if (r != ZRM_MAUVAIS_PARAMETRE && st->usStatusAPI == 0) {
    st->usStatusAPI = kDetailAssembly;
    r = ZRM_CONTROLE_INCORRECT;
  }
  return r;
}

}  // namespace

// *len goes in as the capacity of cert and comes back as the certificate's length, or as the
// length needed when the buffer is too small. use is 'A', 'S' or 'R'.
uint16_t ZRM_LectureX509(uint16_t session, uint16_t use, uint16_t* len, uint8_t* cert, StatusService* st,
                         uint16_t* etat) {
  if (!begin(st, 0x042D, 37)) return ZRM_MAUVAIS_PARAMETRE;
  if (!len || !cert) {
    st->usStatusInterne = 20;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // Must be read before *len is set to zero below.
  const uint16_t cap = *len;
  if (cap == 0) return ZRM_MAUVAIS_PARAMETRE;
  // From here on, a call that fails early leaves a zeroed buffer and a zero length, not the
  // caller's old content.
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
  // Declared outside the lambda, which uses area by reference while run_card_op is running.
  PlatBuffer work, area;
  const char u = static_cast<char>(use);
  const Output out{cert, cap, len};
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
                         // Revisions 2 and below have no certificate for use 'R'. Refusing here
                         // lets the rebuild code treat 'R' as revision 3.
                         if (u == 'R' && rev <= 2) {
                           st->usStatusInterne = 110;
                           st->usStatusAPI = 10;
                           return ZRM_REFUSE;
                         }
                         uint8_t* answer = area.data();
                         // A stored certificate goes straight into the caller's buffer; nothing of
                         // the rebuild below applies to it.
                         if (rev >= 4) return read_stored(io, st, u, answer, out);
                         // Value-initialised, so unread files are empty and the test flag is false
                         // until issuer_name sets it.
                         Card card{};
                         card.st = st;
                         card.use = u;
                         card.rev = rev;
                         r = read_card_files(io, card, answer);
                         if (r != ZRM_OK) return r;
                         return assemble(card, out);
                       } catch (...) {
                         return ZRM_MANQUE_RESSOURCE;  // no memory: the frame still ends the exclusivity
                       }
                     });
}
