#pragma once
// Row layouts declared once. A row class lists its fields, in file order, in
// one static function template
//
//   template <class L, class V> static void decrire(L& ligne, V& v) {
//     v(ligne.codeCaisse, Champ{"code caisse", Controle::Code, "Caisse  : ", Rendu::Guillemets});
//     v(ligne.jours, ChampTranche{"jours feries", numero(IdTable::JourFerieListe), false,
//                                 "Position 1er jour ferie : ", "Nombre de jours feries  : "});
//   }
//
// and derives from LigneDecrite<itself>, which reads (with the checks), writes
// and dumps the row by walking that list. The member's type gives the
// encoding:
//
//   CodeFixe<n>    C(n)  n characters, blank-filled
//   Texte          T0    characters and 0x00; the shared empty text when empty
//   char           U8    a one-character code
//   std::uint8_t   U8    a number
//   std::uint16_t  U16   big-endian
//   std::uint32_t  U32   big-endian
//   double         BCD   8 bytes of packed decimal
//   Date           DT    U16 year, U8 month, U8 day
//   Tranche        U16 position + U16 count of a run of rows of another table
//   TrancheLongue  U32 position + U16 count
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include <korva/endian.h>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../referent/Ecrivain.h"
#include "../referent/Lecteur.h"
#include "../types/Date.h"
#include "../types/Texte.h"
#include "Catalogue.h"
#include "LigneTable.h"

namespace tarifref {

// C(n): exactly n characters, no terminator.
template <std::size_t N>
struct CodeFixe {
  char c[N];

  CodeFixe() { std::memset(c, ' ', N); }
  // The text cut to n characters or blank-filled.
  explicit CodeFixe(std::string_view texte) {
    std::memset(c, ' ', N);
    std::memcpy(c, texte.data(), texte.size() < N ? texte.size() : N);
  }
  std::string_view vue() const { return std::string_view(c, N); }
  // Without its trailing blanks.
  Code code() const { return Code(c, N); }
  // Fixed-width keys compare as unsigned bytes.
  int comparer(const CodeFixe& b) const { return std::memcmp(c, b.c, N); }
  bool operator==(const CodeFixe& b) const { return comparer(b) == 0; }
};

// A run of rows of another table: rows position to position + nombre - 1.
struct Tranche {
  std::uint16_t position = 0;
  std::uint16_t nombre = 0;
};
struct TrancheLongue {
  std::uint32_t position = 0;
  std::uint16_t nombre = 0;
};

// True when the run lies inside a child table of nombreLignes rows (and, when
// nonVide, holds at least one row).
template <class T>
bool trancheValide(const T& tranche, std::uint32_t nombreLignes, bool nonVide) {
  if (tranche.nombre == 0) return !nonVide;
  return std::uint64_t{tranche.position} + tranche.nombre <= nombreLignes;
}

// The check made on a field while it is read.
enum class Controle {
  Aucun,
  Code,         // non-blank; letters A-Z and digits, then only blanks
  CodeOuBlanc,  // all blanks, or the code form
  Date,         // a valid date
  DateFin,      // not set, or a valid date
  Texte,        // not empty
  OuiNon,       // 'O' or 'N'
  NonNegatif,   // 0 or more
  NonNul,       // not 0
  AuMoinsUn,    // 1 or more
};

// How the dump line shows the value after its label.
enum class Rendu {
  Defaut,      // numbers in decimal, reals "%f", dates DD/MM/YYYY, texts as they are
  Guillemets,  // between double quotes
  Caractere,   // a U8 number shown as a character
};

struct Champ {
  const char* nom;  // names the field in the read error line
  Controle controle = Controle::Aucun;
  const char* libelle = "";  // dump line: the label, then the value
  Rendu rendu = Rendu::Defaut;
  // A field whose failure has a line of its own: the text of the line (act
  // records: the text after "ERREUR position 0x%08lX : "), and for a real
  // the label of a second line giving the value ("<valeur> = %f").
  const char* erreur = nullptr;
  const char* valeur = nullptr;
};

struct ChampTranche {
  const char* nom;
  unsigned short tableEnfant;  // identifier of the table the run designates
  bool nonVide;                // a run that must not be empty
  const char* libellePosition;
  const char* libelleNombre;
  // Lines of a failed check against the child table: an empty run that must
  // not be, and a run that goes past the child's last row.
  const char* erreurVide = nullptr;
  const char* erreurDepasse = nullptr;
};

// U16 count, then the elements back to back (act records). An element type
// declares its own layout with a static decrire, like a row.
template <class T>
struct Groupe {
  std::vector<T> elements;
  std::size_t size() const { return elements.size(); }
  T& operator[](std::size_t i) { return elements[i]; }
  const T& operator[](std::size_t i) const { return elements[i]; }
};

struct ChampGroupe {
  const char* nom;
  bool nonVide = false;                 // a count of 0 fails the record
  const char* erreur = nullptr;         // text of the failure line of a count of 0
  const char* libelleNombre = nullptr;  // dump: "<libelle><count>", or no line
  const char* titre = nullptr;          // dump: a line before the elements
  const char* titreElement = nullptr;   // dump: "<titreElement><index>:" before each element, or none
};

class Table;

namespace disposition {

bool controlerCaractere(char c, Controle controle);
// Inline: with the field's width known, the check of an act code of the
// index (one per act) is a few instructions.
inline bool controlerCodeFixe(const char* c, std::size_t n, Controle controle) {
  switch (controle) {
    case Controle::Code:
      return Lecteur::codeRenseigne(c, n) && Lecteur::controlerCode(c, n);
    case Controle::CodeOuBlanc:
      return Lecteur::controlerCode(c, n);
    default:
      return true;
  }
}
inline bool controlerNombre(double valeur, Controle controle) {
  switch (controle) {
    case Controle::NonNegatif:
      return Lecteur::controlerCoefficient(valeur);
    case Controle::NonNul:
      return valeur != 0;
    case Controle::AuMoinsUn:
      return valeur >= 1;
    default:
      return true;
  }
}
bool controlerDate(const Date& date, Controle controle);
// Rows of a table, 0 for a missing table.
std::uint32_t nombreLignes(const Table* table);

// Reads the fields; stops at the first failure, keeping the field and
// whether the read or the check failed, and where.
class Lecture {
 public:
  explicit Lecture(Lecteur& lecteur) : l_(lecteur) {}

