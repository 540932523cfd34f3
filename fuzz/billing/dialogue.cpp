// A family of billing services against a simulated reader whose every
// billing answer comes from the input (billing_dialogue.h):
// BILLFUZZ_FAMILY names the family ("config", ...), BILLFUZZ_DATA the road's
// data files.
#include <string_view>

#include "billing_dialogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BILLFUZZ_CHECK(billfuzz::start(BILLFUZZ_DATA));
  return 0;
}

namespace {
billfuzz::Family family() {
  for (const billfuzz::Named& f : billfuzz::kFamilies)
    if (std::string_view(f.name) == BILLFUZZ_FAMILY) return f.family;
  billfuzz::fail("unknown family " BILLFUZZ_FAMILY);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const billfuzz::Family f = family();
  return billfuzz::fuzz_one(f, BILLFUZZ_DATA, data, size);
}
