// InfosX509Zrm: the fields of a card issuer's certificate copied into a
// 2096-byte record at fixed offsets, after the issuer and the critical
// extensions were checked. No signature is verified here.
#include <cstring>
#include <span>

#include "frame_internal.h"

using namespace cardsvc;

namespace {

// Values for usStatusAPI. kAbsent and kTooLong are noted while copying goes on; kUnreadable goes
// with a result that ends the operation.
constexpr uint16_t kAbsent = 37, kTooLong = 23, kUnreadable = 8;

// A field reader with the shape of the plain ones: certificate, length,
// value (null: length only), in/out length.
using Reader = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*);

// A row ties a reader to its slot in the record. The value's real length is not stored, so a user
// of the record knows a field by its offset and width. Offsets follow on from each other: the
// serial at 1 with width 64 ends where the algorithm begins, at 65.
struct Field {
  Reader read;
  uint16_t offset, width;
  bool mandatory;
  uint16_t step;  // query fails; +10 too long; +20 read fails
};

// Readers with more arguments, in the form the record takes: their further
// arguments fixed, a critical flag read and not kept.
template <auto read, auto... args>
uint16_t with(const uint8_t* c, uint16_t l, uint8_t* v, uint16_t* n) {
  return read(c, l, v, n, args...);
}
template <auto read>
uint16_t critical_dropped(const uint8_t* c, uint16_t l, uint8_t* v, uint16_t* n) {
  uint8_t critical = 0;
  return read(c, l, v, n, &critical);
}
// Has its own function because the reader takes two more arguments, and the second is passed as
// null, which critical_dropped() can't express.
uint16_t policy(const uint8_t* c, uint16_t l, uint8_t* v, uint16_t* n) {
  uint8_t critical = 0;
  return ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(c, l, v, n, &critical, nullptr);
}
constexpr auto version = with<ZRM_X509Get_Version, uint16_t{1}>;
constexpr auto serial = with<ZRM_X509Get_SNumber, uint16_t{1}, uint16_t{0}>;
constexpr auto not_after = with<ZRM_X509Get_Validity_NotAfter, uint16_t{0}>;
constexpr auto key_usage = critical_dropped<ZRM_X509Get_Extensions_KeyUsage>;
constexpr auto period_end = with<ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter, uint16_t{0}>;
constexpr auto category = critical_dropped<ZRM_X509Get_Extensions_WoqCardCategory>;
constexpr auto card_type = with<ZRM_X509Get_Extensions_WoqCardType, uint16_t{1}>;
constexpr auto profession = with<ZRM_X509Get_Extensions_WoqProfessionCode, uint16_t{1}>;
constexpr auto future_profession = with<ZRM_X509Get_Extensions_WoqFutureProfessionCode, uint16_t{1}>;
constexpr auto job = with<ZRM_X509Get_Extensions_WoqJobCode, uint16_t{1}>;
constexpr auto signature = with<ZRM_X509Get_Signature, uint16_t{1}>;