  // Each field is read, then checked: the check never sees a field not read.
  template <std::size_t N>
  void operator()(CodeFixe<N>& f, const Champ& champ) {
    if (enErreur_) return;
    // Checked in the block read ahead, then copied: the check does not
    // read back the copy just written.
    if (const char* octets = l_.prendreDansBloc(N)) {
      const bool accepte = controlerCodeFixe(octets, N, champ.controle);
      std::memcpy(f.c, octets, N);
      controle(accepte, champ);
      return;
    }
    if (lu(l_.lireChaineFixe(f.c, N), champ)) controle(controlerCodeFixe(f.c, N, champ.controle), champ);
  }
  void operator()(Texte& t, const Champ& champ) {
    if (lu(l_.lireChaineVariable(t, '\0'), champ))
      controle(champ.controle != Controle::Texte || t.lireTaille() > 0, champ);
  }
  void operator()(char& c, const Champ& champ) {
    std::uint8_t u = 0;
    if (!lu(l_.lireUnsignedChar(&u), champ)) return;
    c = static_cast<char>(u);
    controle(controlerCaractere(c, champ.controle), champ);
  }
  void operator()(std::uint8_t& u, const Champ& champ) {
    if (lu(l_.lireUnsignedChar(&u), champ)) controle(controlerNombre(u, champ.controle), champ);
  }
  void operator()(std::uint16_t& u, const Champ& champ) {
    if (lu(l_.lireUnsignedShort(&u), champ)) controle(controlerNombre(u, champ.controle), champ);
  }
  void operator()(std::uint32_t& u, const Champ& champ) {
    if (lu(l_.lireUnsignedLong(&u), champ)) controle(controlerNombre(u, champ.controle), champ);
  }
  void operator()(double& d, const Champ& champ) {
    if (!lu(l_.lireDouble(&d), champ)) return;
    valeurEnErreur_ = d;
    controle(controlerNombre(d, champ.controle), champ);
  }
  void operator()(Date& d, const Champ& champ) {
    if (lu(l_.lireDate(&d), champ)) controle(controlerDate(d, champ.controle), champ);
  }
  void operator()(Tranche& t, const ChampTranche& champ) {
    if (lu(l_.lireUnsignedShort(&t.position), Champ{champ.nom})) lu(l_.lireUnsignedShort(&t.nombre), Champ{champ.nom});
  }
  void operator()(TrancheLongue& t, const ChampTranche& champ) {
    if (lu(l_.lireUnsignedLong(&t.position), Champ{champ.nom})) lu(l_.lireUnsignedShort(&t.nombre), Champ{champ.nom});
  }
  // The count, then each element in turn. Elements are appended as they are
  // read, never allocated from the count: a count the file cannot hold fails
  // at its end, after as many bytes as the file has.
  template <class T>
  void operator()(Groupe<T>& g, const ChampGroupe& champ) {
    std::uint16_t nombre = 0;
    const Champ compte{champ.nom, Controle::Aucun, "", Rendu::Defaut, champ.erreur};
    if (!lu(l_.lireUnsignedShort(&nombre), compte)) return;
    controle(!champ.nonVide || nombre != 0, compte);
    g.elements.clear();
    for (std::uint16_t i = 0; i < nombre && reussie(); ++i) {
      try {
        g.elements.emplace_back();
      } catch (const std::bad_alloc&) {
        memoire_ = true;
        enErreur_ = true;
        champ_ = compte;
        return;
      }
      T::decrire(g.elements.back(), *this);
    }
  }

