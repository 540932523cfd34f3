#pragma once
// Input-zone control: a service's input zone checked against the rule tables
// of "tablebin.nkl" (tables 100, 101, 200, 201): the syntax of every group and
// field, the groups the function requires, the groups it admits, each group's
// field count and each field's length, presence, characters and values.
#include <cstdint>
#include <string>

#include "zdata.h"

namespace nkl {

// 0 when the zone conforms, else the first fault: 0xF810 (syntax), 0xB000 +
// group (a required group missing or too often there), 0xA000 + group rank
// (group not admitted), 0xA800 + group rank (field count), 0x9000 + field
// rank (field refused), 0xFFFF (no field row, unknown type code); a position
// past its family's last code stays at that code (korva::position). `presence`
// replaces the presence code 2 of table 101.
[[nodiscard]] uint16_t usCTControleDataIn(uint8_t fonction, const T_MatriceZData& entree, uint8_t presence);

// The steps, in the order usCTControleDataIn runs them.
[[nodiscard]] uint16_t usCTCtrlFormat(const T_MatriceZData& entree);
// Every table-100 row of the function names a group that must occur; a row
// whose maximum count m is not 0 admits no occurrence m + 1. The first fault
// is 0xB000 + the group identifier.
[[nodiscard]] uint16_t usCTTousGrpInPresents(uint8_t fonction, const T_MatriceZData& entree);
[[nodiscard]] uint16_t usCTCtrlGrpEtTLChp(uint8_t fonction, const T_MatriceZData& entree, uint8_t presence);

// Table access of the control. The current rows are those of the last call.
// (group, function) in table 100: its maximum count and field count; 1 when
// no row has the pair.
[[nodiscard]] uint16_t usGTGetGrpDefFonc(uint16_t idGroupe, uint8_t fonction, uint8_t& occMax, uint8_t& nbChamps);
// Field `numero` (from 1) of the current group row: its table-101 row.
struct DefChampEntree {
  uint8_t type = 0, lgMin = 0, lgMax = 0, presence = 0, nbValeurs = 0;
};
[[nodiscard]] uint16_t usGTGetInfoChpGrp(uint16_t numero, DefChampEntree& c);
// Allowed value `numero` (from 1) of the current field row: its bytes.
[[nodiscard]] uint16_t usGTGetLgValElt(uint16_t numero, std::string& valeur);

}  // namespace nkl
