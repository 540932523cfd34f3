// Reserved zones: every character carries a 6-bit value, its code minus 0x20;
// 12-bit and 18-bit numbers take two and three characters, high bits first.
// Zones: groups of a big-endian identifier, a coded length and fields.
#include "trq4gen.h"

#include <cctype>
#include <charconv>
#include <map>

namespace trq4gen {

namespace {

// Source lines are split into words by mots and handed on, with their number, by lignes. Ruf
// collects reserved-zone statements as encoded characters and assembles them on request, which
// serves both public functions. zone reads from top to bottom with one Ruf as shared state, so a
// "@ruf" field holds what the ruf lines above it have built. A bad statement throws Error with its
// line number, and nothing is returned.
constexpr size_t kTailleRUF = 115;

[[noreturn]] void echec(size_t ligne, const std::string& message) {
  throw Error("line " + std::to_string(ligne) + ": " + message);
}

// Splits a line into words; a double-quoted word keeps its blanks and takes
// the escapes \xHH, \\ and \". `name=` before a quoted word stays attached.
std::vector<std::string> mots(std::string_view l, size_t ligne) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < l.size()) {
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i >= l.size() || l[i] == '#') break;
    std::string mot;
    while (i < l.size() && l[i] != ' ' && l[i] != '\t') {
      // A quote may open in the middle of a word: 1="a b" becomes the single word 1=a b, and the
      // quotes leave no trace in it.
      if (l[i] != '"') {
        mot += l[i++];
        continue;
      }
      ++i;
      bool ferme = false;
      while (i < l.size()) {
        char c = l[i++];
        if (c == '"') {
          ferme = true;
          break;
        }
        if (c == '\\' && i < l.size()) {
          char e = l[i++];
          if (e == 'x') {
            // Both digits are checked first because stoi would accept a single digit, or a sign or
            // blank before one.
            if (i + 2 > l.size() || !std::isxdigit(static_cast<unsigned char>(l[i])) ||
                !std::isxdigit(static_cast<unsigned char>(l[i + 1])))
              echec(ligne, "bad \\x escape");
            mot += static_cast<char>(std::stoi(std::string(l.substr(i, 2)), nullptr, 16));
            i += 2;
          } else {
            mot += e;
          }
        } else {
          mot += c;
        }
      }
      if (!ferme) echec(ligne, "unterminated quote");
    }
    out.push_back(mot);
  }
  return out;
}

// The whole word must be decimal digits: a sign, an empty word or trailing letters are refused, as
// is a value above max.
unsigned nombre(const std::string& s, unsigned max, size_t ligne) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > max)
    echec(ligne, "'" + s + "' is not a number from 0 to " + std::to_string(max));
  return v;
}

// Masks to six bits, so callers pass a shifted number without trimming it. 0 gives a blank and 63
// gives '_'.
char car6(unsigned v) { return static_cast<char>(0x20 + (v & 0x3F)); }

// Entries, identifiers and values are kept apart because the statements may come in any order,
// while the zone groups them, each group behind its count.
struct Ruf {
  std::string entrees;
  unsigned nbEntrees = 0;
  std::string identifiants;
  std::string valeurs;

  void instruction(const std::vector<std::string>& m, size_t ligne) {
    if (m.empty()) return;
    if (m[0] == "dpc") {
      if (m.size() < 6) echec(ligne, "dpc <number> display <c> [cond k=v]... category <g>");
      const unsigned dpc = nombre(m[1], 4080, ligne);  // above 4080 the pair reads as a contract type
      if (m[2] != "display" || m[3].size() != 1) echec(ligne, "display <character>");
      unsigned c3 = 0, c4 = 0;
      size_t i = 4;
      for (; i + 1 < m.size() && m[i] == "cond"; i += 2) {
        const size_t egal = m[i + 1].find('=');
        if (egal == std::string::npos) echec(ligne, "cond <criterion>=<0|1>");
        const unsigned k = nombre(m[i + 1].substr(0, egal), 8, ligne);
        const unsigned v = nombre(m[i + 1].substr(egal + 1), 1, ligne);
        if (k == 0) echec(ligne, "criteria are 1 to 8");
        // Criteria 1, 6, 7 and 8 set a presence bit beside the value bit; 2 to 5 have a value bit
        // alone, so 0 there equals no condition. Example: 1=1 and 3=1 give 0x30 | 0x04 = 0x34,
        // written 'T'. Bits are ORed, so a repeated criterion with 0 does not clear an earlier 1.
        if (k == 1) c3 |= 0x20u | (v << 4);
        if (k >= 2 && k <= 5) c3 |= v << (5 - k);
        if (k == 6) c4 |= 0x20u | (v << 4);
        if (k == 7) c4 |= 0x08u | (v << 2);
        if (k == 8) c4 |= 0x02u | v;
      }
      if (i + 2 != m.size() || m[i] != "category") echec(ligne, "category <g> ends a dpc entry");
      const unsigned categorie = nombre(m[i + 1], 63, ligne);
      entrees += car6(dpc >> 6);
      entrees += car6(dpc);
      entrees += m[3];
      entrees += car6(c3);
      entrees += car6(c4);
      entrees += car6(categorie);
      ++nbEntrees;
    } else if (m[0] == "contract" && m.size() == 2) {
      entrees += car6(63);
      // The pair reads as 63 x 64 + 49 + type, that is 4081 to 4095, just above the largest dpc
      // number.
      entrees += car6(49 + nombre(m[1], 14, ligne));
      ++nbEntrees;
    } else if (m[0] == "id" && m.size() == 3 && m[1] == "index") {
      identifiants += car6(nombre(m[2], 15, ligne));
    } else if (m[0] == "id" && m.size() == 3 && m[1] == "rate") {
      // The bit worth 32 tells a rate from an index: rate 3 is 35, written 'C', and index 3 is 3,
      // written '#'.
      identifiants += car6(32 + nombre(m[2], 31, ligne));
    } else if (m[0] == "value" && m.size() == 2) {
      const unsigned v = nombre(m[1], (1u << 18) - 1, ligne);
      // 1000 splits into 0, 15 and 40, written as a blank, '/' and 'H'.
      valeurs += car6(v >> 12);
      valeurs += car6(v >> 6);
      valeurs += car6(v);
    } else {
      echec(ligne, "unknown reserved-zone statement '" + m[0] + "'");
    }
  }

