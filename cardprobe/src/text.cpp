/*
 * Builds and cuts the texts used by the screens and reads fixed-width fields out of raw records,
 * keeping no state between calls. Results come back as new strings, so they do not depend on the
 * source buffer staying alive. Long messages go through SegmenterTout, which calls SegmenterMsg
 * repeatedly and steps over the character that ended each piece.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace cp {

std::string Format(const char* format, ...) {
  // Most texts fit here and need one pass; a longer one uses the length that pass returned to size
  // the string exactly.
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  // One byte more than the text, for the zero that vsnprintf writes; the last resize removes it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it must be started again.
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string time_tToDateStr(std::time_t t) {
  static const char* const kMois[12] = {"JAN", "FEV", "MAR", "AVR", "MAI", "JUN",
                                        "JUL", "AOU", "SEP", "OCT", "NOV", "DEC"};
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "00-JAN-0000 00:00:00";
  return Format("%02u-%s-%04u %02u:%02u:%02u", static_cast<unsigned>(tm.tm_mday), kMois[tm.tm_mon % 12],
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

TexteCarte CardField(const char* record, std::size_t offset, std::size_t width) {
  const char* p = record + offset;
  // The width bounds the search for the zero, so a field filled to its last byte does not run into
  // the next one.
  return TexteCarte(p, strnlen(p, width));
}

uint16_t Word(const void* buffer, std::size_t offset) {
  uint16_t v;
  // Copied byte by byte because the offset may be odd, where a direct 16-bit read could be
  // misaligned.
  std::memcpy(&v, static_cast<const unsigned char*>(buffer) + offset, sizeof v);
  return v;
}

void SetWord(void* buffer, std::size_t offset, uint16_t value) {
  std::memcpy(static_cast<unsigned char*>(buffer) + offset, &value, sizeof value);
}

std::string Stars(std::string_view code) { return std::string(code.size(), '*'); }

// With max 5, "AB CD EF" gives "AB CD" and leaves position 5 on the blank; the caller moves to 6
// and the next call gives "EF" and returns 1.
int SegmenterMsg(const char* text, std::string& out, int& position, int max) {
  out.clear();
  if (!text || max <= 0) return 1;
  const int length = static_cast<int>(std::strlen(text));
  if (position >= length) {
    position = length;
    return 1;
  }
  const char* start = text + position;
  const int rest = length - position;
  if (rest < max) {
    const void* lf = std::memchr(start, '\n', static_cast<std::size_t>(rest));
    if (!lf) {
      out.assign(start, static_cast<std::size_t>(rest));
      position = length;
      return 1;
    }
    const int n = static_cast<int>(static_cast<const char*>(lf) - start);
    out.assign(start, static_cast<std::size_t>(n));
    position += n;
    // A separator that is the last character also ends the text, so "AB\n" gives one piece and no
    // empty one after it.
    return position + 1 >= length ? 1 : 0;
  }
  if (const void* lf = std::memchr(start, '\n', static_cast<std::size_t>(max))) {
    const int n = static_cast<int>(static_cast<const char*>(lf) - start);
    out.assign(start, static_cast<std::size_t>(n));
    position += n;
    return position + 1 >= length ? 1 : 0;
  }
  // Back to the last blank: the one just after the max characters still
  // ends a piece of max characters.
  for (int i = (rest > max ? max : max - 1); i > 0; --i) {
    if (start[i] == ' ') {
      out.assign(start, static_cast<std::size_t>(i));
      position += i;
      return position + 1 >= length ? 1 : 0;
    }
  }
  out.assign(start, static_cast<std::size_t>(max));
  // No separator was used up, so position stays on the last character taken: "ABCDEFG" with max 3
  // gives "ABC" at position 2, and the caller's step resumes at "D".
  position += max - 1;
  return position + 1 >= length ? 1 : 0;
}

bool CodeDeChiffres(std::string_view code, std::size_t digits) {
  if (code.size() != digits) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

void SegmenterTout(const char* text, int max, std::string* pieces, int capacity, int& count) {
  count = 0;
  int position = 0;
  std::string piece;
  for (;;) {
    const int end = SegmenterMsg(text, piece, position, max);
    // An empty text still gives one empty piece. Once the capacity is reached the rest of the text
    // is dropped.
    if (count < capacity) pieces[count++] = piece;
    if (end || count >= capacity) return;
    ++position;
  }
}

std::string CenterString(std::string_view text, int width) {
  const int length = static_cast<int>(text.size());
  if (length >= width) return std::string(text);
  // Nothing is added on the right: "Ok" in width 7 becomes two blanks and "Ok".
  return std::string(static_cast<std::size_t>((width - length) / 2), ' ') + std::string(text);
}

std::string JoindreChemin(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory gets no '/', so the name stays relative.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace cp
