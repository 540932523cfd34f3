// Rating front: start-up from "korva.ini", package checks and preload,
// version files, trace control, shutdown, version zone and the exported
// allocator.
#include <korva/atomic_file.h>
#include <korva/paths.h>
#include <korva/safe_open.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "front.h"
#include "requete.h"

namespace trqi {

// Starts and stops the rating front, drives its trace and serves its version zone and exported
// allocator, all on the one state object g. Start-up opens the ini file, loads and checks the
// package, decodes its tables, writes the version files, applies the trace settings, then starts
// the engines through the GMoteurs table. Shutdown undoes this, and a failed start-up goes through
// it too. The exported functions check their arguments and the started flag, turn exceptions into
// codes and leave the work to the helpers of the unnamed namespace. Since g is shared and
// unlocked, calls must not overlap.
Etat g;

namespace {

// Compared with the lowest front version a package asks for: a package asking for 0x0106 would be
// refused by this front.
constexpr uint16_t kBinVersion = 0x0105;        // the front's version
constexpr uint16_t kBinVersionMinPkg = 0x0100;  // oldest "tablesi.trq" accepted
// The same version as kBinVersion in the form version_texte gives (0x0105 becomes "0105"), so the
// two constants must change together. It goes into "25.adm" and into the front's version group.
constexpr const char* kVersionTexte = "0105";
constexpr const char* kPackage = "tablesi.trq";

// Expected layout of the five front tables.
struct Colonne {
  char type;
  uint32_t taille;  // 0: any size
};
// The columns are listed with the fixed ones first and the variable ones after, the order in which
// usTRQI_VerifierPackage compares them with the table's header. Four is the widest table here, so
// a wider one needs a larger array.
struct TableAttendue {
  const char* nom;
  uint8_t fixes;
  uint8_t variables;
  Colonne colonnes[4];
};
constexpr TableAttendue GIDefTables[] = {
    {"TCHPZIN", 4, 0, {{'U', 2}, {'B', 1}, {'U', 2}, {'U', 2}}},
    {"TGRP", 3, 0, {{'U', 2}, {'U', 2}, {'B', 1}}},
    {"TEXC", 2, 0, {{'U', 1}, {'U', 2}}},
    {"TDIAGI", 2, 1, {{'A', 4}, {'U', 1}, {'E', 0}}},
    {"TCHPZOUT", 2, 0, {{'U', 2}, {'B', 1}}},
};
constexpr size_t kNombreTables = std::size(GIDefTables);
// Preloading order.
constexpr const char* kPrechargement[] = {"TCHPZIN", "TCHPZOUT", "TGRP", "TEXC", "TDIAGI"};

// "korva.ini" is a small text file of a few sections.
constexpr uint64_t kTailleIniMax = 1u << 20;

// Header, entry and leave lines of an exported call while the front traces;
// the leave line is written only when the entry line was.
class Appel {
 public:
  // The trace state is captured here because the call itself may change it: when TRQ_InitLIB
  // switches the trace on from the ini file, no leave line appears without its entry line.
  explicit Appel(const char* nom) : nom_(nom), ouvert_(g.GITraceActive) {
    if (ouvert_) usTRQSItrc_TracerEnTeteFonction("%s", nom);
  }
  bool ouvert() const { return ouvert_; }
  // Hands the code back unchanged, so that a caller can write "return appel.fin(code)". The error
  // line depends only on the trace being active now, and it is written for warnings too, as they
  // are non-zero codes.
  uint16_t fin(uint16_t cr) const {
    if (cr && g.GITraceActive) usTRQSItrc_Tracer(4, " ... ERREUR %s cr=0x%04X", nom_, unsigned{cr});
    if (ouvert_ && g.GITraceActive) usTRQSItrc_Tracer(2, "cr=0x%04X", unsigned{cr});
    return cr;
  }

