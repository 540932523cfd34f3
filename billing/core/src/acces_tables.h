#pragma once
// Named access to the rule tables that describe reader messages (500 to 505,
// 510, 511, 100), the outputs of lots and files (300, 301), the file-report
// checks (321, 322), the return-receipt entities (400 to 402) and the invoice
// structure (240 to 245, 256, 257). Each getter reads its table's rows by the
// field order of the table's record; a rank or row outside the owner's rows
// is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zdata.h"

namespace nkl {

// ---- reader answers: tables 500 to 505 --------------------------------------

// Fixed size of a function's answer (table 500); 1 when the function has no row.
[[nodiscard]] uint16_t usGTGetTailleMsg(uint8_t fonction, uint16_t& taille);

// Super-groups of a function (table 501), FIRST (1) / NEXT (2): the group
// count, the maximum occurrences in the reader's answer and in the output.
// The row found becomes the current super-group of the rank getters below.
[[nodiscard]] uint16_t usGTGetLectSuperGroupe(uint16_t mode, uint8_t fonction, uint8_t& nbGroupes, uint8_t& occLecteur,
                                              uint8_t& occSortie);
// Group of rank g (from 1) of the current super-group (table 502).
[[nodiscard]] uint16_t usGTGetLectGroupe(uint16_t rangGroupe, uint16_t& idGroupe, uint8_t& genre, uint8_t& nbChamps);
// Field of rank c (from 1) of that group in table 503 (configuration-like
// answers): length, kind, sub-field count, maximum occurrences, group to
// create per period.
[[nodiscard]] uint16_t usGTGetChampCfg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t& lg, uint8_t& genre,
                                       uint8_t& nbSsChamps, uint8_t& occMax, uint16_t& idGroupe);
// Sub-field of rank s (from 1) of that field (table 504).
[[nodiscard]] uint16_t usGTGetSousChampCfg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t rangSsChamp, uint16_t& lg,
                                           uint8_t& genre);
// Field of rank c of that group in table 505 (the other answers).
[[nodiscard]] uint16_t usGTGetLectTypeLg(uint16_t rangGroupe, uint16_t rangChamp, uint16_t& lg, uint8_t& genre);

// One answer layout read whole, for the code that walks it (sizing,
// conversions): super-groups of a function in table order.
struct SousChampLect {
  uint16_t lg = 0;
  uint8_t genre = 0;
};
struct ChampLect {
  uint16_t lg = 0;
  uint8_t genre = 0;
  uint8_t occMax = 0;     // table 503 only
  uint16_t idGroupe = 0;  // table 503 only
  std::vector<SousChampLect> sousChamps;
};
struct GroupeLect {
  uint16_t id = 0;
  uint8_t genre = 0;
  std::vector<ChampLect> champs;
};
struct SuperGroupeLect {
  uint8_t occLecteur = 0, occSortie = 0;
  std::vector<GroupeLect> groupes;
};
// Functions whose answer fields stand in table 503 (with sub-fields in 504);
// the others' in table 505.
bool bChampsCfg(uint8_t fonction);
// The layout; 0xFFFF when a group or field row named by the tables is missing.
[[nodiscard]] uint16_t usGTLireDisposition(uint8_t fonction, std::vector<SuperGroupeLect>& disposition);

// ---- reader requests: tables 510, 511, 100 -------------------------------------

// The five header bytes of table 510; 1 when the function has no row.
[[nodiscard]] uint16_t usGTGetEnteteMessage(uint8_t fonction, std::array<uint8_t, 5>& octets);
struct ChampInsere {
  uint16_t idGroupe = 0;
  uint8_t numChamp = 0, genre = 0, taille = 0, format = 0;
};
// Input fields inserted into a function's request (table 511), FIRST/NEXT.
[[nodiscard]] uint16_t usGTGetChampInsereMessage(uint16_t mode, uint8_t fonction, ChampInsere& c);
// Input groups of a function (table 100), FIRST/NEXT: identifier and the
// further byte (maximum occurrences).
[[nodiscard]] uint16_t usGTGetIdGroupeEntree(uint16_t mode, uint8_t fonction, uint16_t& idGroupe, uint8_t& octet);
// 0 when field 1 of occurrence 1 of one of the function's table-100 groups is
// in the input; else 0xB000 + the identifier of the function's last group.
[[nodiscard]] uint16_t usCTUnGrpInPresents(uint8_t fonction, const T_MatriceZData& entree);

// ---- outputs of lots and files: tables 300, 301 ----------------------------------

// Output fields of a function (table 300), FIRST/NEXT; the row found is the
// current field of the portion getters.
[[nodiscard]] uint16_t usGTGetFctGroupOut(uint16_t mode, uint8_t fonction, uint16_t& idGroupe, uint8_t& typeChamp,
                                          uint16_t& lgChamp, uint8_t& nbPortions);
