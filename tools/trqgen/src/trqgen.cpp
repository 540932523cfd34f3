/*
 * Turns a readable source into package bytes, and hexadecimal symbols into the text of a card
 * zone. build reads the source line by line into one Header and a list of Table entries, where
 * each table keyword acts on the table opened last. Lines are encoded as soon as they are read,
 * with the columns declared so far, so columns must come before lines. Header checks, table
 * descriptors and the CRC wait until the whole source is read, the CRC last because it covers the
 * rest of the output. card_zone_text stands apart and shares only Error and the CRC function with
 * build.
 */
#include "trqgen.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>

#include <korva/crc16.h>

namespace trqgen {
namespace {

// The type is one of the letters U, I, A, E, D or B. The size is the exact byte count of a fixed
// column, but only the upper limit of a variable one.
struct Column {
  char type;
  uint32_t size;
};

// The values of a line follow the fixed columns first, then the variable ones, whatever order the
// source declares the two groups in.
struct Table {
  std::string name;
  std::vector<Column> fixed, variable;
  unsigned index = 0;
  std::vector<std::vector<unsigned char>> lines;  // line contents (no line prefix)
};

// Fields stay as source text, unpadded, until build checks them. "auto" asks for a computed CRC;
// other text of four characters is written as it stands.
struct Header {
  std::string crc = "auto", name, version = "0100", reserved1 = "00000", date = "20000101", minversion = "0100",
              reserved2 = "00000", variant, comment;
};

[[noreturn]] void fail(size_t line, const std::string& what) {
  throw Error("line " + std::to_string(line) + ": " + what);
}

// Carriage return counts as a blank here because build cuts lines at '\n' alone; this is what lets
// sources with CR LF line ends work.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Lengths below 0x80 take one byte. Longer ones take a byte 0x80 | k followed by k bytes, highest
// first: 300 (0x012C) becomes 82 01 2C.
void put_length(std::vector<unsigned char>& out, uint32_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
    return;
  }
  int k = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
  out.push_back(static_cast<unsigned char>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

std::string unescape(std::string_view s, size_t ln) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 >= s.size()) fail(ln, "escape at end of value");
    char e = s[++i];
    if (e == 'x') {
      unsigned v = 0;
      // Here i stands on the 'x', so both digits, at i + 1 and i + 2, must lie inside the value
      // before their range is handed to from_chars.
      if (i + 2 >= s.size()) fail(ln, "short \\x escape");
      auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // The end pointer must be checked too: for \x4G from_chars succeeds but stops after the 4.
      if (r.ec != std::errc() || r.ptr != s.data() + i + 3) fail(ln, "bad \\x escape");
      out.push_back(static_cast<char>(v));
      i += 2;
    } else if (e == '\\' || e == '"' || e == '|') {
      out.push_back(e);
    } else {
      fail(ln, std::string("unknown escape \\") + e);
    }
  }
  return out;
}

// Splits a line's values on '|' outside quotes. A value is trimmed; a quoted
// value keeps its blanks. Escapes: \xHH, \\, \" and \|.
std::vector<std::string> split_values(std::string_view s, size_t ln) {
  std::vector<std::string> out;
  size_t begin = 0;
  bool quoted = false;
  // The loop goes one step past the end so that the end closes a value just as '|' does. An empty
  // text thus gives one empty value, and a trailing '|' adds an empty one.
  for (size_t i = 0; i <= s.size(); ++i) {
    // Steps over the escaped character so that \| does not split and \" does not toggle the quote
    // state. The pair stays in the text until unescape decodes it after the cut.
    if (i < s.size() && s[i] == '\\') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '"') quoted = !quoted;
    if (i == s.size() || (s[i] == '|' && !quoted)) {
      if (quoted) fail(ln, "unterminated quote");
      std::string v = trim(s.substr(begin, i - begin));
      // Quotes come off after trimming, which keeps the blanks inside them, and before unescape,
      // so that an escaped quote is not mistaken for a delimiter.
      if (!v.empty() && v[0] == '"') {
        if (v.size() < 2 || v.back() != '"') fail(ln, "text after a closing quote");
        v = v.substr(1, v.size() - 2);
      }
      out.push_back(unescape(v, ln));
      begin = i + 1;
    }
  }
  return out;
}

