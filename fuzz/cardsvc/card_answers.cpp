// A family of card services against a simulated card whose every answer
// comes from the input (card_families.h): CARDFUZZ_FAMILY names the family.
#include "card_families.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cardfuzz::fuzz_one(cardfuzz::Family::CARDFUZZ_FAMILY, data, size);
}
