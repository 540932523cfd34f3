#pragma once
// What the overrides and the cancels share: room for a modification row
// taken before any change, the runs of history rows that an owner row
// designates, and the insertion of a new newest row in a dated table.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "../basics/Assertion.h"
#include "../basics/Trace.h"
#include "../tables/ChampsCommuns.h"
#include "../tables/Table.h"
#include "OutilsLecture.h"

namespace tarifref::modification {

inline constexpr unsigned short M = TR_MODIFICATION;

// Row of table 032 that lists the grouping codes' labels, and the limit of
// a position held on 16 bits.
inline constexpr std::uint32_t LISTE_CODES_REGROUPEMENT = 8;
inline constexpr std::uint32_t POSITION_MAXIMALE = 0xFFFF;

// Room for one more element; the capacity doubles, so that n additions
// cost O(n) in all.
template <class V>
void reserverUnDePlus(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() < 8 ? 16 : 2 * v.size());
}

// Room for one more row of a modification table, and that row: 0, 0xDFFC
// with nothing changed, or 0xDFFE for a row the loader would refuse (a
// blank or lower-case code, an invalid date): what is recorded must load.
// The room grows geometrically, so recording n rows costs O(n).
template <class Fabrique>
[[nodiscard]] Statut preparerLigne(Table* table, Fabrique fabrique, std::unique_ptr<LigneTable>& ligne) {
  TR_ASSERT_TEXTE(table != nullptr, "table != __null");
  try {
    ligne = fabrique();
    reserverUnDePlus(table->lignes());
  } catch (const std::bad_alloc&) {
    ligne.reset();
    Trace::ecrire(M, "Creation du tableau de lignes de la table des modifications");
    Trace::erreur(M, "probleme d'allocation memoire");
    return CR_MEMOIRE;
  }
  if (const char* champ = ligne->champRefuse()) {
    Trace::erreur(M, "%s incorrect : la modification ne serait pas relue", champ);
    ligne.reset();
    return CR_PARAMETRE;
  }
  return CR_OK;
}

// Appends the prepared row (room was taken: no allocation here).
inline void ajouterLigne(Table* table, std::unique_ptr<LigneTable> ligne, bool& modifiee) {
  table->lignes().push_back(std::move(ligne));
  table->ajusterNombreLignes();
  modifiee = true;
}

// The effect date D against the newest row [S, E] of a dated table: refused
// before S, or after E when E is set.
template <class H>
[[nodiscard]] Statut controlerDate(const H& recent, const Date& dateEffet) {
  if (dateEffet < recent.dateDebut || (recent.dateFin.estRenseigne() && recent.dateFin < dateEffet)) {
    Trace::erreur(M, "Date d'effet non inclue dans l'intervalle de validite du dernier historique");
    lecture::tracerDate(M, "Date de debut dernier historique ", recent.dateDebut);
    lecture::tracerDate(M, "Date de fin dernier historique   ", recent.dateFin);
    return CR_DATE_EFFET;
  }
  return CR_OK;
}

// The run of history rows of one owner row (a modifier's values, an
// association's coefficients); the runs follow the order of their owners.
template <class P>
struct Run {
  Table* proprietaires;
  std::uint32_t indice;
  Tranche P::*tranche;

  Tranche& de(std::uint32_t i) const { return proprietaires->ligneDe<P>(i)->*tranche; }
  Tranche& propre() const { return de(indice); }
};

// The owner's run must hold a newest row inside the history table, whose
// validity admits the date, and leave room for one more row.
template <class P, class H>
[[nodiscard]] Statut controlerRun(const Run<P>& run, const Table* historiques, const Date& dateEffet) {
  const Tranche& t = run.propre();
  const std::uint32_t lignes = historiques != nullptr ? historiques->lireNombreLignes() : 0;
  if (t.nombre == 0 || t.position >= lignes) {
    Trace::erreur(M, "historique vide");
    return CR_PARAMETRE;
  }
  const Statut cr = controlerDate(*historiques->ligneDe<H>(t.position), dateEffet);
  if (cr != CR_OK) return cr;
  if (lignes >= POSITION_MAXIMALE || t.nombre == POSITION_MAXIMALE) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du tableau de lignes");
    return CR_MEMOIRE;
  }
  return CR_OK;
}