// Row order is the order in which the fields are read, and so decides which failure is reported
// first. The last row ends at 759 + 64 = 823, where copy_subject_key() takes over.
constexpr Field kBefore[] = {
    {version, 0, 1, true, 130},
    {serial, 1, 64, true, 160},
    {ZRM_X509Get_SignatureAlgorithmIdentifier, 65, 20, true, 190},
    {ZRM_X509Get_IssuerName_Country, 85, 4, false, 220},
    {ZRM_X509Get_IssuerName_Organisation, 89, 64, false, 250},
    {ZRM_X509Get_IssuerName_OU, 153, 64, false, 280},
    {ZRM_X509Get_Validity_NotBefore, 217, 13, true, 310},
    {not_after, 230, 13, true, 340},
    {ZRM_X509Get_SubjectName_Country, 243, 4, false, 370},
    {ZRM_X509Get_SubjectName_Organisation, 247, 64, false, 400},
    {ZRM_X509Get_SubjectName_Locality, 311, 128, false, 430},
    {ZRM_X509Get_SubjectName_Struct_CN, 439, 64, false, 460},
    {ZRM_X509Get_SubjectName_Struct_OU, 503, 64, false, 490},
    {ZRM_X509Get_SubjectName_OU, 567, 64, false, 520},
    {ZRM_X509Get_SubjectName_CN, 631, 64, false, 550},
    {ZRM_X509Get_SubjectName_Surname, 695, 64, false, 580},
    {ZRM_X509Get_SubjectName_GivenName, 759, 64, false, 610},
};
constexpr Field kKeys[] = {
    {ZRM_X509Get_Extensions_AuthorityKeyId, 1102, 20, false, 670},
    {ZRM_X509Get_Extensions_SubjectKeyId, 1122, 20, false, 700},
    {key_usage, 1142, 1, false, 730},
};
// The policy ends at 1493 + 20 = 1513, while copy_basic_constraints() starts at 1533. The 20 bytes
// between keep the zeros written at the start.
constexpr Field kPeriod[] = {
    {ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore, 1463, 15, false, 760},
    {period_end, 1478, 15, false, 790},
    {policy, 1493, 20, false, 820},
};
// The rows run by step, not by offset: 1819 is read before 1818. The last one ends at 1840 + 256 =
// 2096, the size of the record, so a wider field here would write past its end.
constexpr Field kIssuer[] = {
    {ZRM_X509Get_Extensions_WoqCardID, 1792, 21, false, 940},
    {category, 1813, 1, false, 970},
    {card_type, 1814, 1, false, 1000},
    {ZRM_X509Get_Extensions_WoqCardModel, 1815, 1, false, 1030},
    {profession, 1816, 1, false, 1060},
    {future_profession, 1817, 1, false, 1081},
    {ZRM_X509Get_Extensions_WoqConfPart, 1819, 1, false, 1084},
    {job, 1818, 1, false, 1120},
    {ZRM_X509Get_AlgorithmIdentifier, 1820, 20, true, 1150},
    {signature, 1840, 256, true, 1180},
};

// Steps of the fields whose second and third steps are not +10 and +20.
uint16_t second_step(uint16_t first) { return first == 1081 ? 1082 : first == 1084 ? 1085 : first + 10; }
// Step 1150 gives 1160 for too long and 1170 for a failed read. The steps 1081 and 1084 lie too
// close for that, so they give 1082, 1083 and 1085, 1086.
uint16_t third_step(uint16_t first) { return first == 1081 ? 1083 : first == 1084 ? 1086 : first + 20; }

struct Run {
  const uint8_t* cert;
  uint16_t len;
  uint8_t* rec;
  StatusService* st;

  // 0 to go on; else the result that stops the operation.
  uint16_t copy(const Field& f) {
    uint16_t n = 0;
    // The first call has a null value and yields the length alone, so a value wider than its slot
    // is found before a byte of the record is written.
    const uint16_t q = f.read(cert, len, nullptr, &n);
    if (q != ZRM_OK) {
      // ZRM_REFUSE stops the copy even for an optional field. Another failure stops it just for a
      // mandatory one; for an optional field it counts as absence, and the slot stays zero.
      if (q == ZRM_REFUSE || f.mandatory) return stop(f.step);
      st->usStatusAPI = kAbsent;
      return 0;
    }
    // A value that is too long is skipped, not cut, and copying goes on with the next field,
    // mandatory or not.
    if (n > f.width) {
      st->usStatusInterne = second_step(f.step);
      st->usStatusAPI = kTooLong;
      return 0;
    }
    // The reader gets the slot's full width as its capacity, not the length just found.
    n = f.width;
    if (f.read(cert, len, rec + f.offset, &n) != ZRM_OK) return stop(third_step(f.step));
    return 0;
  }
  uint16_t stop(uint16_t step) {
    st->usStatusInterne = step;
    st->usStatusAPI = kUnreadable;
    return ZRM_REFUSE;
  }
  uint16_t copy_all(std::span<const Field> fields) {
    // Ends at the first field whose result is not 0, leaving the fields copied before it in the
    // record.
    for (const Field& f : fields)
      if (uint16_t r = copy(f)) return r;
    return 0;
  }
};

