#pragma once
// B2 records written by hand for the tests: a record of a type and complement
// with texts placed at offsets, blanks elsewhere.
#include <string>
#include <utility>
#include <vector>

namespace nkltest {

inline std::string enregistrement(char type, char complement,
                                  const std::vector<std::pair<size_t, std::string>>& champs = {}) {
  std::string r(128, ' ');
  r[0] = type;
  r[35] = complement;
  for (const auto& [offset, texte] : champs) r.replace(offset, texte.size(), texte);
  return r;
}

inline std::string enregistrements(const std::vector<std::string>& l) {
  std::string s;
  for (const std::string& r : l) s += r;
  return s;
}

// The records of an invoice, one by one, for readable failures.
inline std::vector<std::string> decouper(const std::string& f) {
  std::vector<std::string> l;
  for (size_t o = 0; o + 128 <= f.size(); o += 128) l.push_back(f.substr(o, 128));
  return l;
}

}  // namespace nkltest
