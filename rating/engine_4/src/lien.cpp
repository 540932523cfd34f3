// The rating table library of librateu, bound by name from the process: the
// library exists once, so engine 4 shares its trace file, depth limit and
// package state with the front and the other engines.
#include <dlfcn.h>

#include <cstdarg>

#include "interne.h"

namespace trq4 {

BibliothequeTables si;

bool bTRQ4_LierBibliotheque() {
  if (si.usTRQSItrc_Tracer) return true;  // bound last: everything is there
  BibliothequeTables lie;
  bool complet = true;
#define TRQ4_LIER(nom)                                                        \
  lie.nom = reinterpret_cast<decltype(lie.nom)>(::dlsym(RTLD_DEFAULT, #nom)); \
  complet = complet && lie.nom != nullptr;
  TRQ4_FONCTIONS_SI(TRQ4_LIER)
#undef TRQ4_LIER
  if (complet) si = lie;
  return complet;
}

void tracer(uint8_t type, const char* format, ...) {
  if (!si.usTRQSItrc_Tracer || (!g.bG4TraceActive && type != TRQSI_TRC_ERREUR)) return;
  va_list args;
  va_start(args, format);
  va_list copie;
  va_copy(copie, args);
  const int n = std::vsnprintf(nullptr, 0, format, copie);
  va_end(copie);
  std::string ligne;
  if (n > 0) {
    ligne.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(ligne.data(), ligne.size(), format, args);
    ligne.resize(static_cast<size_t>(n));
  }
  va_end(args);
  si.usTRQSItrc_Tracer(type, "%s", ligne.c_str());
}

void tracer_entete(const char* titre) {
  if (si.usTRQSItrc_TracerEnTeteFonction && g.bG4TraceActive) si.usTRQSItrc_TracerEnTeteFonction("%s", titre);
}

}  // namespace trq4
