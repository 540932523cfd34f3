// A fuzz target with undefined behaviour on one input: a signed addition
// that overflows when the input starts with "UB" and a non-zero byte.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || data[0] != 'U' || data[1] != 'B') return 0;
  volatile int total = INT_MAX;
  total = total + data[2];
  return total == 0 ? 1 : 0;
}