// Reads a type letter followed by a decimal byte count, such as U2 or A10, and applies the rules
// of the fixed or variable group.
Column parse_column(const std::string& spec, bool variable, size_t ln) {
  if (spec.size() < 2 || !std::strchr("UIAEDB", spec[0])) fail(ln, "bad column '" + spec + "'");
  uint32_t size = 0;
  auto r = std::from_chars(spec.data() + 1, spec.data() + spec.size(), size);
  if (r.ec != std::errc() || r.ptr != spec.data() + spec.size()) fail(ln, "bad column size '" + spec + "'");
  Column c{spec[0], size};
  // The generator writes what the reader accepts; malformed packages are made
  // by altering bytes afterwards.
  if (!variable) {
    // encode_number relies on these sizes: with 4 bytes at most, its limits and shifts stay well
    // within 64 bits.
    if ((c.type == 'U' || c.type == 'I') && size != 1 && size != 2 && size != 4)
      fail(ln, "U and I columns have 1, 2 or 4 bytes");
    if (c.type == 'D' && size != 4) fail(ln, "D columns have 4 bytes");
    if (size == 0) fail(ln, "fixed columns have a size");
  } else if (c.type == 'U' || c.type == 'I' || c.type == 'D') {
    fail(ln, "only A, E and B columns may be variable");
  }
  return c;
}

std::vector<Column> parse_columns(std::istringstream& in, bool variable, size_t ln) {
  std::vector<Column> out;
  std::string w;
  while (in >> w) {
    // A repeat count stands before the star: "3*U2" gives three U columns of 2 bytes, and an item
    // without a star gives one column.
    size_t star = w.find('*');
    unsigned count = 1;
    if (star != std::string::npos) {
      auto r = std::from_chars(w.data(), w.data() + star, count);
      if (r.ec != std::errc() || r.ptr != w.data() + star || count == 0) fail(ln, "bad repeat '" + w + "'");
      w = w.substr(star + 1);
    }
    Column c = parse_column(w, variable, ln);
    out.insert(out.end(), count, c);
  }
  return out;
}

