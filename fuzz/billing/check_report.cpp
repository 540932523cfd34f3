// A target of the dialogue targets' make whose one check fails on purpose:
// the library started as they start it (its script engine's signal handlers
// installed), then the input handed over as an output zone of a watched run,
// whose check fails when it holds the cardholder code's block. tools/fuzz.sh
// feeds it that block and requires the run to stop with a report naming the
// check and to keep the input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "billing_dialogue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!billfuzz::start(BILLFUZZ_DATA)) {
    std::fprintf(stderr, "billfuzz: the library did not start\n");
    std::_Exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  billfuzz::Mono m;
  if (NKL_AllouerZoneMem(&m.block, static_cast<uint32_t>(size)) != NKL_OK) return 0;
  std::memcpy(m.block, data, size);
  m.size = static_cast<uint32_t>(size);
  billfuzz::watch().on = true;
  m.take();
  billfuzz::watch().on = false;
  return 0;
}
