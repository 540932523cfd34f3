// A family of billing services against a simulated reader whose every
// billing answer comes from the input (billing_dialogue.h):
// BILLFUZZ_FAMILY names the family, BILLFUZZ_DATA the road's data files.
#include "billing_dialogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  billfuzz::check(billfuzz::start(BILLFUZZ_DATA));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return billfuzz::fuzz_one(billfuzz::Family::BILLFUZZ_FAMILY, BILLFUZZ_DATA, data, size);
}