  bool reussie() const { return !enErreur_; }
  const char* champEnErreur() const { return enErreur_ ? champ_.nom : nullptr; }
  // The failing field's description (valid once the read failed).
  const Champ& champ() const { return champ_; }
  bool erreurLecture() const { return erreurLecture_; }
  bool erreurMemoire() const { return memoire_; }
  // Where the failing field was read (Lecteur::positionChamp).
  std::int32_t position() const { return position_; }
  // The last real read, for the value line of a failed check.
  double valeurEnErreur() const { return valeurEnErreur_; }

 private:
  // False when an earlier field failed or this read fails.
  bool lu(Statut cr, const Champ& champ) {
    if (enErreur_) return false;
    if (cr == CR_OK) return true;
    echec(champ);
    erreurLecture_ = true;
    memoire_ = cr == CR_MEMOIRE;
    return false;
  }
  void controle(bool accepte, const Champ& champ) {
    if (!accepte && !enErreur_) echec(champ);
  }
  void echec(const Champ& champ) {
    enErreur_ = true;
    champ_ = champ;
    position_ = l_.positionChamp();
  }

  Lecteur& l_;
  bool enErreur_ = false;
  Champ champ_{""};
  bool erreurLecture_ = false;
  bool memoire_ = false;
  std::int32_t position_ = 0;
  double valeurEnErreur_ = 0;
};

class Ecriture {
 public:
  explicit Ecriture(Ecrivain& ecrivain) : e_(ecrivain) {}

