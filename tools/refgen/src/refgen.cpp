/*
 * Turns the text description of a referential into the bytes of its binary file. lireSource joins
 * a source with the files it includes; generer parses that text into a model of tables and acts,
 * applies the mutations in the order given, sorts the acts and encodes the result into one buffer.
 * The order of the encoding matters: index rows are first written with zero offsets and patched as
 * each act is placed, truncation comes next, and the CRC is put into the first four bytes last.
 * Mistakes found in the text are thrown as ErreurSource, usually with the line number.
 */
#include "refgen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <korva/crc16.h>

namespace refgen {

namespace {

// Since it is marked as not returning, functions such as valeurCle can end on a call to it without
// a return value.
[[noreturn]] void erreur(int ligne, const std::string& texte) {
  throw ErreurSource("line " + std::to_string(ligne) + ": " + texte);
}

// ---- tokens: blanks separate them; "..." quotes (with \" \\ \r \n \xHH)

std::string deguillemeter(const std::string& t, int ligne) {
  std::string s;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\') {
      s += t[i];
      continue;
    }
    if (++i >= t.size()) erreur(ligne, "escape at end of text");
    switch (t[i]) {
      case 'r':
        s += '\r';
        break;
      case 'n':
        s += '\n';
        break;
      case 'x': {
        auto hexa = [&](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          erreur(ligne, "bad \\x escape");
        };
        // Here i stands on the x and both digits after it must exist. For example \x41 gives 4 *
        // 16 + 1 = 65, the letter A.
        if (i + 2 >= t.size()) erreur(ligne, "bad \\x escape");
        s += static_cast<char>(hexa(t[i + 1]) * 16 + hexa(t[i + 2]));
        i += 2;
        break;
      }
      default:
        s += t[i];
    }
  }
  return s;
}

std::vector<std::string> decouper(const std::string& ligne, int numero) {
  std::vector<std::string> mots;
  std::size_t i = 0;
  while (i < ligne.size()) {
    if (ligne[i] == ' ' || ligne[i] == '\t') {
      ++i;
      continue;
    }
    std::string mot;
    // A word may hold quoted parts: key="a b" gives key=a b.
    while (i < ligne.size() && ligne[i] != ' ' && ligne[i] != '\t') {
      // A quoted part is joined to the word being read, so a pair of quotes with nothing between
      // them still gives a word, an empty one.
      if (ligne[i] == '"') {
        std::string brut;
        ++i;
        while (i < ligne.size() && ligne[i] != '"') {
          // A backslash is copied together with the character after it, so that \" does not end
          // the quoted part. Decoding is left to deguillemeter.
          if (ligne[i] == '\\' && i + 1 < ligne.size()) brut += ligne[i++];
          brut += ligne[i++];
        }
        if (i >= ligne.size()) erreur(numero, "unterminated quote");
        ++i;
        mot += deguillemeter(brut, numero);
      } else {
        // Outside quotes a backslash is an ordinary character; no escape is decoded there.
        mot += ligne[i++];
      }
    }
    mots.push_back(mot);
  }
  return mots;
}

// Splits at commas. Empty text gives no element, "a,,b" gives three with an empty one in the
// middle, and "a," gives just one because nothing follows the last comma.
std::vector<std::string> liste(const std::string& texte) {
  std::vector<std::string> elements;
  if (texte.empty()) return elements;
  std::stringstream flux(texte);
  for (std::string e; std::getline(flux, e, ',');) elements.push_back(e);
  return elements;
}

// ---- encoding (big-endian, the format's field kinds)

class Tampon {
 public:
  // The bytes encoded so far. In generer's main buffer the size is also the file offset of the
  // next byte, which is how frame and act positions are obtained.
  std::vector<std::uint8_t> o;
  void u8(unsigned v) { o.push_back(static_cast<std::uint8_t>(v)); }
  // High byte first. Bits above the low 16 are dropped, so 65537 is written as 00 01.
  void u16(unsigned long v) {
    u8(static_cast<unsigned>(v >> 8) & 0xFF);
    u8(static_cast<unsigned>(v) & 0xFF);
  }
  void u32(unsigned long v) {
    u16((v >> 16) & 0xFFFF);
    u16(v & 0xFFFF);
  }
  // Writes exactly n bytes: longer text is cut and shorter text is padded with spaces, so AB on
  // four bytes becomes AB and two spaces.
  void fixe(const std::string& t, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) o.push_back(i < t.size() ? static_cast<std::uint8_t>(t[i]) : ' ');
  }
  void texte(const std::string& t) {
    o.insert(o.end(), t.begin(), t.end());
    o.push_back(0);
  }
};

