#pragma once
// The referential library's trace file: one file, ten modules with a level
// each, blocks indented by one depth shared by all modules.
//
// The text arguments are printf formats and are always literals of ours: text
// that comes from a file, a zone or the host is passed as an argument ("%s").
#include <cstdarg>
#include <cstdio>

#include "Assertion.h"
#include "Statuts.h"

#define TR_FORMAT_PRINTF(f, a) __attribute__((format(printf, f, a)))

// GCC passes a variadic call's arguments on from an inline function
// (__builtin_va_arg_pack), so the level test can be inlined at each call;
// other compilers call the line functions, which test it first.
#if defined(__GNUC__) && !defined(__clang__)
#define TR_NIVEAU_EN_LIGNE 1
#define TR_EN_LIGNE [[gnu::always_inline]] static inline
#else
#define TR_NIVEAU_EN_LIGNE 0
#endif

namespace tarifref {

enum ModuleTrace : unsigned short {
  TR_CHARGEMENT = 0,
  TR_CONSULTATION = 1,
  TR_MODIFICATION = 2,
  TR_SAUVEGARDE = 3,
  TR_REGLES = 4,
  TR_CONTROLE = 6,
  TR_SYSTEME = 7,
  TR_ZONE = 9,
};

class Trace {
 public:
  static constexpr unsigned short TRACE_NB_MODULES = 10;

  Trace() = delete;

  // Sets one module's level; opens the file with the first non-zero level and
  // closes it when every level is back to 0. Returns 0, 0xF802 (bad path or
  // mode) or 0xD201 (file not opened); on failure the module's level is 0.
  static Statut activer(const char* fichier, const char* mode, unsigned short module, unsigned char niveau);

  static void debutService(const char* format, ...) TR_FORMAT_PRINTF(1, 2);

#if TR_NIVEAU_EN_LIGNE
  // The module's level is tested where the line is asked for: a trace that
  // is off costs a comparison, neither a call nor the passing of arguments.
  TR_EN_LIGNE void debut(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3) {
    if (actif(module, 1)) debutFormat(module, format, __builtin_va_arg_pack());
  }
  TR_EN_LIGNE void fin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3) {
    if (actif(module, 1)) finFormat(module, format, __builtin_va_arg_pack());
  }
  TR_EN_LIGNE void debutFin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3) {
    if (actif(module, 1)) debutFinFormat(module, format, __builtin_va_arg_pack());
  }
  TR_EN_LIGNE void ecrire(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3) {
    if (actif(module, 3)) ecrireFormat(module, format, __builtin_va_arg_pack());
  }
  TR_EN_LIGNE void erreur(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3) {
    if (actif(module, 1)) erreurFormat(module, format, __builtin_va_arg_pack());
  }
#else
  static void debut(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void fin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void debutFin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void ecrire(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void erreur(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
#endif

  static unsigned char lireNiveau(unsigned short module) {
    TR_ASSERT(module < TRACE_NB_MODULES);
    return niveaux[module];
  }
  static int lireIndentation() { return indentation; }
  static bool estOuvert() { return fichier != nullptr; }
  // True when ecrire() on the module writes (level 3 or more): callers that
  // build a costly line test it first.
  static bool detailActif(unsigned short module) { return lireNiveau(module) >= 3; }

 private:
  // A module outside the table writes nothing (the lines proper assert it).
  static bool actif(unsigned short module, unsigned char niveau) {
    return module >= TRACE_NB_MODULES || niveaux[module] >= niveau;
  }
#if TR_NIVEAU_EN_LIGNE
  // The lines themselves, out of line; the format was checked at the call.
  static void debutFormat(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 0);
  static void finFormat(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 0);
  static void debutFinFormat(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 0);
  static void ecrireFormat(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 0);
  static void erreurFormat(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 0);
#endif
  [[nodiscard]] static Statut ouvrir(const char* chemin, const char* mode);
  static void fermer();
  static void ligne(const char* prefixe, const char* format, std::va_list args) TR_FORMAT_PRINTF(2, 0);
  static void accolade();

  static std::FILE* fichier;
  static unsigned char niveaux[TRACE_NB_MODULES];
  static int indentation;
};

}  // namespace tarifref
