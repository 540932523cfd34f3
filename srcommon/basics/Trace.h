#pragma once
// The referential library's trace file: one file, ten modules with a level
// each, blocks indented by one depth shared by all modules.
//
// The text arguments are printf formats and are always literals of ours: text
// that comes from a file, a zone or the host is passed as an argument ("%s").
#include <cstdarg>
#include <cstdio>

#include "Statuts.h"

#define TR_FORMAT_PRINTF(f, a) __attribute__((format(printf, f, a)))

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
  static Statut activer(const char* fichier, const char* mode, unsigned short module,
                        unsigned char niveau);

  static void debutService(const char* format, ...) TR_FORMAT_PRINTF(1, 2);
  static void debut(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void fin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void debutFin(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void ecrire(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);
  static void erreur(unsigned short module, const char* format, ...) TR_FORMAT_PRINTF(2, 3);

  static unsigned char lireNiveau(unsigned short module);
  static int lireIndentation() { return indentation; }
  static bool estOuvert() { return fichier != nullptr; }
  // True when ecrire() on the module writes (level 3 or more): callers that
  // build a costly line test it first.
  static bool detailActif(unsigned short module);

 private:
  static Statut ouvrir(const char* chemin, const char* mode);
  static void fermer();
  static void ligne(const char* prefixe, const char* format, std::va_list args)
      TR_FORMAT_PRINTF(2, 0);
  static void accolade();

  static std::FILE* fichier;
  static unsigned char niveaux[TRACE_NB_MODULES];
  static int indentation;
};

}  // namespace tarifref
