#pragma once
// Row layouts declared once. A row class lists its fields, in file order, in
// one static function template
//
//   template <class L, class V> static void decrire(L& ligne, V& v) {
//     v(ligne.codeCaisse, Champ{"code caisse", Controle::Code, "Caisse  : ", Rendu::Guillemets});
//     v(ligne.jours, ChampTranche{"jours feries", 12, false,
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
#include <string_view>
#include <type_traits>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../referent/Ecrivain.h"
#include "../referent/Lecteur.h"
#include "../types/Date.h"
#include "../types/Texte.h"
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
};

struct ChampTranche {
  const char* nom;
  unsigned short tableEnfant;  // identifier of the table the run designates
  bool nonVide;                // a run that must not be empty
  const char* libellePosition;
  const char* libelleNombre;
};

namespace disposition {

bool controlerCaractere(char c, Controle controle);
bool controlerCodeFixe(const char* c, std::size_t n, Controle controle);
bool controlerNombre(double valeur, Controle controle);
bool controlerDate(const Date& date, Controle controle);

// Reads the fields; stops at the first failure, noting the field and whether
// the read or the check failed.
class Lecture {
 public:
  explicit Lecture(Lecteur& lecteur) : l_(lecteur) {}

  // Each field is read, then checked: the check never sees a field not read.
  template <std::size_t N>
  void operator()(CodeFixe<N>& f, const Champ& champ) {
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
    if (lu(l_.lireDouble(&d), champ)) controle(controlerNombre(d, champ.controle), champ);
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

  bool reussie() const { return champEnErreur_ == nullptr; }
  const char* champEnErreur() const { return champEnErreur_; }
  bool erreurLecture() const { return erreurLecture_; }

 private:
  // False when an earlier field failed or this read fails.
  bool lu(Statut cr, const Champ& champ) {
    if (champEnErreur_ != nullptr) return false;
    if (cr == CR_OK) return true;
    champEnErreur_ = champ.nom;
    erreurLecture_ = true;
    return false;
  }
  void controle(bool accepte, const Champ& champ) {
    if (!accepte) champEnErreur_ = champ.nom;
  }

  Lecteur& l_;
  const char* champEnErreur_ = nullptr;
  bool erreurLecture_ = false;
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
    ligne("%s%02u/%02u/%04u", champ.libelle, unsigned{d.lireJour()}, unsigned{d.lireMois()},
          unsigned{d.lireAnnee()});
  }
  void operator()(const Tranche& t, const ChampTranche& champ) {
    ligne("%s%u", champ.libellePosition, unsigned{t.position});
    ligne("%s%u", champ.libelleNombre, unsigned{t.nombre});
  }
  void operator()(const TrancheLongue& t, const ChampTranche& champ) {
    ligne("%s%lu", champ.libellePosition, static_cast<unsigned long>(t.position));
    ligne("%s%u", champ.libelleNombre, unsigned{t.nombre});
  }

 private:
  void ligne(const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  unsigned short module_;
  bool ouvert_ = false;
};

// The fewest bytes a row can take in the file (an empty text is one byte):
// a table announcing more rows than its data size can hold is refused before
// anything is allocated.
class TailleMinimale {
 public:
  template <std::size_t N>
  void operator()(const CodeFixe<N>&, const Champ&) { octets += N; }
  void operator()(const Texte&, const Champ&) { octets += 1; }
  void operator()(const char&, const Champ&) { octets += 1; }
  void operator()(const std::uint8_t&, const Champ&) { octets += 1; }
  void operator()(const std::uint16_t&, const Champ&) { octets += 2; }
  void operator()(const std::uint32_t&, const Champ&) { octets += 4; }
  void operator()(const double&, const Champ&) { octets += 8; }
  void operator()(const Date&, const Champ&) { octets += 4; }
  void operator()(const Tranche&, const ChampTranche&) { octets += 4; }
  void operator()(const TrancheLongue&, const ChampTranche&) { octets += 6; }
  std::size_t octets = 0;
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

}  // namespace disposition

// Row operations derived from the layout of the row class L (see above). L
// gives its class name in NOM; a row read without trace output on success
// (one per act of the index) sets TRACE_LECTURE to false.
template <class L>
class LigneDecrite : public LigneTable {
 public:
  Statut lireLigne(Lecteur* lecteur) override {
    constexpr bool trace = tracerLecture();
    if constexpr (trace)
      Trace::debut(TR_CHARGEMENT, "%s::lireLigne : Lecture de la ligne dans le fichier", L::NOM);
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
          Trace::erreur(TR_CHARGEMENT, "lecture (%s), Code retour %s::lireLigne : 0x%04X", champ, L::NOM,
                        unsigned{cr});
      } else {
        if constexpr (trace)
          Trace::fin(TR_CHARGEMENT, "ERREUR : %s incorrect, Code retour %s::lireLigne : 0x%04X", champ, L::NOM,
                     unsigned{cr});
        else
          Trace::erreur(TR_CHARGEMENT, "%s incorrect, Code retour %s::lireLigne : 0x%04X", champ, L::NOM,
                        unsigned{cr});
      }
    } else if constexpr (trace) {
      Trace::fin(TR_CHARGEMENT, "Code retour %s::lireLigne : 0x%04X", L::NOM, unsigned{cr});
    }
    return cr;
  }

  Statut ecrireLigne(Ecrivain* ecrivain) override {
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

  void dump(unsigned short module) const override {
    disposition::Dump lignes(module);
    L::decrire(static_cast<const L&>(*this), lignes);
  }

  static std::size_t tailleMinimale() {
    const L ligne;
    disposition::TailleMinimale taille;
    L::decrire(ligne, taille);
    return taille.octets;
  }

 private:
  static constexpr bool tracerLecture() {
    if constexpr (requires { L::TRACE_LECTURE; })
      return L::TRACE_LECTURE;
    else
      return true;
  }
};

}  // namespace tarifref