// Appends exactly c.size bytes, highest first, and takes an empty value as 0. One byte holds 0 to
// 255 as U and -128 to 127 as I.
void encode_number(std::vector<unsigned char>& out, const Column& c, const std::string& v, size_t ln) {
  int64_t n = 0;
  std::string t = v.empty() ? "0" : v;
  // from_chars does not accept a leading '+', so it is stepped over. Reading t[0] is valid because
  // an empty value was replaced by "0".
  auto r = std::from_chars(t.data() + (t[0] == '+'), t.data() + t.size(), n);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) fail(ln, "bad number '" + v + "'");
  int64_t lo = c.type == 'U' ? 0 : -(int64_t{1} << (8 * c.size - 1));
  int64_t hi = c.type == 'U' ? (int64_t{1} << (8 * c.size)) - 1 : (int64_t{1} << (8 * c.size - 1)) - 1;
  if (n < lo || n > hi) fail(ln, "number out of range '" + v + "'");
  for (int i = static_cast<int>(c.size) - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

// A condition cell of a B column: an operator character, then operands,
// each a number on a width ("150/4", big-endian, negative in two's
// complement) or a text in single quotes ('C   ').
std::vector<unsigned char> condition_bytes(const std::string& v, size_t ln) {
  // Needs a non-empty cell, which value_bytes checks before calling. The operator character is
  // stored as its own byte: "=150/2 'A'" becomes 3D 00 96 41.
  std::vector<unsigned char> b{static_cast<unsigned char>(v[0])};
  size_t i = 1;
  while (true) {
    while (i < v.size() && v[i] == ' ') ++i;
    // The only normal way out of the loop, so a cell with an operator and no operands gives a
    // single byte.
    if (i >= v.size()) return b;
    if (v[i] == '\'') {
      // The text runs to the next single quote with its blanks kept, which is why it is handled
      // before the search for a blank that ends a number.
      const size_t end = v.find('\'', i + 1);
      if (end == std::string::npos) fail(ln, "unterminated text operand in '" + v + "'");
      b.insert(b.end(), v.begin() + static_cast<long>(i) + 1, v.begin() + static_cast<long>(end));
      i = end + 1;
      continue;
    }
    const size_t end = std::min(v.find(' ', i), v.size());
    const std::string operand = v.substr(i, end - i);
    const size_t slash = operand.find('/');
    int64_t n = 0;
    unsigned width = 0;
    if (slash == std::string::npos) fail(ln, "operand '" + operand + "' is not number/width or 'text'");
    const char* first = operand.data() + (operand[0] == '+');
    auto r1 = std::from_chars(first, operand.data() + slash, n);
    auto r2 = std::from_chars(operand.data() + slash + 1, operand.data() + operand.size(), width);
    // Both conversions must use up their whole part, so "15x/2" and "15/2x" are refused, as are a
    // missing number or width and widths outside 1 to 4.
    if (r1.ec != std::errc() || r1.ptr != operand.data() + slash || r2.ec != std::errc() ||
        r2.ptr != operand.data() + operand.size() || width == 0 || width > 4)
      fail(ln, "bad operand '" + operand + "'");
    for (int k = static_cast<int>(width) - 1; k >= 0; --k) b.push_back(static_cast<unsigned char>(n >> (8 * k)));
    i = end;
  }
}

std::vector<unsigned char> value_bytes(const Column& c, const std::string& v, size_t ln) {
  // The operator characters are not hexadecimal digits, so the first character decides between a
  // condition and raw bytes. The empty test matters because strchr also finds the terminating
  // zero, which would turn an empty value into a condition.
  if (c.type == 'B' && !v.empty() && std::strchr("=#<>()[{}~", v[0])) return condition_bytes(v, ln);
  if (c.type == 'B') {
    if (v.size() % 2) fail(ln, "B values are pairs of hexadecimal digits");
    std::vector<unsigned char> b;
    for (size_t i = 0; i < v.size(); i += 2) {
      unsigned x;
      auto r = std::from_chars(v.data() + i, v.data() + i + 2, x, 16);
      // Comparing the end pointer is enough: a bad first digit leaves it at the start and a bad
      // second one stops it midway.
      if (r.ptr != v.data() + i + 2) fail(ln, "bad hexadecimal '" + v + "'");
      b.push_back(static_cast<unsigned char>(x));
    }
    return b;
  }
  return {v.begin(), v.end()};
}

// Appends exactly c.size bytes for each type; build counts on that when it gives the line size of
// tables without variable columns.
void encode_fixed(std::vector<unsigned char>& out, const Column& c, const std::string& v, size_t ln) {
  if (c.type == 'U' || c.type == 'I') return encode_number(out, c, v, ln);
  if (c.type == 'D') {
    if (v.size() != 8 || !std::all_of(v.begin(), v.end(), ::isdigit)) fail(ln, "D values are YYYYMMDD");
    unsigned y = std::stoul(v.substr(0, 4)), m = std::stoul(v.substr(4, 2)), d = std::stoul(v.substr(6, 2));
    // The year takes two bytes, high byte first, then one each for month and day: 20240229 becomes
    // 07 E8 02 1D.
    out.insert(out.end(), {static_cast<unsigned char>(y >> 8), static_cast<unsigned char>(y),
                           static_cast<unsigned char>(m), static_cast<unsigned char>(d)});
    return;
  }
  std::vector<unsigned char> b = value_bytes(c, v, ln);
  // This must come before resize, which would otherwise cut a long value silently instead of
  // padding a short one.
  if (b.size() > c.size) fail(ln, "value longer than its column '" + v + "'");
  b.resize(c.size, c.type == 'B' ? 0x00 : ' ');
  out.insert(out.end(), b.begin(), b.end());
}

// With digits set the length must match exactly; otherwise width is only a maximum and pad fills
// the rest.
void check_field(const std::string& v, size_t width, bool digits, const char* what, size_t ln) {
  if (v.size() > width) fail(ln, std::string(what) + " is longer than " + std::to_string(width));
  if (digits && (v.size() != width || !std::all_of(v.begin(), v.end(), ::isdigit)))
    fail(ln, std::string(what) + " must be " + std::to_string(width) + " digits");
}

// Needs v no longer than w, as the unsigned subtraction would wrap. check_field and the table name
// rule ensure this before build calls it.
std::string pad(const std::string& v, size_t w) { return v + std::string(w - v.size(), ' '); }

}  // namespace

