// The process trace file: one stream, a table of up to 100 (module, submodule,
// level) entries and one nesting depth shared by every writer of the process.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <korva/safe_open.h>

#include "commod.h"
#include "trace.h"

namespace {

constexpr uint16_t kMaxEntrees = 100;
constexpr uint8_t kProfondeurNiveau1 = 7;  // level 1 shows blocks nested no deeper

struct EntreeTrace {
  uint16_t module;
  uint16_t sousModule;
  uint8_t niveau;
};

FILE* g_fichier = nullptr;
EntreeTrace TracesActives[kMaxEntrees];
uint16_t NbTracesActives = 0;
uint8_t indentation = 0;

void MC_InitialiserTraces() { NbTracesActives = 0; }

bool MC_bRechercherTrace(uint16_t module, uint16_t sousModule, uint16_t* index) {
  for (uint16_t i = 0; i < NbTracesActives; ++i) {
    if (TracesActives[i].module == module && TracesActives[i].sousModule == sousModule) {
      *index = i;
      return true;
    }
  }
  return false;
}

uint16_t MC_usAjouterTrace(uint16_t module, uint16_t sousModule, uint8_t niveau) {
  uint16_t i = 0;
  if (MC_bRechercherTrace(module, sousModule, &i)) {
    TracesActives[i].niveau = niveau;
    return 0;
  }
  if (NbTracesActives >= kMaxEntrees) return MC_CR_TRACE_TABLE_PLEINE;
  if (module == 1 && (sousModule < 1 || sousModule > 8)) return MC_CR_TRACE_SOUS_MODULE;
  TracesActives[NbTracesActives++] = {module, sousModule, niveau};
  return 0;
}

uint16_t MC_usOuvrirTrace(const char* chemin, const char* mode) {
  if (chemin == nullptr || *chemin == '\0' || mode == nullptr) return MC_CR_PARAMETRE;
  const char* modeOuverture = nullptr;
  if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0) {
    modeOuverture = "wb";
  } else if (std::strcmp(mode, "a") == 0 || std::strcmp(mode, "ab") == 0) {
    modeOuverture = "ab";
  } else {
    return MC_CR_PARAMETRE;
  }
  // The trace holds health data: a new file is its owner's alone, an
  // existing one is written only when it is a regular file of the running
  // user (then made so), a link in its place is not followed, a FIFO or a
  // device is refused at once, and the descriptor is kept until the trace is
  // closed (never passed to a child program). Every line goes to the file's
  // end, in mode "w" too once the file is emptied: another program tracing
  // into the same file, which empties it in its turn, leaves no hole before
  // this one's next line.
  korva::FilePtr flux;
  const korva::FileStatus ouverture = korva::open_write_stream(
      chemin, modeOuverture[0] == 'a' ? korva::WriteMode::append : korva::WriteMode::emptied_append, flux);
  if (ouverture != korva::FileStatus::ok) return MC_CR_TRACE_OUVERTURE;
  FILE* f = flux.release();
  g_fichier = f;
  std::fputs("### DEBUT TRACE ###\n", g_fichier);
  std::fflush(g_fichier);
  MC_InitialiserTraces();
  return 0;
}

uint16_t MC_usFermerTrace() {
  std::fputs("### FIN TRACE ###\n\n", g_fichier);
  const bool erreur = std::fflush(g_fichier) != 0 || std::ferror(g_fichier) != 0;
  const bool fermeture = std::fclose(g_fichier) == 0;
  g_fichier = nullptr;
  MC_InitialiserTraces();
  indentation = 0;
  return (fermeture && !erreur) ? 0 : MC_CR_TRACE_FERMETURE;
}