unsigned long nombre(const std::string& t, int ligne) {
  // The digits are checked first because stoul alone would accept a sign, leading blanks, or
  // trailing text as in 12x.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) erreur(ligne, "not a number: " + t);
  return std::stoul(t);
}

// YYYY-MM-DD (any digits, so that invalid dates can be written) or "-".
void date(Tampon& b, const std::string& t, int ligne) {
  if (t == "-") {
    b.u32(0);
    return;
  }
  unsigned a = 0, m = 0, j = 0;
  if (std::sscanf(t.c_str(), "%u-%u-%u", &a, &m, &j) != 3) erreur(ligne, "not a date: " + t);
  // Four bytes in all, as many as the zero written for "-": 2007-01-01 gives 07 D7 01 01.
  b.u16(a);
  b.u8(m);
  b.u8(j);
}

// One character: the token's byte, "#n" for a number.
void caractere(Tampon& b, const std::string& t, int ligne) {
  // The length test lets a lone # stand for itself, while #65 gives the byte 65.
  if (t.size() > 1 && t[0] == '#') {
    b.u8(static_cast<unsigned>(nombre(t.substr(1), ligne)));
    return;
  }
  if (t.size() != 1) erreur(ligne, "not one character: " + t);
  b.u8(static_cast<unsigned char>(t[0]));
}

// The packed decimal of a decimal text: sign nibble, then the 15 characters
// of the number written with its integer digits, a point and as many
// decimals as fit, digits as their value and the point as 0xF.
void decimal(Tampon& b, const std::string& t, int ligne) {
  std::string s = t;
  bool negatif = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negatif = s[0] == '-';
    s.erase(0, 1);
  }
  const auto point = s.find('.');
  // Without a point, substr takes the whole text as the integer part and the decimals stay empty.
  std::string entier = s.substr(0, point);
  std::string decimales = point == std::string::npos ? "" : s.substr(point + 1);
  // Digits may be missing on one side of the point but not on both: ".5" and "5." pass, "." and an
  // empty text do not.
  if ((entier + decimales).find_first_not_of("0123456789") != std::string::npos || (entier + decimales).empty())
    erreur(ligne, "not a decimal number: " + t);
  // For a text of zeros nothing is found and min turns that result into the full length;
  // everything is erased and the next line puts a single 0 back.
  entier.erase(0, std::min(entier.find_first_not_of('0'), entier.size()));
  if (entier.empty()) entier = "0";
  // Fourteen digits and the point fill the 15 characters.
  if (entier.size() > 14) erreur(ligne, "more than 14 integer digits: " + t);
  std::string texte = entier + ".";
  // Decimals that do not fit are cut off, not rounded.
  texte += decimales.substr(0, std::min(decimales.size(), 14 - entier.size()));
  while (texte.size() < 15) texte += '0';
  auto quartet = [](char c) { return c == '.' ? 0xFu : static_cast<unsigned>(c - '0'); };
  // Sixteen half-bytes make eight bytes. For 150.00 the text is 150.00000000000, and the bytes are
  // 01 50 F0 followed by five of 00.
  b.u8((negatif ? 0x10u : 0u) + quartet(texte[0]));
  for (int i = 0; i < 7; ++i) b.u8((quartet(texte[1 + 2 * i]) << 4) | quartet(texte[2 + 2 * i]));
}

// Encodes one value according to its kind. U8 takes a character and not a number, so 5 writes the
// byte 0x35 and #5 writes the byte 5. C followed by a number is text of that fixed width: C13
// takes 13 bytes.
void champ(Tampon& b, const std::string& type, const std::string& valeur, int ligne) {
  if (type == "U8") {
    caractere(b, valeur, ligne);
  } else if (type == "U16") {
    b.u16(nombre(valeur, ligne));
  } else if (type == "U32") {
    b.u32(nombre(valeur, ligne));
  } else if (type == "T0") {
    b.texte(valeur);
  } else if (type == "DT") {
    date(b, valeur, ligne);
  } else if (type == "BCD") {
    decimal(b, valeur, ligne);
  } else if (type.size() > 1 && type[0] == 'C') {
    b.fixe(valeur, nombre(type.substr(1), ligne));
  } else {
    erreur(ligne, "unknown field kind " + type);
  }
}