  template <std::size_t N>
  void operator()(const CodeFixe<N>& f, const Champ&) {
    noter(e_.ecrireChaineFixe(f.c, N));
  }
  void operator()(const Texte& t, const Champ&) { noter(e_.ecrireChaineVariable(t.lireValeur())); }
  void operator()(const char& c, const Champ&) { noter(e_.ecrireUnsignedChar(static_cast<std::uint8_t>(c))); }
  void operator()(const std::uint8_t& u, const Champ&) { noter(e_.ecrireUnsignedChar(u)); }
  void operator()(const std::uint16_t& u, const Champ&) { noter(e_.ecrireUnsignedShort(u)); }
  void operator()(const std::uint32_t& u, const Champ&) { noter(e_.ecrireUnsignedLong(u)); }
  void operator()(const double& d, const Champ&) { noter(e_.ecrireDouble(d)); }
  void operator()(const Date& d, const Champ&) { noter(e_.ecrireDate(d)); }
  void operator()(const Tranche& t, const ChampTranche&) {
    noter(e_.ecrireUnsignedShort(t.position));
    noter(e_.ecrireUnsignedShort(t.nombre));
  }
  void operator()(const TrancheLongue& t, const ChampTranche&) {
    noter(e_.ecrireUnsignedLong(t.position));
    noter(e_.ecrireUnsignedShort(t.nombre));
  }
  // A count the U16 field cannot hold is a failed write.
  template <class T>
  void operator()(const Groupe<T>& g, const ChampGroupe&) {
    if (g.elements.size() > 0xFFFF) noter(CR_ECRITURE);
    noter(e_.ecrireUnsignedShort(static_cast<std::uint16_t>(g.elements.size())));
    for (const T& element : g.elements) {
      if (!reussie_) return;
      T::decrire(element, *this);
    }
  }

  bool reussie() const { return reussie_; }

 private:
  void noter(Statut cr) {
    if (reussie_ && cr != CR_OK) reussie_ = false;
  }
  Ecrivain& e_;
  bool reussie_ = true;
};

// One trace line per field; the first one opens the row's block.
class Dump {
 public:
  explicit Dump(unsigned short module) : module_(module) {}
  ~Dump();
  Dump(const Dump&) = delete;
  Dump& operator=(const Dump&) = delete;

  template <std::size_t N>
  void operator()(const CodeFixe<N>& f, const Champ& champ) {
    if (champ.rendu == Rendu::Guillemets)
      ligne("%s\"%.*s\"", champ.libelle, static_cast<int>(N), f.c);
    else
      ligne("%s%.*s", champ.libelle, static_cast<int>(N), f.c);
  }
  void operator()(const Texte& t, const Champ& champ) {
    if (champ.rendu == Rendu::Guillemets)
      ligne("%s\"%s\"", champ.libelle, t.lireValeur());
    else
      ligne("%s%s", champ.libelle, t.lireValeur());
  }
  void operator()(const char& c, const Champ& champ) { ligne("%s%c", champ.libelle, c); }
  void operator()(const std::uint8_t& u, const Champ& champ) {
    if (champ.rendu == Rendu::Caractere)
      ligne("%s%c", champ.libelle, static_cast<char>(u));
    else
      ligne("%s%u", champ.libelle, unsigned{u});
  }
  void operator()(const std::uint16_t& u, const Champ& champ) { ligne("%s%u", champ.libelle, unsigned{u}); }
  void operator()(const std::uint32_t& u, const Champ& champ) {
    ligne("%s%lu", champ.libelle, static_cast<unsigned long>(u));
  }
  void operator()(const double& d, const Champ& champ) { ligne("%s%f", champ.libelle, d); }
  void operator()(const Date& d, const Champ& champ) {
    ligne("%s%02u/%02u/%04u", champ.libelle, unsigned{d.lireJour()}, unsigned{d.lireMois()}, unsigned{d.lireAnnee()});
  }
  void operator()(const Tranche& t, const ChampTranche& champ) {
    ligne("%s%u", champ.libellePosition, unsigned{t.position});
    ligne("%s%u", champ.libelleNombre, unsigned{t.nombre});
  }
  void operator()(const TrancheLongue& t, const ChampTranche& champ) {
    ligne("%s%lu", champ.libellePosition, static_cast<unsigned long>(t.position));
    ligne("%s%u", champ.libelleNombre, unsigned{t.nombre});
  }
  // The count line, the title, then each element as a block of its own.
  template <class T>
  void operator()(const Groupe<T>& g, const ChampGroupe& champ) {
    if (champ.libelleNombre != nullptr) ligne("%s%u", champ.libelleNombre, static_cast<unsigned>(g.elements.size()));
    if (champ.titre != nullptr) ligne("%s", champ.titre);
    for (std::size_t i = 0; i < g.elements.size(); ++i) {
      if (champ.titreElement != nullptr) ligne("%s%u:", champ.titreElement, static_cast<unsigned>(i));
      Dump element(module_);
      T::decrire(g.elements[i], element);
    }
  }

