#pragma once
// Field descriptions shared by several row classes: the two dates of every
// dated row, the runs of history rows and their fault lines.
#include "../basics/Trace.h"
#include "DispositionLigne.h"

namespace tarifref::champs {

inline constexpr Champ DATE_DEBUT{.nom = "date de debut", .controle = Controle::Date, .libelle = "Date de debut : "};
inline constexpr Champ DATE_FIN{.nom = "date de fin", .controle = Controle::DateFin, .libelle = "Date de fin   : "};
inline constexpr Champ DATE_EFFET{.nom = "date d'effet", .controle = Controle::Date, .libelle = "Date d'effet : "};

inline constexpr const char* HISTORIQUES_VIDE = "ERREUR : Le nombre d'historiques ne doit pas etre nul";
inline constexpr const char* HISTORIQUES_DEPASSE =
    "ERREUR : Position + nombre d'historiques dépasse le nombre de lignes de la table d'historique";

// The run of a master row's history rows in table t, which holds one row
// at least.
constexpr ChampTranche historiques(IdTable t) {
  return ChampTranche{
      "historiques",    numero(t),          true, "Position 1er historique : ", "Nombre d'historiques    : ",
      HISTORIQUES_VIDE, HISTORIQUES_DEPASSE};
}

// The key line of a dated row whose run fails its check.
template <class H>
void tracerDateDebut(const H& ligne) {
  Trace::ecrire(TR_CHARGEMENT, "Date de debut : %04u/%02u/%02u", unsigned{ligne.dateDebut.lireAnnee()},
                unsigned{ligne.dateDebut.lireMois()}, unsigned{ligne.dateDebut.lireJour()});
}

// A dated row is valid at the reference date: not before its start, and its
// end not set or not before the date (both bounds inclusive).
template <class H>
bool valideALaDate(const H& ligne, const Date& reference) {
  return estValideALaDate(ligne.dateDebut, ligne.dateFin, reference);
}

}  // namespace tarifref::champs

namespace tarifref {

// A row valid over a period: its two dates, read one after the other where
// the row's layout calls decrirePeriode.
template <class L>
class LigneDatee : public LigneDecrite<L> {
 public:
  Date dateDebut;
  Date dateFin;

 protected:
  template <class M, class V>
  static void decrirePeriode(M& l, V& v) {
    v(l.dateDebut, champs::DATE_DEBUT);
    v(l.dateFin, champs::DATE_FIN);
  }
};

}  // namespace tarifref
