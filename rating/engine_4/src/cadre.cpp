// Frame of engine 4: start-up from the ini file, package checks, version
// files, trace switch, version zone, counted allocator, code transcription.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <korva/atomic_file.h>
#include <korva/safe_open.h>

#include "interne.h"

namespace trq4 {

// Holds the state shared by every operation: the mounted package, the criteria catalogues, the
// trace flag and the allocation counters. usTRQ4_InitLIB binds the library, then has initialiser
// read the ini file, mount, check and preload the package, write the version files and set
// bG4InitDone last. usTRQ4_TermLIB undoes this, and usTRQ4_LireVersion refuses to run in between.
// Tracing can be switched independently of start-up. Library codes pass through
// usTRQ4_TranscrireCRSI on most paths before reaching the caller.
Etat g;

namespace {

// The ini file is a small text file of a few sections.
constexpr uint64_t kTailleIniMax = 1u << 20;

// Tables preloaded at start-up, in this order (T11 and T12 are read from the file).
constexpr const char* kTablesPrechargees[] = {"T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10", "TD4"};

// Trims spaces and tabs at both ends. A string made only of blanks is emptied by the first erase,
// and the npos tests keep both erases in range.
void couper_blancs(std::string& s) {
  const size_t fin = s.find_last_not_of(" \t");
  s.erase(fin == std::string::npos ? 0 : fin + 1);
  const size_t debut = s.find_first_not_of(" \t");
  s.erase(0, debut == std::string::npos ? s.size() : debut);
}

std::string en_minuscules(std::string s) {
  // The cast to unsigned char is required because std::tolower is undefined for negative values,
  // which accented bytes give where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Everything that can refuse start-up comes before bG4InitDone is set, so a failure leaves the
// engine uninitialised and a new attempt possible. usCrWar receives only problems that do not
// prevent the engine from running.
[[nodiscard]] uint16_t initialiser(const char* pcCheminIni, uint16_t& usCrWar) {
  if (g.bG4InitDone) return kDejaInit;
  if (!pcCheminIni || !*pcCheminIni) return kArgument;
  // The ini file names the directories the engine reads and writes: it is
  // read only when no one but root or the running user could have written
  // it, and never from a FIFO or a device.
  korva::FilePtr ini;
  const korva::FileStatus lu = korva::open_read_stream(pcCheminIni, korva::ReadRules{kTailleIniMax, true}, ini);
  if (lu != korva::FileStatus::ok) {
    tracer(4, "ERREUR usTRQ4_InitLIB fichier %s refuse : %s", pcCheminIni, korva::file_status_reason(lu));
    return lu == korva::FileStatus::unprotected ? kIniNonProtege : kIni;
  }
  const std::string tables = vTRQ4_LireIni("trq", "repertoiretable", ini.get());
  if (tables.empty()) return kIni;
  const std::string chemin = joindre_chemin(tables, kPackage);
  // Refuses a length equal to the limit too, which leaves room for the terminating null.
  if (chemin.size() >= kTailleChemin) return kIni;

  uint16_t cr = si.usTRQSIpkg_InstancierPackage(chemin.c_str(), &g.pstG4Package);
  if (!cr) cr = usTRQ4_VerifierPackage();
  for (const char* nom : kTablesPrechargees) {
    // Tested before each load, so a failed mount or check skips preloading altogether and the
    // first failing table stops it.
    if (cr) break;
    cr = si.usTRQSIpkg_PreChargerTable(nom, g.pstG4Package);
  }
  if (cr) {
    // A failure after the mount still holds the package; releasing it here keeps a later attempt
    // from losing track of it.
    if (g.pstG4Package) si.usTRQSIpkg_LibererPackage(&g.pstG4Package);
    // cr may come from the library or from usTRQ4_VerifierPackage. The transcription returns codes
    // it does not list unchanged, so it can be applied to both.
    return usTRQ4_TranscrireCRSI(cr);
  }
  tracer(0, "Montage, verification et prechargement du package termines pstG4Package=0x%08llX", ptr(g.pstG4Package));

  const std::string travail = vTRQ4_LireIni("commun", "repertoiretravail", ini.get());
  // Needs the mounted package, whose version goes into one of the files. A missing working
  // directory is only a warning.
  usCrWar = travail.empty() ? kWarTravail : usTRQ4_GenererADM(travail.c_str());
  g.bG4InitDone = 1;
  return 0;
}

}  // namespace

// ---- Allocator --------------------------------------------------------------------

void* pvTRQ4_malloc(size_t taille) {
  void* p = std::malloc(taille);
  if (p)
    ++g.ulG4NbAlloc;
  else
    ++g.ulG4NbAllocErr;
  return p;
}

void* pvTRQ4_realloc(void* bloc, size_t taille) {
  // When a resize fails, the old block stays valid and counted. Only growth from null adds a
  // block; resizing an existing one leaves the count alone.
  void* p = std::realloc(bloc, taille);
  if (!p)
    ++g.ulG4NbAllocErr;
  else if (!bloc)
    ++g.ulG4NbAlloc;
  return p;
}

void vTRQ4_free(void* bloc) {
  // Unlike std::free, a null pointer is recorded as an allocation error, which then shows up in
  // the trace at termination.
  if (!bloc) {
    ++g.ulG4NbAllocErr;
    return;
  }
  --g.ulG4NbAlloc;
  std::free(bloc);
}

// Has the callback form the zone library expects, so zone buffers go through the engine's
// counters. The caller's pointer is replaced only on success; after kMemoire it still owns the old
// block.
[[nodiscard]] uint16_t usTRQ4_AllouerReAllouerZoneMem(void** ppvZone, int iTaille) {
  if (!ppvZone || iTaille <= 0) return kPointeur;
  void* p = pvTRQ4_realloc(*ppvZone, static_cast<size_t>(iTaille));
  if (!p) return kMemoire;
  *ppvZone = p;
  return 0;
}

// ---- Codes ------------------------------------------------------------------------

[[nodiscard]] uint16_t usTRQ4_TranscrireCRSI(uint16_t cr) {
  switch (cr) {
    case TRQSI_CR_FICHIER:
      return kFichierPkg;
    case TRQSI_CR_CRC:
      return kCrcPkg;
    case TRQSI_CR_FORMAT:
      return kFormatPkg;
    case TRQSI_CR_TABLE:
      return kTablePkg;
    case TRQSI_CR_NOM:
      return kNomPkg;
    case 1:
    case TRQSI_CR_ARGUMENT:
      return kInterne;
    default:
      // Zero and the engine's own codes pass through unchanged.
      return cr;
  }
}

// ---- Ini file, paths, version files ---------------------------------------------

std::string vTRQ4_LireIni(const char* pcGroupe, const char* pcParametre, std::FILE* fichier) {
  std::string valeur;
  if (!pcGroupe || !pcParametre || !fichier) return valeur;
  // Each lookup rescans from the top, so parameters can be read in any order from the same open
  // file.
  std::rewind(fichier);
  const std::string section = std::string("[") + pcGroupe + "]";
  const size_t longueurCle = std::strlen(pcParametre);
  bool dansSection = false;
  char tampon[512];
  while (std::fgets(tampon, sizeof tampon, fichier)) {
    std::string ligne(tampon);
    const size_t finLigne = ligne.find_first_of("\r\n");
    if (finLigne != std::string::npos) ligne.erase(finLigne);
    couper_blancs(ligne);
    if (!dansSection) {
      // Only the line is lowered, so pcGroupe and pcParametre must be given in lower case. The
      // comparison covers just the section's length: "[TRQ] x" matches "trq".
      dansSection = en_minuscules(ligne).compare(0, section.size(), section) == 0;
      continue;
    }
    // The next section header ends the search, so a key of the same name further down is not
    // picked up.
    if (!ligne.empty() && ligne[0] == '[') break;
    const size_t egal = ligne.find('=');
    if (egal == std::string::npos) continue;
    const std::string cle = en_minuscules(ligne.substr(0, egal));
    if (cle.compare(0, longueurCle, pcParametre) != 0) continue;
    const char suivant = longueurCle < ligne.size() ? ligne[longueurCle] : '\0';
    // The key was compared as a prefix, so the next character must be a separator:
    // "repertoiretable2=x" is rejected when looking for "repertoiretable".
    if (suivant != ' ' && suivant != '=' && suivant != '\t') continue;
    // Skips the separators in one go: "repertoiretable = /data" gives "/data". A key with nothing
    // after the equals sign gives an empty string, which callers cannot tell from a missing key.
    const size_t debut = ligne.find_first_not_of(" =\t", longueurCle);
    valeur = debut == std::string::npos ? std::string() : ligne.substr(debut);
    break;
  }
  tracer(0, "vTRQ4_LireIni pcGroupe=%s pcParametre=%s pcValeurRetour=%s", pcGroupe, pcParametre, valeur.c_str());
  return valeur;
}

std::string joindre_chemin(std::string_view repertoire, std::string_view nom) {
  std::string chemin(repertoire);
  // A colon counts as a separator, so "C:" and "pkg" give "C:pkg". An empty directory yields the
  // bare name.
  if (!chemin.empty() && chemin.back() != '/' && chemin.back() != '\\' && chemin.back() != ':') chemin += '/';
  chemin += nom;
  return chemin;
}

std::string texte_version(uint16_t version) {
  char texte[16];
  // Each byte is printed in decimal, not hexadecimal: 0x0312 gives "0318". The longest result,
  // "255255", fits the buffer easily.
  std::snprintf(texte, sizeof texte, "%02u%02u", unsigned{version} >> 8, unsigned{version} & 0xFFu);
  return texte;
}

[[nodiscard]] uint16_t usTRQ4_VerifierPackage() {
  const T_EnTetePackage& e = g.pstG4Package->stEnTetePackage;
  tracer(0, "BinVersion=0x%04X BinVersionMinPkg=0x%04X PkgVersion=0x%04X PkgVersionMinAMC=0x%04X",
         unsigned{kBinVersion}, unsigned{kBinVersionMinPkg}, unsigned{e.usVersion}, unsigned{e.usVersionMinAMC});
  // Compatibility is checked both ways: the package states the oldest engine it accepts, and the
  // engine the oldest package. Equal versions pass.
  if (e.usVersionMinAMC > kBinVersion || e.usVersion < kBinVersionMinPkg) return kVersionPkg;
  for (const char* nom : {"T7", "TD4"}) {
    BOOLEEN existe = 0;
    uint32_t lignes = 0;
    // A failed query, an absent table and an empty table are all reported as the same code.
    if (si.usTRQSIpkg_ConsulterTable(nom, g.pstG4Package, &existe, &lignes) || !existe || lignes == 0) return kTablePkg;
  }
  return 0;
}

[[nodiscard]] uint16_t usTRQ4_GenererADM(const char* pcCheminADM) {
  if (!pcCheminADM) return kInterne;
  // What rewrites killed mid-way left of them (a running one's stays).
  korva::remove_abandoned_version_temporaries(pcCheminADM, {32, 33}, [&](const std::string& nom) {
    tracer(0, "Fichier temporaire d'une ecriture interrompue supprime : %s/%s", pcCheminADM, nom.c_str());
  });
  const struct {
    unsigned numero;
    std::string texte;
  } fichiers[] = {{32, texte_version(kBinVersion)}, {33, texte_version(g.pstG4Package->stEnTetePackage.usVersion)}};
  // Stops at the first file that cannot be written, so if 32 fails, 33 is not attempted.
  for (const auto& f : fichiers) {
    const std::string chemin = korva::version_file_path(pcCheminADM, f.numero);
    const bool ecrit = chemin.size() < kTailleChemin &&
                       korva::write_version_file(pcCheminADM, f.numero, f.texte) == korva::AtomicResult::ok;
    tracer(0, "Ecriture %s usCr=0x%04X", chemin.c_str(), ecrit ? 0u : unsigned{kWarAdm});
    if (!ecrit) return kWarAdm;
  }
  return 0;
}

// ---- Operations -------------------------------------------------------------------

[[nodiscard]] uint16_t usTRQ4_InitLIB(const char* pcCheminIni) {
  // Binding comes first because initialiser calls the library through si. If it fails, cr keeps
  // its initial kInterne.
  const bool lie = bTRQ4_LierBibliotheque();
  tracer_entete("TRQ4_InitLIB");
  tracer(1, "usTRQ4_InitLIB pcCheminIni=0x%08llX", ptr(pcCheminIni));
  uint16_t usCrWar = 0;
  uint16_t cr = kInterne;
  try {
    if (lie) cr = initialiser(pcCheminIni, usCrWar);
  } catch (const std::bad_alloc&) {
    // Releases a package mounted before memory ran out, but leaves an engine that was already
    // running untouched.
    if (!g.bG4InitDone && g.pstG4Package) si.usTRQSIpkg_LibererPackage(&g.pstG4Package);
    cr = kMemoire;
  }
  if (cr && cr != kDejaInit) tracer(4, "ERREUR usTRQ4_InitLIB usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X usCrWar=0x%04X", unsigned{cr}, unsigned{usCrWar});
  // A warning is returned as a non-zero code although the engine is up, so callers must tell
  // kWarTravail and kWarAdm from real errors.
  return cr ? cr : usCrWar;
}

[[nodiscard]] uint16_t usTRQ4_TermLIB() {
  tracer_entete("TRQ4_TermLIB");
  tracer(1, "usTRQ4_TermLIB (void)");
  uint16_t cr = kNonInit;
  if (g.bG4InitDone) {
    // Cleared before the release, so the engine counts as stopped even if the release fails and
    // kInterne is returned.
    g.bG4InitDone = 0;
    cr = si.usTRQSIpkg_LibererPackage(&g.pstG4Package) ? kInterne : 0;
    g.criteresDef.clear();
    g.criteresAppl.clear();
    // Buffers handed to callers are counted until freed through vTRQ4_free, so one still held at
    // this point is reported. The counters are not reset.
    if (g.ulG4NbAlloc || g.ulG4NbAllocErr)
      tracer(4, "ERREUR Allocation memoire non libérée(s)= %d", static_cast<int>(g.ulG4NbAlloc));
  }
  if (cr) tracer(4, "ERREUR usTRQ4_TermLIB usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

[[nodiscard]] uint16_t usTRQ4_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule,
                                        uint8_t ucNiveau) {
  const char* nom = pcNomFichier ? pcNomFichier : "(null)";
  const char* mode = pcModeOuverture ? pcModeOuverture : "(null)";
  if (ucNiveau == 0) {
    // Switching off a trace that is already off succeeds without touching the library.
    if (!g.bG4TraceActive) return 0;
    tracer_entete("TRQ4_InitTrace");
    tracer(3, "usTRQ4_InitTrace pcNomFichier=%s pcModeOuverture=%s usModule=%u ucNiveau=%u", nom, mode,
           unsigned{usModule}, unsigned{ucNiveau});
    g.bG4TraceActive = 0;
    si.vTRQSIpkg_ArreterTrace();
    si.vTRQSIzon_ArreterTrace();
    const uint16_t cr = si.usTRQSItrc_ConfigTrace(pcNomFichier, pcModeOuverture, 0);
    return cr == 0xDFE0 ? kArgument : cr;
  }
  if (!bTRQ4_LierBibliotheque()) return kInterne;
  // Level 1 configures the library with 8 and every higher level with 255.
  uint16_t cr = si.usTRQSItrc_ConfigTrace(pcNomFichier, pcModeOuverture, ucNiveau == 1 ? 8 : 255);
  if (cr == 0xDFE0) cr = kArgument;
  // On failure the active flag keeps its previous value, so a trace already running is not marked
  // as stopped.
  if (cr) {
    tracer(4, "ERREUR usTRQ4_InitTrace usCr=0x%04X", unsigned{cr});
    return cr;
  }
  // Remembers whether this call turns tracing on, so that changing the level of an active trace
  // does not write the header and call lines again.
  const bool demarrage = !g.bG4TraceActive;
  g.bG4TraceActive = 1;
  if (demarrage) {
    tracer_entete("TRQ4_InitTrace");
    tracer(1, "usTRQ4_InitTrace pcNomFichier=%s pcModeOuverture=%s usModule=%u ucNiveau=%u", nom, mode,
           unsigned{usModule}, unsigned{ucNiveau});
  }
  if (ucNiveau >= 2) {
    si.vTRQSIpkg_DemarrerTrace();
    si.vTRQSIzon_DemarrerTrace();
  }
  if (demarrage) tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

[[nodiscard]] uint16_t usTRQ4_LireVersion(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  tracer_entete("TRQ4_LireVersion");
  tracer(1, "usTRQ4_LireVersion ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX", ptr(ppvZDonneesSortie),
         ptr(piTailleDonneesSortie));
  uint16_t cr = 0;
  if (!g.bG4InitDone) {
    cr = kNonInit;
  } else if (!ppvZDonneesSortie || !piTailleDonneesSortie) {
    cr = kPointeur;
  } else {
    *ppvZDonneesSortie = nullptr;
    *piTailleDonneesSortie = 0;
    const T_EnTetePackage& e = g.pstG4Package->stEnTetePackage;
    t_ZONE_TLV z{};
    cr = usTRQ4_TranscrireCRSI(si.usTRQSIzon_CreerZone(&z, 0, usTRQ4_AllouerReAllouerZoneMem));
    if (!cr) {
      // The order fixes the field numbers: champs[0] becomes field 1 and champs[4] field 5. A null
      // comment pointer is sent as empty text, since building a std::string from null is
      // undefined.
      const std::string champs[5] = {"4", texte_version(kBinVersion), texte_version(e.usVersion), e.acVariante,
                                     e.pcCommentaires ? e.pcCommentaires : ""};
      // Once crz is non-zero the remaining steps are skipped, and the single test after them
      // handles every failure.
      uint16_t crz = si.usTRQSIzon_AjouterGroupe(&z, 3780, 5);
      for (uint8_t i = 0; i < 5 && !crz; ++i)
        crz = si.usTRQSIzon_ModifierChamp(&z, static_cast<uint8_t>(i + 1), champs[i].data(),
                                          static_cast<uint32_t>(champs[i].size()));
      void* tampon = nullptr;
      int taille = 0;
      if (!crz) crz = si.usTRQSIzon_ObtenirZone(&z, &tampon, &taille);
      if (crz) {
        // The partly built zone still belongs to this function and is freed here. On success the
        // buffer passes to the caller instead.
        vTRQ4_free(z.pcBuffer);
        cr = kInterne;
      } else {
        *ppvZDonneesSortie = tampon;
        *piTailleDonneesSortie = taille;
      }
    }
  }
  if (cr) tracer(4, "ERREUR usTRQ4_LireVersion usCr=0x%04X", unsigned{cr});
  tracer(2, "usCr=0x%04X", unsigned{cr});
  return cr;
}

}  // namespace trq4