std::vector<unsigned char> build(std::string_view source) {
  Header h;
  std::vector<Table> tables;
  size_t ln = 0;
  size_t start = 0;
  // The <= takes in a last line without '\n'. A source that ends in '\n' gets one more, empty
  // line, which ln counts as well.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view raw = source.substr(start, end - start);
    start = end + 1;
    ++ln;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find_first_of(" \t");
    std::string key = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp));
    if (key == "line") {
      if (tables.empty()) fail(ln, "line outside a table");
      Table& t = tables.back();
      std::vector<std::string> values = split_values(rest, ln);
      size_t want = t.fixed.size() + t.variable.size();
      if (values.size() != want)
        fail(ln,
             "line has " + std::to_string(values.size()) + " values, table has " + std::to_string(want) + " columns");
      std::vector<unsigned char> content;
      for (size_t i = 0; i < t.fixed.size(); ++i) encode_fixed(content, t.fixed[i], values[i], ln);
      // Each variable value carries its own length in front, even when it is empty, since its size
      // can't be known from the column.
      for (size_t i = 0; i < t.variable.size(); ++i) {
        std::vector<unsigned char> b = value_bytes(t.variable[i], values[t.fixed.size() + i], ln);
        if (b.size() > t.variable[i].size) fail(ln, "value longer than its column");
        put_length(content, static_cast<uint32_t>(b.size()));
        content.insert(content.end(), b.begin(), b.end());
      }
      t.lines.push_back(std::move(content));
    } else if (key == "table") {
      if (rest.empty() || rest.size() > 10 || !std::all_of(rest.begin(), rest.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          }))
        fail(ln, "table names are 1 to 10 of A-Z, 0-9");
      // From here on, table keywords act on this entry and header keywords are refused, so the
      // header must come before the first table.
      tables.push_back(Table{rest, {}, {}, 0, {}});
    } else if (key == "fixed" || key == "variable") {
      if (tables.empty()) fail(ln, key + " outside a table");
      // Lines already hold encoded bytes, so a later change of columns would leave them in a
      // different layout from the descriptors.
      if (!tables.back().lines.empty()) fail(ln, "columns after lines");
      // The parsed list replaces the former one: a second "fixed" or "variable" line in a table
      // overrides the first and does not extend it.
      std::istringstream in(rest);
      (key == "fixed" ? tables.back().fixed : tables.back().variable) = parse_columns(in, key == "variable", ln);
    } else if (key == "index") {
      if (tables.empty()) fail(ln, "index outside a table");
      unsigned v = 0;
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
      if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) fail(ln, "bad index column");
      // The upper limit is checked after the whole source is read, because columns may still
      // follow this line.
      tables.back().index = v;
    } else if (!tables.empty()) {
      fail(ln, "unknown keyword '" + key + "' inside a table");
    } else if (key == "package") {
      h.name = rest;
    } else if (key == "crc") {
      h.crc = rest;
    } else if (key == "version") {
      h.version = rest;
    } else if (key == "reserved1") {
      h.reserved1 = rest;
    } else if (key == "date") {
      h.date = rest;
    } else if (key == "minversion") {
      h.minversion = rest;
    } else if (key == "reserved2") {
      h.reserved2 = rest;
    } else if (key == "variant") {
      h.variant = rest;
    } else if (key == "comment") {
      h.comment = rest;
    } else {
      fail(ln, "unknown keyword '" + key + "'");
    }
  }
  // The checks from here on run after the loop, so their faults carry the number of the last line
  // and not that of the keyword.
  if (h.name.empty()) fail(ln, "no package name");
  check_field(h.name, 12, false, "package", ln);
  check_field(h.version, 4, true, "version", ln);
  check_field(h.reserved1, 5, false, "reserved1", ln);
  check_field(h.date, 8, true, "date", ln);
  check_field(h.minversion, 4, true, "minversion", ln);
  check_field(h.reserved2, 5, false, "reserved2", ln);
  check_field(h.variant, 10, false, "variant", ln);
  check_field(h.comment, 200, false, "comment", ln);
  bool auto_crc = h.crc == "auto";
  if (!auto_crc && h.crc.size() != 4) fail(ln, "crc is auto, TEST or four characters");

  // The header is fixed up to the comment, which starts at byte 60 and is not padded; CR LF marks
  // its end. For "auto", 0000 holds the place of the CRC.
  std::string head = std::string(auto_crc ? "0000" : h.crc) + " " + pad(h.name, 12) + " " + h.version + " " +
                     pad(h.reserved1, 5) + " " + h.date + " " + h.minversion + " " + pad(h.reserved2, 5) + " " +
                     pad(h.variant, 10) + " " + h.comment + "\r\n";
  std::vector<unsigned char> out(head.begin(), head.end());
  out.push_back(0x1A);
  for (const Table& t : tables) {
    size_t ncol = t.fixed.size() + t.variable.size();
    // Each of the two column counts is written as a single byte, hence the limit of 255 per group.
    if (ncol == 0 || ncol > 255 + 255 || t.fixed.size() > 255 || t.variable.size() > 255)
      fail(ln, "table " + t.name + ": 1 to 255 fixed and 0 to 255 variable columns");
    if (t.index > ncol) fail(ln, "table " + t.name + ": index column beyond the columns");
    std::vector<unsigned char> data;
    uint32_t line_size = 0;
    for (const auto& l : t.lines) {
      // Lines with variable columns differ in length, so each gets a length prefix. Lines with
      // fixed columns only follow one another without any.
      if (!t.variable.empty()) put_length(data, static_cast<uint32_t>(l.size()));
      data.insert(data.end(), l.begin(), l.end());
      // Keeps the longest line content; the length prefix is not counted.
      line_size = std::max(line_size, static_cast<uint32_t>(l.size()));
    }
    if (t.variable.empty() && !t.lines.empty()) {  // a table without lines has line size 0
      line_size = 0;
      for (const Column& c : t.fixed) line_size += c.size;
    }
    // A table starts with 25 bytes: name (10), data size, line count and line size (4 each), then
    // one byte each for the two column counts and the index. Five bytes per column follow, then
    // the data. The data size includes the line prefixes.
    std::string name = pad(t.name, 10);
    out.insert(out.end(), name.begin(), name.end());
    put32(out, static_cast<uint32_t>(data.size()));
    put32(out, static_cast<uint32_t>(t.lines.size()));
    put32(out, line_size);
    out.push_back(static_cast<unsigned char>(t.fixed.size()));
    out.push_back(static_cast<unsigned char>(t.variable.size()));
    out.push_back(static_cast<unsigned char>(t.index));
    for (const auto* cols : {&t.fixed, &t.variable})
      for (const Column& c : *cols) {
        out.push_back(static_cast<unsigned char>(c.type));
        put32(out, c.size);
      }
    out.insert(out.end(), data.begin(), data.end());
  }
  if (auto_crc) {
    char hex[5];
    // Skips the first four bytes, which hold the CRC itself, and so has to run after the last
    // table is appended.
    std::snprintf(hex, sizeof hex, "%04X", korva::crc16_file(std::span<const uint8_t>(out).subspan(4)));
    // The buffer has a fifth byte for the terminating zero of snprintf; only the four digits go
    // into the package.
    std::copy(hex, hex + 4, out.begin());
  }
  return out;
}

}  // namespace trqgen