  // A line of the block (the first one opens it); the format is a literal.
  void ligne(const char* format, ...) TR_FORMAT_PRINTF(2, 3);

 private:
  unsigned short module_;
  bool ouvert_ = false;
};

// The fewest bytes a row can take in the file (an empty text is one byte):
// a table announcing more rows than its data size can hold is refused before
// anything is allocated.
class TailleMinimale {
 public:
  template <std::size_t N>
  void operator()(const CodeFixe<N>&, const Champ&) {
    octets += N;
  }
  void operator()(const Texte&, const Champ&) { octets += 1; }
  void operator()(const char&, const Champ&) { octets += 1; }
  void operator()(const std::uint8_t&, const Champ&) { octets += 1; }
  void operator()(const std::uint16_t&, const Champ&) { octets += 2; }
  void operator()(const std::uint32_t&, const Champ&) { octets += 4; }
  void operator()(const double&, const Champ&) { octets += 8; }
  void operator()(const Date&, const Champ&) { octets += 4; }
  void operator()(const Tranche&, const ChampTranche&) { octets += 4; }
  void operator()(const TrancheLongue&, const ChampTranche&) { octets += 6; }
  template <class T>
  void operator()(const Groupe<T>&, const ChampGroupe& champ) {
    octets += 2;
    if (champ.nonVide) {
      const T element{};
      T::decrire(element, *this);
    }
  }
  std::size_t octets = 0;
};

// The width of a row whose fields all have a fixed width in the file (codes,
// characters, whole numbers, dates, runs), 0 for a row with any other field.
class LargeurFixe {
 public:
  template <std::size_t N>
  void operator()(const CodeFixe<N>&, const Champ&) {
    octets += N;
  }
  void operator()(const char&, const Champ&) { octets += 1; }
  void operator()(const std::uint8_t&, const Champ&) { octets += 1; }
  void operator()(const std::uint16_t&, const Champ&) { octets += 2; }
  void operator()(const std::uint32_t&, const Champ&) { octets += 4; }
  void operator()(const Date&, const Champ&) { octets += 4; }
  void operator()(const Tranche&, const ChampTranche&) { octets += 4; }
  void operator()(const TrancheLongue&, const ChampTranche&) { octets += 6; }
  template <class T, class C>
  void operator()(const T&, const C&) {
    variable = true;
  }
  std::size_t largeur() const { return variable ? 0 : octets; }

 private:
  std::size_t octets = 0;
  bool variable = false;
};

// Reads a row of fixed width (see LargeurFixe) straight from its bytes, with
// the checks of Lecture; a refused field ends it with nothing written from
// that field on, and the row is then read again the usual way, which writes
// the diagnostics.
class LectureFixe {
 public:
  explicit LectureFixe(const unsigned char* octets) : p_(octets) {}

