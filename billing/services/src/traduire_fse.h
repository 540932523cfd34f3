#pragma once
// Invoice translation: an invoice's B2 records back into the groups of an
// output zone, by the translation tables 600 to 605 or by a script.
#include <cstdint>

#include "cadre.h"
#include "zdata.h"

namespace nkl {

// The main step of NKL_TraduireFSE.
[[nodiscard]] uint16_t usTRDTraduireFSE(AppelService& c);

// The translation parameters that "NKL_TRD_CtrlB2" gives.
struct ParametresTraduction {
  uint16_t usGroupe_FSE = 0;
  uint8_t ucNum_Champ_CMPLTFSE = 0;
  uint8_t ucNum_Champ_ORGDEST = 0;
  uint8_t ucNum_Champ_FSEB2 = 0;
  uint8_t ucId_Grp_CRL = 0;
  uint8_t ucLg_Grp_CRL = 0;
};

// The table translation of the B2 input (a zone holding the records) into
// the output, sized and allocated here.
[[nodiscard]] uint16_t usTRDMEFGroupesOut(const ParametresTraduction& p, const T_MatriceZData& b2,
                                          T_MatriceZData& sortie);

}  // namespace nkl
