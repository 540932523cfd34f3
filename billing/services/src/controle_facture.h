#pragma once
// Invoice control: the ordered checks an invoice input goes through before it
// is built. Groups the system does not process are cut out of the input (it
// is then published again, smaller), and the structure tables' working flags
// are set on the way.
#include <cstdint>
#include <vector>

#include "zdata.h"

namespace nkl {

// The input of the control: the service's own copy of the host's zone (one
// block), published to the scripts as "ZoneEntree" with its zone number and
// script root, which a compaction replaces.
struct EntreeFacture {
  T_MatriceZData& matrice;
  uint16_t& zone;
  void*& racine;
};

// The twelve checks in order; the first failure is the status. Yields the
// professional family and the DUV-ciphering flag (1 unless the coherence
// script says otherwise).
[[nodiscard]] uint16_t usFSEControle(char cModeSecur, char cTypeFactures, EntreeFacture entree, uint8_t& famillePs,
                                     uint8_t& duv);

// The steps, in the order of the series.
[[nodiscard]] uint16_t usGTGetModeSecur(char cModeSecur, uint8_t& valeur);
[[nodiscard]] uint16_t usCTCtrlFormatGrpNonTraite(EntreeFacture entree);
[[nodiscard]] uint16_t usFSERechercherFamillePS(uint8_t& famillePs);
[[nodiscard]] uint16_t usFSEControlerGrpExcl(const T_MatriceZData& entree, uint8_t famillePs);
[[nodiscard]] uint16_t usFSEControlerStructureFSE(const T_MatriceZData& entree, uint8_t famillePs);

// The groups of a zone, in order (a malformed tail is left out).
std::vector<uint16_t> groupes_zone(const T_MatriceZData& m);

}  // namespace nkl