  template <std::size_t N>
  void operator()(CodeFixe<N>& f, const Champ& champ) {
    if (prendre(N, controlerCodeFixe(reinterpret_cast<const char*>(p_), N, champ.controle)))
      std::memcpy(f.c, p_ - N, N);
  }
  void operator()(char& c, const Champ& champ) {
    const char lu = static_cast<char>(p_[0]);
    if (prendre(1, controlerCaractere(lu, champ.controle))) c = lu;
  }
  void operator()(std::uint8_t& u, const Champ& champ) {
    const std::uint8_t lu = p_[0];
    if (prendre(1, controlerNombre(lu, champ.controle))) u = lu;
  }
  void operator()(std::uint16_t& u, const Champ& champ) {
    const std::uint16_t lu = korva::get_be16({p_, 2});
    if (prendre(2, controlerNombre(lu, champ.controle))) u = lu;
  }
  void operator()(std::uint32_t& u, const Champ& champ) {
    const std::uint32_t lu = korva::get_be32({p_, 4});
    if (prendre(4, controlerNombre(lu, champ.controle))) u = lu;
  }
  void operator()(Date& d, const Champ& champ) {
    const Date lu(korva::get_be16({p_, 2}), p_[2], p_[3]);
    if (prendre(4, controlerDate(lu, champ.controle))) d = lu;
  }
  void operator()(Tranche& t, const ChampTranche&) {
    if (!prendre(4, true)) return;
    t.position = korva::get_be16({p_ - 4, 2});
    t.nombre = korva::get_be16({p_ - 2, 2});
  }
  void operator()(TrancheLongue& t, const ChampTranche&) {
    if (!prendre(6, true)) return;
    t.position = korva::get_be32({p_ - 6, 4});
    t.nombre = korva::get_be16({p_ - 2, 2});
  }
  // Never met: a row with such a field has no fixed width.
  template <class T, class C>
  void operator()(T&, const C&) {
    reussie_ = false;
  }

  bool reussie() const { return reussie_; }

 private:
  // Takes n bytes when the read so far and this field passed.
  bool prendre(std::size_t n, bool accepte) {
    if (!reussie_ || !accepte) {
      reussie_ = false;
      return false;
    }
    p_ += n;
    return true;
  }
  const unsigned char* p_;
  bool reussie_ = true;
};

// The checks of the read made on a row in memory (a row about to be
// recorded): what passes them, the loader reads back.
class Verification {
 public:
  template <std::size_t N>
  void operator()(const CodeFixe<N>& f, const Champ& champ) {
    noter(controlerCodeFixe(f.c, N, champ.controle), champ);
  }
  void operator()(const Texte& t, const Champ& champ) {
    noter(champ.controle != Controle::Texte || t.lireTaille() > 0, champ);
  }
  void operator()(const char& c, const Champ& champ) { noter(controlerCaractere(c, champ.controle), champ); }
  void operator()(const std::uint8_t& u, const Champ& champ) { noter(controlerNombre(u, champ.controle), champ); }
  void operator()(const std::uint16_t& u, const Champ& champ) { noter(controlerNombre(u, champ.controle), champ); }
  void operator()(const std::uint32_t& u, const Champ& champ) { noter(controlerNombre(u, champ.controle), champ); }
  void operator()(const double& d, const Champ& champ) { noter(controlerNombre(d, champ.controle), champ); }
  void operator()(const Date& d, const Champ& champ) { noter(controlerDate(d, champ.controle), champ); }
  void operator()(const Tranche&, const ChampTranche&) {}
  void operator()(const TrancheLongue&, const ChampTranche&) {}
  template <class T>
  void operator()(const Groupe<T>& g, const ChampGroupe& champ) {
    noter(!champ.nonVide || !g.elements.empty(), Champ{champ.nom});
    for (const T& element : g.elements) T::decrire(element, *this);
  }
  // The first field refused, or null.
  const char* champEnErreur() const { return champ_; }

 private:
  void noter(bool accepte, const Champ& champ) {
    if (!accepte && champ_ == nullptr) champ_ = champ.nom;
  }
  const char* champ_ = nullptr;
};

// Calls f(tranche, champ) for each run of rows the row designates.
template <class F>
class Tranches {
 public:
  explicit Tranches(F f) : f_(f) {}
  template <class T, class C>
  void operator()(const T& champ, const C& description) {
    if constexpr (std::is_same_v<C, ChampTranche>) f_(champ, description);
  }