struct PortionSortie {  // one table-301 row
  uint16_t idGroupeEntree = 0;
  uint8_t numChamp = 0, portion = 0;
  uint16_t debutPortion = 0;
  uint8_t lgPortion = 0, typePortion = 0;
  std::optional<std::string> valeurParDefaut;
  uint8_t champCalcule = 0, indiceChampCalc = 0;
  uint16_t valeurAjouter = 0;
  uint8_t lgChamp = 0;
};
// Portion of rank p (from 1) of the current field: its whole row.
[[nodiscard]] uint16_t usGTGetChpGrpIn(uint16_t rangPortion, PortionSortie& p);
// Its output length.
[[nodiscard]] uint16_t usGTGetLgChpSortie(uint16_t rangPortion, uint8_t& lg);

// ---- file-report checks: tables 321, 322 -----------------------------------------

struct ControleCRF {
  uint16_t idGroupeCRF = 0;
  uint8_t numChampCRF = 0, positionCRF = 0, lgPortionCRF = 0;
  uint16_t idGroupeIn = 0;
  uint8_t numChampIn = 0, typeChamp = 0;
};
// Rows of table 321 (FSE files) or 322 (DRE files) in order, FIRST/NEXT; 1
// past the last row.
[[nodiscard]] uint16_t usGTGetControleCRF(uint16_t mode, ControleCRF& c);
[[nodiscard]] uint16_t usGTGetControleCRFDRE(uint16_t mode, ControleCRF& c);

// ---- return-receipt entities: tables 400 to 402 ----------------------------------

[[nodiscard]] uint16_t usGTGetNbChampEntite(uint16_t idEntite, uint8_t& nbChamps);
// Field k (from 1) of an entity: offset, length, slot.
[[nodiscard]] uint16_t usGTGetFormatEntite(uint16_t idEntite, uint16_t k, uint8_t& position, uint8_t& lg,
                                           uint8_t& emplacement);
struct NiveauEntite {
  uint8_t niveau = 0;
  uint16_t idOuverture = 0;
  uint8_t lgOuverture = 0;
  uint16_t idFermeture = 0;
  uint8_t lgFermeture = 0;
};
// First row of a level (rows of level 127 take part in no search).
[[nodiscard]] uint16_t usGTGetParamTblNivEntite(uint8_t niveau, NiveauEntite& n);
// Level and length of the entity that opens or closes a level.
[[nodiscard]] uint16_t usGTGetParamTblEntite(uint16_t idEntite, uint8_t& niveau, uint8_t& lg);
bool bGTGetIfEntiteValide(uint16_t idEntite);

// ---- invoice structure: tables 240 to 245, 256, 257 ------------------------------

struct GroupeAttendu {
  uint16_t id = 0;
  uint8_t obligatoire = 0, occMax = 0;
  uint8_t nbFils = 0;  // super-groups of a hyper-group, groups of a super-group;
                       // for a group, the byte returned with its row
  uint16_t ligne = 0;  // its row in its table
};
// Families are addressed by row number (from 0).
[[nodiscard]] uint16_t usGTGetNbHyperGrp(uint16_t famille, uint8_t& nb);
[[nodiscard]] uint16_t usGTGetHyperGrpAttendu(uint16_t famille, uint16_t k, GroupeAttendu& g);            // k from 1
[[nodiscard]] uint16_t usGTGetSuperGrpAttendu(const GroupeAttendu& hyper, uint16_t i, GroupeAttendu& g);  // i from 1
[[nodiscard]] uint16_t usGTGetGrpAttendu(const GroupeAttendu& super, uint16_t j, GroupeAttendu& g);       // j from 1
struct GroupesExclusifs {
  uint16_t base = 0;
  uint8_t requis = 0, nb = 0, obligation = 0;
  uint16_t premierObl = 0;  // first row in table 245
};
[[nodiscard]] uint16_t usGTGetNbGrpExcl(uint16_t famille, uint8_t& nb);
[[nodiscard]] uint16_t usGTGetGrpExcl(uint16_t famille, uint16_t rang, GroupesExclusifs& g);  // rang from 1
// The group that the k-th group (from 1) of a set makes mandatory.
[[nodiscard]] uint16_t usGTRechGrpRenduObl(const GroupesExclusifs& g, uint16_t k, uint16_t& idGroupe);
// Presence flags of tables 256 and 257 set to 0.
[[nodiscard]] uint16_t usGTMAZPresenceGrpIncomp();
[[nodiscard]] uint16_t usGTMAZPresenceGrpDetObl();

}  // namespace nkl
