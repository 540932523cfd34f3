// Stand-in rating engine: the eight operations of the rating engine contract
// under the prefix given at build time (MOTEUR_PREFIXE, MOTEUR_LETTRE),
// answering rating and help calls with the output a test set fixes (SIM_
// controls, rate_simule.h) or, by default, one group 1450.
#include <korva/rating_engine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "rate_simule.h"
#include "trqsi.h"

// Two levels are needed because ## does not expand its operands. With the prefix TRQ8_,
// OP(InitLIB) becomes TRQ8_InitLIB; a single level would paste the macro's own name,
// MOTEUR_PREFIXE, instead.
#define KORVA_CONCAT2(a, b) a##b
#define KORVA_CONCAT(a, b) KORVA_CONCAT2(a, b)
#define OP(nom) KORVA_CONCAT(MOTEUR_PREFIXE, nom)
#define SIM(nom) KORVA_CONCAT(KORVA_CONCAT(SIM_, MOTEUR_PREFIXE), nom)
// Two levels here as well, so that kNom holds the prefix's text, such as "TRQ8_", and not the
// macro's name.
#define KORVA_TEXTE2(x) #x
#define KORVA_TEXTE(x) KORVA_TEXTE2(x)

namespace {

constexpr uint16_t kNonInit = 0xD600;
constexpr uint16_t kDejaInit = 0xD670;
constexpr uint16_t kIni = 0xD680;
constexpr uint16_t kPointeur = 0xF800;
constexpr uint16_t kMemoire = 0xF801;
constexpr uint16_t kArgument = 0xF802;
constexpr uint16_t kZoneVide = 0xF803;
constexpr uint16_t kZone = 0xF810;
constexpr const char* kNom = KORVA_TEXTE(MOTEUR_PREFIXE);

// The whole state of one engine. The operations change it and the SIM_ controls read or set it,
// without any locking.
struct Etat {
  bool demarre = false;
  bool trace = false;
  uint8_t niveau_demande = 0;
  uint32_t appels_trace = 0;
  // Indexed by the SIM_TRQ_OP_ numbers 1 to 7, so slot 0 stays unused; 0 in a slot means no forced
  // answer.
  uint16_t force[8] = {};
  bool sortie_fixee = false;
  std::vector<unsigned char> sortie;
  std::vector<unsigned char> entree;
  char motif = 0;
  uint16_t portee = 0;
  uint32_t appels = 0;
  uint32_t vivants = 0, liberations = 0, fautes = 0;
};
Etat g;

// Creates a block when *pp is null and resizes it otherwise, so the caller must set *pp before the
// call. On failure *pp is left alone and an old block still belongs to the caller.
uint16_t allouer(void** pp, int n) {
  if (!pp || n <= 0) return kPointeur;
  // A forced code returns before any allocation and does not count in fautes.
  if (g.force[SIM_TRQ_OP_ALLOUER]) return g.force[SIM_TRQ_OP_ALLOUER];
  void* q = std::realloc(*pp, static_cast<size_t>(n));
  if (!q) {
    ++g.fautes;
    return kMemoire;
  }
  // Only a new block adds to vivants; growing one leaves the count as it is. The test must come
  // before *pp is overwritten.
  if (!*pp) ++g.vivants;
  *pp = q;
  return 0;
}

// Counterpart of allouer for the counters: one block fewer live, one more released. Null is
// ignored and not counted.
void liberer(void* p) {
  if (!p) return;
  --g.vivants;
  ++g.liberations;
  std::free(p);
}

bool lisible(const char* chemin) {
  std::FILE* f = std::fopen(chemin, "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A zone of one group built with the engine's allocator.
uint16_t zone_groupe(uint16_t id, const std::vector<std::string>& champs, void** out, int* taille) {
  t_ZONE_TLV z;
  uint16_t cr = usTRQSIzon_CreerZone(&z, 0, allouer);
  if (cr) return cr;
  // The group is created with its number of fields first, then each field is filled by its number,
  // which starts at 1. The first failure ends the loop, and its code is returned.
  cr = usTRQSIzon_AjouterGroupe(&z, id, static_cast<uint8_t>(champs.size()));
  for (size_t i = 0; i < champs.size() && !cr; ++i)
    cr = usTRQSIzon_ModifierChamp(&z, static_cast<uint8_t>(i + 1), champs[i].data(),
                                  static_cast<uint32_t>(champs[i].size()));
  if (!cr) cr = usTRQSIzon_ObtenirZone(&z, out, taille);
  if (cr) {
    // The partly built buffer came from allouer, so it goes back through liberer to keep the
    // counters right, and the caller gets a null zone of length 0.
    liberer(z.pcBuffer);
    *out = nullptr;
    *taille = 0;
  }
  return cr;
}

// Common path of Tarification and Assistance. The checks run in a fixed order, so a stopped engine
// answers 0xD600 even when the arguments are bad too.
uint16_t repondre(int op, char motif, uint16_t portee, void* entree, int taille, void** sortie, int* taille_sortie) {
  if (g.trace)
    usTRQSItrc_TracerEnTeteFonction("%s%s", kNom, op == SIM_TRQ_OP_TARIFICATION ? "Tarification" : "Assistance");
  if (!g.demarre) return kNonInit;
  if (!entree || taille <= 0) return kZoneVide;
  if (!sortie || !taille_sortie) return kPointeur;
  *sortie = nullptr;
  *taille_sortie = 0;
  const auto* p = static_cast<const unsigned char*>(entree);
  // The request is recorded before its format is checked, so a test can also look at input that
  // was refused as malformed or answered with a forced code. The copy is the engine's own, so the
  // caller may reuse its buffer.
  g.entree.assign(p, p + taille);
  g.motif = motif;
  g.portee = portee;
  ++g.appels;
  if (usTRQSIzon_VerifierFormatZone(entree, static_cast<uint32_t>(taille))) return kZone;
  if (g.force[op]) return g.force[op];
  if (!g.sortie_fixee) return zone_groupe(1450, {MOTEUR_LETTRE, "0100"}, sortie, taille_sortie);
  void* bloc = nullptr;
  // A fixed output of length 0 still gets a block of 1 byte, since allouer refuses a size of 0.
  // The caller then receives a non-null zone with length 0 and has to release it.
  if (uint16_t cr = allouer(&bloc, g.sortie.empty() ? 1 : static_cast<int>(g.sortie.size()))) return cr;
  if (!g.sortie.empty()) std::memcpy(bloc, g.sortie.data(), g.sortie.size());
  *sortie = bloc;
  *taille_sortie = static_cast<int>(g.sortie.size());
  return 0;
}

// The contract's types checked against the definitions below.
static_assert(std::is_same_v<decltype(&allouer), TRQ_FnAllouerZoneMem>);
// These assertions stop the build when a signature drifts from the contract's function types.
static_assert(std::is_same_v<decltype(&liberer), TRQ_FnLibererZoneMem>);

}  // namespace

uint16_t OP(InitLIB)(const char* pcCheminIni) {
  if (g.demarre) return kDejaInit;
  if (!pcCheminIni || !*pcCheminIni) return kArgument;
  if (!lisible(pcCheminIni)) return kIni;
  // Consulted only after the start and path checks, so a forced code never hides 0xD670 or 0xD680
  // from them. The three warning codes leave the engine started; any other leaves it stopped.
  if (uint16_t cr = g.force[SIM_TRQ_OP_INITLIB]) {
    g.demarre = cr == 0xD670 || cr == 0xF6F1 || cr == 0xF6F2;
    return cr;
  }
  g.demarre = true;
  return 0;
}

uint16_t OP(TermLIB)(void) {
  if (!g.demarre) return kNonInit;
  // Stopped before the forced code is returned, so even a failing TermLIB allows a new InitLIB.
  g.demarre = false;
  return g.force[SIM_TRQ_OP_TERMLIB];
}

uint16_t OP(InitTrace)(const char* pcNomFichier, const char* pcModeOuverture, uint16_t usModule, uint8_t ucNiveau) {
  // The call and its level are noted first, so NiveauTrace also reports calls that end in a forced
  // code or an error.
  ++g.appels_trace;
  g.niveau_demande = ucNiveau;
  if (g.force[SIM_TRQ_OP_INITTRACE]) return g.force[SIM_TRQ_OP_INITTRACE];
  uint16_t cr = 0;
  if (ucNiveau == 0) {
    // Level 0 closes the trace only if this engine had opened it; otherwise it does nothing and
    // answers 0.
    if (g.trace) {
      g.trace = false;
      vTRQSIpkg_ArreterTrace();
      vTRQSIzon_ArreterTrace();
      cr = usTRQSItrc_ConfigTrace(nullptr, nullptr, 0);
    }
    return cr;
  }
  // Level 1 configures the trace with 8 and keeps the pkg and zon traces off; every higher level
  // uses 255 and turns them on.
  cr = usTRQSItrc_ConfigTrace(pcNomFichier, pcModeOuverture, ucNiveau == 1 ? 8 : 255);
  // The trace module's 0xDFE0 is turned into this contract's 0xF802; other codes pass through.
  if (cr) return cr == 0xDFE0 ? kArgument : cr;
  if (ucNiveau == 1) {
    vTRQSIpkg_ArreterTrace();
    vTRQSIzon_ArreterTrace();
  } else {
    vTRQSIpkg_DemarrerTrace();
    vTRQSIzon_DemarrerTrace();
  }
  // Written only when the trace goes from off to on: a change from level 1 to 2 adds no second
  // header.
  if (!g.trace) {
    usTRQSItrc_TracerEnTeteFonction("%sInitTrace", kNom);
    usTRQSItrc_Tracer(3, "module %u niveau %u", unsigned{usModule}, unsigned{ucNiveau});
  }
  g.trace = true;
  return 0;
}

uint16_t OP(Tarification)(char cMotifAppel, void* pvZDonneesEntree, int iTailleDonneesEntree, void** ppvZDonneesSortie,
                          int* piTailleDonneesSortie) {
  // Copying the input or building the fields can throw when memory runs out. No exception may
  // leave through the C interface, so it becomes 0xF801.
  try {
    return repondre(SIM_TRQ_OP_TARIFICATION, cMotifAppel, 0, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
                    piTailleDonneesSortie);
  } catch (...) {
    return kMemoire;
  }
}

uint16_t OP(Assistance)(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree, int iTailleDonneesEntree,
                        void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  try {
    return repondre(SIM_TRQ_OP_ASSISTANCE, cMotifAppel, usPorteeAppel, pvZDonneesEntree, iTailleDonneesEntree,
                    ppvZDonneesSortie, piTailleDonneesSortie);
  } catch (...) {
    return kMemoire;
  }
}

uint16_t OP(LireVersion)(void** ppvZDonneesSortie, int* piTailleDonneesSortie) {
  if (!g.demarre) return kNonInit;
  if (!ppvZDonneesSortie || !piTailleDonneesSortie) return kPointeur;
  *ppvZDonneesSortie = nullptr;
  *piTailleDonneesSortie = 0;
  // The outputs are cleared before this point, so a forced code leaves a null zone of length 0.
  if (g.force[SIM_TRQ_OP_LIREVERSION]) return g.force[SIM_TRQ_OP_LIREVERSION];
  try {
    return zone_groupe(3780, {MOTEUR_LETTRE, "0100", "0100", "SIMULE", "Moteur simule " MOTEUR_LETTRE},
                       ppvZDonneesSortie, piTailleDonneesSortie);
  } catch (...) {
    return kMemoire;
  }
}

uint16_t OP(AllouerZoneMem)(void** ppvZone, int iTaille) { return allouer(ppvZone, iTaille); }

void OP(LibererZoneMem)(void* pvZone) { liberer(pvZone); }

static_assert(std::is_same_v<decltype(&OP(InitLIB)), TRQ_FnInitLIB>);
static_assert(std::is_same_v<decltype(&OP(TermLIB)), TRQ_FnTermLIB>);
static_assert(std::is_same_v<decltype(&OP(InitTrace)), TRQ_FnInitTrace>);
static_assert(std::is_same_v<decltype(&OP(Tarification)), TRQ_FnTarification>);
static_assert(std::is_same_v<decltype(&OP(Assistance)), TRQ_FnAssistance>);
static_assert(std::is_same_v<decltype(&OP(LireVersion)), TRQ_FnLireVersion>);

// ---- Test controls ---------------------------------------------------------

void SIM(Reinitialiser)(void) {
  // Only what a test has set or sent is forgotten; the start state, the trace, the number of calls
  // and the allocation counters carry on.
  std::memset(g.force, 0, sizeof g.force);
  g.sortie_fixee = false;
  g.sortie.clear();
  g.entree.clear();
  g.motif = 0;
  g.portee = 0;
}

void SIM(ForcerCode)(uint16_t usOperation, uint16_t usCode) {
  // Numbers outside 1 to 7 are ignored, which keeps the index inside force.
  if (usOperation >= SIM_TRQ_OP_INITLIB && usOperation <= SIM_TRQ_OP_ALLOUER) g.force[usOperation] = usCode;
}

uint16_t SIM(FixerSortie)(const void* pvZone, uint32_t ulTaille) {
  try {
    const auto* p = static_cast<const unsigned char*>(pvZone);
    // A non-null pointer with length 0 fixes an empty output, whereas null brings back the default
    // group 1450.
    g.sortie_fixee = pvZone != nullptr;
    g.sortie.assign(p, p ? p + ulTaille : p);
  } catch (...) {
    // If the copy fails, the engine falls back to the default answer.
    g.sortie_fixee = false;
    return kMemoire;
  }
  return 0;
}

uint32_t SIM(DerniereEntree)(const void** ppvZone, uint32_t* pulTaille, char* pcMotif, uint16_t* pusPortee) {
  // Points into the engine's own copy, so it holds only until the next recorded request or
  // Reinitialiser; the caller must not release it.
  if (ppvZone) *ppvZone = g.entree.empty() ? nullptr : g.entree.data();
  if (pulTaille) *pulTaille = static_cast<uint32_t>(g.entree.size());
  if (pcMotif) *pcMotif = g.motif;
  if (pusPortee) *pusPortee = g.portee;
  return g.appels;
}

void SIM(Compteurs)(uint32_t* pulVivants, uint32_t* pulLiberations, uint32_t* pulFautes) {
  if (pulVivants) *pulVivants = g.vivants;
  if (pulLiberations) *pulLiberations = g.liberations;
  if (pulFautes) *pulFautes = g.fautes;
}

uint8_t SIM(NiveauTrace)(uint32_t* pulAppels) {
  if (pulAppels) *pulAppels = g.appels_trace;
  return g.niveau_demande;
}

// Tests can cast looked-up symbols to these types, so the definitions must match them exactly.
static_assert(std::is_same_v<decltype(&SIM(Reinitialiser)), SIM_TRQ_FnReinitialiser>);
static_assert(std::is_same_v<decltype(&SIM(ForcerCode)), SIM_TRQ_FnForcerCode>);
static_assert(std::is_same_v<decltype(&SIM(FixerSortie)), SIM_TRQ_FnFixerSortie>);
static_assert(std::is_same_v<decltype(&SIM(DerniereEntree)), SIM_TRQ_FnDerniereEntree>);
static_assert(std::is_same_v<decltype(&SIM(Compteurs)), SIM_TRQ_FnCompteurs>);
static_assert(std::is_same_v<decltype(&SIM(NiveauTrace)), SIM_TRQ_FnNiveauTrace>);
