#pragma once
// Pieces shared by the entries: the trace block of an entry, the library
// check, the admission of an access released on every path, and the
// handover of an output zone.
#include <cstdint>
#include <memory>

#include "../basics/Statuts.h"
#include "../basics/Trace.h"
#include "../ctrl_in/Zone.h"
#include "Bibliotheque.h"

namespace tarifref::interapp {

// A text argument of the host for a trace line ("(null)" for a null pointer).
inline const char* texte(const char* s) { return s != nullptr ? s : "(null)"; }

// The block of an entry on its module, closed with its status.
class BlocService {
 public:
  BlocService(unsigned short module, const char* nom) : module_(module) { Trace::debut(module, "%s", nom); }
  ~BlocService() { Trace::fin(module_, "cr = 0x%04X", unsigned{cr}); }
  BlocService(const BlocService&) = delete;
  BlocService& operator=(const BlocService&) = delete;

  Statut cr = CR_OK;

 private:
  unsigned short module_;
};

// 0 when the grammar is built and a referential is loaded, else 0xDF00.
[[nodiscard]] Statut verifierReferentiel();

// A read or write access admitted at once or refused (0xDF01, 0xDF00), and
// released when it goes.
template <class Acces>
class Admission {
 public:
  explicit Admission(Referentiel* referentiel) : acces_(referentiel) {}
  ~Admission() { liberer(); }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  template <class Verrouiller>
  [[nodiscard]] Statut admettre(Verrouiller verrouiller) {
    const Statut cr = (acces_.*verrouiller)();
    admis_ = cr == CR_OK;
    return cr;
  }
  void liberer() {
    if (admis_) acces_.libererAcces();
    admis_ = false;
  }
  Acces& acces() { return acces_; }

 private:
  Acces acces_;
  bool admis_ = false;
};

// The zone's buffer and data size go to the caller; the zone lets go of it.
// On entry, every output pointer given is set to NULL and 0: whatever the
// service answers, even before any check, the host never finds a value of
// its own there to release.
inline void viderSorties(void** zoneOut, std::uint32_t* tailleOut) {
  if (zoneOut != nullptr) *zoneOut = nullptr;
  if (tailleOut != nullptr) *tailleOut = 0;
}

inline void remettre(std::unique_ptr<Zone>& zone, void** zoneOut, std::uint32_t* tailleOut) {
  if (!zone) return;
  *tailleOut = static_cast<std::uint32_t>(zone->lireTailleDonnees());
  *zoneOut = zone->ceder();
  zone.reset();
}

}  // namespace tarifref::interapp