// A copy of the newest row (at debut) goes in front of it, starting on D
// and keeping the end; the former newest ends the day before D.
template <class H>
[[nodiscard]] Statut insererHistorique(Table* historiques, std::uint32_t debut, const Date& dateEffet, H** nouvel) {
  try {
    auto copie = std::make_unique<H>(*historiques->ligneDe<H>(debut));
    copie->dateDebut = dateEffet;
    historiques->lignes().insert(historiques->lignes().begin() + debut, std::move(copie));
  } catch (const std::bad_alloc&) {
    Trace::erreur(M, "probleme d'allocation memoire lors de la creation du tableau de lignes");
    return CR_MEMOIRE;
  }
  historiques->ajusterNombreLignes();
  historiques->ligneDe<H>(debut + 1)->dateFin = dateEffet - 1;
  *nouvel = historiques->ligneDe<H>(debut);
  return CR_OK;
}

// The owner's run holds one more row; the runs of the later owners start one
// row further.
template <class P>
void allongerRun(const Run<P>& run, const Table*) {
  ++run.propre().nombre;
  for (std::uint32_t i = run.indice + 1; i < run.proprietaires->lireNombreLignes(); ++i) ++run.de(i).position;
}

// A new history row of the owner's run from the effect date on: the run
// checked, the record of the override made whole first when it is kept
// (so that its check sees what is saved), then the row inserted and given
// its values by remplir, the run lengthened and the record added.
template <class P, class H, class Fabrique, class Remplir>
[[nodiscard]] Statut ajouterHistoriqueRun(const Run<P>& run, Table* historiques, const Date& dateEffet,
                                          Table* modifications, bool enregistrer, Fabrique fabrique, Remplir remplir,
                                          bool& modifiee) {
  Statut cr = controlerRun<P, H>(run, historiques, dateEffet);
  if (cr != CR_OK) return cr;
  std::unique_ptr<LigneTable> ligne;
  if (enregistrer && (cr = preparerLigne(modifications, fabrique, ligne)) != CR_OK) return cr;
  H* nouvel = nullptr;
  cr = insererHistorique<H>(historiques, run.propre().position, dateEffet, &nouvel);
  if (cr != CR_OK) return cr;
  remplir(*nouvel);
  allongerRun(run, historiques);
  if (enregistrer) ajouterLigne(modifications, std::move(ligne), modifiee);
  return CR_OK;
}

// The rows of a modification table split by a test, in their order: which
// rows match, and the vector of the others (allocated before anything
// changes). Nothing is changed until retirer().
class Separation {
 public:
  template <class L, class Test>
  [[nodiscard]] Statut separer(Table* table, Test test) {
    table_ = table;
    const std::uint32_t n = table != nullptr ? table->lireNombreLignes() : 0;
    try {
      retenues_.assign(n, false);
      for (std::uint32_t i = 0; i < n; ++i) {
        retenues_[i] = test(*table->ligneDe<L>(i));
        if (retenues_[i]) ++nombre_;
      }
      gardees_.reserve(n - nombre_);
    } catch (const std::bad_alloc&) {
      Trace::ecrire(M, "Creation d'un tableau de lignes temporaire pour la table des modifications");
      Trace::erreur(M, "probleme d'allocation memoire");
      return CR_MEMOIRE;
    }
    return CR_OK;
  }
  std::uint32_t nombre() const { return nombre_; }
  // Whether row i matched.
  bool retenue(std::uint32_t i) const { return i < retenues_.size() && retenues_[i]; }
  // Destroys the matching rows; the others keep their order.
  void retirer(bool& modifiee) {
    auto& lignes = table_->lignes();
    for (std::size_t i = 0; i < lignes.size(); ++i)
      if (!retenues_[i]) gardees_.push_back(std::move(lignes[i]));
    lignes.swap(gardees_);
    gardees_.clear();
    table_->ajusterNombreLignes();
    if (nombre_ != 0) modifiee = true;
  }

 private:
  Table* table_ = nullptr;
  std::vector<bool> retenues_;
  std::vector<PtrLigne> gardees_;
  std::uint32_t nombre_ = 0;
};

}  // namespace tarifref::modification
