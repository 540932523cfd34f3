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

#include "../../tables/tests/zone_bytes.h"
#include "trqgen.h"

namespace rater_test {

using korva::test::Bytes;

using rating_test::cat;
using rating_test::coded;
using rating_test::describe;
using rating_test::group;
using rating_test::replace;

inline std::string source(const std::string& name) {
  return korva::test::read_text(std::string(RATER_SOURCES) + "/" + name + ".trqsrc");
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
