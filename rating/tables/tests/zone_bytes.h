#pragma once
// Zone bytes for the rating libraries' tests, built and described
// independently of the libraries: groups of fields with coded lengths in
// their shortest form (one byte below 0x80, else 0x81, 0x82 or 0x83 and the
// length), and a zone read back as text.
#include <korva/test_support.h>

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rating_test {

using korva::test::Bytes;

// Lengths in their shortest coded form (the rating libraries' own bounds).
inline void coded(Bytes& out, size_t n) { korva::test::append_length(out, n, korva::test::kShortestLengths); }

inline Bytes group(uint16_t id, const std::vector<std::string>& fields) {
  return korva::test::zone_group(id, fields, korva::test::kShortestLengths);
}

// A group of `count` fields, the given ones set (field number from 1).
inline Bytes group(uint16_t id, size_t count, const std::map<size_t, std::string>& fields) {
  std::vector<std::string> all(count);
  for (const auto& [n, v] : fields)
    if (n >= 1 && n <= count) all[n - 1] = v;
  return group(id, all);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The groups of a zone as "id(n=value,...)", or "id/count(n=value,...)" with
// `counts`, the non-empty fields only.
inline std::string describe(const Bytes& z, bool counts = false) {
  std::string out;
  size_t pos = 0;
  auto len = [&](size_t& p) {
    unsigned char m = z.at(p++);
    if (m < 0x80) return size_t{m};
    size_t n = 0;
    for (int i = 0; i < (m & 0x7F); ++i) n = (n << 8) | z.at(p++);
    return n;
  };
  while (pos < z.size()) {
    unsigned id = (z.at(pos) << 8) | z.at(pos + 1);
    pos += 2;
    size_t end = len(pos);
    end += pos;
    std::string fields;
    int count = 0;
    while (pos < end) {
      size_t n = len(pos);
      ++count;
      if (n) {
        if (!fields.empty()) fields += ",";
        fields += std::to_string(count) + "=" + std::string(z.begin() + pos, z.begin() + pos + n);
      }
      pos += n;
    }
    if (!out.empty()) out += " ";
    out += std::to_string(id) + (counts ? "/" + std::to_string(count) : "") + "(" + fields + ")";
  }
  return out;
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return s.replace(p, from.size(), to);
}

}  // namespace rating_test
