#pragma once
// Conversions used inside the library (not through the exported names).
#include <cstdint>

namespace korva::cardsvc {

// The date text moved back by whole months to the last day of the month
// reached (form 1: two-digit year, form 2: four-digit year); 0 or 12.
[[nodiscard]] uint16_t date_sub_months(char* text, uint16_t months, uint16_t form);

}  // namespace korva::cardsvc
