// Under the address sanitizer the release is watched through its free hook,
// called before a block goes back (operator delete and the C library's free
// alike); without it, operator delete (plain and sized) is replaced for the
// process and searches the block before freeing, and what the C library
// frees itself (a stream's buffer) is not searched.
#include "liberes.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header does not come with g++).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

constexpr std::size_t kMaxOctets = 64;
unsigned char gMotif[kMaxOctets];
std::size_t gLongueur = 0;
std::size_t gTrouves = 0;
thread_local bool tSurveille = false;

// A plain search (no library call: this runs inside the release).
void Examiner(const void* block, std::size_t size) {
  if (!block || !tSurveille || gLongueur == 0 || size < gLongueur) return;
  const auto* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i + gLongueur <= size; ++i) {
    std::size_t j = 0;
    while (j < gLongueur && p[i + j] == gMotif[j]) ++j;
    if (j == gLongueur) {
      ++gTrouves;
      return;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
void AllocationVue(const volatile void*, size_t) {}
void LiberationVue(const volatile void* p) {
  const void* block = const_cast<const void*>(p);
  if (block && tSurveille) Examiner(block, __sanitizer_get_allocated_size(p));
}
const bool kCrochets = __sanitizer_install_malloc_and_free_hooks(&AllocationVue, &LiberationVue) != 0;
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
void operator delete(void* p) noexcept {
  if (p) Examiner(p, malloc_usable_size(p));
  std::free(p);
}
// The sized release searches the size asked for: the allocator's slack
// past it may hold bytes of an earlier owner that this block never held.
void operator delete(void* p, std::size_t n) noexcept {
  if (p) Examiner(p, n);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t n) noexcept { operator delete(p, n); }
#endif

namespace cptest {

HorsRecherche::HorsRecherche() : avant_(tSurveille) { tSurveille = false; }
HorsRecherche::~HorsRecherche() { tSurveille = avant_; }

std::size_t LiberesAvec(std::string_view text, const std::function<void()>& call) {
#if defined(__SANITIZE_ADDRESS__)
  if (!kCrochets) std::abort();
#endif
  if (text.empty() || text.size() > kMaxOctets) std::abort();
  for (std::size_t i = 0; i < text.size(); ++i) gMotif[i] = static_cast<unsigned char>(text[i]);
  gLongueur = text.size();
  gTrouves = 0;
  tSurveille = true;
  call();
  tSurveille = false;
  return gTrouves;
}

}  // namespace cptest