// ---- the model

struct Ligne {
  std::vector<std::string> valeurs;
  // The source line, kept because values are checked only when they are encoded, after parsing.
  // Rows added by a mutation carry 0.
  int numero;
};

struct TableSource {
  std::string identifiant;
  std::vector<std::string> types;
  std::vector<Ligne> lignes;
  bool index = false;  // 000: rows made from the acts
  // Set by mutations: the frame is still written, but with no rows.
  bool vide = false;
  long annonce = -1;  // a row count written in place of the real one
};

// An act record as the source declares it; levels hold their lines.
struct Niveau {
  // The keyword itself is element 0, so arguments start at 1 and the sizes checked by the encoders
  // include it. The same holds for each entry of historiques.
  std::vector<std::string> mots;  // the declaring line
  int numero = 0;
  std::vector<std::vector<std::string>> historiques;
  std::vector<Niveau> enfants;                             // activities of an act, phases of an activity
  std::map<std::string, std::vector<std::string>> listes;  // radio, rmo, extensions, natures
};

struct Acte {
  std::string code;
  Niveau niveau;
  std::map<std::string, std::string> champs;
};

struct Source {
  std::vector<std::string> entete;  // nom version base date minimum revision variante
  std::string commentaire;
  std::vector<TableSource> tables;
  std::vector<Acte> actes;
};

// A key that is present with nothing after the = gives an empty text, hence an empty list; a key
// that is not there at all is an error.
std::string valeurCle(const std::vector<std::string>& mots, const std::string& cle, int ligne) {
  for (const auto& m : mots)
    if (m.rfind(cle + "=", 0) == 0) return m.substr(cle.size() + 1);
  erreur(ligne, "missing " + cle + "=");
}

