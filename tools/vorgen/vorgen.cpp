// korva-vorgen: writes the installed-base table file "tablebin.vor" from a
// small readable source (format in README.md): its text header with the
// CRC-16 of the system, then the tables with their row counts and data sizes.
#include <korva/crc16.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

// A fault and the number of the source line it was found on, counted from 1; main prints it as
// source:line: text.
struct Erreur {
  int ligne;
  std::string texte;
};

// The rows are kept as one run of bytes without separators, so lignes is the only record of how
// many there are.
struct Table {
  uint16_t id = 0;
  uint16_t lignes = 0;
  Octets donnees;
};

// A quoted text with the escapes \\, \" and \xHH.
bool texte(const std::string& s, size_t& i, std::string& out) {
  // Expects i on the opening quote and, on success, leaves it just after the closing one. The
  // decoded text is appended to out.
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    // The character after a backslash is taken here, before the loop condition sees it, so that \"
    // does not end the text.
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      if (s[i] == 'x' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  if (i >= s.size()) return false;
  ++i;
  return true;
}

// Stops at a blank or the end without consuming it, so out stays empty if i is already there.
void mot(const std::string& s, size_t& i, std::string& out) {
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) out.push_back(s[i++]);
}

// Base 0 lets the prefix choose the base: 0x10 is 16, 010 is 8 and 10 is ten. stoll throws on
// empty or oversized text, which the catch turns into false; n is set only on success.
bool nombre(const std::string& v, uint64_t max, uint64_t& n) {
  try {
    size_t fin = 0;
    const long long x = std::stoll(v, &fin, 0);
    if (fin != v.size() || x < 0 || static_cast<uint64_t>(x) > max) return false;
    n = static_cast<uint64_t>(x);
    return true;
  } catch (...) {
    return false;
  }
}

void big_endian(Octets& o, uint64_t v, int octets) {
  for (int k = octets - 1; k >= 0; --k) o.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// One row: kind:value items (u8, u16, u32, str: a text and a zero byte,
// fix: the text's bytes alone, hex: raw bytes).
bool ligne(const std::string& s, Octets& o, std::string& err) {
  // On failure o may already hold the bytes of earlier items of the row; generer then gives up the
  // whole file, so they are not used.
  size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    const size_t deux = s.find(':', i);
    if (deux == std::string::npos) {
      err = "item without kind";
      return false;
    }
    const std::string genre = s.substr(i, deux - i);
    i = deux + 1;
    std::string v;
    // u8 takes a number or one quoted character: u8:65 and u8:"A" both give 41. The quote decides,
    // so a quoted digit means its character code.
    if (genre == "str" || genre == "fix" || ((genre == "u8") && i < s.size() && s[i] == '"')) {
      if (!texte(s, i, v)) {
        err = "bad text";
        return false;
      }
      if (genre == "u8" && v.size() != 1) {
        err = "u8:\"c\" takes one character";
        return false;
      }
      o.insert(o.end(), v.begin(), v.end());
      if (genre == "str") o.push_back(0);
      continue;
    }
    mot(s, i, v);
    uint64_t n = 0;
    // The range test is part of the condition, so u8:256 falls through to the last branch and is
    // reported as "bad item u8:256".
    if (genre == "u8" && nombre(v, 0xFF, n)) {
      big_endian(o, n, 1);
    } else if (genre == "u16" && nombre(v, 0xFFFF, n)) {
      big_endian(o, n, 2);
    } else if (genre == "u32" && nombre(v, 0xFFFFFFFF, n)) {
      big_endian(o, n, 4);
    } else if (genre == "hex" && v.size() % 2 == 0) {
      for (size_t k = 0; k < v.size(); k += 2) {
        // Both digits are tested first because stoi alone would accept a sign or a blank, or stop
        // after one digit.
        if (!std::isxdigit(static_cast<unsigned char>(v[k])) || !std::isxdigit(static_cast<unsigned char>(v[k + 1]))) {
          err = "bad hex";
          return false;
        }
        o.push_back(static_cast<uint8_t>(std::stoi(v.substr(k, 2), nullptr, 16)));
      }
    } else {
      err = "bad item " + genre + ":" + v;
      return false;
    }
  }
  return true;
}

