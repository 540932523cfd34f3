// Start-up and shutdown of the billing library.
#include <commod.h>
#include <korva/ms.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base_installee.h"
#include "billsvc.h"
#include "catalogue.h"
#include "etat.h"
#include "masquage.h"
#include "memoire.h"
#include "script_bridge.h"
#include "sysutil.h"
#include "tables.h"
#include "trace.h"

namespace nkl {
namespace {

// Starts and stops the library through two entry points that work on the shared state of etat()
// and environnement_js(). A start goes through the common module, the settings, the tables, the
// reader manager, the scripts and the remaining configuration. usEtatInitialisation and
// usEtatTREMO record separately whether the tables and the reader manager are up, with 0 meaning
// up, so a repeated start redoes only the part that failed. A stop first runs the registered
// callbacks, then releases the parts and sets both states back to "not loaded".
constexpr uint16_t kSousModule = 7;
constexpr uint32_t kUniteRuntime = 102400;
constexpr size_t kTailleLigneRessource = 26;
// 2520 rows take 65520 bytes, which fits in 16 bits; 2521 rows would take 65546 and wrap.
constexpr uint32_t kMaxRessources = 2520;  // rows of 26 bytes in a 16-bit byte count

// These two codes do not stop a start-up: the callers of this test set them aside, go on with 0
// and return them at the end if no error came up.
bool est_avertissement(uint16_t r) {
  return r == NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL || r == NKL_AVERT_VERSION_NON_ECRITE;
}

std::optional<std::string> lire_korva(const char* section, const char* cle) {
  char buffer[256] = {};
  // A setting is absent only when the call returns 0 and the zeroed buffer is still empty.
  // Otherwise an empty string can come back, which is why the working directory is tested for both
  // cases.
  if (MC_ulLireChaineKorva(section, cle, buffer, sizeof buffer) == 0 && buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

// Leading digits of a setting; anything else gives 0.
[[nodiscard]] uint16_t lire_entier_korva(const char* cle) {
  char buffer[256] = {};
  const uint32_t n = MC_ulLireChaineKorva("nkl", cle, buffer, sizeof buffer);
  if (n == 0) return 0;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(buffer, buffer + std::strlen(buffer), v);
  // Text after the digits is accepted, so "30s" gives 30. "70000" does not fit 16 bits and gives 0
  // with a trace, while an absent setting gives 0 without one.
  if (ec != std::errc() || p == buffer || v > 0xFFFF) {
    tracer_erreur(kSousModule, "Valeur de %s incorrecte : %s", cle, buffer);
    return 0;
  }
  return static_cast<uint16_t>(v);
}

// ---- reader manager ------------------------------------------------------

[[nodiscard]] uint16_t usLECLibererTremo() {
  // Each handle is tested, so this also serves after a load that stopped halfway.
  FonctionsTremo& t = etat().tremo;
  if (t.bibClient) DechargeLibrairie(t.bibClient);
  if (t.bibInformation) DechargeLibrairie(t.bibInformation);
  // Clears the function pointers, which would otherwise point into unloaded libraries, and the
  // handles, so that usLECChargerTremo accepts a new load.
  t = FonctionsTremo{};
  return 0;
}

// Looks up one function by name and stores it with the type of the pointer it is given. A missing
// function leaves f null and returns false.
template <typename F>
bool lier(void* bib, const char* nom, F& f) {
  f = reinterpret_cast<F>(AdresseProcedure(bib, nom));
  return f != nullptr;
}

[[nodiscard]] uint16_t usLECChargerTremo() {
  FonctionsTremo& t = etat().tremo;
  // Loading again would overwrite the handles still held, and those libraries could no longer be
  // released.
  if (t.bibInformation || t.bibClient) return NKL_ERR_INTERNE;
  t.bibInformation = ChargeLibrairie(etat().nomBibInformation);
  // The client library is tried only once the information library is loaded; they are released in
  // the reverse order.
  t.bibClient = t.bibInformation ? ChargeLibrairie(etat().nomBibClient) : nullptr;
  bool ok = t.bibInformation && t.bibClient;
  // Every function is looked for, so that the trace of a failure is complete.
  const bool liees[] = {
      ok && lier(t.bibClient, "OuvrirSession", t.OuvrirSession),
      ok && lier(t.bibClient, "FermerSession", t.FermerSession),
      ok && lier(t.bibClient, "DebutExclusivite", t.DebutExclusivite),
      ok && lier(t.bibClient, "FinExclusivite", t.FinExclusivite),
      ok && lier(t.bibClient, "EcritContexte", t.EcritContexte),
      ok && lier(t.bibClient, "LitContexte", t.LitContexte),
      ok && lier(t.bibClient, "Echange", t.Echange),
      ok && lier(t.bibClient, "LireVersion", t.LireVersion),
      ok && lier(t.bibInformation, "DonneNombreRessources", t.DonneNombreRessources),
      ok && lier(t.bibInformation, "DonneTableRessources", t.DonneTableRessources),
  };
  for (bool l : liees) ok = ok && l;
  if (ok) lier(t.bibInformation, "Vox_LireVersion", t.Vox_LireVersion);  // optional
  if (!ok) {
    tracer_erreur(0, "Chargement des librairies TREMO impossible");
    // Unloads whichever library did load, so a failure leaves no handle or pointer behind.
    static_cast<void>(usLECLibererTremo());
    return NKL_ERR_TREMO_ABSENT;
  }
  return 0;
}

// The source may fill its four bytes without a terminator, hence the bounded length. "1.2 "
// becomes "1.2".
std::string texte4(const char* c) {
  std::string s(c, strnlen(c, 4));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

[[nodiscard]] uint16_t usLECLireVersionTremoDNR(VersionsPdT& v) {
  FonctionsTremo& t = etat().tremo;
  char texte[64] = {};
  TremoVersion entrees[7] = {};
  // Passed in as the number of entries available and read back as the loop's limit; the loop also
  // tests i < 7, so a larger count cannot lead it out of the array.
  uint16_t n = 7;
  uint16_t r = t.LireVersion(texte, &n, entrees);
  if (r) return r;
  v.ecrire(VersionsPdT::kTremo, texte4(texte).c_str(), 5);
  uint8_t nbProtocoles = 0;
  for (uint16_t i = 0; i < n && i < 7; ++i) {
    const std::string s = texte4(entrees[i].ver);
    switch (entrees[i].id) {
      case 100:
        v.ecrire(VersionsPdT::kServeur, s.c_str(), 5);
        break;
      case 101:
        v.ecrire(VersionsPdT::kClient, s.c_str(), 5);
        break;
      case 102:
        v.ecrire(VersionsPdT::kInformation, s.c_str(), 5);
        break;
      default:
        break;
    }
    // Entry 0 is written twice: to its own field here, and to the protocol list below like the
    // other protocols.
    if (entrees[i].id == 0) v.ecrire(VersionsPdT::kProtocole0, s.c_str(), 5);
    if (entrees[i].id != 100 && entrees[i].id != 101 && entrees[i].id != 102 && nbProtocoles < 4) {
      // A slot has 8 bytes: two for the type and six zeroed ones for the text, so the text stays
      // terminated. The third protocol starts 16 bytes after kProtocoles. Protocols beyond the
      // fourth are dropped.
      char* p = v.champ(VersionsPdT::kProtocoles + 8u * nbProtocoles);
      const uint16_t type = static_cast<uint16_t>(entrees[i].id);
      std::memcpy(p, &type, 2);
      std::memset(p + 2, 0, 6);
      std::memcpy(p + 2, s.data(), std::min<size_t>(s.size(), 5));
      ++nbProtocoles;
    }
  }
  v.octets[VersionsPdT::kNbProtocoles] = static_cast<char>(nbProtocoles);
  // When the optional function exists, its answer replaces the version taken from entry 102. Its
  // error code becomes the result and makes the configuration fail.
  if (t.Vox_LireVersion) {
    char info[64] = {};
    r = t.Vox_LireVersion(info);
    if (r == 0) v.ecrire(VersionsPdT::kInformation, std::string(info, strnlen(info, 4)).c_str(), 5);
  }
  return r;
}

[[nodiscard]] uint16_t usLECInitConfigPdt(VersionsPdT& v) {
  FonctionsTremo& t = etat().tremo;
  uint16_t r = usLECLireVersionTremoDNR(v);
  if (r) return r;
  uint16_t n = 0;
  r = t.DonneNombreRessources(&n);
  if (r) return r;
  tracer_ligne(0, 1, "Nombre de ressources : %hu", n);
  // Must come before the byte count is cut to 16 bits below.
  if (n > kMaxRessources) return 0xFFFF;
  std::vector<unsigned char> table;
  try {
    // The extra byte gives the table real storage even when there are no readers.
    table.assign(static_cast<size_t>(n) * kTailleLigneRessource + 1, 0);
  } catch (const std::bad_alloc&) {
    return NKL_ERR_MEMOIRE;
  }
  // w goes in as a number of bytes and is expected back as a number of rows: for 3 readers, 78 in
  // and 3 out.
  uint16_t w = static_cast<uint16_t>(n * kTailleLigneRessource);
  r = t.DonneTableRessources(table.data(), &w);
  if (r) return r;
  if (w != n) {
    tracer_erreur(0, "Le nombre d'element dans la table n'est pas \xE9gale a celui donne par DonneNombreRessources.");
    return 0xFFFF;
  }
  for (uint16_t i = 0; r == 0 && i < n; ++i) {
    const unsigned char* l = table.data() + i * kTailleLigneRessource;
    const size_t lg = strnlen(reinterpret_cast<const char*>(l), 18);
    // A name that does not fit the list's 9-byte field is left out.
    if (lg > 8) {
      tracer_erreur(1, "Nom de ressource trop long ignore");
      continue;
    }
    // The last two bytes are passed in reverse: byte 21 is the channel type and byte 20 the
    // channel index. The string gives the name the terminator it may lack in the row.
    r = usGTAddLAD(std::string(reinterpret_cast<const char*>(l), lg).c_str(), l[18], l[19], l[21], l[20]);
  }
  return r;
}

[[nodiscard]] uint16_t usIAInitTremoEtConfigPdT(VersionsPdT& v) {
  uint16_t r = usLECChargerTremo();
  if (r == 0) r = usLECInitConfigPdt(v);
  // A failure at any step unloads the manager and empties the reader list, so a later start begins
  // from nothing.
  if (r) {
    static_cast<void>(usLECLibererTremo());
    static_cast<void>(usGTSupprTabConfigPdt());
  }
  // Codes from 1 to 0x7FFF are merged into one "manager absent" code; higher ones, such as the
  // 0xFFFF of a wrong reader count, pass through unchanged.
  if (r >= 1 && r <= 0x7FFF) r = NKL_ERR_TREMO_ABSENT;
  return r;
}

// ---- script environment ------------------------------------------------

void liberer_scripts() {
  EnvironnementJS& e = environnement_js();
  // Takes the pointer by reference and sets it to null, so a second release does nothing. The
  // context must still exist at this point.
  auto detruire = [&e](void*& s) {
    if (s) MS_usDetruireScript(e.contexte, s);
    s = nullptr;
  };
  detruire(e.constantes);
  detruire(e.routines);
  for (void*& s : e.scripts) detruire(s);
  e.complet = false;
}

[[nodiscard]] uint16_t usInitScript() {
  EnvironnementJS& e = environnement_js();
  uint16_t avertissement = 0;
  const char* v1 = nullptr;
  const char* v2 = nullptr;
  uint16_t r = MS_usInitLIB(&v1, &v2);
  // The warning is kept apart because each later step runs only while r is 0.
  if (est_avertissement(r)) {
    avertissement = r;
    r = 0;
  }
  const std::string repertoire = etat().pcRepertoireTables.value_or("");
  uint16_t fichier = 0;
  T_EnteteFichierBinaire entete{};
  if (r == 0) {
    r = MC_usInitialiserFichierBinaire(repertoire.c_str(), "scripts.nkl", MC_CONTROLE_SIGNATURE, &fichier, &entete);
    r = code_fichier(FichierNkl::Scripts, r);
    if (r) tracer_erreur(kSousModule, "Erreur ouverture fichier binaire script NKL usResultat = 0x%04X", r);
  }
  uint32_t taille = 0;
  if (r == 0) {
    const int32_t unites = MC_lLireLongKorva("nkl", "tailleruntime");
    int64_t valeur = unites;
    // -1 is read as "no setting", and the size then comes from the digits in the container's
    // header. Any other character there is an error, and an empty text gives 0.
    if (unites == -1) {
      valeur = 0;
      const char* champ = entete.pcReserve1;
      for (size_t i = 0; champ[i] && r == 0; ++i) {
        if (champ[i] < '0' || champ[i] > '9')
          r = NKL_ERR_TAILLE_RUNTIME;
        else
          valeur = valeur * 10 + (champ[i] - '0');
      }
    }
    // The size in bytes must hold in 32 bits.
    if (r == 0 && (valeur < 0 || valeur * kUniteRuntime > 0xFFFFFFFFll)) r = NKL_ERR_TAILLE_RUNTIME;
    if (r) tracer_erreur(kSousModule, "Taille du Runtime incorrect dans scripts.nkl");
    // The largest accepted value is 41943, which gives 4294963200 bytes; 41944 would pass 32 bits.
    // After an error the result is not used, since the next step requires r to be 0.
    taille = static_cast<uint32_t>(valeur * kUniteRuntime);
  }
  if (r == 0) r = MS_usInitialiserEnvironnement(taille, &e.runtime, &e.contexte, &e.global);
  if (r == 0) r = MS_usChargerScriptCommun(e.contexte, e.global, "CONSTANTES", &e.constantes);
  if (r == 0) r = MS_usChargerScriptCommun(e.contexte, e.global, "ROUTINES", &e.routines);
  if (r) tracer_erreur(kSousModule, "Erreur initialisation de l'environnement JavaScript");
  // Stops at the first script that fails. Those already loaded stay in e.scripts until
  // liberer_scripts destroys them.
  for (size_t i = 0; r == 0 && i < kNombreScripts; ++i) {
    tracer(kSousModule, "Chargement du script  %s ", kListeScripts[i]);
    r = MS_usChargerScript(e.contexte, e.global, fichier, kListeScripts[i], &e.scripts[i]);
    if (r)
      tracer_erreur(kSousModule, "Erreur usResultat = 0x%04X durant le chargement du script  %s ", r, kListeScripts[i]);
  }
  // The container is closed on every path.
  if (fichier != 0) {
    // A failure to close is reported only if nothing failed before it.
    const uint16_t rf = MC_usLibererFichierBinaire(fichier, nullptr);
    if (r == 0) r = rf;
  }
  // Set only when each script is loaded; usIAInitialisation relies on it to choose between keeping
  // the environment and rebuilding it.
  if (r == 0) e.complet = true;
  return r ? r : avertissement;
}

// Releases the scripts and the environment.
[[nodiscard]] uint16_t liberer_environnement() {
  EnvironnementJS& e = environnement_js();
  // The scripts go first because destroying them needs the context that the next call releases.
  liberer_scripts();
  const uint16_t r = MS_usLibererEnvironnement(e.runtime, e.contexte, e.global);
  e.runtime = e.contexte = e.global = nullptr;
  return r;
}

[[nodiscard]] uint16_t usIAInitialisation() {
  Etat& s = etat();
  uint16_t r = 0, w = 0;
  tracer_ligne(kSousModule, 0, "NKL_InitLIB");
  // Refused only when both parts are up; if just the reader manager failed, a new start is allowed
  // to try it again.
  if (s.usEtatInitialisation == 0 && s.usEtatTREMO == 0) {
    r = NKL_ERR_DEJA_DEMARRE;
  } else {
    // One reference on the common module, however many start-ups come first.
    if (!s.communDemarre) {
      char* v1 = nullptr;
      char* v2 = nullptr;
      r = MC_usInitLIB(&v1, &v2);
      liberer(v1);
      liberer(v2);
      if (est_avertissement(r)) {
        w = r;
        r = 0;
      }
      // Also tells usIADecharger that there is one reference to give back.
      if (r == 0) s.communDemarre = true;
    }
    if (r == 0) {
      s.pcRepertoireTravail = lire_korva("commun", "repertoiretravail");
      s.pcRepertoireTables = lire_korva("nkl", "repertoiretable");
      if (!s.pcRepertoireTables) {
        r = NKL_ERR_PAS_DE_REPERTOIRE_TABLES;
        s.usEtatInitialisation = NKL_ERR_PAS_DE_REPERTOIRE_TABLES;
      }
      if (s.usEtatTREMO != 0) {
        // Tables kept loaded by a re-start keep their label.
        const std::string libelle(s.versions.champ(VersionsPdT::kLibelle));
        s.versions.reinitialiser();
        if (s.usEtatInitialisation == 0) s.versions.ecrire(VersionsPdT::kLibelle, libelle.c_str(), 17);
      }
      if (s.usEtatInitialisation != 0 && r == 0) {
        r = usGTChargerTables(s.pcRepertoireTables->c_str(), s.versions);
        s.usEtatInitialisation = r;
        // Frees what a failed load may have left; the state keeps the load's error code.
        if (r) static_cast<void>(usGTSupprTables());
      }
      // The manager's result goes into its own state and not into r: the start goes on without
      // readers, and its return value does not show that they are missing.
      if (s.usEtatTREMO != 0) s.usEtatTREMO = usIAInitTremoEtConfigPdT(s.versions);
      s.usTempoExclusivite = lire_entier_korva("tempoexclusivite");
      s.usRepeteExclusivite = lire_entier_korva("repetitionexclusivite");
      // A script environment already complete is kept (a re-start after the
      // manager failed); a partial one is released and made again.
      if (r == 0 && !environnement_js().complet) {
        // A context without the complete flag marks an environment left by an earlier failed
        // start.
        if (environnement_js().contexte) static_cast<void>(liberer_environnement());
        r = usInitScript();
        if (est_avertissement(r)) {
          w = r;
          r = 0;
        }
      }
      if (r == 0) r = usSPInitConfig();
      if (s.usEtatInitialisation == 0 && r == 0) {
        if (s.pcRepertoireTravail && !s.pcRepertoireTravail->empty()) {
          // Old temporary files are removed before new component files are written to the same
          // directory.
          retirer_temporaires_abandonnes(s.pcRepertoireTravail->c_str());
          r = usSPEcrireComposants(s.pcRepertoireTravail->c_str());
        } else {
          r = NKL_AVERT_PAS_DE_REPERTOIRE_TRAVAIL;
        }
      }
      if (r == 0) r = usVORInit();
    }
  }
  tracer_ligne(kSousModule, 1, "usEtatInitialisation = 0x%04X, usEtatTREMO = 0x%04X, usResultat = 0x%04X",
               s.usEtatInitialisation, s.usEtatTREMO, r);
  // An error wins over a warning kept from an earlier step.
  return r ? r : w;
}

// Built at the first call, so a callback can be registered even while other static objects are
// still being constructed.
std::vector<FnArret>& arrets() {
  static std::vector<FnArret> a;
  return a;
}

[[nodiscard]] uint16_t usIADecharger() {
  Etat& s = etat();
  uint16_t r = s.usEtatInitialisation;
  tracer_ligne(kSousModule, 0, "NKL_TermLIB");
  // What the services left open (a lot series) ends while the reader
  // manager and the tables are there.
  vAppelerArrets();
  vEffacerMasquage();
  // Checks that all bits of the code are present in the state, so a state with further bits set
  // also counts as "not loaded".
  const bool tablesNonChargees = (s.usEtatInitialisation & NKL_ERR_TABLES_NON_CHARGEES) == NKL_ERR_TABLES_NON_CHARGEES;
  // Nothing was started, so the result says so, but the releases below still run.
  if (s.usEtatTREMO == NKL_ERR_TREMO_ABSENT && tablesNonChargees) {
    r = NKL_ERR_TABLES_NON_CHARGEES;
  } else {
    // The codes are merged with OR: a non-zero result shows that a release failed, but may not
    // equal a single code.
    if (s.usEtatTREMO == 0) r = usLECLibererTremo() | usGTSupprTabConfigPdt();
    if (!tablesNonChargees) r = static_cast<uint16_t>(r | usGTSupprTables());
  }
  // Tables of a failed load or a manager left half loaded are freed too.
  static_cast<void>(usGTSupprTables());
  if (s.usEtatTREMO != 0) {
    static_cast<void>(usLECLibererTremo());
    static_cast<void>(usGTSupprTabConfigPdt());
  }
  if (s.communDemarre) {
    const uint16_t rc = MC_usTermLIB();
    if (r == 0) r = rc;
    s.communDemarre = false;
  }
  const uint16_t rEnv = liberer_environnement();
  // From here on the first error is kept, and the remaining releases still run.
  if (r == 0) r = rEnv;
  const uint16_t rTerm = MS_usTermLIB();
  if (r == 0) r = rTerm;
  const uint16_t r1 = usSPLibererConfig();
  if (r == 0) r = r1;
  const uint16_t r2 = usVORLibererConfig();
  if (r == 0) r = r2;
  // Puts both states back to their values before a start, so NKL_InitLIB can be called again.
  s.usEtatTREMO = NKL_ERR_TREMO_ABSENT;
  s.usEtatInitialisation = NKL_ERR_TABLES_NON_CHARGEES;
  tracer_ligne(kSousModule, 1, "usResultat = 0x%04X", r);
  return r;
}

}  // namespace

void vEnregistrerArret(FnArret f) {
  // Null and already registered functions are ignored, so a service may register at each use and
  // still be called once per stop.
  if (f && std::find(arrets().begin(), arrets().end(), f) == arrets().end()) arrets().push_back(f);
}

void vAppelerArrets() {
  // Callbacks run in the order of registration and stay registered for the next stop. They must
  // not register another one, since growing the list would break this loop.
  for (FnArret f : arrets()) f();
}

Etat& etat() {
  static Etat e;
  return e;
}

[[nodiscard]] uint16_t usGTAddLAD(const char* nom, uint8_t lad, uint8_t pad, uint8_t typeCanal, uint8_t indiceCanal) {
  PosteConfigPdt p;
  std::strncpy(p.nom.data(), nom, 8);
  p.lad = lad;
  p.pad = pad;
  p.typeCanal = typeCanal;
  p.indiceCanal = indiceCanal;
  try {
    etat().pdtConfig.push_back(p);
  } catch (const std::bad_alloc&) {
    return NKL_ERR_MEMOIRE;
  }
  return 0;
}

[[nodiscard]] uint16_t usGTSupprTabConfigPdt() {
  auto& l = etat().pdtConfig;
  // An already empty list returns 1; the cleanup after a failed start ignores it.
  if (l.empty()) return 1;
  l.clear();
  return 0;
}

}  // namespace nkl

uint16_t NKL_InitLIB(void) {
  try {
    return nkl::usIAInitialisation();
  } catch (...) {
    // No exception leaves the entry point; whatever its type, it is reported as a memory error.
    return NKL_ERR_MEMOIRE;
  }
}

uint16_t NKL_TermLIB(void) {
  try {
    return nkl::usIADecharger();
  } catch (...) {
    return NKL_ERR_MEMOIRE;
  }
}