Source lire(const std::string& texte) {
  Source s;
  std::stringstream flux(texte);
  std::string brute;
  int numero = 0;
  // These four pointers say where the next line belongs; table and acte are not both set at once.
  // They point into vectors that may move their elements when they grow, so each push_back is
  // followed by setting the pointer again and clearing those of deeper levels.
  TableSource* table = nullptr;
  Acte* acte = nullptr;
  Niveau* activite = nullptr;
  Niveau* phase = nullptr;
  while (std::getline(flux, brute)) {
    ++numero;
    if (!brute.empty() && brute.back() == '\r') brute.pop_back();
    const auto debut = brute.find_first_not_of(" \t");
    // A # makes a comment only as the first non-blank character; further along it is part of a
    // word.
    if (debut == std::string::npos || brute[debut] == '#') continue;
    const std::string ligne = brute.substr(debut);
    // Handled before the line is cut into words, so the comment keeps its blanks and quotes as
    // written. Twelve is the length of the keyword and one separator.
    if (ligne.rfind("commentaire", 0) == 0) {
      s.commentaire = deguillemeter(ligne.size() > 12 ? ligne.substr(12) : "", numero);
      continue;
    }
    const auto mots = decouper(ligne, numero);
    // The line is not blank, so there is at least one word.
    const std::string& cle = mots[0];
    if (cle == "entete") {
      if (mots.size() != 8) erreur(numero, "entete takes 7 fields");
      s.entete.assign(mots.begin() + 1, mots.end());
      table = nullptr;
      acte = nullptr;
    } else if (cle == "table") {
      if (mots.size() < 2 || mots[1].size() != 3) erreur(numero, "table NNN [kinds...]");
      // Table 000 becomes the generated index only when no kinds are given; with kinds it is an
      // ordinary table with its own rows.
      TableSource nouvelle{mots[1], {mots.begin() + 2, mots.end()}, {}, mots[1] == "000" && mots.size() == 2};
      // A table declared again replaces the earlier one where it stood (a
      // source that includes another changes some of its tables).
      auto ancienne = std::find_if(s.tables.begin(), s.tables.end(),
                                   [&](const TableSource& t) { return t.identifiant == mots[1]; });
      if (ancienne != s.tables.end()) {
        *ancienne = std::move(nouvelle);
        table = &*ancienne;
      } else {
        s.tables.push_back(std::move(nouvelle));
        table = &s.tables.back();
      }
      acte = nullptr;
    } else if (cle == "acte") {
      if (mots.size() != 2) erreur(numero, "acte CODE");
      s.actes.push_back(Acte{mots[1], Niveau{mots, numero, {}, {}, {}}, {}});
      acte = &s.actes.back();
      activite = phase = nullptr;
      table = nullptr;
    } else if (acte != nullptr) {
      if (cle == "activite") {
        acte->niveau.enfants.push_back(Niveau{mots, numero, {}, {}, {}});
        activite = &acte->niveau.enfants.back();
        phase = nullptr;
      } else if (cle == "phase") {
        if (activite == nullptr) erreur(numero, "phase outside an activity");
        activite->enfants.push_back(Niveau{mots, numero, {}, {}, {}});
        phase = &activite->enfants.back();
      } else if (cle == "historique") {
        // A history goes to the deepest level open at this point. Those of an act must therefore
        // come before its first activity, and those of an activity before its first phase.
        Niveau* n = phase != nullptr ? phase : activite != nullptr ? activite : &acte->niveau;
        n->historiques.push_back(mots);
      } else if (cle == "natures" || cle == "radio" || cle == "rmo" || cle == "extensions" || cle == "dents") {
        Niveau* n = phase != nullptr ? phase : activite != nullptr ? activite : &acte->niveau;
        // assign replaces the content, so a list given twice for the same level keeps its last
        // line.
        n->listes[cle].assign(mots.begin() + 1, mots.end());
      } else if (mots.size() == 2 || (cle == "libelles" && mots.size() == 3)) {
        if (cle == "libelles") {
          acte->champs["court"] = mots[1];
          acte->champs["long"] = mots[2];
        } else {
          acte->champs[cle] = mots[1];
        }
      } else {
        erreur(numero, "unknown act line: " + cle);
      }
    } else if (table != nullptr) {
      table->lignes.push_back(Ligne{mots, numero});
    } else {
      erreur(numero, "line outside any table or act");
    }
  }
  // generer reads the seven header fields by position without checking again.
  if (s.entete.size() != 7) erreur(numero, "no entete line");
  return s;
}

// ---- act records (the layout of the act tree)

std::string champActe(const Acte& a, const std::string& cle, const std::string& defaut) {
  auto it = a.champs.find(cle);
  return it == a.champs.end() ? defaut : it->second;
}

// The count comes first on two bytes; an empty list is just a zero count.
void encoderListe(Tampon& b, const std::vector<std::string>& elements, const std::string& type, int ligne) {
  b.u16(elements.size());
  for (const auto& e : elements) champ(b, type, e, ligne);
}

std::vector<std::string> listeNiveau(const Niveau& n, const std::string& cle) {
  auto it = n.listes.find(cle);
  return it == n.listes.end() ? std::vector<std::string>{} : it->second;
}

void encoderPhase(Tampon& b, const Niveau& p) {
  // phase <code> <dents> <ageMin> <ageMax>
  if (p.mots.size() != 5) erreur(p.numero, "phase CODE DENTS AGEMIN AGEMAX");
  champ(b, "U8", p.mots[1], p.numero);
  champ(b, "C2", p.mots[2], p.numero);
  champ(b, "U16", p.mots[3], p.numero);
  champ(b, "U16", p.mots[4], p.numero);
  encoderListe(b, listeNiveau(p, "dents"), "C2", p.numero);
  b.u16(p.historiques.size());
  for (const auto& h : p.historiques) {
    // historique <date> <prix> <supplement> <dom1> <dom2> <dom3> <dom4>
    if (h.size() != 8) erreur(p.numero, "phase history: DATE PRICE SUPPLEMENT DOM1..DOM4");
    champ(b, "DT", h[1], p.numero);
    // Words 2 to 7 of the line are the six amounts, each packed on eight bytes.
    for (int i = 2; i < 8; ++i) champ(b, "BCD", h[i], p.numero);
  }
}

