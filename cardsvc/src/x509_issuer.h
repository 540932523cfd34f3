#pragma once
// The card issuer's OID arc: root of its private certificate extensions and
// algorithm identifiers. A setting of the build (define KORVA_ISSUER_OID_ARC
// as a brace list of the arc's DER content bytes, exactly 5 bytes, so that
// every issuer identifier such as arc.1.2.n has 8 bytes of content). The
// default is a test arc, 1.2.3.4.5.6.
#include <array>
#include <cstdint>

#ifndef KORVA_ISSUER_OID_ARC
#define KORVA_ISSUER_OID_ARC \
  { 0x2A, 0x03, 0x04, 0x05, 0x06 }
#endif

namespace korva::cardsvc {

inline constexpr std::array<uint8_t, 5> kIssuerArc = KORVA_ISSUER_OID_ARC;

// arc followed by three sub-identifiers (each below 128): 8 bytes of content.
constexpr std::array<uint8_t, 8> issuer_oid(uint8_t a, uint8_t b, uint8_t c) {
  return {kIssuerArc[0], kIssuerArc[1], kIssuerArc[2], kIssuerArc[3], kIssuerArc[4], a, b, c};
}

}  // namespace korva::cardsvc
