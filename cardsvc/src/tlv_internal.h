#pragma once
// BER-TLV toolkit shared by the TLV exports and the certificate readers.
// Internal calls go through these (never through the exported names, which
// another library of the process could also define).
#include <cstdint>

namespace korva::cardsvc::tlv {

[[nodiscard]] uint16_t tag_length(const uint8_t* buf, uint16_t avail, uint16_t* tag_len);
[[nodiscard]] uint16_t value_length(const uint8_t* lf, uint16_t avail, uint16_t* value_len, uint16_t* lf_len);
[[nodiscard]] uint16_t tag_specs(const uint8_t* buf, uint16_t avail, uint8_t* tag, uint16_t* tag_len, uint8_t* value,
                                 uint16_t* value_len, uint16_t* value_offset, uint16_t* next_offset, uint16_t* lf_len,
                                 bool integer);
[[nodiscard]] uint16_t search(const uint8_t* buf, uint16_t len, const uint8_t* tag, uint16_t tag_len, uint8_t* value,
                              uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len);
[[nodiscard]] uint16_t from_template(const uint8_t* buf, uint16_t len, const uint8_t* tmpl, uint16_t tmpl_len,
                                     const uint8_t* tag, uint16_t tag_len, uint8_t* value, uint16_t* value_len,
                                     uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len);
[[nodiscard]] uint16_t oid_specs(const uint8_t* buf, uint16_t len, const uint8_t* oid, uint16_t oid_len, uint8_t* value,
                                 uint16_t* value_len, uint16_t* offset, uint16_t* tag_field_len, uint16_t* lf_len,
                                 uint16_t occurrence);
void len_to_asn1(uint16_t length, uint8_t* field, uint16_t* field_len);
void to_asn1_int(const uint8_t* number, uint8_t* out, uint16_t* len);

}  // namespace korva::cardsvc::tlv