void encoderActivite(Tampon& b, const Niveau& a) {
  if (a.mots.size() != 2) erreur(a.numero, "activite CODE");
  champ(b, "U8", a.mots[1], a.numero);
  encoderListe(b, listeNiveau(a, "radio"), "C2", a.numero);
  encoderListe(b, listeNiveau(a, "rmo"), "C5", a.numero);
  encoderListe(b, listeNiveau(a, "extensions"), "U8", a.numero);
  b.u16(a.historiques.size());
  for (const auto& h : a.historiques) {
    // historique <date> <categorie> <regroupement> modificateurs= classes= associations=ACTE/R,...
    if (h.size() < 4) erreur(a.numero, "activity history: DATE CATEGORY GROUPING ...");
    champ(b, "DT", h[1], a.numero);
    champ(b, "C2", h[2], a.numero);
    champ(b, "C3", h[3], a.numero);
    encoderListe(b, liste(valeurCle(h, "modificateurs", a.numero)), "U8", a.numero);
    encoderListe(b, liste(valeurCle(h, "classes", a.numero)), "C2", a.numero);
    const auto associations = liste(valeurCle(h, "associations", a.numero));
    // The count is written before any pair is checked for its slash. Each pair then takes 14
    // bytes: the code padded to 13 and one character for the rule.
    b.u16(associations.size());
    for (const auto& e : associations) {
      const auto barre = e.find('/');
      if (barre == std::string::npos) erreur(a.numero, "association ACTE/RULE");
      champ(b, "C13", e.substr(0, barre), a.numero);
      champ(b, "U8", e.substr(barre + 1), a.numero);
    }
  }
  // No byte length is stored for nested records, so a reader finds its way by the counts alone.
  // Changing the order or the width of any field shifts everything after it.
  b.u16(a.enfants.size());
  for (const auto& p : a.enfants) encoderPhase(b, p);
}

// Writes one act with its activities and their phases. Fields the source leaves out take the
// defaults given here; those of kind U8 must be exactly one character, which is why an unset sexe
// is a space and not an empty text.
void encoderActe(Tampon& b, const Acte& a) {
  const int n = a.niveau.numero;
  champ(b, "C13", a.code, n);
  champ(b, "T0", champActe(a, "court", ""), n);
  champ(b, "T0", champActe(a, "long", ""), n);
  champ(b, "U8", champActe(a, "type", "A"), n);
  champ(b, "T0", champActe(a, "conditions", ""), n);
  champ(b, "T0", champActe(a, "notes", ""), n);
  champ(b, "U8", champActe(a, "sexe", " "), n);
  champ(b, "U32", champActe(a, "menu", "0"), n);
  champ(b, "DT", champActe(a, "creation", "-"), n);
  champ(b, "DT", champActe(a, "fin", "-"), n);
  champ(b, "U8", champActe(a, "frais", "N"), n);
  encoderListe(b, listeNiveau(a.niveau, "natures"), "C2", n);
  b.u16(a.niveau.historiques.size());
  for (const auto& h : a.niveau.historiques) {
    // historique <date> <admission> <entente> exo= procedures= incompatibles=
    if (h.size() < 4) erreur(n, "act history: DATE ADMISSION AGREEMENT ...");
    champ(b, "DT", h[1], n);
    champ(b, "U8", h[2], n);
    champ(b, "U8", h[3], n);
    encoderListe(b, liste(valeurCle(h, "exo", n)), "U8", n);
    encoderListe(b, liste(valeurCle(h, "procedures", n)), "C13", n);
    encoderListe(b, liste(valeurCle(h, "incompatibles", n)), "C13", n);
  }
  b.u16(a.niveau.enfants.size());
  for (const auto& activite : a.niveau.enfants) encoderActivite(b, activite);
}

// ---- mutations

struct Mutations {
  std::vector<std::pair<std::string, std::string>> liste;
};

// Splits at the first =, so the value may hold others: entete=nom:a=b gives entete and nom:a=b.
// Without an = the value is empty.
std::pair<std::string, std::string> separer(const std::string& m) {
  const auto egal = m.find('=');
  return egal == std::string::npos ? std::make_pair(m, std::string())
                                   : std::make_pair(m.substr(0, egal), m.substr(egal + 1));
}

