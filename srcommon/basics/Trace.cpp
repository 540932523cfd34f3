#include "Trace.h"

#include <korva/safe_open.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "Assertion.h"
#include "LocaleC.h"

namespace tarifref {

std::FILE* Trace::fichier = nullptr;
unsigned char Trace::niveaux[Trace::TRACE_NB_MODULES] = {};
int Trace::indentation = 0;

namespace {
// Level 1 writes the blocks opened at depths 0 to 7 only.
constexpr int PROFONDEUR_NIVEAU_1 = 7;
}  // namespace

// The line functions: under their own name where the level test is inlined
// (debutFormat...), under the public one otherwise.
#if TR_NIVEAU_EN_LIGNE
#define TR_LIGNE(nom) nom##Format
#else
#define TR_LIGNE(nom) nom
#endif

Statut Trace::activer(const char* chemin, const char* mode, unsigned short module, unsigned char niveau) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  niveaux[module] = niveau;
  if (fichier != nullptr) {
    if (niveau == 0) {
      for (unsigned char n : niveaux)
        if (n != 0) return CR_OK;
      fermer();
    }
    return CR_OK;
  }
  if (niveau == 0) return CR_OK;
  const Statut cr = ouvrir(chemin, mode);
  if (cr != CR_OK) niveaux[module] = 0;
  return cr;
}

Statut Trace::ouvrir(const char* chemin, const char* mode) {
  if (chemin == nullptr || chemin[0] == '\0' || mode == nullptr) return CR_PARAMETRE_INVALIDE;
  korva::WriteMode ecriture = korva::WriteMode::append;
  if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0) {
    ecriture = korva::WriteMode::emptied_append;
  } else if (std::strcmp(mode, "a") == 0 || std::strcmp(mode, "ab") == 0) {
    ecriture = korva::WriteMode::append;
  } else {
    return CR_PARAMETRE_INVALIDE;
  }
  // The trace holds health data: a regular file of the user's alone (created
  // 0600, an existing one tightened to 0600), never reached through a link,
  // never another user's file. The stream is kept until the trace is closed.
  // Every line goes to the file's end, in mode "w" too once the file is
  // emptied: another program tracing into the same file, which empties it in
  // its turn, leaves no hole before this one's next line.
  korva::FilePtr flux;
  if (korva::open_write_stream(chemin, ecriture, flux) != korva::FileStatus::ok) return CR_TRACE_NON_OUVERTE;
  fichier = flux.release();
  std::fputs("### DEBUT TRACE ###\n", fichier);
  std::fflush(fichier);
  return CR_OK;
}

void Trace::fermer() {
  std::fputs("### FIN TRACE ###\n\n", fichier);
  std::fclose(fichier);
  fichier = nullptr;
}

void Trace::ligne(const char* prefixe, const char* format, std::va_list args) {
  TR_ASSERT_TEXTE(fichier != nullptr, "fichier != __null");
  LocaleC locale;
  for (int i = 0; i < indentation; ++i) std::fputs("  ", fichier);
  std::fputs(prefixe, fichier);
  std::vfprintf(fichier, format, args);
  std::fputc('\n', fichier);
  std::fflush(fichier);
}

void Trace::accolade() {
  TR_ASSERT_TEXTE(fichier != nullptr, "fichier != __null");
  for (int i = 0; i < indentation; ++i) std::fputs("  ", fichier);
  std::fputs("}\n", fichier);
  std::fflush(fichier);
}

void Trace::debutService(const char* format, ...) {
  if (fichier == nullptr) return;
  LocaleC locale;
  const std::time_t maintenant = std::time(nullptr);
  char horodatage[64] = "";
  std::tm local{};
  if (localtime_r(&maintenant, &local) != nullptr) {
    // The ctime form, its newline replaced by a blank.
    std::strftime(horodatage, sizeof horodatage, "%a %b %e %H:%M:%S %Y ", &local);
  }
  std::fprintf(fichier, "\n%s[%ld]\n", horodatage, static_cast<long>(std::clock()));
  std::va_list args;
  va_start(args, format);
  std::vfprintf(fichier, format, args);
  va_end(args);
  std::fputc('\n', fichier);
  std::fflush(fichier);
}

void Trace::TR_LIGNE(debut)(unsigned short module, const char* format, ...) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  const unsigned char n = niveaux[module];
  if (n == 0) return;
  if (n >= 2 || indentation <= PROFONDEUR_NIVEAU_1) {
    std::va_list args;
    va_start(args, format);
    ligne("{ ", format, args);
    va_end(args);
  }
  ++indentation;
}

void Trace::TR_LIGNE(fin)(unsigned short module, const char* format, ...) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  const unsigned char n = niveaux[module];
  if (n == 0) return;
  TR_ASSERT(indentation > 0);
  if (n >= 2 || indentation <= PROFONDEUR_NIVEAU_1 + 1) {
    std::va_list args;
    va_start(args, format);
    ligne("", format, args);
    va_end(args);
    --indentation;
    accolade();
  } else {
    --indentation;
  }
}

void Trace::TR_LIGNE(debutFin)(unsigned short module, const char* format, ...) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  const unsigned char n = niveaux[module];
  if (n == 0 || (n == 1 && indentation > PROFONDEUR_NIVEAU_1)) return;
  std::va_list args;
  va_start(args, format);
  ligne("{ ", format, args);
  va_end(args);
  accolade();
}

void Trace::TR_LIGNE(ecrire)(unsigned short module, const char* format, ...) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  if (niveaux[module] < 3) return;
  std::va_list args;
  va_start(args, format);
  ligne("", format, args);
  va_end(args);
}

void Trace::TR_LIGNE(erreur)(unsigned short module, const char* format, ...) {
  TR_ASSERT(module < TRACE_NB_MODULES);
  if (niveaux[module] < 1) return;
  std::va_list args;
  va_start(args, format);
  ligne("ERREUR : ", format, args);
  va_end(args);
}

}  // namespace tarifref
