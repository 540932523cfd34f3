#pragma once
// Walking the elements of a card record's template: tag byte, length byte,
// value. Every walk stops at the template's end and at the end of the bytes
// read, whichever comes first; an element that would pass it ends the walk.
#include <cstddef>
#include <cstdint>

namespace cardsvc {

struct Element {
  uint8_t tag = 0;
  const uint8_t* value = nullptr;
  size_t len = 0;
};

struct Template {
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  size_t min_left = 2;  // bytes an element needs before it is read

  bool next(Element* e) {
    if (pos >= end || static_cast<size_t>(end - pos) < min_left || pos[0] == 0) return false;
    if (end - pos < 2) return false;
    size_t len = pos[1];
    if (len > static_cast<size_t>(end - pos) - 2) return false;
    *e = Element{pos[0], pos + 2, len};
    pos += 2 + len;
    return true;
  }
};

// The template `tag` at the start of the `size` bytes read: its value as a
// walk (length byte, or 81 and one byte). False when the file does not begin
// with the tag.
inline bool open_template(const uint8_t* b, size_t size, uint8_t tag, Template* t, size_t min_left = 2) {
  if (size < 2 || b[0] != tag) return false;
  size_t len = b[1], start = 2;
  if (b[1] == 0x81) {
    if (size < 3) return false;
    len = b[2];
    start = 3;
  }
  const uint8_t* end = b + start + len;
  if (end > b + size) end = b + size;
  *t = Template{b + start, end, min_left};
  return true;
}

// The fields of a situation template (E8) into a 120-byte record filled
// with spaces beforehand.
void situation_fields(char* rec, Template& t);

}  // namespace cardsvc
