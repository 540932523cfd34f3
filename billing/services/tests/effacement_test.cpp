// The clear copies of an invoice a service works on are wiped before their
// memory goes back, failures included: every block released through the C++
// allocator while a service runs is searched for the invoice's bytes. The
// release is replaced for this whole program, which holds this test alone.
#include <gtest/gtest.h>
#include <korva/export.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "facturation.h"

namespace {

std::atomic<bool> surveiller{false};
std::atomic<int> trouves{0};
char motif[64];
size_t lgMotif = 0;

void examiner(void* p) noexcept {
  if (!p || !surveiller.load() || lgMotif == 0) return;
  const size_t n = malloc_usable_size(p);
  if (memmem(p, n, motif, lgMotif)) trouves.fetch_add(1);
}

}  // namespace

// The blocks come from the ordinary allocator, whose operator new takes them
// from malloc; the address sanitizer is told that they go back through free.
KORVA_EXPORT const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

void operator delete(void* p) noexcept {
  examiner(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  examiner(p);
  std::free(p);
}

namespace nkl {
namespace {

using namespace nkltest;

class Effacement : public AvecLecteur {
 protected:
  // The service run with the blocks it releases searched for `clair`.
  template <class F>
  int liberes_en_clair(const std::string& clair, F&& service) {
    lgMotif = std::min(clair.size(), sizeof motif);
    std::memcpy(motif, clair.data(), lgMotif);
    trouves = 0;
    surveiller = true;
    service();
    surveiller = false;
    return trouves.load();
  }
};

TEST_F(Effacement, SecuringWipesTheClearInvoiceWhenTheReaderFails) {
  demarrer();
  const std::string facture = enregistrements(b2_medecin());
  // Bytes of the third record, which neither the masking nor the request
  // takes. (On success the scripts write the invoice into the report, and
  // what they hold is theirs: only the failures are searched.)
  const std::string clair = facture.substr(2 * 128 + 10, 40);
  const Bytes entree = zone({{170, {"1", facture}}});
  struct Cas {
    const char* nom;
    void (*preparer)(Simulateur&);
    uint16_t statut;
  } cas[] = {
      {"erreur du lecteur", [](Simulateur& s) { s.BillingError("CPS1", 46, 1, 0x10, 0, 1); }, 0xF010},
      {"lecteur absent", [](Simulateur& s) { s.InjectStatus("Echange", 0x0400, 0, 1); }, 0x0400},
  };
  for (const Cas& c : cas) {
    c.preparer(sim);
    void* sortie = nullptr;
    uint32_t taille = 0;
    uint16_t r = 0;
    EXPECT_EQ(liberes_en_clair(clair,
                               [&] {
                                 r = NKL_SecuriserFacture("CPS1", "LEC1", "1234", '7', "000004217", entree.data(),
                                                          static_cast<int32_t>(entree.size()), &sortie, &taille);
                               }),
              0)
        << c.nom;
    EXPECT_EQ(r, c.statut) << c.nom;
    NKL_LibererZoneMem(sortie);
  }
}

}  // namespace
}  // namespace nkl