// Finds the first table with this identifier, so after a double mutation later ones act on the
// original and not on the copy. The pointer is good until s.tables changes.
TableSource* trouver(Source& s, const std::string& identifiant) {
  for (auto& t : s.tables)
    if (t.identifiant == identifiant) return &t;
  throw ErreurSource("mutation: no table " + identifiant);
}

// Declared ahead because the prix mutation uses it.
std::string codeSynthetique(unsigned i);

// Applies one mutation to the model. Truncation and the wrong CRC concern the finished bytes, so
// they are only noted in tronquer and crc for generer to carry out.
void muter(Source& s, const std::string& mutation, std::size_t& tronquer, bool& crc) {
  const auto [cle, valeur] = separer(mutation);
  if (cle == "sans") {
    TableSource* t = trouver(s, valeur);
    s.tables.erase(s.tables.begin() + (t - s.tables.data()));
  } else if (cle == "double") {
    TableSource* t = trouver(s, valeur);
    const TableSource copie = *t;
    s.tables.insert(s.tables.begin() + (t - s.tables.data()) + 1, copie);
  } else if (cle == "ajout") {
    // The new empty table goes just before the last one, or becomes the only one when there is
    // none.
    s.tables.insert(s.tables.end() - (s.tables.empty() ? 0 : 1), TableSource{valeur, {}, {}, false, true});
  } else if (cle == "vide") {
    trouver(s, valeur)->vide = true;
  } else if (cle == "lignes") {
    const auto deux = valeur.find(':');
    if (deux == std::string::npos) throw ErreurSource("mutation: lignes=NNN:n");
    // Only the announced row count changes; the rows and their byte length stay true.
    trouver(s, valeur.substr(0, deux))->annonce = static_cast<long>(std::stoul(valeur.substr(deux + 1)));
  } else if (cle == "premier") {
    TableSource* t = trouver(s, valeur);
    // Moves the table to the front and keeps the order of the others: A B C with C chosen becomes
    // C A B.
    std::rotate(s.tables.begin(), s.tables.begin() + (t - s.tables.data()),
                s.tables.begin() + (t - s.tables.data()) + 1);
  } else if (cle == "ligne") {
    // NNN:i:j=v
    const auto deux = mutation.find(':');
    const std::string reste = mutation.substr(6);
    unsigned i = 0, j = 0;
    char identifiant[4] = {};
    int lus = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3. For
    // 035:0:4=9.50 it stores 8, and field 4 of row 0 becomes 9.50. Rows and fields count from 0.
    if (std::sscanf(reste.c_str(), "%3[0-9]:%u:%u=%n", identifiant, &i, &j, &lus) != 3 || deux == std::string::npos)
      throw ErreurSource("mutation: ligne=NNN:i:j=value");
    TableSource* t = trouver(s, identifiant);
    if (i >= t->lignes.size() || j >= t->lignes[i].valeurs.size()) throw ErreurSource("mutation: no such field");
    t->lignes[i].valeurs[j] = deguillemeter(reste.substr(static_cast<std::size_t>(lus)), 0);
  } else if (cle == "entete") {
    const auto deux = valeur.find(':');
    const std::string nom = valeur.substr(0, deux);
    const std::string texte = deguillemeter(deux == std::string::npos ? "" : valeur.substr(deux + 1), 0);
    static const char* const NOMS[] = {"nom", "version", "base", "date", "minimum", "revision", "variante"};
    if (nom == "commentaire") {
      s.commentaire = texte;
      return;
    }
    // The names stand in the same order as the fields of the entete line, so the index found here
    // serves for both.
    for (std::size_t k = 0; k < 7; ++k)
      if (nom == NOMS[k]) {
        s.entete[k] = texte;
        return;
      }
    throw ErreurSource("mutation: no header field " + nom);
  } else if (cle == "prix") {
    // prix=N[:M]: N unit prices recorded in table 035 (a modifications
    // source), on generated acts 0, M, 2M... (M = 3 by default: with the
    // test referential's three acts, copies of its first act, activity 1,
    // phase 0).
    const auto deux = valeur.find(':');
    const unsigned nombre = static_cast<unsigned>(std::stoul(valeur.substr(0, deux)));
    const unsigned pas = deux == std::string::npos ? 3u : static_cast<unsigned>(std::stoul(valeur.substr(deux + 1)));
    TableSource* t = trouver(s, "035");
    // With prix=3:2 the codes are those of acts 0, 2 and 4. Each row has five values, so the table
    // must declare five kinds or generer refuses it.
    for (unsigned k = 0; k < nombre; ++k)
      t->lignes.push_back(Ligne{{codeSynthetique(k * pas), "1", "0", "2007-01-01", "150.00"}, 0});
  } else if (cle == "tronquer") {
    tronquer = std::stoul(valeur);
  } else if (cle == "crc") {
    crc = true;
  } else {
    throw ErreurSource("unknown mutation " + mutation);
  }
}

