// Under the address sanitizer the release is watched through its free hook,
// called before a block goes back (operator delete, free and realloc alike);
// without it, free and realloc are replaced for the process and give the
// block back to the C library's own functions. What the script engine
// releases itself (its strings, swept by its collector on whatever thread and
// whenever it likes) is the engine's memory, which the library neither holds
// nor can wipe: a block whose release the engine's own code asked for is not
// searched. What the engine's calls into our code release is.
#include "balayage.h"

#include <execinfo.h>
#include <korva/export.h>
#include <link.h>
#include <malloc.h>

#include <cstdint>

#include "etat.h"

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
}
#endif

namespace {

// Each text is searched whole and by its first kDebut bytes: a vector or a
// text that grows frees a block shorter than the value it was filling.
constexpr size_t kMaxMotifs = 8, kMaxOctets = 64, kDebut = 8;

struct MotifFixe {
  unsigned char octets[kMaxOctets];
  size_t lg = 0;
};
// Text i whole at 2i, its first bytes at 2i + 1 (empty when it is short).
MotifFixe motifs[2 * kMaxMotifs];
size_t nbMotifs = 0;
std::atomic<int> trouves[2 * kMaxMotifs];
std::atomic<bool> surveiller{false};
// Only the thread that runs the call is watched (the engine's collector has
// threads of its own).
thread_local bool filAppel = false;

// The code of the script engine and of the sanitizer's runtime.
struct Plage {
  uintptr_t debut = 0, fin = 0;
};
struct Plages {
  Plage p[8];
  size_t n = 0;
  bool contient(uintptr_t a) const {
    for (size_t i = 0; i < n; ++i)
      if (a >= p[i].debut && a < p[i].fin) return true;
    return false;
  }
};
Plages moteur, sanitizer;
int noter_plages(dl_phdr_info* info, size_t, void*) {
  const char* nom = info->dlpi_name ? info->dlpi_name : "";
  Plages* cible = std::strstr(nom, "libmozjs") ? &moteur : std::strstr(nom, "libasan") ? &sanitizer : nullptr;
  if (!cible) return 0;
  for (int i = 0; i < info->dlpi_phnum && cible->n < 8; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type == PT_LOAD && (h.p_flags & PF_X))
      cible->p[cible->n++] = {info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz};
  }
  return 0;
}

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

bool surveille() { return filAppel && surveiller.load(std::memory_order_relaxed); }

// `appelant`: the code that asked for the release.
void examiner(const void* p, size_t n, const void* appelant) {
  if (!p || !surveille() || moteur.contient(reinterpret_cast<uintptr_t>(appelant))) return;
  const auto* octets = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < 2 * nbMotifs; ++i)
    if (contient(octets, n, motifs[i])) trouves[i].fetch_add(1);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

namespace {
void a_l_allocation(const volatile void*, size_t) {}
void a_la_liberation(const volatile void* p) {
  const void* bloc = const_cast<const void*>(p);
  if (!bloc || !surveille()) return;
  // The first frame past this hook and the sanitizer's runtime asked for it.
  void* pile[16];
  const int n = backtrace(pile, 16);
  const void* appelant = nullptr;
  for (int i = 1; i < n && !appelant; ++i)
    if (!sanitizer.contient(reinterpret_cast<uintptr_t>(pile[i]))) appelant = pile[i];
  examiner(bloc, __sanitizer_get_allocated_size(bloc), appelant);
}
const bool kCrochets = __sanitizer_install_malloc_and_free_hooks(&a_l_allocation, &a_la_liberation) != 0;
}  // namespace

#else

extern "C" {
void __libc_free(void*);
void* __libc_malloc(size_t);

// A block is handed out cleared over all of its usable size: bytes another
// owner left in it (the test's own copies of the texts, released before the
// search began) would otherwise be found again in the slack of its next
// release, which is searched to its usable size.
KORVA_EXPORT void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) std::memset(p, 0, malloc_usable_size(p));
  return p;
}

KORVA_EXPORT void free(void* p) {
  if (p && surveille()) examiner(p, malloc_usable_size(p), __builtin_return_address(0));
  __libc_free(p);
}

// A new block, the old one released through free: a block moved or shrunk
// is searched like any other.
KORVA_EXPORT void* realloc(void* p, size_t n) {
  if (!p) return malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  void* q = malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
  if (surveille()) examiner(p, malloc_usable_size(p), __builtin_return_address(0));
  __libc_free(p);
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
  static const bool plagesNotees = [] {
    dl_iterate_phdr(&noter_plages, nullptr);
    void* pile[4];
    backtrace(pile, 4);  // the unwinder loaded before any release is watched
    return true;
  }();
  if (!plagesNotees || moteur.n == 0) return {"(moteur de scripts introuvable)"};
  nbMotifs = std::min(m.size(), kMaxMotifs);
  for (size_t i = 0; i < nbMotifs; ++i) {
    MotifFixe& entier = motifs[2 * i];
    MotifFixe& debut = motifs[2 * i + 1];
    entier.lg = std::min(m[i].octets.size(), kMaxOctets);
    std::memcpy(entier.octets, m[i].octets.data(), entier.lg);
    debut.lg = entier.lg > kDebut ? kDebut : 0;
    std::memcpy(debut.octets, entier.octets, debut.lg);
    trouves[2 * i] = 0;
    trouves[2 * i + 1] = 0;
  }
  filAppel = true;
  surveiller = true;
  appel();
  surveiller = false;
  filAppel = false;
  std::vector<std::string> noms;
  for (size_t i = 0; i < nbMotifs; ++i) {
    if (const int n = trouves[2 * i].load()) noms.push_back(m[i].nom + " (" + std::to_string(n) + ")");
    // The blocks that hold only the start.
    if (const int n = trouves[2 * i + 1].load() - trouves[2 * i].load(); n > 0)
      noms.push_back(m[i].nom + ", " + std::to_string(kDebut) + " premiers octets (" + std::to_string(n) + ")");
  }
  return noms;
}

}  // namespace nkltest