// Line routines.
void debutLigne() {
  for (unsigned i = 0; i < indentation; ++i) std::fputs("  ", g_fichier);
}
void finLigne() {
  std::fputc('\n', g_fichier);
  std::fflush(g_fichier);
}
void plusProfond() {
  // Saturates: 256 unbalanced openings must not wrap the depth back to 0.
  if (indentation < UINT8_MAX) ++indentation;
}
void moinsProfond() {
  if (indentation > 0) --indentation;
}
void ouvrirBloc() {
  debutLigne();
  std::fputs("{ ", g_fichier);
  plusProfond();
}
void fermerBloc() {
  finLigne();
  moinsProfond();
  debutLigne();
  std::fputc('}', g_fichier);
  finLigne();
}

void ecrireHorodatage() {
  // The C library's ctime form, always in English whatever the locale.
  std::time_t t = std::time(nullptr);
  std::tm local{};
  char texte[32];
  if (localtime_r(&t, &local) != nullptr && asctime_r(&local, texte) != nullptr) {
    std::fputs(texte, g_fichier);
  } else {
    std::fputs("\n", g_fichier);
  }
}

}  // namespace

uint16_t MC_usActiverTrace(const char* chemin, const char* mode, uint16_t module, uint16_t sousModule, uint8_t niveau) {
  if (niveau > 2) niveau = 2;
  if (niveau == 0) {
    if (g_fichier == nullptr) return 0;
    return MC_usFermerTrace();
  }
  if (g_fichier == nullptr) {
    const uint16_t cr = MC_usOuvrirTrace(chemin, mode);
    if (cr != 0) return cr;
  }
  return MC_usAjouterTrace(module, sousModule, niveau);
}

void MC_TraceEcrire2(uint16_t module, uint16_t sousModule, uint16_t type, const char* format, va_list arguments) {
  if (g_fichier == nullptr || type > 5 || format == nullptr) return;
  if (type == 0) {
    std::fputc('\n', g_fichier);
    ecrireHorodatage();
    std::vfprintf(g_fichier, format, arguments);
    finLigne();
    return;
  }
  uint16_t i = 0;
  if (!MC_bRechercherTrace(module, sousModule, &i)) return;
  const bool montre = TracesActives[i].niveau >= 2 || indentation <= kProfondeurNiveau1;
  switch (type) {
    case 1:
      if (!montre) return;
      ouvrirBloc();
      std::vfprintf(g_fichier, format, arguments);
      fermerBloc();
      return;
    case 2:
      if (!montre) {
        plusProfond();
        return;
      }
      ouvrirBloc();
      std::vfprintf(g_fichier, format, arguments);
      finLigne();
      return;
    case 3:
      if (!montre) {
        moinsProfond();
        return;
      }
      debutLigne();
      std::vfprintf(g_fichier, format, arguments);
      fermerBloc();
      return;
    case 4:
      if (!montre) return;
      debutLigne();
      std::vfprintf(g_fichier, format, arguments);
      finLigne();
      return;
    default:  // 5: errors are written at any level and depth
      debutLigne();
      std::fputs("ERREUR : ", g_fichier);
      std::vfprintf(g_fichier, format, arguments);
      finLigne();
      return;
  }
}

void MC_TraceEcrire(uint16_t module, uint16_t sousModule, uint16_t type, const char* format, ...) {
  if (g_fichier == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  MC_TraceEcrire2(module, sousModule, type, format, arguments);
  va_end(arguments);
}

void MC_TraceEcrireBinaire(uint16_t module, uint16_t sousModule, const char* nom, const uint8_t* octets,
                           uint16_t nombre) {
  if (g_fichier == nullptr || octets == nullptr) return;
  uint16_t i = 0;
  if (!MC_bRechercherTrace(module, sousModule, &i) || TracesActives[i].niveau != 2) return;
  for (unsigned k = 0; k < nombre; ++k) {
    debutLigne();
    std::fprintf(g_fichier, "%s[%d] = 0x%02x", nom != nullptr ? nom : "", static_cast<int>(k),
                 static_cast<unsigned>(octets[k]));
    finLigne();
  }
}

int32_t MC_bTraceActive(void) { return g_fichier != nullptr ? 1 : 0; }

bool traceActive() { return g_fichier != nullptr; }
