#pragma once
// What the read and write accesses share: the trace block of a query, codes
// made from fixed-width fields, the binary search of sorted tables and the
// lists filled from the act tree.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../tables/DispositionLigne.h"
#include "../tables/Table.h"
#include "../types/Date.h"
#include "../types/ListeCodes.h"
#include "../types/Texte.h"

namespace tarifref::lecture {

// A query's trace block: opened with the query's name and what it looks
// for, closed with its status (or its yes/no answer).
class Bloc {
 public:
  Bloc(unsigned short module, const char* nom, const char* objet) : module_(module), nom_(nom) {
    Trace::debut(module_, "%s, %s", nom, objet);
  }
  ~Bloc() {
    if (ouvert_) Trace::fin(module_, "Code retour de %s", nom_);
  }
  Bloc(const Bloc&) = delete;
  Bloc& operator=(const Bloc&) = delete;

  [[nodiscard]] Statut fermer(Statut cr) {
    ouvert_ = false;
    Trace::fin(module_, "Code retour de %s : 0x%04X", nom_, unsigned{cr});
    return cr;
  }
  bool fermer(bool reponse) {
    ouvert_ = false;
    Trace::fin(module_, "Code retour de %s : %s", nom_, reponse ? "vrai" : "faux");
    return reponse;
  }
  // The effect checks close with their answer as a number.
  bool fermerNombre(bool reponse) {
    ouvert_ = false;
    Trace::fin(module_, "Code retour de %s : 0x%04X", nom_, reponse ? 1u : 0u);
    return reponse;
  }
  unsigned short module() const { return module_; }