namespace trqgen {

// The data are 168 symbols of 4 bits, 84 bytes, plus one byte for high_bits. At six bits a
// character, the 84 bytes give 112 characters, and high_bits with the CRC give the last 3.
std::string card_zone_text(std::string_view symbols, unsigned high_bits) {
  if (symbols.size() > 168) throw Error("more than 168 symbols");
  std::string s(symbols);
  s.resize(168, '0');
  std::vector<uint8_t> b(85, 0);
  for (size_t i = 0; i < 168; ++i) {
    const char c = s[i];
    const char* p = std::strchr("0123456789ABCDEF", c);
    // strchr also matches the terminating zero, so a zero character needs its own test. Lower case
    // digits are refused.
    if (!p || !c) throw Error(std::string("symbol '") + c + "' is not a hexadecimal digit");
    const auto v = static_cast<uint8_t>(p - "0123456789ABCDEF");
    // The first symbol of a pair goes into the high half of the byte: "4F" gives 0x4F.
    b[i / 2] = static_cast<uint8_t>(b[i / 2] | (i % 2 ? v : v << 4));
  }
  // The two bits sit at the top of the last byte, with the other six zero, so that the CRC covers
  // them too.
  b[84] = static_cast<uint8_t>((high_bits & 3) << 6);
  const uint16_t crc = korva::crc16_file(b);
  std::string text;
  for (size_t k = 0; k < 28; ++k) {
    const unsigned t[3] = {b[3 * k], b[3 * k + 1], b[3 * k + 2]};
    // Cuts three bytes into four values of six bits. 4F 00 00 gives 19, 48, 0, 0, which the offset
    // 0x20 turns into "3P" and two blanks.
    const unsigned x4[4] = {t[0] >> 2u, (t[0] & 3u) << 4 | t[1] >> 4u, (t[1] & 15u) << 2 | t[2] >> 6u, t[2] & 63u};
    for (unsigned x : x4) text += static_cast<char>(0x20 + x);
  }
  // Two extra bits and 16 CRC bits make 18, thus three values. With high_bits 0 and a CRC of
  // 0x1234 they are 1, 8 and 52, written as "!(T".
  const unsigned last[3] = {(high_bits & 3u) << 4 | crc >> 12u, (crc >> 6) & 63u, crc & 63u};
  for (unsigned x : last) text += static_cast<char>(0x20 + x);
  return text;
}

}  // namespace trqgen
