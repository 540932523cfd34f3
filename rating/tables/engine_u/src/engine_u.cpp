// Rating engine U: start-up from the ini file, package checks, version files,
// trace levels, version zone and the engine's counted allocator.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include <korva/atomic_file.h>
#include <korva/rating_engine.h>

#include "engine_u.h"

// The eight operations are those of the rating engine contract.
static_assert(std::is_same_v<decltype(&TRQU_InitLIB), TRQ_FnInitLIB>);
static_assert(std::is_same_v<decltype(&TRQU_TermLIB), TRQ_FnTermLIB>);
static_assert(std::is_same_v<decltype(&TRQU_InitTrace), TRQ_FnInitTrace>);
static_assert(std::is_same_v<decltype(&TRQU_Tarification), TRQ_FnTarification>);
static_assert(std::is_same_v<decltype(&TRQU_Assistance), TRQ_FnAssistance>);
static_assert(std::is_same_v<decltype(&TRQU_LireVersion), TRQ_FnLireVersion>);
static_assert(std::is_same_v<decltype(&TRQU_AllouerZoneMem), TRQ_FnAllouerZoneMem>);
static_assert(std::is_same_v<decltype(&TRQU_LibererZoneMem), TRQ_FnLibererZoneMem>);

namespace trqu {

// State shared by the entry points of both source files. initialiser fills pstGxPackage and sets
// bGxInitDone; TRQU_TermLIB undoes both, and the rating calls refuse to run while the flag is
// false.
Etat g;

namespace {

// kBinVersion packs the same version as these two, major in the high byte and minor in the low one
// (1 and 3 give 0x0103), so the three values must change together.
constexpr uint8_t kVersionMajeure = 1, kVersionMineure = 3;
constexpr uint16_t kBinVersion = 0x0103;
// Oldest package version the engine accepts; usTRQx_VerifierPackage refuses anything lower.
constexpr uint16_t kBinVersionMinPkg = 0x0100;
constexpr const char* kPackage = "tablesu.trq";
// The ini file is a small text file of a few sections.
constexpr uint64_t kTailleIniMax = 1u << 20;

// Expected type and size of one table column, compared by verifier_table.
struct Colonne {
  char type;
  uint32_t taille;  // 0: any size
};
// Expected layout of one table. The fixed columns come first in colonnes and the variable ones
// follow, so fixes + variables must not exceed the 20 entries.
struct TableAttendue {
  const char* nom;
  uint8_t fixes;
  uint8_t variables;
  Colonne colonnes[20];
};
// Column 1 is the 3-character formula code that traiter searches for, and columns 2 to 9 are the
// eight 4-byte integers lire_parametres reads. The eleven variable columns are checked for type
// but not for size.
const TableAttendue stGTableFormule = {
    "TFORM", 9, 11, {{'A', 3}, {'I', 4}, {'I', 4}, {'I', 4}, {'I', 4}, {'I', 4}, {'I', 4},
                     {'I', 4}, {'I', 4}, {'E', 0}, {'E', 0}, {'E', 0}, {'E', 0}, {'E', 0},
                     {'E', 0}, {'E', 0}, {'E', 0}, {'E', 0}, {'E', 0}, {'E', 0}}};
// The 4-character code, the one-byte level and the label, in the order usTRQx_AjouterDiagnostic
// reads them as columns 1 to 3.
const TableAttendue stGTableDiag = {"TDIAGCOM", 2, 1, {{'A', 4}, {'U', 1}, {'E', 0}}};

// Keeps ulGxNbAlloc equal to the number of live blocks: a null `p` is a new block and adds one,
// while resizing a block leaves the count alone. When realloc fails the old block stays valid and
// the error counter goes up.
void* pvTRQx_realloc(void* p, size_t n) {
  void* q = std::realloc(p, n);
  if (!q)
    ++g.ulGxNbAllocErr;
  else if (!p)
    ++g.ulGxNbAlloc;
  return q;
}

// Closes a function's trace and hands `cr` back unchanged, so callers can write `return fin(...)`.
// The error line goes straight to the tracer and does not depend on bGxTraceActive; the usCr line
// does.
[[nodiscard]] uint16_t fin(const char* inner, uint16_t cr) {
  if (cr) usTRQSItrc_Tracer(4, "ERREUR %s usCr=0x%04X", inner, unsigned{cr});
  TRQU_TRACE(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

// fgets keeps the line end, so this also removes "\n" and "\r\n".
void rtrim(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

// One key of the engine's own ini reader; empty when absent.
std::string vTRQx_LireIni(const char* groupe, const char* parametre, FILE* f) {
  // Both arguments must be given in lower case: the section and key read from the file are lowered
  // before the comparison, the arguments are not. The rewind lets several keys be read from one
  // open stream, in any order.
  std::string valeur;
  std::rewind(f);
  char l[512];
  bool dans_section = false;
  std::string entete = std::string("[") + groupe + "]";
  while (std::fgets(l, sizeof l, f)) {
    std::string s = l;
    rtrim(s);
    size_t d = s.find_first_not_of(" \t");
    s = d == std::string::npos ? std::string() : s.substr(d);
    if (!dans_section) {
      std::string bas = s;
      for (char& c : bas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A prefix comparison, so text after the closing bracket is accepted, while the bracket held
      // in `entete` keeps "[trqx]" from matching "[trq]".
      dans_section = bas.compare(0, entete.size(), entete) == 0;
      continue;
    }
    // The next section header ends the search; a key further down belongs to another section.
    if (!s.empty() && s[0] == '[') break;
    size_t egal = s.find('=');
    if (egal == std::string::npos) continue;
    std::string cle = s.substr(0, egal);
    // Only the key is lowered, the value keeps its case. Lowering does not change the length, so
    // positions found in `cle` hold in `s` too.
    for (char& c : cle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t n = std::strlen(parametre);
    if (cle.compare(0, n, parametre) != 0) continue;
    // The character after the matched name must end it, otherwise "repertoiretable2=x" would pass
    // for "repertoiretable".
    char apres = n < s.size() ? s[n] : '\0';
    if (apres != ' ' && apres != '\t' && apres != '=') continue;
    // Skips blanks and the equals sign together: in "repertoiretable = /data" the search starts at
    // position 15 and stops at the slash. A key with nothing after the sign reads empty, just like
    // an absent one.
    size_t v = s.find_first_not_of(" \t=", n);
    valeur = v == std::string::npos ? std::string() : s.substr(v);
    break;
  }
  TRQU_TRACE(3, "vTRQx_LireIni en cours pcGroupe=%s pcParametre=%s pFichier=0x%08llX pcValeurRetour=%s", groupe,
             parametre, TRQ_PTR(f), valeur.c_str());
  return valeur;
}

// Adds a separator unless the directory already ends with one: "/data" becomes
// "/data/tablesu.trq", and "C:" gets none. An empty directory gives the bare name.
std::string joindre(const std::string& rep, const char* nom) {
  if (rep.empty()) return nom;
  char d = rep.back();
  return rep + ((d == '/' || d == '\\' || d == ':') ? "" : "/") + nom;
}

// The modulo keeps each part to two digits, so the text is four characters long. The parts are
// printed in decimal: 0x0112 arrives as 1 and 18 and gives "0118".
std::string version_texte(unsigned majeure, unsigned mineure) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u%02u", majeure % 100, mineure % 100);
  return b;
}

// Writes version file 38 for the engine and 39 for the mounted package, so the package must be
// instantiated first. A write failure returns a warning code, which initialiser reports without
// giving up the start-up.
[[nodiscard]] uint16_t usTRQx_GenererADM(const char* repertoire) {
  if (!repertoire) return TRQU_CR_INTERNE;
  // What rewrites killed mid-way left of them (a running one's stays).
  korva::remove_abandoned_version_temporaries(repertoire, {38, 39}, [&](const std::string& nom) {
    TRQU_TRACE(0, "Fichier temporaire d'une ecriture interrompue supprime : %s/%s", repertoire, nom.c_str());
  });
  struct {
    unsigned numero;
    std::string texte;
  } fichiers[] = {
      {38, version_texte(kVersionMajeure, kVersionMineure)},
      {39,
       version_texte(g.pstGxPackage->stEnTetePackage.usVersion >> 8, g.pstGxPackage->stEnTetePackage.usVersion & 0xFF)},
  };
  for (auto& f : fichiers) {
    uint16_t cr =
        korva::write_version_file(repertoire, f.numero, f.texte) == korva::AtomicResult::ok ? 0 : TRQU_WAR_ADM;
    TRQU_TRACE(0, "Ecriture %s terminee usCr=0x%04X", korva::version_file_path(repertoire, f.numero).c_str(),
               unsigned{cr});
    // Stops at the first failure: when file 38 cannot be written, file 39 is not attempted.
    if (cr) return cr;
  }
  return 0;
}

// Compares each table of that name in the package's list with the expected layout. A name that is
// not found returns 0, so usTRQx_VerifierPackage has to check that the table exists before calling
// this.
[[nodiscard]] uint16_t verifier_table(const TableAttendue& attendue) {
  for (T_InfoTable* t = g.pstGxPackage->pstInfoTable; t; t = t->pstSuivante) {
    const T_EnTeteTable& e = t->stEnTeteTable;
    if (std::strcmp(e.acNom, attendue.nom) != 0) continue;
    TRQU_TRACE(0, "Verification structure %s en cours", attendue.nom);
    if (e.ucNombreColonnesFixe != attendue.fixes || e.ucNombreColonnesVariable != attendue.variables)
      return TRQU_CR_FORMAT;
    TRQU_TRACE(0, "Nombre de colonnes correct");
    // The column counts were compared just above, so one index can run through the fixed and then
    // the variable columns of both layouts.
    for (unsigned c = 0; c < unsigned{attendue.fixes} + attendue.variables; ++c) {
      const Colonne& col = attendue.colonnes[c];
      if (e.pcTypeColonne[c] != col.type || (col.taille && e.pulTailleColonne[c] != col.taille)) return TRQU_CR_FORMAT;
    }
    TRQU_TRACE(0, "Types et tailles corrects");
    if (e.ulNombreLignes == 0) return TRQU_CR_TABLE;
    TRQU_TRACE(0, "Nombre de lignes correct");
  }
  return 0;
}

// Checks versions first, then that both tables exist and hold lines, then their columns. Later
// code relies on this: it reads columns by number and treats a missing table as an internal error.
[[nodiscard]] uint16_t usTRQx_VerifierPackage() {
  TRQU_TRACE(1, "usTRQx_VerifierPackage pstGxPackage=0x%08llX", TRQ_PTR(g.pstGxPackage));
  const T_EnTetePackage& e = g.pstGxPackage->stEnTetePackage;
  TRQU_TRACE(0,
             "Verification des versions terminee BinVersion=0x%04X BinVersionMinPkg=0x%04X PkgVersion=0x%04X "
             "PkgVersionMinAMC=0x%04X",
             unsigned{kBinVersion}, unsigned{kBinVersionMinPkg}, unsigned{e.usVersion}, unsigned{e.usVersionMinAMC});
  // Compatibility is checked both ways: the package must be at least 0x0100, and the oldest engine
  // it admits must not be above 0x0103. A package 0x0200 asking for engine 0x0104 is refused here.
  if (e.usVersion < kBinVersionMinPkg || e.usVersionMinAMC > kBinVersion)
    return fin("usTRQx_VerifierPackage", TRQU_CR_VERSION_PKG);
  for (const char* nom : {"TFORM", "TDIAGCOM"}) {
    BOOLEEN existe = 0;
    uint32_t lignes = 0;
    if (usTRQSIpkg_ConsulterTable(nom, g.pstGxPackage, &existe, &lignes) || !existe || lignes == 0)
      return fin("usTRQx_VerifierPackage", TRQU_CR_TABLE);
  }
  for (const TableAttendue* t : {&stGTableFormule, &stGTableDiag})
    if (uint16_t cr = verifier_table(*t)) return fin("usTRQx_VerifierPackage", cr);
  return fin("usTRQx_VerifierPackage", 0);
}

// Mounts, checks and preloads the package, then writes the version files. Errors are returned,
// while warnings go out through `warning` with a return of 0, because the engine is then
// initialised all the same.
[[nodiscard]] uint16_t initialiser(const char* pcCheminIni, uint16_t& warning) {
  // A second call neither reads the ini file nor mounts the package again; it just reports the
  // warning.
  if (g.bGxInitDone) {
    warning = TRQU_WAR_DEJA_INIT;
    return 0;
  }
  if (!pcCheminIni || !*pcCheminIni) return TRQU_CR_ARGUMENT;
  // The ini file names the directories the engine reads and writes: it is
  // read only when no one but root or the running user could have written
  // it, and never from a FIFO or a device.
  trqsi::File ini;
  const korva::FileStatus lu = korva::open_read_stream(pcCheminIni, korva::ReadRules{kTailleIniMax, true}, ini);
  if (lu != korva::FileStatus::ok) {
    TRQU_TRACE(4, "ERREUR usTRQx_InitLIB fichier %s refuse : %s", pcCheminIni, korva::file_status_reason(lu));
    return lu == korva::FileStatus::unprotected ? TRQU_CR_INI_NON_PROTEGE : TRQU_CR_INI;
  }
  TRQU_TRACE(0, "Ouverture korva.ini correcte pFd=0x%08llX", TRQ_PTR(ini.get()));
  std::string tables = vTRQx_LireIni("trq", "repertoiretable", ini.get());
  if (tables.empty()) return TRQU_CR_INI;
  std::string chemin = joindre(tables, kPackage);
  uint16_t cr = usTRQSIpkg_InstancierPackage(chemin.c_str(), &g.pstGxPackage);
  if (cr) return usTRQx_TranscrireCRSI(cr);
  TRQU_TRACE(0, "Montage et verification de base package termine pstGxPackage=0x%08llX", TRQ_PTR(g.pstGxPackage));
  // Once the package is mounted, a failure has to go through here, or g.pstGxPackage would keep a
  // package while the engine counts as not initialised.
  auto echec = [&](uint16_t code) {
    usTRQSIpkg_LibererPackage(&g.pstGxPackage);
    return code;
  };
  if ((cr = usTRQx_VerifierPackage())) return echec(cr);
  TRQU_TRACE(0, "Verification avancee package termine");
  for (const char* nom : {"TFORM", "TDIAGCOM"})
    if ((cr = usTRQSIpkg_PreChargerTable(nom, g.pstGxPackage))) return echec(usTRQx_TranscrireCRSI(cr));
  TRQU_TRACE(0, "Prechargement des tables termine");
  std::string travail = vTRQx_LireIni("commun", "repertoiretravail", ini.get());
  // The work directory is optional: without it no version file is written and the caller gets a
  // warning.
  warning = travail.empty() ? TRQU_WAR_TRAVAIL : usTRQx_GenererADM(travail.c_str());
  TRQU_TRACE(0, "Generation .adm termine usCrWar=0x%04X", unsigned{warning});
  // Set last, so that an error or exception before this point leaves it false. The catch in
  // TRQU_InitLIB relies on that to decide whether to release the package.
  g.bGxInitDone = true;
  return 0;
}

}  // namespace

// Codes without a case, 0 included, pass through unchanged. An argument the library refuses was
// supplied by the engine itself, hence the internal error.
[[nodiscard]] uint16_t usTRQx_TranscrireCRSI(uint16_t cr) {
  switch (cr) {
    case 1:
    case TRQSI_CR_ARGUMENT:
      return TRQU_CR_INTERNE;
    case TRQSI_CR_FICHIER:
      return TRQU_CR_FICHIER;
    case TRQSI_CR_CRC:
      return TRQU_CR_CRC;
    case TRQSI_CR_FORMAT:
      return TRQU_CR_FORMAT;
    case TRQSI_CR_TABLE:
      return TRQU_CR_TABLE;
    case TRQSI_CR_NOM:
      return TRQU_CR_NOM;
    default:
      return cr;
  }
}

// A null *ppvZone asks for a new block, anything else must be a block from this allocator to be
// resized. On failure *ppvZone is left alone and the caller still owns the old block. Sizes of
// zero or less are refused before they reach realloc.
[[nodiscard]] uint16_t usTRQx_AllouerReAllouerZoneMem(void** ppvZone, int iTaille) {
  if (!ppvZone || iTaille <= 0) return TRQU_CR_POINTEUR;
  void* p = pvTRQx_realloc(*ppvZone, static_cast<size_t>(iTaille));
  if (!p) return TRQU_CR_MEMOIRE;
  *ppvZone = p;
  return 0;
}

// Takes blocks obtained through pvTRQx_realloc; any other pointer would upset the live count. A
// null pointer is counted as an error, which is why callers test first when null is normal.
void vTRQx_free(void* p) {
  if (!p) {
    ++g.ulGxNbAllocErr;
    return;
  }
  --g.ulGxNbAlloc;
  std::free(p);
}

}  // namespace trqu

using namespace trqu;

uint16_t TRQU_InitLIB(const char* pcCheminIni) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_InitLIB");
  TRQU_TRACE(1, "usTRQx_InitLIB pcCheminIni=0x%08llX", TRQ_PTR(pcCheminIni));
  uint16_t warning = 0;
  uint16_t cr;
  try {
    cr = initialiser(pcCheminIni, warning);
  } catch (...) {  // no memory
    // With bGxInitDone true the package belongs to an earlier successful start-up and must be
    // kept; only a half-finished start-up is undone.
    if (g.pstGxPackage && !g.bGxInitDone) usTRQSIpkg_LibererPackage(&g.pstGxPackage);
    cr = TRQU_CR_MEMOIRE;
  }
  if (cr) usTRQSItrc_Tracer(4, "ERREUR usTRQx_InitLIB usCr=0x%04X", unsigned{cr});
  TRQU_TRACE(2, "usCr=0x%04X usCrWar=0x%04X", unsigned{cr}, unsigned{warning});
  // An error hides the warning. A non-zero result may therefore be a warning with the engine
  // initialised, and callers must tell the two kinds of code apart.
  return cr ? cr : warning;
}

uint16_t TRQU_TermLIB(void) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_TermLIB");
  TRQU_TRACE(1, "usTRQx_TermLIB (void)");
  uint16_t cr = TRQU_CR_NON_INIT;
  if (g.bGxInitDone) {
    // Cleared before the release, so the engine counts as stopped even if the release fails, and a
    // second call returns TRQU_CR_NON_INIT.
    g.bGxInitDone = false;
    cr = usTRQSIpkg_LibererPackage(&g.pstGxPackage) ? TRQU_CR_INTERNE : 0;
  }
  return fin("usTRQx_TermLIB", cr);
}

// Level 0 stops the trace, level 1 traces the engine without the package and zone libraries, and
// higher levels include them. It works before TRQU_InitLIB, since bGxInitDone is merely printed.
uint16_t TRQU_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule, uint8_t ucNiveau) {
  bool etait_actif = g.bGxTraceActive;
  uint16_t cr = 0;
  if (ucNiveau == 0) {
    if (etait_actif) {
      usTRQSItrc_TracerEnTeteFonction("TRQU_InitTrace");
      usTRQSItrc_Tracer(3, "usTRQx_InitTrace pcNomFichier=%s pcModeOuverture=%s usModule=%u ucNiveau=%u",
                        pcNomFichier ? pcNomFichier : "(null)", pcModeOuverture ? pcModeOuverture : "(null)",
                        unsigned{usModule}, unsigned{ucNiveau});
      // Lowered before the trace is closed, so TRQU_TRACE writes nothing more. Level 0 with the
      // trace already off does nothing and returns 0.
      g.bGxTraceActive = false;
      vTRQSIpkg_ArreterTrace();
      vTRQSIzon_ArreterTrace();
      cr = usTRQSItrc_ConfigTrace(nullptr, nullptr, 0);
    }
    return cr;
  }
  cr = usTRQSItrc_ConfigTrace(pcNomFichier, pcModeOuverture, ucNiveau == 1 ? 8 : 255);
  if (cr == TRQSI_CR_ARGUMENT) cr = TRQU_CR_ARGUMENT;
  // On failure the active flag and the libraries' trace settings stay as they were.
  if (cr) {
    usTRQSItrc_Tracer(4, "ERREUR usTRQx_InitTrace usCr=0x%04X", unsigned{cr});
    return cr;
  }
  // The flag is still false on a first activation, so TRQU_TRACE would be silent; these lines call
  // the tracer directly.
  if (!etait_actif) {
    usTRQSItrc_TracerEnTeteFonction("TRQU_InitTrace");
    usTRQSItrc_Tracer(1, "usTRQx_InitTrace pcNomFichier=%s pcModeOuverture=%s usModule=%u ucNiveau=%u",
                      pcNomFichier ? pcNomFichier : "(null)", pcModeOuverture ? pcModeOuverture : "(null)",
                      unsigned{usModule}, unsigned{ucNiveau});
  }
  if (ucNiveau == 1) {
    vTRQSIpkg_ArreterTrace();
    vTRQSIzon_ArreterTrace();
  } else {
    vTRQSIpkg_DemarrerTrace();
    vTRQSIzon_DemarrerTrace();
  }
  g.bGxTraceActive = true;
  if (!etait_actif) usTRQSItrc_Tracer(2, "usCr=0x%04X TRQ initialise=%u", unsigned{cr}, unsigned{g.bGxInitDone});
  return cr;
}

// Answers with a zone holding one group 3780 of five fields: "U", the engine version, the package
// version, the variant and the comments. On success the buffer passes to the caller, who gives it
// back through TRQU_LibererZoneMem.
static uint16_t TRQU_LireVersion_sans_exception(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_LireVersion");
  TRQU_TRACE(1, "usTRQx_LireVersion ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX",
             TRQ_PTR(ppvZDonneesSortie), TRQ_PTR(piTailleDonneesSortie));
  if (!g.bGxInitDone) return fin("usTRQx_LireVersion", TRQU_CR_NON_INIT);
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return fin("usTRQx_LireVersion", TRQU_CR_POINTEUR);
  *ppvZDonneesSortie = nullptr;
  *piTailleDonneesSortie = 0;
  const T_EnTetePackage& e = g.pstGxPackage->stEnTetePackage;
  t_ZONE_TLV z;
  uint16_t cr = usTRQSIzon_CreerZone(&z, 0, usTRQx_AllouerReAllouerZoneMem);
  if (cr) return fin("usTRQx_LireVersion", usTRQx_TranscrireCRSI(cr));
  std::string version = version_texte(e.usVersion >> 8, e.usVersion & 0xFF);
  // A null pointer cannot be turned into a std::string, so missing comments become an empty field.
  const char* comm = e.pcCommentaires ? e.pcCommentaires : "";
  const std::string champs[5] = {"U", version_texte(kVersionMajeure, kVersionMineure), version, e.acVariante, comm};
  cr = usTRQSIzon_AjouterGroupe(&z, 3780, 5);
  // Fields are numbered from 1 and the array from 0. The loop ends at the first error, which the
  // block below cleans up.
  for (uint8_t i = 0; i < 5 && !cr; ++i)
    cr = usTRQSIzon_ModifierChamp(&z, static_cast<uint8_t>(i + 1), champs[i].data(),
                                  static_cast<uint32_t>(champs[i].size()));
  if (!cr) cr = usTRQSIzon_ObtenirZone(&z, ppvZDonneesSortie, piTailleDonneesSortie);
  if (cr) {
    vTRQx_free(z.pcBuffer);
    *ppvZDonneesSortie = nullptr;
    *piTailleDonneesSortie = 0;
    cr = usTRQx_TranscrireCRSI(cr);
  }
  return fin("usTRQx_LireVersion", cr);
}

// Exposes the engine's reallocation, so *ppvZone must be null or an earlier block on entry; an
// uninitialised pointer would be passed to realloc.
uint16_t TRQU_AllouerZoneMem(void** ppvZone, int iTaille) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_AllouerZoneMem");
  TRQU_TRACE(1, "usTRQx_AllouerZoneMem ppvZone=0x%08llX iTaille=%u", TRQ_PTR(ppvZone), static_cast<unsigned>(iTaille));
  return fin("usTRQx_AllouerZoneMem", usTRQx_AllouerReAllouerZoneMem(ppvZone, iTaille));
}

void TRQU_LibererZoneMem(void* pvZone) {
  if (g.bGxTraceActive) usTRQSItrc_TracerEnTeteFonction("TRQU_LibererZoneMem");
  TRQU_TRACE(1, "vTRQx_LibererZoneMem pvZone=0x%08llX ulGxNbAlloc=%u ulGxNbAllocErr=%u", TRQ_PTR(pvZone), g.ulGxNbAlloc,
             g.ulGxNbAllocErr);
  // Releasing null does nothing here, whereas vTRQx_free would count it as an error.
  if (pvZone) vTRQx_free(pvZone);
  TRQU_TRACE(2, "(void) ulGxNbAlloc=%u ulGxNbAllocErr=%u", g.ulGxNbAlloc, g.ulGxNbAllocErr);
}

// Keeps C++ exceptions, such as a failed string allocation, from crossing the engine's interface.
uint16_t TRQU_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  try {
    return TRQU_LireVersion_sans_exception(ppvZDonneesSortie, piTailleDonneesSortie);
  } catch (...) {  // no memory for a work buffer
    return TRQU_CR_MEMOIRE;
  }
}
