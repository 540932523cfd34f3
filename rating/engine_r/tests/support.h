#pragma once
// Helpers of the engine R tests: zone groups, zone description, package
// sources and engine R loaded by name as the front loads it.
#include <gtest/gtest.h>

#include <korva/rating_engine.h>
#include <korva/test_support.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "trqgen.h"

namespace rater_test {

using korva::test::Bytes;

// A group of `count` fields, the given ones set (field number from 1).
inline Bytes group(uint16_t id, size_t count, const std::map<size_t, std::string>& fields) {
  std::vector<std::string> all(count);
  for (const auto& [i, v] : fields)
    if (i >= 1 && i <= count) all[i - 1] = v;
  return korva::test::zone_group(id, all, korva::test::kShortestLengths);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The groups of a zone as "id(n=value,...)" with the non-empty fields only,
// decoded independently of the library.
inline std::string describe(const Bytes& z) {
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
    out += std::to_string(id) + "(" + fields + ")";
  }
  return out;
}

inline std::string source(const std::string& name) {
  return korva::test::read_text(std::string(RATER_SOURCES) + "/" + name + ".trqsrc");
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return s.replace(p, from.size(), to);
}

// Replaces the lines of a table (everything from its first "line" to the
// next blank line) by the given text.
inline std::string table_lines(std::string s, const std::string& table, const std::string& lines) {
  const size_t t = s.find("table " + table + "\n");
  if (t == std::string::npos) throw std::runtime_error("no table " + table);
  size_t e = s.find("\n\n", t);
  const size_t end = e == std::string::npos ? s.size() : e + 1;
  const size_t b = s.find("\nline ", t);
  const size_t start = (b == std::string::npos || b >= end) ? end : b + 1;
  return s.replace(start, end - start, lines);
}

// One T5 line: date, treatment, formula, parameter cells, link code and the
// condition cells by criterion number.
inline std::string t5(const std::string& date, int code, const std::string& formula, const std::string& link,
                      const std::map<int, std::string>& conditions = {}, const std::vector<int>& cells = {}) {
  std::string l = "line " + date + " | " + std::to_string(code) + " | " + formula;
  for (size_t i = 0; i < 8; ++i) l += " | " + std::to_string(i < cells.size() ? cells[i] : 0);
  l += " | " + link;
  for (int c = 1; c <= 20; ++c) {
    auto it = conditions.find(c);
    l += " | " + (it == conditions.end() ? std::string() : it->second);
  }
  return l + "\n";
}

struct Engine {
  korva::test::Library lib{"librater.so"};
  TRQ_MoteurTarification m{};
  Engine() {
    if (!lib) throw std::runtime_error("cannot load librater.so");
    m.InitLIB = lib.get<TRQ_FnInitLIB>("TRQR_InitLIB");
    m.TermLIB = lib.get<TRQ_FnTermLIB>("TRQR_TermLIB");
    m.InitTrace = lib.get<TRQ_FnInitTrace>("TRQR_InitTrace");
    m.Tarification = lib.get<TRQ_FnTarification>("TRQR_Tarification");
    m.Assistance = lib.get<TRQ_FnAssistance>("TRQR_Assistance");
    m.LireVersion = lib.get<TRQ_FnLireVersion>("TRQR_LireVersion");
    m.AllouerZoneMem = lib.get<TRQ_FnAllouerZoneMem>("TRQR_AllouerZoneMem");
    m.LibererZoneMem = lib.get<TRQ_FnLibererZoneMem>("TRQR_LibererZoneMem");
  }
};

inline TRQ_MoteurTarification& engine() {
  static Engine e;
  return e.m;
}

using korva::test::FrenchNumbers;

}  // namespace rater_test
