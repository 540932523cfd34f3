#pragma once
// BER-TLV toolkit shared by the TLV exports and the certificate readers.
// Internal calls go through these (never through the exported names, which
// another library of the process could also define).
#include <cstdint>

namespace korva::cardsvc::tlv {


uint16_t tag_length(const uint8_t* buf, uint16_t avail, uint16_t* tagLen);
uint16_t value_length(const uint8_t* lf, uint16_t avail, uint16_t* valueLen, uint16_t* lfLen);
uint16_t tag_specs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tagLen, uint8_t* value,
                   uint16_t* valueLen, uint16_t* valueOffset, uint16_t* nextOffset, uint16_t* lfLen, bool integer);
uint16_t search(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tagLen, uint8_t* value,
                uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lfLen);
uint16_t from_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmplLen, const uint8_t* tag,
                       uint16_t tagLen, uint8_t* value, uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen,
                       uint16_t* lfLen);
uint16_t oid_specs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oidLen, uint8_t* value,
                   uint16_t* valueLen, uint16_t* offset, uint16_t* tagFieldLen, uint16_t* lfLen,
                   uint16_t occurrence);
void len_to_asn1(uint16_t length, uint8_t* field, uint16_t* fieldLen);
void to_asn1_int(const uint8_t* number, uint8_t* out, uint16_t* len);

} // namespace korva::cardsvc::tlv
