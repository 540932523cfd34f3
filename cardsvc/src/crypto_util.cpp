// Small shared helpers: wiping and the platform allocator.
#include "crypto_internal.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

#include <korva/cas.h>

// The platform services library offers the allocator; when the process has
// not loaded it (tests of the computational half alone), the C library's is
// used in its place.
#pragma weak CAS_MEM_ALLOC
#pragma weak CAS_MEM_FREE

namespace korva::cardsvc {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  explicit_bzero(p, n);  // not elided, and as fast as memset
}

void* platform_alloc(std::size_t n) noexcept {
  if (n == 0) n = 1;
  if (n > UINT32_MAX) return nullptr;
  if (CAS_MEM_ALLOC != nullptr) return CAS_MEM_ALLOC(static_cast<uint32_t>(n));
  return std::malloc(n);
}

void platform_free(void* p) noexcept {
  if (p == nullptr) return;
  if (CAS_MEM_FREE != nullptr) {
    (void)CAS_MEM_FREE(p);
    return;
  }
  std::free(p);
}

}  // namespace korva::cardsvc