// The code of generated act i, in code order: four letters from the
// number, three digits.
std::string codeSynthetique(unsigned i) {
  // Act 1234 gives n = 1 and the code AAAB234. The fixed width makes text order equal number
  // order; after 26^4 * 1000 = 456976000 acts the letters start again at AAAA.
  unsigned n = i / 1000;
  char code[8];
  for (int k = 3; k >= 0; --k) {
    code[k] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  std::snprintf(code + 4, 4, "%03u", i % 1000);
  return code;
}

// Acts repeated under generated codes (act i is a copy of source act i
// modulo their number).
void multiplier(Source& s, unsigned total) {
  // Without a model act there is nothing to copy, and the modulo below would divide by zero.
  if (s.actes.empty()) return;
  const std::vector<Acte> modeles = s.actes;
  s.actes.clear();
  for (unsigned i = 0; i < total; ++i) {
    // With three model acts, act 4 is a copy of model 1.
    Acte a = modeles[i % modeles.size()];
    a.code = codeSynthetique(i);
    s.actes.push_back(std::move(a));
  }
}

std::string lireFichier(const std::string& chemin) {
  std::ifstream in(chemin, std::ios::binary);
  if (!in) throw ErreurSource("cannot read " + chemin);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of a source file with each "inclure FILE" line replaced by that
// file's text (a name relative to the including file's directory).
std::string developper(const std::string& chemin, int profondeur) {
  // The limit also ends a file that includes itself, directly or through others. The main source
  // is at depth 0, so eight levels below it are accepted.
  if (profondeur > 8) throw ErreurSource(chemin + ": inclusions nested too deep");
  const std::string texte = lireFichier(chemin);
  const auto barre = chemin.rfind('/');
  // The slash is kept so that a name can be appended directly; with no slash the prefix is empty
  // and names are relative to the current directory.
  const std::string repertoire = barre == std::string::npos ? "" : chemin.substr(0, barre + 1);
  std::string resultat;
  std::stringstream flux(texte);
  for (std::string ligne; std::getline(flux, ligne);) {
    const auto debut = ligne.find_first_not_of(" \t");
    if (debut != std::string::npos && ligne.compare(debut, 8, "inclure ") == 0) {
      std::string nom = ligne.substr(debut + 8);
      while (!nom.empty() && (nom.back() == '\r' || nom.back() == ' ' || nom.back() == '\t')) nom.pop_back();
      nom.erase(0, std::min(nom.find_first_not_of(" \t"), nom.size()));
      if (nom.empty()) throw ErreurSource(chemin + ": inclure FILE");
      resultat += developper(nom[0] == '/' ? nom : repertoire + nom, profondeur + 1);
      if (!resultat.empty() && resultat.back() != '\n') resultat += '\n';
    } else {
      resultat += ligne;
      resultat += '\n';
    }
  }
  return resultat;
}

}  // namespace

// Later line numbers count the lines of the text returned here, with the inclusions expanded, and
// not those of a single file.
std::string lireSource(const std::string& chemin) { return developper(chemin, 0); }

Fichier generer(const std::string& texte, const std::vector<std::string>& mutations, unsigned actesSynthetiques) {
  Source s = lire(texte);
  if (actesSynthetiques != 0) multiplier(s, actesSynthetiques);
  std::size_t tronquer = 0;
  bool crc = false;
  for (const auto& m : mutations) muter(s, m, tronquer, crc);
  // Index rows and act records are both written from this one order, so row i always belongs to
  // record i.
  std::sort(s.actes.begin(), s.actes.end(), [](const Acte& a, const Acte& b) { return a.code < b.code; });

  Tampon b;
  // The header line; "0000" until the CRC is known.
  const auto& e = s.entete;
  // Fixed widths and single spaces put the comment at offset 60; its length is free, and CR LF
  // 0x1A ends the header.
  b.fixe("0000", 4);
  b.u8(' ');
  b.fixe(e[0], 12);
  b.u8(' ');
  b.fixe(e[1], 4);
  b.u8(' ');
  b.fixe(e[2], 5);
  b.u8(' ');
  b.fixe(e[3], 8);
  b.u8(' ');
  b.fixe(e[4], 4);
  b.u8(' ');
  b.fixe(e[5], 5);
  b.u8(' ');
  b.fixe(e[6], 10);
  b.u8(' ');
  b.o.insert(b.o.end(), s.commentaire.begin(), s.commentaire.end());
  b.u8(0x0D);
  b.u8(0x0A);
  b.u8(0x1A);

  Fichier f;
  std::size_t debutIndex = 0;
  bool index = false;
  for (const auto& t : s.tables) {
    f.cadres.push_back(b.o.size());
    b.fixe(t.identifiant, 3);
    // Rows are encoded apart because their total length has to be written before them.
    Tampon lignes;
    std::size_t nombre = 0;
    if (t.index && !t.vide) {
      // The identifier was just written, so three bytes back is the start of the frame.
      debutIndex = b.o.size() - 3;
      index = true;
      for (const auto& a : s.actes) {
        lignes.fixe(a.code, 13);
        lignes.u32(0);  // patched once the acts are placed
      }
      nombre = s.actes.size();
    } else if (!t.vide) {
      for (const auto& l : t.lignes) {
        // Checked before the loop, which uses the same position in both the values and the kinds.
        if (l.valeurs.size() != t.types.size())
          erreur(l.numero, "table " + t.identifiant + ": " + std::to_string(t.types.size()) + " fields expected");
        for (std::size_t k = 0; k < l.valeurs.size(); ++k) champ(lignes, t.types[k], l.valeurs[k], l.numero);
      }
      nombre = t.lignes.size();
    }
    b.u32(t.annonce >= 0 ? static_cast<unsigned long>(t.annonce) : nombre);
    b.u32(lignes.o.size());
    b.o.insert(b.o.end(), lignes.o.begin(), lignes.o.end());
  }
  // Acts are written only when an index was: if table 000 is removed or emptied by a mutation, the
  // file holds no act records.
  if (index) {
    for (std::size_t i = 0; i < s.actes.size(); ++i) {
      const std::size_t position = b.o.size();
      f.actes.push_back(position);
      encoderActe(b, s.actes[i]);
      // Row i of the index: 11-byte frame header, 17-byte rows, the offset after the code.
      const std::size_t champ = debutIndex + 11 + 17 * i + 13;
      b.o[champ] = static_cast<std::uint8_t>(position >> 24);
      b.o[champ + 1] = static_cast<std::uint8_t>(position >> 16);
      b.o[champ + 2] = static_cast<std::uint8_t>(position >> 8);
      b.o[champ + 3] = static_cast<std::uint8_t>(position);
    }
  }
  // Cutting comes before the CRC, so a shortened file still carries a CRC that matches what is
  // left of it. Zero, or a size not below the real one, cuts nothing.
  if (tronquer != 0 && tronquer < b.o.size()) b.o.resize(tronquer);
  if (b.o.size() >= 4) {
    // The CRC covers everything after its own four characters.
    const std::uint16_t valeur = korva::crc16_file(std::span<const std::uint8_t>(b.o.data() + 4, b.o.size() - 4));
    char hexa[4];
    korva::crc16_hex(valeur, hexa);
    std::memcpy(b.o.data(), hexa, 4);
    // The first digit becomes 1 if it was 0 and 0 otherwise, so it differs from the right one in
    // every case.
    if (crc) b.o[0] = b.o[0] == '0' ? '1' : '0';
  }
  // The positions in cadres and actes were taken before any truncation and may lie past the end of
  // a shortened file.
  f.octets = std::move(b.o);
  return f;
}

}  // namespace refgen