 private:
  F f_;
};

// Reads a record of the act tree: 0, 0xD640 with the line
// "ERREUR position 0x%08lX : <text>" of the failing field, or 0xDFFC.
template <class R>
[[nodiscard]] Statut lireEnregistrement(R& enregistrement, Lecteur& lecteur) {
  Lecture lecture(lecteur);
  R::decrire(enregistrement, lecture);
  if (lecture.reussie()) return CR_OK;
  if (lecture.erreurMemoire()) {
    Trace::erreur(TR_CHARGEMENT, "allocation memoire impossible (%s)", lecture.champ().nom);
    return CR_MEMOIRE;
  }
  const char* texte = lecture.champ().erreur != nullptr ? lecture.champ().erreur : lecture.champ().nom;
  Trace::ecrire(TR_CHARGEMENT, "ERREUR position 0x%08lX : %s", static_cast<unsigned long>(lecture.position()), texte);
  Trace::ecrire(TR_CHARGEMENT, "ERREUR : erreur de lecture des donnees dans le fichier");
  return CR_FORMAT_REF;
}

// Writes a record of the act tree: 0 or 0xD700.
template <class R>
[[nodiscard]] Statut ecrireEnregistrement(const R& enregistrement, Ecrivain& ecrivain) {
  Ecriture ecriture(ecrivain);
  R::decrire(enregistrement, ecriture);
  if (ecriture.reussie()) return CR_OK;
  Trace::ecrire(TR_SAUVEGARDE, "ERREUR : erreur d'ecriture des donnees dans le fichier");
  return CR_ECRITURE;
}

}  // namespace disposition

// Row operations derived from the layout of the row class L (see above). L
// gives its class name in NOM; a row read without trace output on success
// (one per act of the index) sets TRACE_LECTURE to false. A row with runs
// of rows of other tables writes its key line in tracerCle() when one of
// them fails its check.
template <class L>
class LigneDecrite : public LigneTable {
 public:
  [[nodiscard]] Statut lireLigne(Lecteur* lecteur) override {
    constexpr bool trace = tracerLecture();
    if constexpr (trace) Trace::debut(TR_CHARGEMENT, "%s::lireLigne : Lecture de la ligne dans le fichier", L::NOM);
    disposition::Lecture lecture(*lecteur);
    L::decrire(static_cast<L&>(*this), lecture);
    const Statut cr = lecture.reussie() ? CR_OK : CR_FORMAT_REF;
    if (!lecture.reussie()) {
      const char* champ = lecture.champEnErreur();
      // A block closes with its error line; a row read without block writes
      // the same line as an error line.
      if (lecture.erreurLecture()) {
        if constexpr (trace)
          Trace::fin(TR_CHARGEMENT, "ERREUR de lecture (%s), Code retour %s::lireLigne : 0x%04X", champ, L::NOM,
                     unsigned{cr});
        else
          Trace::erreur(TR_CHARGEMENT, "lecture (%s), Code retour %s::lireLigne : 0x%04X", champ, L::NOM, unsigned{cr});
      } else {
        // A field with lines of its own writes them before the closing line.
        if (lecture.champ().erreur != nullptr) Trace::ecrire(TR_CHARGEMENT, "%s", lecture.champ().erreur);
        if (lecture.champ().valeur != nullptr)
          Trace::ecrire(TR_CHARGEMENT, "%s = %f", lecture.champ().valeur, lecture.valeurEnErreur());
        if constexpr (trace)
          Trace::fin(TR_CHARGEMENT, "ERREUR : %s incorrect, Code retour %s::lireLigne : 0x%04X", champ, L::NOM,
                     unsigned{cr});
        else
          Trace::erreur(TR_CHARGEMENT, "%s incorrect, Code retour %s::lireLigne : 0x%04X", champ, L::NOM, unsigned{cr});
      }
    } else if constexpr (trace) {
      Trace::fin(TR_CHARGEMENT, "Code retour %s::lireLigne : 0x%04X", L::NOM, unsigned{cr});
    }
    return cr;
  }

