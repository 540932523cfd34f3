#pragma once
// Statuses of the rules engine, the rule services and the complete control.
#include "../basics/Statuts.h"

namespace tarifref {

inline constexpr Statut CR_RATTACHEMENT = 0xD106;              // travel fee: no line, or not the same date
inline constexpr Statut CR_NATURE_ASSURANCE = 0xD109;          // no nature-of-insurance group, or several
inline constexpr Statut CR_CODAGE_CCAM = 0xD110;               // the nature of service must be coded as a CCAM act
inline constexpr Statut CR_ASSOCIATION_INCOMPATIBLE = 0xD111;  // two acts of an association are incompatible
inline constexpr Statut CR_PREVENTION_NON_SIGNALEE = 0xD112;   // warning: a prevention act the line does not flag
inline constexpr Statut CR_DATE_AVANT_NAISSANCE = 0xD113;      // the act's date is before the birth date
inline constexpr Statut CR_BASE_THEORIQUE_ABSENTE = 0xD114;    // CCAM detail without theoretical base
inline constexpr Statut CR_PREVENTION_INJUSTIFIEE = 0xD115;    // warning: prevention flagged, no prevention code
inline constexpr Statut CR_NIVEAU_ERREUR = 0xD120;             // + worst level (1 or 2) of the complete control
inline constexpr Statut CR_TROP_DE_LIGNES = 0xE100;            // more lines than the limit

}  // namespace tarifref