// The issuer (country and organisation) is the card issuer's and every
// critical extension is known; else the result that stops the operation.
[[nodiscard]] uint16_t check_issuer(const uint8_t* cert, uint16_t len, StatusService* st) {
  st->usStatusInterne = 20;
  uint8_t buf[128];
  uint16_t n = sizeof buf;
  // A name that can't be read gives ZRM_MAUVAIS_PARAMETRE, while one that is read but differs
  // gives ZRM_CARTE_NON_RECONNUE, so a caller can tell the two apart.
  if (ZRM_X509Get_IssuerName_Country(cert, len, buf, &n) != ZRM_OK) {
    st->usStatusInterne = 30;
    st->usStatusAPI = kUnreadable;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  if (n != 2 || std::memcmp(buf, "FR", 2) != 0) {
    st->usStatusInterne = 40;
    st->usStatusAPI = kUnreadable;
    return ZRM_CARTE_NON_RECONNUE;
  }
  n = sizeof buf;
  if (ZRM_X509Get_IssuerName_Organisation(cert, len, buf, &n) != ZRM_OK) {
    st->usStatusInterne = 50;
    st->usStatusAPI = kUnreadable;
    return ZRM_MAUVAIS_PARAMETRE;
  }
  // The length is tested before the bytes, as buf still holds older content past n. A 12-byte name
  // is matched on its first 8 bytes: "WOQ-ZRM-TEST" passes, and its last four characters are not
  // compared.
  if (!(n == 7 && std::memcmp(buf, "WOQ-ZRM", 7) == 0) && !(n == 12 && std::memcmp(buf, "WOQ-ZRM-", 8) == 0)) {
    st->usStatusInterne = 60;
    st->usStatusAPI = kUnreadable;
    return ZRM_CARTE_NON_RECONNUE;
  }
  if (ZRM_X509_Controle_Extensions(cert, len) != ZRM_OK) {
    st->usStatusInterne = 65;
    st->usStatusAPI = 9;
    return ZRM_REFUSE;
  }
  return 0;
}

// The subject key: algorithm, modulus and exponent in one query and one read.
[[nodiscard]] uint16_t copy_subject_key(Run& run) {
  uint16_t al = 0, ml = 0, el = 0;
  if (ZRM_X509Get_SubjectPublicKeyInfo(run.cert, run.len, nullptr, &al, nullptr, &ml, nullptr, &el, 0, 0) != ZRM_OK)
    return run.stop(640);
  // The three parts stand or fall together: if one is too long, none is copied. Their slots are
  // 823, 843 and 1099, so an exponent of more than 3 bytes would run into the authority key
  // identifier at 1102.
  if (al > 20 || ml > 256 || el > 3) {
    run.st->usStatusInterne = 650;
    run.st->usStatusAPI = kTooLong;
    return 0;
  }
  al = 20, ml = 256, el = 3;
  if (ZRM_X509Get_SubjectPublicKeyInfo(run.cert, run.len, run.rec + 823, &al, run.rec + 843, &ml, run.rec + 1099, &el,
                                       0, 1) != ZRM_OK)
    return run.stop(660);
  return 0;
}

// Extended key usage: 16 slots of 20 bytes.
[[nodiscard]] uint16_t copy_ext_key_usage(Run& run) {
  uint16_t slots = 16;
  // There is no length query here; the slot count caps the write. 16 slots of 20 bytes fill 320
  // bytes from 1143, up to the usage period at 1463.
  switch (ZRM_X509Get_inTab_Extensions_ExtKeyUsage(run.cert, run.len, run.rec + 1143, &slots, 20)) {
    case ZRM_OK:
      break;
    case ZRM_REFUSE:
      return run.stop(755);
    // For this reader the result stands for too many or too long entries, and the copy goes on.
    case ZRM_MAUVAIS_PARAMETRE:
      run.st->usStatusInterne = 756;
      run.st->usStatusAPI = kTooLong;
      break;
    default:
      run.st->usStatusAPI = kAbsent;
  }
  return 0;
}

// Basic constraints: the cA flag and the path length.
[[nodiscard]] uint16_t copy_basic_constraints(Run& run) {
  uint16_t cl = 0, pl = 0;
  uint8_t critical = 0;
  const uint16_t q =
      ZRM_X509Get_Extensions_BasicConstraints(run.cert, run.len, nullptr, &cl, nullptr, &pl, 1, &critical);
  // Unlike in copy(), ZRM_REFUSE from the query does not stop the operation: it is noted as
  // absence under step 850, and the fields that follow are still copied.
  if (q == ZRM_REFUSE) {
    run.st->usStatusInterne = 850;
    run.st->usStatusAPI = kAbsent;
  } else if (q != ZRM_OK) {
    run.st->usStatusAPI = kAbsent;
  } else if (cl > 1 || pl > 2) {
    run.st->usStatusInterne = 860;
    run.st->usStatusAPI = kTooLong;
  } else {
    cl = 1, pl = 2;
    if (ZRM_X509Get_Extensions_BasicConstraints(run.cert, run.len, run.rec + 1533, &cl, run.rec + 1534, &pl, 1,
                                                &critical) != ZRM_OK)
      return run.stop(870);
  }
  return 0;
}

// Subject alternative names: the whole value, the first name and the count.
[[nodiscard]] uint16_t copy_alt_names(Run& run, uint16_t* names, uint8_t* first, uint16_t* first_len,
                                      uint8_t* first_kind) {
  // The whole value goes to the record at 1536, the rest to the caller's own variables. *first_len
  // is the capacity of first on entry and the length of the name on return. If the names are
  // absent or too long, *names becomes 0 and the other outputs keep their old content, so test
  // *names first.
  uint16_t count = 0, vl = 0, fl = 0;
  uint8_t kind = 0;
  const uint16_t s =
      ZRM_X509Get_Extensions_SubAltName_Seq(run.cert, run.len, &count, nullptr, &vl, nullptr, &fl, &kind);
  if (s == ZRM_REFUSE) return run.stop(880);
  if (s != ZRM_OK) {
    *names = 0;
    run.st->usStatusAPI = kAbsent;
  } else if (vl > 256 || fl > *first_len) {
    run.st->usStatusInterne = 890;
    run.st->usStatusAPI = kTooLong;
    *names = 0;
  } else {
    vl = 256;
    fl = *first_len;
    if (ZRM_X509Get_Extensions_SubAltName_Seq(run.cert, run.len, &count, run.rec + 1536, &vl, first, &fl, &kind) !=
        ZRM_OK)
      return run.stop(900);
    *names = count;
    *first_len = fl;
    *first_kind = kind;
  }
  return 0;
}

}  // namespace

