#pragma once
// Status words of the referential library: 0 is success, everything else a
// 16-bit code of the families below.
#include <cstdint>

namespace tarifref {

using Statut = std::uint16_t;

inline constexpr Statut CR_OK = 0x0000;

// Searches of the referential.
inline constexpr Statut CR_ACTE_NON_TROUVE = 0xD001;   // a search found no act
inline constexpr Statut CR_CLE_ABSENTE = 0xD002;       // a searched key is absent
inline constexpr Statut CR_AUCUN_HISTORIQUE = 0xD003;  // nothing valid at the reference date
// User modifications of the referential.
inline constexpr Statut CR_DATE_EFFET = 0xD004;   // effect date outside what the newest history allows
inline constexpr Statut CR_NON_MODIFIE = 0xD005;  // nothing recorded to cancel

// Common to the whole system.
inline constexpr Statut CR_REPERTOIRE_TRAVAIL = 0xF6F1;  // [COMMUN] repertoiretravail missing
inline constexpr Statut CR_VERSION_NON_ECRITE = 0xF6F2;  // component version file not written
inline constexpr Statut CR_MEMOIRE_SYSTEME = 0xF801;     // block not allocated
inline constexpr Statut CR_PARAMETRE_INVALIDE = 0xF802;  // invalid parameter

// Referential files: low digit 0 for "tablebin.vkd", 1 for "modifref.vkd".
inline constexpr Statut CR_FICHIER_REF = 0xD610;  // opened or closed
inline constexpr Statut CR_FICHIER_MODIF = 0xD611;
inline constexpr Statut CR_VERSION_REF = 0xD620;
inline constexpr Statut CR_VERSION_MODIF = 0xD621;
inline constexpr Statut CR_CRC_REF = 0xD630;
inline constexpr Statut CR_CRC_MODIF = 0xD631;
inline constexpr Statut CR_FORMAT_REF = 0xD640;
inline constexpr Statut CR_FORMAT_MODIF = 0xD641;
inline constexpr Statut CR_NOMBRE_TABLES_REF = 0xD650;
inline constexpr Statut CR_NOMBRE_TABLES_MODIF = 0xD651;
inline constexpr Statut CR_ECRITURE = 0xD700;
// Fixed-text read that met the end of the file before any byte (the -1 of the
// reading operations).
inline constexpr Statut CR_FIN_FICHIER = 0xFFFF;

inline constexpr Statut CR_TRACE_NON_OUVERTE = 0xD201;

inline constexpr Statut CR_NON_CHARGE = 0xDF00;      // no referential loaded
inline constexpr Statut CR_ACCES_REFUSE = 0xDF01;    // writer admitted, readers present, or act being loaded
inline constexpr Statut CR_ECHANGE_ABSENT = 0xDF02;  // MBZ_LireZoneIn or MBZ_EcrireZoneOut not in the process

// Ini file.
inline constexpr Statut CR_INI_OUVERTURE = 0xDF10;
inline constexpr Statut CR_INI_SYNTAXE = 0xDF11;
inline constexpr Statut CR_INI_HORS_SECTION = 0xDF12;
inline constexpr Statut CR_INI_MAXIMUM = 0xDF13;
// A configuration file of trust owned by another user than root or the
// running user, or writable by others: not read.
inline constexpr Statut CR_INI_NON_PROTEGE = 0xDF14;

inline constexpr Statut CR_MEMOIRE = 0xDFFC;
inline constexpr Statut CR_PARAMETRE = 0xDFFE;

// A failure met while reading a table of "modifref.vkd", given by the code
// shared with "tablebin.vkd", becomes the modifications file's own code. A
// pair per file code; memory stays memory, and any other failure is a format
// fault of the modifications file (never 0).
struct StatutsFichier {
  Statut referentiel;
  Statut modifications;
};
inline constexpr StatutsFichier STATUTS_FICHIER[] = {
    {CR_FICHIER_REF, CR_FICHIER_MODIF},
    {CR_VERSION_REF, CR_VERSION_MODIF},
    {CR_CRC_REF, CR_CRC_MODIF},
    {CR_FORMAT_REF, CR_FORMAT_MODIF},
    {CR_NOMBRE_TABLES_REF, CR_NOMBRE_TABLES_MODIF},
};
[[nodiscard]] constexpr Statut statutModifications(Statut cr) {
  if (cr == CR_OK || cr == CR_MEMOIRE) return cr;
  for (const StatutsFichier& p : STATUTS_FICHIER)
    if (p.referentiel == cr) return p.modifications;
  return CR_FORMAT_MODIF;
}

}  // namespace tarifref
