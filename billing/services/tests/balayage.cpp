// Under the address sanitizer the release is watched through its free hook,
// called before a block goes back (operator delete, free and realloc alike);
// without it, free and realloc are replaced for the process and give the
// block back to the C library's own functions.
#include "balayage.h"

#include "etat.h"

#include <korva/export.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header does not come with g++).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
void __sanitizer_print_stack_trace();
}
#endif

namespace {

constexpr size_t kMaxMotifs = 8, kMaxOctets = 64;

struct MotifFixe {
  unsigned char octets[kMaxOctets];
  size_t lg = 0;
};
MotifFixe motifs[kMaxMotifs];
size_t nbMotifs = 0;
std::atomic<int> trouves[kMaxMotifs];
std::atomic<bool> surveiller{false};
// Only the thread that runs the call is watched: the script engine's
// collector frees its own strings on threads of its own, memory the library
// neither holds nor can wipe.
thread_local bool filAppel = false;

// A plain search (no library call: this runs inside the release).
bool contient(const unsigned char* p, size_t n, const MotifFixe& m) {
  if (m.lg == 0 || n < m.lg) return false;
  for (size_t i = 0; i + m.lg <= n; ++i) {
    if (p[i] != m.octets[0]) continue;
    size_t j = 1;
    while (j < m.lg && p[i + j] == m.octets[j]) ++j;
    if (j == m.lg) return true;
  }
  return false;
}

void examiner(const void* p, size_t n) {
  if (!p || !filAppel || !surveiller.load(std::memory_order_relaxed)) return;
  const auto* octets = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < nbMotifs; ++i)
    if (contient(octets, n, motifs[i])) {
      trouves[i].fetch_add(1);
#if defined(__SANITIZE_ADDRESS__) && defined(BALAYAGE_PILE)
      __sanitizer_print_stack_trace();
#endif
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

namespace {
void a_l_allocation(const volatile void*, size_t) {}
void a_la_liberation(const volatile void* p) {
  const void* bloc = const_cast<const void*>(p);
  if (bloc && surveiller.load(std::memory_order_relaxed)) examiner(bloc, __sanitizer_get_allocated_size(bloc));
}
const bool kCrochets = __sanitizer_install_malloc_and_free_hooks(&a_l_allocation, &a_la_liberation) != 0;
}  // namespace

#else

extern "C" {
void __libc_free(void*);
void* __libc_malloc(size_t);

KORVA_EXPORT void free(void* p) {
  if (p) examiner(p, malloc_usable_size(p));
  __libc_free(p);
}

// A new block, the old one released through free: a block moved or shrunk
// is searched like any other.
KORVA_EXPORT void* realloc(void* p, size_t n) {
  if (!p) return __libc_malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  void* q = __libc_malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
  free(p);
  return q;
}
}

#endif

namespace nkltest {

namespace {
TremoEchangeFn echangeGestionnaire = nullptr;
uint16_t echange_hors_bibliotheque(uint16_t session, uint16_t secondes, const void* msg, uint32_t* lgMsg, void* rep,
                                   uint32_t* lgRep) {
  const HorsBibliotheque hors;
  return echangeGestionnaire(session, secondes, msg, lgMsg, rep, lgRep);
}
}  // namespace

void exclure_le_gestionnaire_de_lecteurs() {
  TremoEchangeFn& e = nkl::etat().tremo.Echange;
  if (e && e != &echange_hors_bibliotheque) {
    echangeGestionnaire = e;
    e = &echange_hors_bibliotheque;
  }
}

HorsBibliotheque::HorsBibliotheque() : avant_(filAppel) { filAppel = false; }
HorsBibliotheque::~HorsBibliotheque() { filAppel = avant_; }

std::vector<std::string> liberes_en_clair(const std::vector<Motif>& m, const std::function<void()>& appel) {
#if defined(__SANITIZE_ADDRESS__)
  if (!kCrochets) return {"(crochet de liberation non pose)"};
#endif
  nbMotifs = std::min(m.size(), kMaxMotifs);
  for (size_t i = 0; i < nbMotifs; ++i) {
    motifs[i].lg = std::min(m[i].octets.size(), kMaxOctets);
    std::memcpy(motifs[i].octets, m[i].octets.data(), motifs[i].lg);
    trouves[i] = 0;
  }
  filAppel = true;
  surveiller = true;
  appel();
  surveiller = false;
  filAppel = false;
  std::vector<std::string> noms;
  for (size_t i = 0; i < nbMotifs; ++i)
    if (const int n = trouves[i].load()) noms.push_back(m[i].nom + " (" + std::to_string(n) + ")");
  return noms;
}

}  // namespace nkltest
