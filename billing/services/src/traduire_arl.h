#pragma once
// Return receipt translation: the text of group 30 field 1 of the input into
// one group 31 per receipt.
#include <cstdint>

#include "cadre.h"

namespace nkl {

// The main step of NKL_TraduireARL.
[[nodiscard]] uint16_t usARLTraduireARL(AppelService& c);

}  // namespace nkl
