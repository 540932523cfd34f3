#pragma once
// Memory zones written as text, for the front's tests and the seeds of its
// fuzz target.
//
// A zone is a list of groups, one a line: "<group>/<field count>" followed by
// the fields that hold a value, "<field>=<value>"; the other fields are
// empty. A value is a word without blanks, or a text in double quotes with
// the escapes \xHH, \\ and \", optionally followed by {N}: blanks added up
// to N characters. Example: 1610/16 1=1 2=20240115 5="1 T0".
// A file of zones names each with a line "[name]"; '#' starts a comment line.
#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zonetexte {

using Octets = std::vector<unsigned char>;

// Coded length with the bounds of the rating zone writer.
inline void longueur(Octets& out, size_t n) {
  if (n <= 126) {
    out.push_back(static_cast<unsigned char>(n));
    return;
  }
  const int k = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
  out.push_back(static_cast<unsigned char>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
}

inline Octets groupe(uint16_t id, const std::vector<std::string>& champs) {
  Octets contenu;
  for (const std::string& c : champs) {
    longueur(contenu, c.size());
    contenu.insert(contenu.end(), c.begin(), c.end());
  }
  Octets g{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
  longueur(g, contenu.size());
  g.insert(g.end(), contenu.begin(), contenu.end());
  return g;
}

namespace detail {
inline unsigned long nombre(std::string_view l, size_t& i) {
  const size_t debut = i;
  while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i;
  if (i == debut) throw std::runtime_error("number expected: " + std::string(l));
  return std::stoul(std::string(l.substr(debut, i - debut)));
}

inline std::string valeur(std::string_view l, size_t& i) {
  std::string v;
  if (i >= l.size() || l[i] != '"') {
    while (i < l.size() && l[i] != ' ' && l[i] != '\t') v.push_back(l[i++]);
    return v;
  }
  for (++i;; ++i) {
    if (i >= l.size()) throw std::runtime_error("unterminated text: " + std::string(l));
    if (l[i] == '"') break;
    if (l[i] != '\\') {
      v.push_back(l[i]);
      continue;
    }
    if (++i >= l.size()) throw std::runtime_error("bad escape: " + std::string(l));
    if (l[i] == 'x') {
      if (i + 2 >= l.size()) throw std::runtime_error("bad escape: " + std::string(l));
      v.push_back(static_cast<char>(std::stoul(std::string(l.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      v.push_back(l[i]);
    }
  }
  ++i;
  if (i < l.size() && l[i] == '{') {
    ++i;
    const unsigned long n = nombre(l, i);
    if (i >= l.size() || l[i] != '}') throw std::runtime_error("'}' expected: " + std::string(l));
    ++i;
    if (v.size() < n) v.resize(n, ' ');
  }
  return v;
}
}  // namespace detail

// One group from its line.
inline Octets ligne(std::string_view l) {
  size_t i = l.find_first_not_of(" \t");
  if (i == std::string_view::npos) throw std::runtime_error("empty group line");
  const unsigned long id = detail::nombre(l, i);
  if (i >= l.size() || l[i] != '/') throw std::runtime_error("'/' expected: " + std::string(l));
  ++i;
  const unsigned long n = detail::nombre(l, i);
  if (id == 0 || id > 0xFFFF || n == 0 || n > 255) throw std::runtime_error("bad group: " + std::string(l));
  std::vector<std::string> champs(n);
  for (;;) {
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i >= l.size()) break;
    const unsigned long f = detail::nombre(l, i);
    if (f == 0 || f > n || i >= l.size() || l[i] != '=') throw std::runtime_error("bad field: " + std::string(l));
    ++i;
    champs[f - 1] = detail::valeur(l, i);
  }
  return groupe(static_cast<uint16_t>(id), champs);
}

// A zone from group lines separated by line ends or ';'.
inline Octets zone(std::string_view texte) {
  Octets z;
  size_t debut = 0;
  while (debut <= texte.size()) {
    size_t fin = texte.find_first_of(";\n", debut);
    if (fin == std::string_view::npos) fin = texte.size();
    const std::string_view l = texte.substr(debut, fin - debut);
    if (l.find_first_not_of(" \t\r") != std::string_view::npos) {
      const Octets g = ligne(l.substr(0, l.find_last_not_of(" \t\r") + 1));
      z.insert(z.end(), g.begin(), g.end());
    }
    debut = fin + 1;
  }
  return z;
}

// The named zones of a file.
inline std::map<std::string, Octets> zones(std::string_view texte) {
  std::map<std::string, Octets> res;
  Octets* courante = nullptr;
  size_t debut = 0;
  while (debut < texte.size()) {
    size_t fin = texte.find('\n', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    std::string_view l = texte.substr(debut, fin - debut);
    debut = fin + 1;
    const size_t d = l.find_first_not_of(" \t\r");
    if (d == std::string_view::npos || l[d] == '#') continue;
    l = l.substr(d, l.find_last_not_of(" \t\r") + 1 - d);
    if (l.front() == '[') {
      if (l.back() != ']') throw std::runtime_error("bad zone name: " + std::string(l));
      courante = &res[std::string(l.substr(1, l.size() - 2))];
      continue;
    }
    if (!courante) throw std::runtime_error("group outside a zone: " + std::string(l));
    const Octets g = ligne(l);
    courante->insert(courante->end(), g.begin(), g.end());
  }
  return res;
}

// A zone as "id{f1|f2|...} id{...}", bytes outside 0x20-0x7E as \xHH; a zone
// that does not decode ends with "!".
inline std::string decrire(const unsigned char* z, size_t n) {
  std::string out;
  size_t pos = 0;
  auto lire_longueur = [&](size_t& p, size_t& l) {
    if (p >= n) return false;
    const unsigned char m = z[p++];
    if (m < 0x80) {
      l = m;
      return true;
    }
    const int k = m & 0x7F;
    if (k > 4 || p + k > n) return false;
    l = 0;
    for (int i = 0; i < k; ++i) l = (l << 8) | z[p++];
    return true;
  };
  while (pos < n) {
    if (pos + 2 > n) return out + "!";
    const unsigned id = (z[pos] << 8) | z[pos + 1];
    pos += 2;
    size_t lg = 0;
    if (!lire_longueur(pos, lg) || pos + lg > n) return out + "!";
    const size_t fin = pos + lg;
    if (!out.empty()) out += ' ';
    out += std::to_string(id) + "{";
    bool premier = true;
    while (pos < fin) {
      size_t lc = 0;
      if (!lire_longueur(pos, lc) || pos + lc > fin) return out + "!";
      if (!premier) out += '|';
      premier = false;
      for (size_t i = 0; i < lc; ++i) {
        const unsigned char c = z[pos + i];
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else {
          static const char hexa[] = "0123456789ABCDEF";
          out += "\\x";
          out += hexa[c >> 4];
          out += hexa[c & 15];
        }
      }
      pos += lc;
    }
    out += "}";
  }
  return out;
}
inline std::string decrire(const Octets& z) { return decrire(z.data(), z.size()); }

}  // namespace zonetexte
