// The certificate field readers, the certificate record and the certificate
// verification on an outside certificate (from a card or a caller). The certificate and every output sit in buffers of
// their exact size, so that a read or write past them is caught; each reader runs with a small and a large capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cardsvc.h"

namespace {

// The certificate of the current run, kept in globals because each_capacity takes a plain function
// pointer, to which only a lambda without captures converts. It points into a local vector of the
// entry point, so it is valid only until that call returns.
const uint8_t* g_cert = nullptr;
uint16_t g_len = 0;

// An output buffer of exactly `cap` bytes and its in/out length.
struct Out {
  // len starts as the capacity and the reader may overwrite it with the length found. Each call
  // therefore gets a new Out: a reused one could offer the next reader less room than its buffer
  // has.
  explicit Out(uint16_t cap) : bytes(cap), len(cap) {}
  uint8_t* p() { return bytes.empty() ? nullptr : bytes.data(); }
  std::vector<uint8_t> bytes;
  uint16_t len;
};

using Reader = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*);
using IntReader = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint16_t);
using CriticalReader = uint16_t (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint8_t*);

// With the subject of the seed certificates, 2 bytes hold the country "FR" exactly but not the ten
// characters of "Paris (75)"; 600 bytes hold even the 256-byte modulus of the 2048-bit seed.
void each_capacity(void (*run)(uint16_t cap)) {
  for (uint16_t cap : {uint16_t(2), uint16_t(600)}) run(cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lengths are 16 bits wide in the library: 65536 bytes would be announced as 0.
  if (size == 0 || size > 0xFFFF) return 0;
  const std::vector<uint8_t> cert(data, data + size);
  // Both globals must be set before each_capacity runs the lambda that reads them.
  g_cert = cert.data();
  g_len = static_cast<uint16_t>(size);

  each_capacity([](uint16_t cap) {
    const Reader readers[] = {
        ZRM_X509Get_SignatureAlgorithmIdentifier,
        ZRM_X509Get_IssuerName_Country,
        ZRM_X509Get_IssuerName_Organisation,
        ZRM_X509Get_IssuerName_OU,
        ZRM_X509Get_SubjectName_Country,
        ZRM_X509Get_SubjectName_Organisation,
        ZRM_X509Get_SubjectName_Locality,
        ZRM_X509Get_SubjectName_Surname,
        ZRM_X509Get_SubjectName_GivenName,
        ZRM_X509Get_SubjectName_OU,
        ZRM_X509Get_SubjectName_Struct_OU,
        ZRM_X509Get_SubjectName_CN,
        ZRM_X509Get_SubjectName_Struct_CN,
        ZRM_X509Get_Validity_NotBefore,
        ZRM_X509Get_Extensions_AuthorityKeyId,
        ZRM_X509Get_Extensions_SubjectKeyId,
        ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotBefore,
        ZRM_X509Get_Extensions_WoqCardID,
        ZRM_X509Get_Extensions_WoqCardModel,
        ZRM_X509Get_Extensions_WoqConfPart,
        ZRM_X509Get_AlgorithmIdentifier,
    };
    // Return codes are ignored here and below: a malformed certificate may well be refused, and
    // what counts is that no reader leaves its buffers.
    for (Reader r : readers) {
      Out o(cap);
      r(g_cert, g_len, o.p(), &o.len);
    }
    const IntReader int_readers[] = {
        ZRM_X509Get_Version,
        ZRM_X509Get_Validity_NotAfter,
        ZRM_X509Get_Extensions_PrivateKeyUsagePeriod_NotAfter,
        ZRM_X509Get_Extensions_WoqCardType,
        ZRM_X509Get_Extensions_WoqProfessionCode,
        ZRM_X509Get_Extensions_WoqFutureProfessionCode,
        ZRM_X509Get_Extensions_WoqProfSitCode,
        ZRM_X509Get_Extensions_WoqJobCode,
        ZRM_X509Get_Signature,
    };
    // Both values of the last argument are run, each with a new buffer, so that neither call sees
    // what the other left.
    for (IntReader r : int_readers) {
      for (uint16_t flag : {uint16_t(0), uint16_t(1)}) {
        Out o(cap);
        r(g_cert, g_len, o.p(), &o.len, flag);
      }
    }
    const CriticalReader critical_readers[] = {
        ZRM_X509Get_Extensions_KeyUsage,
        ZRM_X509Get_Extensions_ExtKeyUsage,
        ZRM_X509Get_Extensions_WoqCardCategory,
    };
    for (CriticalReader r : critical_readers) {
      Out o(cap);
      uint8_t critical = 0;
      r(g_cert, g_len, o.p(), &o.len, &critical);
    }
    // One flag fills both trailing parameters, so the pairs run are 0,0 and 1,1.
    for (uint16_t flag : {uint16_t(0), uint16_t(1)}) {
      Out o(cap);
      ZRM_X509Get_SNumber(g_cert, g_len, o.p(), &o.len, flag, flag);
      Out oid(cap), mod(cap), exp(cap);
      ZRM_X509Get_SubjectPublicKeyInfo(g_cert, g_len, oid.p(), &oid.len, mod.p(), &mod.len, exp.p(), &exp.len, flag,
                                       flag);
    }
    {
      // The tag buffer stays at 3 bytes whatever the capacity; only the value buffer follows cap.
      Out value(cap), tag(3);
      ZRM_X509Get_SubjectPublicKeyInfo_AlgoID_Parameter(g_cert, g_len, tag.p(), &tag.len, value.p(), &value.len);
      Out policy(cap);
      uint8_t critical = 0;
      uint16_t kind = 0;
      ZRM_X509Get_Extensions_CertPolicy_PolicyIdentifier(g_cert, g_len, policy.p(), &policy.len, &critical, &kind);
      Out ca(cap), path(cap);
      ZRM_X509Get_Extensions_BasicConstraints(g_cert, g_len, ca.p(), &ca.len, path.p(), &path.len, 1, &critical);
      Out content(cap), first(cap);
      uint16_t count = 0;
      uint8_t first_tag = 0;
      ZRM_X509Get_Extensions_SubAltName_Seq(g_cert, g_len, &count, content.p(), &content.len, first.p(), &first.len,
                                            &first_tag);
      // Goes in as the number of rows the table has and is passed by address, so it is set anew
      // for each capacity.
      uint16_t rows = 3;
      // Rows are at most 16 bytes wide: the table has 3 * 2 = 6 bytes in the small run and 3 * 16
      // = 48 in the large one.
      const uint16_t width = cap < 16 ? cap : 16;
      std::vector<uint8_t> table(size_t(rows) * width);
      ZRM_X509Get_inTab_Extensions_ExtKeyUsage(g_cert, g_len, table.data(), &rows, width);
    }
  });

  uint16_t offset = 0, length = 0, next = 0, value_len = 0;
  ZRM_X509Get_SubjectPublicKeyInfo_RSAPublicKey(g_cert, g_len, &offset, &length);
  ZRM_X509_Controle_Extensions(g_cert, g_len);
  const uint8_t key_usage[] = {0x55, 0x1D, 0x0F};
  uint8_t critical = 0;
  ZRM_X509Pos_OnExtension(g_cert, g_len, key_usage, sizeof key_usage, &critical, &offset, &next, &value_len);
  // Each row has three steps, so depth 3 stays inside it; depth 2 passes the same row with the
  // last step left out of the count.
  const int8_t paths[][3] = {{0, 1, 0}, {0, 6, 1}, {0, 7, 0}, {1, 0, 0}, {2, 0, 0}};
  for (const auto& path : paths) {
    for (uint16_t depth : {uint16_t(2), uint16_t(3)}) {
      // The plain and the Int variant get the same arguments but separate buffers, while offset,
      // next and lf are shared and carry over from one call to the other.
      Out o(64), tag(3);
      uint16_t lf = 0;
      ZRM_X509PosGet_Field(g_cert, g_len, path, depth, &offset, &next, o.p(), &o.len, tag.p(), &tag.len, &lf);
      Out oi(64), tagi(3);
      ZRM_X509PosGet_FieldInt(g_cert, g_len, path, depth, &offset, &next, oi.p(), &oi.len, tagi.p(), &tagi.len, &lf);
    }
  }
  // Whole-certificate operations: the record, and the verification under a
  // fixed key (both schemes walk the certificate's fields).
  {
    uint8_t rec[2096], first[32], kind = 0;
    uint16_t names = 0, first_len = sizeof first;
    StatusService st{};
    // The session argument is 0 here and in the verification below: this target opens no session.
    ZRM_InterpretationX509_ZRM(0, g_len, g_cert, rec, &names, first, &first_len, &kind, &st);
    uint8_t mod[64];
    // The pattern starts with 0xC5, whose top bit is set, so read big-endian the modulus has its
    // full 512 bits.
    for (size_t i = 0; i < sizeof mod; ++i) mod[i] = static_cast<uint8_t>(0xC5 ^ i);
    // An RSA modulus is odd, and modular arithmetic such as Montgomery's depends on it. The last
    // byte is 0xC5 ^ 0x3F = 0xFA, which this turns into 0xFB.
    mod[63] |= 1;
    // 65537, whose bytes read the same in either order.
    const uint8_t exp[3] = {0x01, 0x00, 0x01};
    ZRM_VerificationX509(0, g_len, g_cert, sizeof mod, mod, sizeof exp, exp, &st);
  }
  return 0;
}