 private:
  unsigned short module_;
  const char* nom_;
  bool ouvert_ = true;
};

inline void tracerCode(unsigned short module, const char* libelle, const Code& code) {
  Trace::ecrire(module, "%s : %s", libelle, code.lireValeur());
}

inline void tracerDate(unsigned short module, const char* libelle, const Date& date) {
  Trace::ecrire(module, "%s : %04u/%02u/%02u", libelle, unsigned{date.lireAnnee()}, unsigned{date.lireMois()},
                unsigned{date.lireJour()});
}

inline void tracerReference(unsigned short module, const Date& date) { tracerDate(module, "Date de reference", date); }

// The first character of a one-character code ('\0' for an empty code).
inline char premier(const Code& code) { return code.lireValeur()[0]; }

// The character of a code that is one character long, to be compared whole
// with a one-character key (modifiers, non-foreseen associations); '\0',
// which no row holds, for an empty or a longer code: "FPS" is not "F".
inline char seul(const Code& code) {
  const char* valeur = code.lireValeur();
  return valeur[0] != '\0' && valeur[1] == '\0' ? valeur[0] : '\0';
}

// The field's characters without their trailing blanks; false when they
// cannot be allocated.
inline bool codeDepuisChamp(std::string_view champ, Code& code) {
  std::size_t n = champ.size();
  while (n > 0 && champ[n - 1] == ' ') --n;
  return code.copier(champ.data(), n);
}

template <std::size_t N>
std::string_view vue(const CodeFixe<N>& champ) {
  return champ.vue();
}
inline std::string_view vue(const char& caractere) { return std::string_view(&caractere, 1); }

// A code of a fixed field as the result of a value query: 0, or 0xDFFE when
// its characters cannot be allocated.
[[nodiscard]] inline Statut copierCode(std::string_view champ, Code& code) {
  Code nouveau;
  if (!codeDepuisChamp(champ, nouveau)) {
    Trace::erreur(TR_CONSULTATION, "probleme lors de la creation de l'objet Code");
    return CR_PARAMETRE;
  }
  code = nouveau;
  return CR_OK;
}

// Names of the elements of a list in the trace: "<element> d'indice %u",
// "<valeur> = %s" when a code cannot be made, "Chargement code <ajout> : %s"
// for each code added.
struct NomsListe {
  const char* element;
  const char* valeur;
  const char* ajout;
};

// Appends the code of one fixed field: 0, 0xDFFE (code not allocated) or
// 0xDFFC (list full).
[[nodiscard]] inline Statut ajouterCode(ListeCodes& liste, std::string_view champ, std::size_t indice,
                                        const NomsListe& noms) {
  Code code;
  if (!codeDepuisChamp(champ, code)) {
    Trace::erreur(TR_CONSULTATION, "probleme lors de la creation de l'objet Code");
    Trace::ecrire(TR_CONSULTATION, "%s d'indice %u", noms.element, static_cast<unsigned>(indice));
    Trace::ecrire(TR_CONSULTATION, "%s = %.*s", noms.valeur, static_cast<int>(champ.size()), champ.data());
    return CR_PARAMETRE;
  }
  Trace::ecrire(TR_CONSULTATION, "Chargement code %s : %s", noms.ajout, code.lireValeur());
  return liste.ajouterElement(code);
}

// The codes of a group of elements of the act tree, in order; the first
// failure stops the list.
template <class E, class Champ>
[[nodiscard]] Statut remplirListe(ListeCodes& liste, const Groupe<E>& groupe, Champ champ, const NomsListe& noms) {
  for (std::size_t i = 0; i < groupe.size(); ++i) {
    const Statut cr = ajouterCode(liste, vue(champ(groupe[i])), i, noms);
    if (cr != CR_OK) return cr;
  }
  return CR_OK;
}

// Binary search of a sorted table: comparer(i) is below 0 when the key is
// below row i, 0 when it is equal, above 0 when it is above. The search ends
// when the middle reaches 0 or when low passes high.
template <class Comparer>
std::optional<std::uint32_t> rechercheDichotomique(std::uint32_t nombre, Comparer comparer) {
  if (nombre == 0) return std::nullopt;
  std::uint32_t bas = 0;
  std::uint32_t haut = nombre - 1;
  while (bas <= haut) {
    const std::uint32_t milieu = bas + (haut - bas) / 2;
    const int c = comparer(milieu);
    if (c == 0) return milieu;
    if (c < 0) {
      if (milieu == 0) break;
      haut = milieu - 1;
    } else {
      bas = milieu + 1;
    }
  }
  return std::nullopt;
}

// Keys compare as unsigned bytes, eight at a time: as big-endian numbers,
// eight bytes order like their first differing byte. Inlined with the
// table's key width, a probe of a binary search costs a few instructions.
inline int comparerOctets(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return 0;
}
inline int comparerCaracteres(char a, char b) {
  return static_cast<int>(static_cast<unsigned char>(a)) - static_cast<int>(static_cast<unsigned char>(b));
}

// The rows of an act-keyed table (modification tables 035, 036, 037, 042)
// whose act code is cle, in row order (from the last with depuisFin): f(i,
// row) is called for each until it returns false. The table's index by act
// (through chercher, Table::lignesActe's arguments) gives them without a
// scan; a table whose index cannot be allocated is scanned.
template <class L, class F, class Chercher>
void parcourirLignesActe(const Table* t, const char* cle, bool depuisFin, F f, Chercher chercher) {
  if (t == nullptr) return;
  std::span<const Table::EntreeActe> lignes;
  if (chercher(
          t, cle, [](const LigneTable& l) -> const char* { return static_cast<const L&>(l).codeActe.c; }, lignes)) {
    const std::size_t n = lignes.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t i = lignes[depuisFin ? n - 1 - k : k].ligne;
      if (!f(i, *t->ligneDe<L>(i))) return;
    }
    return;
  }
  const std::uint32_t n = t->lireNombreLignes();
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t i = depuisFin ? n - 1 - k : k;
    const L& l = *t->ligneDe<L>(i);
    if (std::memcmp(l.codeActe.c, cle, 13) == 0 && !f(i, l)) return;
  }
}

template <class L, class F>
void parcourirLignesActe(const Table* t, const char* cle, bool depuisFin, F f) {
  parcourirLignesActe<L>(
      t, cle, depuisFin, f,
      [](const Table* table, const char* c, Table::CodeActeDe codeActe, std::span<const Table::EntreeActe>& lignes) {
        return table->lignesActe(c, codeActe, lignes);
      });
}

}  // namespace tarifref::lecture