  // Leaves the collected state as it is, so zone can call it for several groups.
  std::string texte(size_t ligne) const {
    if (nbEntrees > 15 || identifiants.size() > 15 || valeurs.size() / 3 > 15)
      echec(ligne, "at most 15 entries, identifiers and values");
    std::string t = "0";
    t += car6(nbEntrees);
    t += entrees;
    t += car6(static_cast<unsigned>(identifiants.size()));
    t += identifiants;
    t += car6(static_cast<unsigned>(valeurs.size() / 3));
    t += valeurs;
    // Must precede the resize, which would cut a long zone silently. The count limits do not
    // ensure the fit: 15 dpc entries alone take 90 characters, and with 15 identifiers and 15
    // values the total is 154.
    if (t.size() > kTailleRUF) echec(ligne, "the reserved zone is longer than 115 characters");
    t.resize(kTailleRUF, ' ');
    return t;
  }
};

// Blank lines reach f too, as an empty word list, and count in the numbering from 1. An empty
// source never calls f.
template <typename F>
void lignes(std::string_view source, F&& f) {
  size_t numero = 0;
  while (!source.empty()) {
    const size_t fin = source.find('\n');
    std::string_view l = source.substr(0, fin);
    source.remove_prefix(fin == std::string_view::npos ? source.size() : fin + 1);
    ++numero;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    f(mots(l, numero), numero);
  }
}

// Below 128 the length is one byte; above, a first byte of 0x80 plus the number of length bytes:
// 200 gives 81 C8 and 300 gives 82 01 2C.
void longueur(std::vector<unsigned char>& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n <= 0xFF) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else if (n <= 0xFFFF) {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                           static_cast<unsigned char>(n)});
  }
}

}  // namespace

// Limits on the whole zone are reported at the last line read. An empty source gives "0" followed
// by 114 blanks.
std::string ruf(std::string_view source) {
  Ruf r;
  size_t derniere = 0;
  lignes(source, [&](const std::vector<std::string>& m, size_t l) {
    r.instruction(m, l);
    derniere = l;
  });
  return r.texte(derniere);
}

std::vector<unsigned char> zone(std::string_view source) {
  Ruf r;
  std::vector<unsigned char> out;
  lignes(source, [&](const std::vector<std::string>& m, size_t l) {
    if (m.empty()) return;
    if (m[0] == "ruf") {
      r.instruction(std::vector<std::string>(m.begin() + 1, m.end()), l);
      return;
    }
    if (m[0] != "group" || m.size() < 3) echec(l, "group <id> <field count> [n=value]...");
    const unsigned id = nombre(m[1], 0xFFFF, l);
    const unsigned n = nombre(m[2], 255, l);
    if (id == 0 || n == 0) echec(l, "a group has an identifier and fields");
    std::map<unsigned, std::string> valeurs;
    for (size_t i = 3; i < m.size(); ++i) {
      const size_t egal = m[i].find('=');
      if (egal == std::string::npos) echec(l, "field values are written n=value");
      // The field count is the upper bound, so it must be parsed before the values.
      const unsigned k = nombre(m[i].substr(0, egal), n, l);
      if (k == 0 || valeurs.count(k)) echec(l, "field " + std::to_string(k) + " is not a new field of the group");
      std::string v = m[i].substr(egal + 1);
      valeurs[k] = v == "@ruf" ? r.texte(l) : v;
    }
    std::vector<unsigned char> contenu;
    for (unsigned k = 1; k <= n; ++k) {
      // A field with no value is created empty here and written as a zero length, so all n fields
      // are present.
      const std::string& v = valeurs[k];
      longueur(contenu, v.size());
      contenu.insert(contenu.end(), v.begin(), v.end());
    }
    // The content is built apart because its length comes first: group 111 2 2=AB gives 00 6F 04
    // 00 02 41 42.
    out.push_back(static_cast<unsigned char>(id >> 8));
    out.push_back(static_cast<unsigned char>(id));
    longueur(out, contenu.size());
    out.insert(out.end(), contenu.begin(), contenu.end());
  });
  return out;
}

}  // namespace trq4gen