 private:
  // Kept as a pointer, not copied; the callers pass string literals, which outlive the object.
  const char* nom_;
  bool ouvert_;
};

std::string minuscules(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One key of the front's ini reader: lines of up to 511 characters, cut at
// CR or LF and trimmed; no comment syntax; empty when not found.
std::string vTRQI_LireIni(const char* groupe, const char* parametre, std::FILE* f) {
  // Each call scans the file again from its start, so keys can be asked in any order. Only the
  // file's side is lowered, so the section and key passed in must already be in lower case.
  std::string valeur;
  std::rewind(f);
  const std::string entete = std::string("[") + groupe + "]";
  const size_t n = std::strlen(parametre);
  bool dans_section = false;
  char l[512];
  while (std::fgets(l, sizeof l, f)) {
    std::string s(l, std::strcspn(l, "\r\n"));
    const size_t d = s.find_first_not_of(" \t");
    if (d == std::string::npos) {
      s.clear();
    } else {
      s.erase(s.find_last_not_of(" \t") + 1);
      s.erase(0, d);
    }
    // Lines are skipped until one begins with the section's header; text after the closing bracket
    // does not matter. The next line that opens with a bracket ends the search, so a section
    // repeated further down is not read.
    if (!dans_section) {
      dans_section = minuscules(s).compare(0, entete.size(), entete) == 0;
      continue;
    }
    if (!s.empty() && s[0] == '[') break;
    const size_t egal = s.find('=');
    if (egal == std::string::npos) continue;
    // The key must open the line and the equals sign must not fall inside it. This also guarantees
    // that s[n], read next, exists.
    if (minuscules(s.substr(0, egal)).compare(0, n, parametre) != 0 || egal < n) continue;
    // Refuses a longer key that merely begins with the one sought: for "modetrace" (n = 9),
    // "modetrace2=w" has '2' at index 9 and is passed over, while "modetrace = w" has a blank
    // there and is accepted.
    if (s[n] != ' ' && s[n] != '\t' && s[n] != '=') continue;
    // Skips blanks and equals signs together, so "modetrace = w" gives "w". A key with nothing
    // after the sign gives an empty string, which callers cannot tell from a missing key. The
    // first match ends the search.
    const size_t v = s.find_first_not_of(" \t=", n);
    valeur = v == std::string::npos ? std::string() : s.substr(v);
    break;
  }
  TRQI_TRACE(0, "vTRQI_LireIni en cours pcGroupe=%s pcParametre=%s pFichier=0x%08llX pcValeurRetour=%s", groupe,
             parametre, TRQI_PTR(f), valeur.c_str());
  return valeur;
}

// Adds a slash unless the directory already ends with a separator or a drive colon: "/a" and "/a/"
// both give "/a/name". An empty directory gives the bare name.
std::string joindre(const std::string& repertoire, const char* nom) {
  std::string chemin = repertoire;
  if (!chemin.empty() && chemin.back() != '/' && chemin.back() != '\\' && chemin.back() != ':') chemin += '/';
  return chemin + nom;
}

// Each byte of the version is written in decimal on two digits: 0x0105 gives "0105", and 0x010A
// gives "0110", not "010A". The remainder by 100 keeps the text at four characters, within the
// buffer.
std::string version_texte(uint16_t version) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u%02u", static_cast<unsigned>(version >> 8) % 100u,
                static_cast<unsigned>(version & 0xFFu) % 100u);
  return b;
}

// Checks versions first, then walks the package's table list once. Tables whose name is not
// expected are ignored, and each expected one found is ticked off in vues so that a missing one is
// noticed at the end. It needs the package already instantiated in g.
[[nodiscard]] uint16_t usTRQI_VerifierPackage() {
  const T_EnTetePackage& e = g.pstGFrontPackage->stEnTetePackage;
  TRQI_TRACE(0,
             "Verification des versions BinVersion=0x%04X BinVersionMinPkg=0x%04X PkgVersion=0x%04X "
             "PkgVersionMinAMC=0x%04X",
             unsigned{kBinVersion}, unsigned{kBinVersionMinPkg}, unsigned{e.usVersion}, unsigned{e.usVersionMinAMC});
  // The check works both ways: the package must be recent enough for the front, and the front
  // recent enough for the package.
  if (e.usVersion < kBinVersionMinPkg || e.usVersionMinAMC > kBinVersion) return kVersionPkg;
  bool vues[kNombreTables] = {};
  for (const T_InfoTable* t = g.pstGFrontPackage->pstInfoTable; t; t = t->pstSuivante) {
    const T_EnTeteTable& et = t->stEnTeteTable;
    for (size_t i = 0; i < kNombreTables; ++i) {
      const TableAttendue& a = GIDefTables[i];
      if (std::strcmp(et.acNom, a.nom) != 0) continue;
      TRQI_TRACE(0, "Verification structure %s", a.nom);
      // Tested before the layout, so an empty table is reported as empty even when its columns are
      // wrong as well.
      if (et.ulNombreLignes == 0) return kTablePkg;
      if (et.ucNombreColonnesFixe != a.fixes || et.ucNombreColonnesVariable != a.variables) return kFormatPkg;
      // The column counts were just found equal to the expected ones, which bounds this loop for
      // both arrays. A size of 0 in the expected layout, as for the last column of TDIAGI, leaves
      // only the type to compare.
      for (unsigned c = 0; c < unsigned{a.fixes} + a.variables; ++c)
        if (et.pcTypeColonne[c] != a.colonnes[c].type ||
            (a.colonnes[c].taille && et.pulTailleColonne[c] != a.colonnes[c].taille))
          return kFormatPkg;
      vues[i] = true;
    }
  }
  for (bool vue : vues)
    if (!vue) return kTablePkg;
  return 0;
}

// Writes "25.adm" with the front's version and "26.adm" with the package's. The first failure
// returns a warning at once, so "26.adm" is not attempted when "25.adm" fails; start-up goes on in
// either case.
[[nodiscard]] uint16_t usTRQI_GenererADM(const std::string& repertoire) {
  // What rewrites killed mid-way left of them (a running one's stays).
  korva::remove_abandoned_version_temporaries(repertoire, {25, 26}, [&](const std::string& nom) {
    TRQI_TRACE(0, "Fichier temporaire d'une ecriture interrompue supprime : %s/%s", repertoire.c_str(), nom.c_str());
  });
  const std::string fichiers[2][2] = {{"25", kVersionTexte},
                                      {"26", version_texte(g.pstGFrontPackage->stEnTetePackage.usVersion)}};
  for (const auto& f : fichiers) {
    const bool ecrit =
        korva::write_version_file(repertoire, static_cast<unsigned>(std::stoul(f[0])), f[1]) == korva::AtomicResult::ok;
    TRQI_TRACE(0, "Ecriture %s.adm usCr=0x%04X", f[0].c_str(), ecrit ? 0u : unsigned{kWarAdm});
    if (!ecrit) return kWarAdm;
  }
  return 0;
}

// Levels asked by [trq] modulestrace, one per module 0 to 6. Each level is
// read on up to three digits and kept apart from the mark "asked", so that
// 255 is a level like any other; larger numbers are clamped to 255.
struct Demande {
  bool demande = false;
  uint8_t niveau = 0;
};
// Reads entries of the form module:level separated by commas, one character at a time, and ignores
// characters that have no meaning where they stand. "0:2, 3:300" asks level 2 for module 0 and 255
// for module 3; the other entries keep demande false. When a module is given twice, the later
// entry wins.
void lire_modulestrace(const std::string& texte, Demande (&demandes)[kNombreModules + 1]) {
  int module = -1;
  bool dans_niveau = false;
  unsigned niveau = 0, chiffres = 0;
  // Closes the current entry and resets the state for the next. An entry without a level digit,
  // such as "3:", asks for nothing, which differs from "3:0", a request to switch the module off.
  auto conclure = [&] {
    if (module >= 0 && dans_niveau && chiffres > 0)
      demandes[module] = {true, static_cast<uint8_t>(niveau > 255 ? 255 : niveau)};
    module = -1;
    dans_niveau = false;
    niveau = chiffres = 0;
  };
  for (char c : texte) {
    if (c == ',') {
      conclure();
    } else if (dans_niveau) {
      if (c >= '0' && c <= '9' && chiffres < 3) {
        niveau = niveau * 10 + static_cast<unsigned>(c - '0');
        ++chiffres;
      }
    } else if (c >= '0' && c <= '6') {
      module = c - '0';
    } else if (c == ':' && module >= 0) {
      dans_niveau = true;
    }
  }
  // The last entry has no comma after it and is recorded here.
  conclure();
}

// Step 7 of the start-up: trace file, mode and levels from the ini file.
void appliquer_traces_ini(std::FILE* ini) {
  const std::string fichier = vTRQI_LireIni("trq", "fichiertrace", ini);
  bool un_module_trace = false;
  for (uint8_t n : g.tabNiveauModule) un_module_trace = un_module_trace || n > 0;
  std::string mode = "a";
  // A stored file name is kept while some module is tracing, so that modules switched on now write
  // to the same file as those already active. In that case the mode stays "a" as well.
  if (g.nomFichierTrace.empty() || !un_module_trace) {
    g.nomFichierTrace = fichier;
    const std::string m = vTRQI_LireIni("trq", "modetrace", ini);
    // Only the length is checked here; a missing or longer value leaves append mode.
    if (m.size() == 1 || m.size() == 2) mode = m;
  }
  Demande demandes[kNombreModules + 1];
  lire_modulestrace(vTRQI_LireIni("trq", "modulestrace", ini), demandes);
  TRQI_TRACE(0, "Niveaux actuels tabNiveauModule %u %u %u %u %u %u", unsigned{g.tabNiveauModule[0]},
             unsigned{g.tabNiveauModule[1]}, unsigned{g.tabNiveauModule[2]}, unsigned{g.tabNiveauModule[3]},
             unsigned{g.tabNiveauModule[4]}, unsigned{g.tabNiveauModule[5]});
  TRQI_TRACE(0, "Niveaux demandés tabNiveauModuleIni %d %d %d %d %d %d %d",
             demandes[0].demande ? demandes[0].niveau : -1, demandes[1].demande ? demandes[1].niveau : -1,
             demandes[2].demande ? demandes[2].niveau : -1, demandes[3].demande ? demandes[3].niveau : -1,
             demandes[4].demande ? demandes[4].niveau : -1, demandes[5].demande ? demandes[5].niveau : -1,
             demandes[6].demande ? demandes[6].niveau : -1);
  // A level asked for module 6 replaces the individual ones, wherever it stands in the text:
  // "6:1,2:3" gives level 1 to module 2 too.
  if (demandes[kTousModules].demande)
    for (int m = 0; m < kNombreModules; ++m) demandes[m] = demandes[kTousModules];
  for (int m = 0; m < kNombreModules; ++m) {
    if (!demandes[m].demande || demandes[m].niveau == g.tabNiveauModule[m]) continue;
    const uint8_t niveau = demandes[m].niveau;
    const uint16_t cr =
        m == 0 ? usTRQI_InitTrace(g.nomFichierTrace.c_str(), mode.c_str(), niveau)
               : GMoteurs[m - 1].InitTrace(g.nomFichierTrace.c_str(), mode.c_str(), static_cast<uint16_t>(m), niveau);
    // The file is shared, so only the first module started may use the configured mode. With "w"
    // repeated, each further module would empty what the earlier ones had written.
    mode = "a";
    g.tabNiveauModule[m] = niveau;
    // A trace failure ends the loop but is not reported to the caller: start-up continues without
    // it.
    if (cr) break;
  }
}

// Folds an engine's start-up code: warnings are kept (the first one), any
// other code becomes the error; nothing changes once an error is recorded.
void usTRQI_EncoderCR(uint16_t cr, uint16_t& erreur, uint16_t& avertissement) {
  if (erreur || cr == 0) return;
  if (cr == kDejaInit || cr == kWarTravail || cr == kWarAdm) {
    // Later warnings are dropped; for instance a missing work directory noted by the front hides
    // an engine's own warning.
    if (!avertissement) avertissement = cr;
    return;
  }
  erreur = cr;
}

// Runs the start-up steps in order and returns the first error, with any warning apart in
// avertissement. It releases nothing itself on failure: what was loaded stays in g for TRQ_InitLIB
// to clear through TRQ_TermLIB.
[[nodiscard]] uint16_t demarrer(const std::string& chemin_ini, uint16_t& avertissement) {
  // "korva.ini" names the directories and the trace file the whole family
  // writes: it is read only when no one but root or the running user could
  // have written it, and never from a FIFO or a device.
  korva::FilePtr ini;
  const korva::FileStatus lu = korva::open_read_stream(chemin_ini, korva::ReadRules{kTailleIniMax, true}, ini);
  if (lu != korva::FileStatus::ok) {
    TRQI_TRACE(4, "... ERREUR TRQ_InitLIB fichier %s refuse : %s", chemin_ini.c_str(), korva::file_status_reason(lu));
    return lu == korva::FileStatus::unprotected ? kIniNonProtege : kIni;
  }
  TRQI_TRACE(0, "Ouverture korva.ini correcte pFd=0x%08llX", TRQI_PTR(ini.get()));
  const std::string tables = vTRQI_LireIni("trq", "repertoiretable", ini.get());
  if (tables.empty()) return kIni;
  const std::string package = joindre(tables, kPackage);
  if (uint16_t cr = usTRQSIpkg_InstancierPackage(package.c_str(), &g.pstGFrontPackage)) return cr;
  if (uint16_t cr = usTRQI_VerifierPackage()) return cr;
  for (const char* table : kPrechargement)
    if (uint16_t cr = usTRQSIpkg_PreChargerTable(table, g.pstGFrontPackage)) return cr;
  // Must follow the checks and the preload, as it builds the decoded tables from the package, and
  // must come before any request.
  vTRQI_DecoderTables();
  TRQI_TRACE(0, "Package %s verifie et precharge", package.c_str());
  const std::string travail = vTRQI_LireIni("commun", "repertoiretravail", ini.get());
  // Neither a missing work directory nor an unwritten version file stops the start-up; both only
  // set the warning.
  avertissement = travail.empty() ? kWarTravail : usTRQI_GenererADM(travail);
  // Applied before the engines start, so that their start-up can already be traced.
  appliquer_traces_ini(ini.get());
  uint16_t erreur = 0;
  for (const TRQ_MoteurTarification& m : GMoteurs) {
    const uint16_t cr = m.InitLIB(chemin_ini.c_str());
    TRQI_TRACE(0, "%sInitLIB cr=0x%04X", m.pcPrefixe, unsigned{cr});
    usTRQI_EncoderCR(cr, erreur, avertissement);
    if (erreur) break;
  }
  return erreur;
}

// Releases the decoded tables before the package, then stops every engine even if one of them
// fails, so that a single failure does not leave the others running. The flag is lowered first, so
// the front counts as stopped whatever follows.
[[nodiscard]] uint16_t arreter() {
  g.GIInitDone = false;
  vTRQI_LibererTables();
  if (g.pstGFrontPackage) usTRQSIpkg_LibererPackage(&g.pstGFrontPackage);
  uint16_t derniere = 0;
  for (const TRQ_MoteurTarification& m : GMoteurs) {
    const uint16_t cr = m.TermLIB();
    if (!cr) continue;
    TRQI_TRACE(4, "... ERREUR TRQ_TermLIB echec %sTermLIB cr=0x%04X", m.pcPrefixe, unsigned{cr});
    derniere = cr;
  }
  // The last engine failure is the one kept. "Not started" and codes from 0xDFE0 to 0xDFEF pass
  // unchanged, and any other becomes the internal error: 0xD612 would be returned as 0xDFE0.
  if (!derniere || derniere == kNonInit) return derniere;
  return derniere >= 0xDFE0 && derniere <= 0xDFEF ? derniere : kInterne;
}

// A zone of the front's allocation holding its group 3780.
[[nodiscard]] uint16_t zone_version_front(void** bloc, int* taille) {
  const T_EnTetePackage& e = g.pstGFrontPackage->stEnTetePackage;
  const std::string champs[5] = {"I", kVersionTexte, version_texte(e.usVersion), e.acVariante,
                                 e.pcCommentaires ? e.pcCommentaires : ""};
  t_ZONE_TLV z;
  uint16_t cr = usTRQSIzon_CreerZone(&z, 0, usTRQI_AllouerReAllouerZoneMem);
  if (cr) return cr;
  cr = usTRQSIzon_AjouterGroupe(&z, 3780, 5);
  // Field numbers start at 1 while the array starts at 0. The loop stops at the first refused
  // field and keeps its code.
  for (uint8_t i = 0; i < 5 && !cr; ++i)
    cr = usTRQSIzon_ModifierChamp(&z, static_cast<uint8_t>(i + 1), champs[i].data(),
                                  static_cast<uint32_t>(champs[i].size()));
  if (!cr) cr = usTRQSIzon_ObtenirZone(&z, bloc, taille);
  if (cr) {
    vTRQI_free(z.pcBuffer);
    *bloc = nullptr;
  }
  return cr;
}

// Collects the front's zone and one from each engine, then copies them end to end into a single
// block of the front's allocation. The outputs are written only once everything has succeeded.
[[nodiscard]] uint16_t lire_version(void** sortie, uint32_t* taille) {
  // Each zone is kept with its own release function, because a block has to go back to the
  // allocator of the module that made it.
  struct Morceau {
    void* bloc;
    int taille;
    TRQ_FnLibererZoneMem liberer;
  };
  std::vector<Morceau> morceaux;
  // Room for every piece is reserved before the first zone exists, so the later push_back calls
  // cannot run out of memory and lose a zone not yet recorded.
  morceaux.reserve(1 + std::size(GMoteurs));
  auto liberer_tout = [&] {
    for (const Morceau& m : morceaux) m.liberer(m.bloc);
  };
  Morceau front{nullptr, 0, vTRQI_free};
  if (uint16_t cr = zone_version_front(&front.bloc, &front.taille)) return cr;
  morceaux.push_back(front);
  for (const TRQ_MoteurTarification& m : GMoteurs) {
    Morceau v{nullptr, 0, m.LibererZoneMem};
    const uint16_t cr = m.LireVersion(&v.bloc, &v.taille);
    if (cr) {
      TRQI_TRACE(4, " ... ERREUR TRQ_LireVersion %sLireVersion cr=0x%04X", m.pcPrefixe, unsigned{cr});
      liberer_tout();
      return cr;
    }
    // Recorded before its size is checked, so that a zone refused just below is released with the
    // others.
    morceaux.push_back(v);
    if (v.taille < 0 || (!v.bloc && v.taille)) {
      liberer_tout();
      return kZone;
    }
  }
  uint64_t total = 0;
  // Added up on 64 bits, so that the sum of the sizes cannot wrap before it is compared with the
  // 32-bit limit of the output size.
  for (const Morceau& m : morceaux) total += static_cast<uint32_t>(m.taille);
  // An empty total still allocates one byte, so a null pointer here means failure only. A total
  // beyond 32 bits is reported as lack of memory.
  auto* bloc = total <= UINT32_MAX ? static_cast<unsigned char*>(pvTRQI_malloc(total ? total : 1)) : nullptr;
  if (!bloc) {
    liberer_tout();
    return kMemoire;
  }
  size_t pos = 0;
  for (const Morceau& m : morceaux) {
    // An empty piece may have a null pointer, which memcpy must not receive.
    if (m.taille) std::memcpy(bloc + pos, m.bloc, static_cast<size_t>(m.taille));
    pos += static_cast<size_t>(m.taille);
  }
  liberer_tout();
  *sortie = bloc;
  *taille = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace

// Sets the trace of the front alone, together with that of the package and zone libraries it uses;
// the engines have their own function. It does not touch g.tabNiveauModule, which the callers keep
// up to date.
uint16_t usTRQI_InitTrace(const char* nom, const char* mode, uint8_t niveau) {
  uint16_t cr = 0;
  if (niveau == 0) {
    if (g.GITraceActive) {
      // Written before the flag drops and the trace is closed, as it could not be written
      // afterwards. Level 0 on an inactive trace does nothing and returns 0.
      usTRQSItrc_Tracer(3, "usTRQI_InitTrace ucNiveau=0 TRQ initialise=%u", unsigned{g.GIInitDone});
      g.GITraceActive = false;
      vTRQSIpkg_ArreterTrace();
      vTRQSIzon_ArreterTrace();
      cr = usTRQSItrc_ConfigTrace(nullptr, nullptr, 0);
    }
    return cr;
  }
  cr = usTRQSItrc_ConfigTrace(nom, mode, niveau == 1 ? 8 : 255);
  if (cr == 0xDFE0) cr = kParametre;
  // Leaves before the flag and the libraries are touched, so the front's own trace state stays as
  // it was when the file cannot be configured.
  if (cr) return cr;
  // Level 1 traces the front without its package and zone libraries; from level 2 up they trace as
  // well. They are stopped explicitly, since the level may be coming down from a higher one.
  if (niveau == 1) {
    vTRQSIpkg_ArreterTrace();
    vTRQSIzon_ArreterTrace();
  } else {
    vTRQSIpkg_DemarrerTrace();
    vTRQSIzon_DemarrerTrace();
  }
  g.GITraceActive = true;
  usTRQSItrc_Tracer(3, "usTRQI_InitTrace pcNomFichier=%s ucNiveau=%u usCr=0x%04X TRQ initialise=%u", nom,
                    unsigned{niveau}, unsigned{cr}, unsigned{g.GIInitDone});
  return cr;
}

}  // namespace trqi

using namespace trqi;

uint16_t TRQ_InitLIB(void) {
  Appel appel("TRQ_InitLIB");
  TRQI_TRACE(1, "TRQ_InitLIB ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u", g.ulGFrontNbAlloc, g.ulGFrontNbAllocErr);
  std::string chemin;
  try {
    chemin = std::string(KORVA_ETC_DIR) + "/korva.ini";
  } catch (...) {
    return appel.fin(kParametre);
  }
  if (g.GIInitDone) return appel.fin(kDejaInit);
  // Raised before the work begins, because TRQ_TermLIB refuses to act while it is false and a
  // failed start-up relies on it to clean up.
  g.GIInitDone = true;
  uint16_t avertissement = 0;
  uint16_t erreur;
  try {
    erreur = demarrer(chemin, avertissement);
  } catch (...) {  // no memory
    erreur = kMemoire;
  }
  // Undoes whatever part of the start-up was done. Its own code is dropped so that the caller gets
  // the original error.
  if (erreur) TRQ_TermLIB();
  if (erreur || avertissement)
    TRQI_TRACE(4, "... ERREUR TRQ_InitLIB ECHEC OU WARNING INITIALISATION cr_err=0x%04X cr_war=0x%04X",
               unsigned{erreur}, unsigned{avertissement});
  return appel.fin(erreur ? erreur : avertissement);
}

uint16_t TRQ_TermLIB(void) {
  Appel appel("TRQ_TermLIB");
  TRQI_TRACE(1, "TRQ_TermLIB ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u", g.ulGFrontNbAlloc, g.ulGFrontNbAllocErr);
  if (!g.GIInitDone) return appel.fin(kNonInit);
  return appel.fin(arreter());
}

uint16_t TRQ_InitTrace(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule, uint8_t ucNiveau) {
  try {
    // Switching off applies to every module, whatever number was passed, so a number above 6 is
    // not refused with level 0.
    if (ucNiveau == 0) usModule = kTousModules;
    bool un_module_trace = false;
    for (uint8_t n : g.tabNiveauModule) un_module_trace = un_module_trace || n > 0;
    std::string nom = g.nomFichierTrace;
    std::string mode = "a";
    if (ucNiveau > 0 && !un_module_trace) {
      // Name and mode are required only here, when the first module is switched on; later calls
      // may pass null for both.
      if (!pcNomFichier || !pcModeOuverture) return kParametre;
      g.nomFichierTrace = nom = pcNomFichier;
      mode = pcModeOuverture;
    }
    if (usModule > kTousModules) return kModuleTrace;
    uint16_t cr = 0;
    auto appeler = [&](int m) {
      // A module already at the level asked is not called again. The level is recorded only after
      // success, so a module that failed can be asked again with the same level.
      if (g.tabNiveauModule[m] == ucNiveau) return;
      cr = m == 0 ? usTRQI_InitTrace(nom.c_str(), mode.c_str(), ucNiveau)
                  : GMoteurs[m - 1].InitTrace(nom.c_str(), mode.c_str(), static_cast<uint16_t>(m), ucNiveau);
      if (cr) return;
      g.tabNiveauModule[m] = ucNiveau;
      // When all modules are started in turn on one file, those after the first success append to
      // it instead of reopening it with the caller's mode.
      if (usModule == kTousModules) mode = "a";
    };
    if (usModule == kTousModules) {
      for (int m = 0; m < kNombreModules; ++m) appeler(m);
    } else {
      appeler(usModule);
    }
    return cr;
  } catch (...) {
    return kMemoire;
  }
}

uint16_t TRQ_LireVersion(void** ppvZDonneesSortie, uint32_t* piTailleDonneesSortie) {
  Appel appel("TRQ_LireVersion");
  TRQI_TRACE(1,
             "TRQ_LireVersion ppvZDonneesSortie=0x%08llX piTailleDonneesSortie=0x%08llX ulGFrontNbAlloc=%u "
             "ulGFrontNbAllocErr=%u",
             TRQI_PTR(ppvZDonneesSortie), TRQI_PTR(piTailleDonneesSortie), g.ulGFrontNbAlloc, g.ulGFrontNbAllocErr);
  // Each output is cleared separately, since one may be given without the other. The start check
  // comes before the pointer check: a stopped front answers 0xD600 even for null pointers.
  if (ppvZDonneesSortie) *ppvZDonneesSortie = nullptr;
  if (piTailleDonneesSortie) *piTailleDonneesSortie = 0;
  if (!g.GIInitDone) return appel.fin(kNonInit);
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return appel.fin(kPointeur);
  try {
    return appel.fin(lire_version(ppvZDonneesSortie, piTailleDonneesSortie));
  } catch (...) {
    return appel.fin(kMemoire);
  }
}

// Does not require a started front, so a caller can prepare its zones before TRQ_InitLIB. The
// block enters the live count and must be released with TRQ_LibererZoneMem, not with the host's
// own free.
uint16_t TRQ_AllouerZoneMem(void** ppvZone, uint32_t iTaille) {
  Appel appel("TRQ_AllouerZoneMem");
  TRQI_TRACE(1, "TRQ_AllouerZoneMem ppvZone=0x%08llX iTaille=%u ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u",
             TRQI_PTR(ppvZone), iTaille, g.ulGFrontNbAlloc, g.ulGFrontNbAllocErr);
  if (ppvZone) *ppvZone = nullptr;
  if (!ppvZone || iTaille == 0) return appel.fin(kPointeur);
  void* p = pvTRQI_malloc(iTaille);
  if (!p) return appel.fin(kMemoire);
  *ppvZone = p;
  return appel.fin(0);
}

void TRQ_LibererZoneMem(void* pvZone) {
  Appel appel("TRQ_LibererZoneMem");
  TRQI_TRACE(1, "TRQ_LibererZoneMem pvZone=0x%08llX ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u", TRQI_PTR(pvZone),
             g.ulGFrontNbAlloc, g.ulGFrontNbAllocErr);
  // Null is filtered out here because vTRQI_free would count it as an allocation fault.
  if (pvZone) vTRQI_free(pvZone);
  appel.fin(0);
}