uint16_t ZRM_InterpretationX509_ZRM(uint16_t, uint16_t len, const uint8_t* cert, uint8_t* rec, uint16_t* names,
                                    uint8_t* first, uint16_t* first_len, uint8_t* first_kind, StatusService* st) {
  if (!begin(st, 0x0503, 39)) return ZRM_MAUVAIS_PARAMETRE;
  if (len == 0 || !cert || !rec || !names || !first || !first_kind || !first_len) return ZRM_MAUVAIS_PARAMETRE;
  // Clears the record before the issuer is checked: a rejected certificate leaves zeros, not an
  // earlier card's data, and a skipped field reads as zeros. rec must have room for
  // ZRM_TAILLE_INFOSX509 bytes.
  std::memset(rec, 0, ZRM_TAILLE_INFOSX509);
  if (uint16_t r = check_issuer(cert, len, st)) return r;
  Run run{cert, len, rec, st};
  // The calls run in the order of the steps, and r keeps the first result that is not 0, so later
  // calls are passed over.
  uint16_t r = run.copy_all(kBefore);
  if (r == 0) r = copy_subject_key(run);
  if (r == 0) r = run.copy_all(kKeys);
  if (r == 0) r = copy_ext_key_usage(run);
  if (r == 0) r = run.copy_all(kPeriod);
  if (r == 0) r = copy_basic_constraints(run);
  if (r == 0) r = copy_alt_names(run, names, first, first_len, first_kind);
  if (r == 0) r = run.copy_all(kIssuer);
  if (r != 0) return r;

  if (st->usStatusAPI == kTooLong) return ZRM_MAUVAIS_PARAMETRE;
  // An absent optional field is no failure, so its kAbsent is cleared. usStatusInterne is left
  // alone: it keeps the last step written, 20 if nothing was noted after the issuer check.
  st->usStatusAPI = 0;
  return ZRM_OK;
}