// Cuts at the first '#' outside quotes: str:"a#b" # note keeps str:"a#b" and the blank after it,
// which generer then strips.
std::string sans_commentaire(const std::string& l) {
  bool q = false;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i] == '"' && (i == 0 || l[i - 1] != '\\')) q = !q;
    if (l[i] == '#' && !q) return l.substr(0, i);
  }
  return l;
}

// A header field of exactly `largeur` bytes (padded with blanks).
std::string champ(std::string v, size_t largeur) {
  // resize also cuts a longer value, so each field keeps its width and the header is 47 bytes
  // whatever the source says.
  v.resize(largeur, ' ');
  return v;
}

// Returns 0, or 1 with e filled in. The whole source is read into memory before fichier is built,
// so header keywords may also stand after tables, and the last one given wins.
int generer(std::istream& in, Octets& fichier, Erreur& e) {
  std::string nom = "tablebin.vor", version = "0200", libelle, minversion = "0200";
  std::vector<Table> tables;
  int n = 0;
  for (std::string brute; std::getline(in, brute);) {
    ++n;
    std::string l = sans_commentaire(brute);
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
    size_t i = 0;
    while (i < l.size() && std::isspace(static_cast<unsigned char>(l[i]))) ++i;
    if (i == l.size()) continue;
    std::string cle;
    mot(l, i, cle);
    while (i < l.size() && std::isspace(static_cast<unsigned char>(l[i]))) ++i;
    std::string v;
    if (cle == "name" || cle == "version" || cle == "label" || cle == "minversion") {
      if (i < l.size() && l[i] == '"') {
        // The comma expression fills in e and then returns 1; the other faults below use the same
        // form.
        if (!texte(l, i, v)) return e = {n, "bad text"}, 1;
      } else {
        mot(l, i, v);
      }
      (cle == "name" ? nom : cle == "version" ? version : cle == "label" ? libelle : minversion) = v;
    } else if (cle == "table") {
      mot(l, i, v);
      uint64_t id = 0;
      if (!nombre(v, 0xFFFF, id)) return e = {n, "bad table identifier"}, 1;
      tables.push_back({static_cast<uint16_t>(id), 0, {}});
    } else {
      // A first word that is not a keyword makes the line a row. That word was only looked at:
      // ligne parses l again from its start.
      if (tables.empty()) return e = {n, "row before any table"}, 1;
      std::string err;
      if (!ligne(l, tables.back().donnees, err)) return e = {n, err}, 1;
      ++tables.back().lignes;
    }
  }
  // Header: CRC (4), separator, name (12), separator, version (4), separator,
  // label (16), separator, minimum library version (4), separator, CR LF.
  std::string tete = "0000 " + champ(nom, 12) + " " + champ(version, 4) + " " + champ(libelle, 16) + " " +
                     champ(minversion, 4) + " \r\n";
  fichier.assign(tete.begin(), tete.end());
  for (const Table& t : tables) {
    // The data size is written on two bytes, so 65535 is the largest that fits. The line reported
    // is the last one of the source.
    if (t.donnees.size() > 0xFFFF) return e = {n, "table " + std::to_string(t.id) + " larger than 65535 bytes"}, 1;
    big_endian(fichier, t.id, 2);
    big_endian(fichier, t.lignes, 2);
    big_endian(fichier, t.donnees.size(), 2);
    fichier.insert(fichier.end(), t.donnees.begin(), t.donnees.end());
  }
  // Leaves out the four CRC digits at the start and runs once all the tables are in place.
  const uint16_t crc = korva::crc16_file(std::span<const uint8_t>(fichier).subspan(4));
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", crc);
  std::copy(hex, hex + 4, fichier.begin());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korva-vorgen SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  Octets fichier;
  Erreur e{0, ""};
  // Generation ends before the output is opened, so a source fault leaves an existing output file
  // untouched.
  if (generer(in, fichier, e) != 0) {
    std::cerr << argv[1] << ":" << e.ligne << ": " << e.texte << "\n";
    return 1;
  }
  // Writes to a side file and renames it at the end. The inner block destroys the stream, which
  // flushes and closes it, before the rename.
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(fichier.data()), static_cast<std::streamsize>(fichier.size()));
    if (!out) {
      std::remove(tmp.c_str());
      std::cerr << argv[2] << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::remove(tmp.c_str());
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
