#pragma once
// Names of the DER tags, the X.520 attribute types and the standard
// extension identifiers the certificate readers, builders and checks use,
// so that a call site says which element it means.
#include <array>
#include <cstdint>

namespace korva::cardsvc::asn1 {

// Universal tags (X.690), as the one-byte identifier of a DER element.
inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kT61String = 0x14;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

// Context-specific tags: [n] IMPLICIT primitive and [n] EXPLICIT constructed.
inline constexpr uint8_t kContext0 = 0x80;   // keyIdentifier, notBefore
inline constexpr uint8_t kContext1 = 0x81;   // notAfter of a usage period
inline constexpr uint8_t kExplicit0 = 0xA0;  // version of a TBSCertificate
inline constexpr uint8_t kExplicit3 = 0xA3;  // extensions of a TBSCertificate

// DER value of BOOLEAN TRUE.
inline constexpr uint8_t kTrue = 0xFF;

// The tag-number bits of an identifier byte.
inline constexpr uint8_t kTagNumberMask = 0x1F;

// X.520 attribute types: the last arc of id-at (2.5.4.n).
inline constexpr uint8_t kAttrCommonName = 3;
inline constexpr uint8_t kAttrSurname = 4;
inline constexpr uint8_t kAttrCountry = 6;
inline constexpr uint8_t kAttrLocality = 7;
inline constexpr uint8_t kAttrOrganisation = 10;
inline constexpr uint8_t kAttrOrganisationalUnit = 11;
inline constexpr uint8_t kAttrGivenName = 42;

// Standard extensions: the last arc of id-ce (2.5.29.n).
inline constexpr uint8_t kExtSubjectKeyId = 14;
inline constexpr uint8_t kExtKeyUsage = 15;
inline constexpr uint8_t kExtPrivateKeyUsagePeriod = 16;
inline constexpr uint8_t kExtSubjectAltName = 17;
inline constexpr uint8_t kExtBasicConstraints = 19;
inline constexpr uint8_t kExtCertificatePolicies = 32;
inline constexpr uint8_t kExtAuthorityKeyId = 35;
inline constexpr uint8_t kExtExtKeyUsage = 37;

// DER content of id-at.n and id-ce.n.
constexpr std::array<uint8_t, 3> attribute_oid(uint8_t n) { return {0x55, 0x04, n}; }
constexpr std::array<uint8_t, 3> extension_oid(uint8_t n) { return {0x55, 0x1D, n}; }

// DER content of the algorithm identifiers: rsaEncryption and
// sha1WithRSAEncryption (1.2.840.113549.1.1.1 and .5).
inline constexpr uint8_t kRsaEncryption[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr uint8_t kSha1WithRsa[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};

// Key usage: the bits of its first byte.
inline constexpr uint8_t kKuDigitalSignature = 0x80;
inline constexpr uint8_t kKuNonRepudiation = 0x40;

// Last arc of id-kp (1.3.6.1.5.5.7.3.n): extended key usages.
inline constexpr uint8_t kKpServerAuth = 1;
inline constexpr uint8_t kKpClientAuth = 2;
inline constexpr uint8_t kKpEmailProtection = 4;

// The card issuer's private extensions: the last arc of issuer_oid(1, 2, n).
inline constexpr uint8_t kWoqJobCode = 1;
inline constexpr uint8_t kWoqCardType = 2;
inline constexpr uint8_t kWoqCardId = 3;
inline constexpr uint8_t kWoqCardModel = 4;
inline constexpr uint8_t kWoqCardCategory = 5;
inline constexpr uint8_t kWoqProfSitCode = 6;
inline constexpr uint8_t kWoqProfessionCode = 7;
inline constexpr uint8_t kWoqFutureProfessionCode = 8;
inline constexpr uint8_t kWoqConfPart = 9;

}  // namespace korva::cardsvc::asn1
