// Code-table stand-in: labels of coded card values by table, key and
// qualifier, from a small text file; printable form of card text.
#include <dlfcn.h>

#include <korva/codetab.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "codetab_sim.h"

namespace {

enum : uint16_t { kFound = 0, kAbsent = 1, kUnbound = 2, kBadCall = 3 };
constexpr uint16_t kDefaultCapacity = 256;

using Key = std::tuple<std::string, std::string, std::string>;  // table, key, qualifier

// State shared by all calls. `loaded` records that a load was attempted, not that it succeeded; a
// null `tabcodechar` makes look-ups answer kUnbound.
struct Tables {
  bool loaded = false;
  std::map<Key, std::string> labels;
  const unsigned char* tabcodechar = nullptr;
  uint32_t lookups = 0;
};

Tables& tables() {
  static Tables t;
  return t;
}

// Two-byte UTF-8 sequences of U+0080..U+00FF become their ISO 8859-1 byte;
// every other byte is kept.
std::string to_latin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Only C2 or C3 followed by a continuation byte is joined: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    // A lone or cut-off lead byte is copied as it stands.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool read_file(const char* path) {
  Tables& t = tables();
  t.labels.clear();
  // Set before the file is opened, so a missing file counts as loaded and is not tried again at
  // each look-up.
  t.loaded = true;
  t.lookups = 0;
  t.tabcodechar = static_cast<const unsigned char*>(::dlsym(RTLD_DEFAULT, "TABCODECHAR"));
  if (!path) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string field[4];
    std::size_t pos = 0;
    int n = 0;
    // Only the first three semicolons split the line, so a label may itself contain ';'.
    for (; n < 3; ++n) {
      const std::size_t semi = line.find(';', pos);
      if (semi == std::string::npos) break;
      field[n] = line.substr(pos, semi - pos);
      pos = semi + 1;
    }
    if (n < 3) continue;  // not a table line
    field[3] = line.substr(pos);
    // Key and label are stored as ISO 8859-1, table and qualifier as read. A later line with the
    // same three parts replaces the earlier label.
    t.labels[{field[0], to_latin1(field[1]), field[2]}] = to_latin1(field[3]);
  }
  return true;
}

void ensure_loaded() {
  if (tables().loaded) return;
  const char* path = std::getenv("KORVA_CODETAB_FILE");
  read_file(path && *path ? path : "codetab.txt");
}

}  // namespace

uint16_t WOQTAB_LectureLibelle(uint16_t* detail, const char* table, const char* key, const char* qualifier,
                               const char* /*empty*/, uint16_t* length, char* label) {
  if (!detail || !table || !key || !length || !label) return kBadCall;
  ensure_loaded();
  Tables& t = tables();
  ++t.lookups;
  if (!t.tabcodechar) {
    *detail = kUnbound;
    return kUnbound;
  }
  // Keys are card characters: they go through the caller's character table.
  std::string k(key);
  // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes where char
  // is signed.
  for (char& c : k) c = static_cast<char>(t.tabcodechar[static_cast<unsigned char>(c)]);
  const auto it = t.labels.find({table, k, qualifier ? qualifier : ""});
  if (it == t.labels.end()) {
    *detail = kAbsent;
    return kAbsent;
  }
  // On entry `length` holds the buffer size, on return the label's length without its terminator.
  // One byte is kept for that terminator, so a size of 16 leaves room for 15 characters.
  const uint16_t capacity = *length ? *length : kDefaultCapacity;
  const std::size_t n = std::min<std::size_t>(it->second.size(), capacity - 1u);
  std::memcpy(label, it->second.data(), n);
  label[n] = '\0';
  *length = static_cast<uint16_t>(n);
  *detail = kFound;
  return kFound;
}

uint16_t WOQTAB_ISO8859EnEditable(char* text, uint16_t length, char* output) {
  if (!text || !output) return kBadCall;
  // Each byte is read before the same position is written, so `text` and `output` may be one
  // buffer. No terminator is added.
  for (uint16_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    output[i] = control ? ' ' : static_cast<char>(c);
  }
  return kFound;
}

int SIM_CodetabLoad(const char* path) { return read_file(path) ? 0 : 1; }

int SIM_CodetabBound(void) {
  // Loading first makes the answer valid even before any look-up.
  ensure_loaded();
  return tables().tabcodechar ? 1 : 0;
}

uint32_t SIM_CodetabLookups(void) { return tables().lookups; }
