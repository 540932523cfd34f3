#pragma once
// Helpers of the engine 4 tests: the package and invoices generated from the
// fixtures' sources, a working directory with its "korva.ini", and an
// independent reader of output zones.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trq4gen.h"
#include "trqgen.h"

namespace rate4test {

using korva::test::Bytes;

inline std::string source(const std::string& name) {
  return korva::test::read_text(std::string(RATE4_SOURCES) + "/" + name);
}

// Replaces the first occurrence of `from`, which must be there.
inline std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return s.replace(p, from.size(), to);
}

inline Bytes zone(const std::string& src) {
  const auto z = trq4gen::zone(src);
  return Bytes(z.begin(), z.end());
}

// A working directory with "korva.ini" and, unless told otherwise, the
// package built from `package_source`.
struct Workdir {
  korva::test::TempDir dir{"rate4"};
  std::string ini = dir / "korva.ini";
  std::string tables = dir / "tables";
  std::string work = dir / "work";

  explicit Workdir(const std::string& package_source = source("tables4.trqsrc"), bool with_work = true) {
    std::filesystem::create_directories(tables);
    std::filesystem::create_directories(work);
    if (!package_source.empty()) {
      const auto p = trqgen::build(package_source);
      korva::test::write_file(tables + "/tables4.trq", p.data(), p.size());
    }
    std::string text = "[trq]\nrepertoiretable=" + tables + "\n";
    if (with_work) text += "[commun]\nrepertoiretravail=" + work + "\n";
    korva::test::write_text(ini, text);
    // Writable by its owner alone whatever the umask, as the engine requires.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
};

struct Group {
  uint16_t id = 0;
  std::vector<std::string> fields;
};

// Decodes a zone without the library: groups of a big-endian identifier, a
// coded length and fields.
inline std::vector<Group> decode(const uint8_t* z, size_t n) {
  std::vector<Group> out;
  size_t pos = 0;
  auto length = [&](size_t& p) {
    const uint8_t m = z[p++];
    if (m < 0x80) return size_t{m};
    size_t v = 0;
    for (int i = 0; i < (m & 0x7F); ++i) v = (v << 8) | z[p++];
    return v;
  };
  while (pos < n) {
    Group g;
    g.id = static_cast<uint16_t>(z[pos] << 8 | z[pos + 1]);
    pos += 2;
    const size_t len = length(pos);
    const size_t end = pos + len;
    while (pos < end) {
      const size_t f = length(pos);
      g.fields.emplace_back(reinterpret_cast<const char*>(z + pos), f);
      pos += f;
    }
    out.push_back(std::move(g));
  }
  return out;
}

// "id{f1|f2|...}" with trailing empty fields kept, one group a line.
inline std::string describe(const std::vector<Group>& groups) {
  std::string s;
  for (const Group& g : groups) {
    s += std::to_string(g.id) + "{";
    for (size_t i = 0; i < g.fields.size(); ++i) s += (i ? "|" : "") + g.fields[i];
    s += "}\n";
  }
  return s;
}

// Codes of the 3750 groups, "code@act" (act empty for the invoice).
inline std::vector<std::string> diagnostics(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const Group& g : groups)
    if (g.id == 3750) out.push_back(g.fields.at(0) + "@" + g.fields.at(2));
  return out;
}

inline const Group* find(const std::vector<Group>& groups, uint16_t id) {
  for (const Group& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

}  // namespace rate4test

namespace rate4test {

// One group, each length in its shortest coded form (fields under 128 bytes).
inline Bytes raw_group(uint16_t id, const std::vector<std::string>& fields) {
  return korva::test::zone_group(id, fields, korva::test::kShortestLengths);
}

}  // namespace rate4test
