#pragma once
// Field descriptions shared by several row classes: the two dates of every
// dated row, and the fault lines of runs of history rows.
#include "DispositionLigne.h"

namespace tarifref::champs {

inline constexpr Champ DATE_DEBUT{.nom = "date de debut", .controle = Controle::Date, .libelle = "Date de debut : "};
inline constexpr Champ DATE_FIN{.nom = "date de fin", .controle = Controle::DateFin, .libelle = "Date de fin   : "};
inline constexpr Champ DATE_EFFET{.nom = "date d'effet", .controle = Controle::Date, .libelle = "Date d'effet : "};

inline constexpr const char* HISTORIQUES_VIDE = "ERREUR : Le nombre d'historiques ne doit pas etre nul";
inline constexpr const char* HISTORIQUES_DEPASSE =
    "ERREUR : Position + nombre d'historiques dépasse le nombre de lignes de la table d'historique";

// A dated row is valid at the reference date: not before its start, and its
// end not set or not before the date (both bounds inclusive).
template <class H>
bool valideALaDate(const H& ligne, const Date& reference) {
  return estValideALaDate(ligne.dateDebut, ligne.dateFin, reference);
}

}  // namespace tarifref::champs