  [[nodiscard]] Statut ecrireLigne(Ecrivain* ecrivain) override {
    Trace::debut(TR_SAUVEGARDE, "%s::ecrireLigne : Ecriture de la ligne dans le fichier", L::NOM);
    disposition::Ecriture ecriture(*ecrivain);
    L::decrire(static_cast<const L&>(*this), ecriture);
    const Statut cr = ecriture.reussie() ? CR_OK : CR_ECRITURE;
    if (ecriture.reussie())
      Trace::fin(TR_SAUVEGARDE, "Code retour %s::ecrireLigne : 0x%04X", L::NOM, unsigned{cr});
    else
      Trace::fin(TR_SAUVEGARDE, "ERREUR d'ecriture, Code retour %s::ecrireLigne : 0x%04X", L::NOM, unsigned{cr});
    return cr;
  }

  const char* champRefuse() const override {
    disposition::Verification verification;
    L::decrire(static_cast<const L&>(*this), verification);
    return verification.champEnErreur();
  }

  void dump(unsigned short module) const override {
    disposition::Dump lignes(module);
    L::decrire(static_cast<const L&>(*this), lignes);
    if constexpr (requires(const L& l, disposition::Dump& d) { l.dumpSupplement(d); })
      static_cast<const L&>(*this).dumpSupplement(lignes);
  }

  static std::size_t tailleMinimale() {
    const L ligne;
    disposition::TailleMinimale taille;
    L::decrire(ligne, taille);
    return taille.octets;
  }

  // The row's width when all its fields have a fixed width, else 0.
  static std::size_t largeurFixe() {
    static const std::size_t largeur = [] {
      const L ligne;
      disposition::LargeurFixe l;
      L::decrire(ligne, l);
      return l.largeur();
    }();
    return largeur;
  }
  // Reads the row from largeurFixe() bytes with the checks of lireLigne;
  // false when a field is refused (read the row with lireLigne then).
  bool lireOctetsFixes(const unsigned char* octets) {
    disposition::LectureFixe lecture(octets);
    L::decrire(static_cast<L&>(*this), lecture);
    return lecture.reussie();
  }

 protected:
  // Checks the row's runs, in layout order, against the child tables given
  // in the same order: an empty run that must not be, or a run past the
  // child's last row, writes the key line and the fault line and gives 0xD640.
  [[nodiscard]] Statut controlerTranches(std::initializer_list<const Table*> enfants) const {
    Trace::debut(TR_CHARGEMENT, "%s::controlerLigne : %s", L::NOM, blocControle());
    const Table* const* enfant = enfants.begin();
    const char* erreur = nullptr;
    auto verifier = [&](const auto& tranche, const ChampTranche& champ) {
      if (erreur != nullptr || enfant == enfants.end()) return;
      const std::uint32_t lignes = disposition::nombreLignes(*enfant++);
      if (tranche.nombre == 0) {
        if (champ.nonVide) erreur = champ.erreurVide != nullptr ? champ.erreurVide : "ERREUR : tranche vide";
      } else if (!trancheValide(tranche, lignes, false)) {
        erreur = champ.erreurDepasse != nullptr ? champ.erreurDepasse : "ERREUR : tranche hors de la table";
      }
    };
    disposition::Tranches<decltype(verifier)> parcours(verifier);
    L::decrire(static_cast<const L&>(*this), parcours);
    Statut cr = CR_OK;
    if (erreur != nullptr) {
      if constexpr (requires(const L& l) { l.tracerCle(); }) static_cast<const L&>(*this).tracerCle();
      Trace::ecrire(TR_CHARGEMENT, "%s", erreur);
      cr = CR_FORMAT_REF;
    }
    Trace::fin(TR_CHARGEMENT, "Code retour %s::controlerLigne : 0x%04X", L::NOM, unsigned{cr});
    return cr;
  }

 private:
  static constexpr bool tracerLecture() {
    if constexpr (requires { L::TRACE_LECTURE; })
      return L::TRACE_LECTURE;
    else
      return true;
  }
  static constexpr const char* blocControle() {
    if constexpr (requires { L::BLOC_CONTROLE; })
      return L::BLOC_CONTROLE;
    else
      return "controle des donnees de la ligne";
  }
};

}  // namespace tarifref
