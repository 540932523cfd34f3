// One rating or help request: arguments, checks, routing, the engine call
// (or the front's diagnostic) and the marked output. Every zone made for the
// request is released by the allocator that made it before the request
// returns; only the marked output goes to the caller.
#include <climits>
#include <cstring>
#include <new>

#include "requete.h"

namespace trqi {

uint16_t usTRQI_AllouerBloc(uint64_t taille, FNCT_REALLOC allouer, ZoneTenue& bloc) {
  if (taille > INT_MAX) return kMemoire;
  const int n = taille == 0 ? 1024 : static_cast<int>(taille);
  void* p = nullptr;
  if (uint16_t cr = allouer(&p, n)) return cr;
  if (!p) return kMemoire;
  bloc.zone.pcBuffer = static_cast<unsigned char*>(p);
  if (taille == 0) std::memset(p, 0, static_cast<size_t>(n));
  return 0;
}

namespace {

// The engine's input in a new block of its allocator: the groups TCHPZIN
// lists, each with the values the checks kept for the engine.
[[nodiscard]] uint16_t ecrire_entree(const Brouillon& b, uint64_t taille, FNCT_REALLOC allouer, ZoneTenue& bloc) {
  if (uint16_t cr = usTRQI_AllouerBloc(taille, allouer, bloc)) return cr;
  unsigned char* p = bloc.zone.pcBuffer;
  for (const GroupeZone& g : b.zone.groupes)
    if (!gTables.fiche(g.id).zin.lignes.empty())
      p = ecrire_groupe(p, g.id, g.longueur, b.gardes.data() + g.premier, g.n);
  return 0;
}

[[nodiscard]] uint16_t traiter(uint8_t fonction, char motif, uint16_t portee, const t_ZONE_TLV& entree, void** sortie,
                               uint32_t* taille) {
  if (!gTables.valides) return kInterne;  // a table of the package could not be decoded at start-up
  Brouillon& b = brouillon();
  b.zone.indexer(entree.pcBuffer, entree.ulTailleDonnees);
  uint64_t taille_filtree = 0;  // the engine's input, filtered by the TCHPZIN pass
  if (uint16_t cr = usTRQI_ControlerC5_8_C14_15(b.zone, b.gardes, taille_filtree)) return cr;
  if (uint16_t cr = usTRQI_ControlerC9_A_C12(b.zone)) return cr;
  uint16_t route = 0;
  if (uint16_t cr = usTRQI_Aiguillage(b.zone, route)) return cr;

  if (route >= kRouteDiagnostic) {
    ZoneTenue diagnostic(vTRQI_free);
    if (uint16_t cr = usTRQSIzon_CreerZone(&diagnostic.zone, 0, usTRQI_AllouerReAllouerZoneMem)) return cr;
    const auto index = static_cast<uint8_t>(route - kRouteDiagnostic);
    if (uint16_t cr = usTRQI_EcrireDiagnostic(index, diagnostic.zone)) return cr;
    return usTRQI_EcrireTops(b, diagnostic.zone.pcBuffer, diagnostic.zone.ulTailleDonnees, sortie, taille);
  }

  const TRQ_MoteurTarification& m = moteur(route);
  ZoneTenue zone_moteur(m.LibererZoneMem);
  if (uint16_t cr = ecrire_entree(b, taille_filtree, GAllocateurs[route - 1], zone_moteur)) return cr;
  void* donnees = zone_moteur.zone.pcBuffer;
  const int n = static_cast<int>(taille_filtree);
  ZoneTenue reponse(m.LibererZoneMem);
  int n_reponse = 0;
  void* bloc = nullptr;
  const uint16_t cr = fonction == 0 ? m.Tarification(motif, donnees, n, &bloc, &n_reponse)
                                    : m.Assistance(motif, portee, donnees, n, &bloc, &n_reponse);
  TRQI_TRACE(0, "%s%s cr=0x%04X", m.pcPrefixe, fonction == 0 ? "Tarification" : "Assistance", unsigned{cr});
  // A failing engine leaves no output: nothing to read or release then.
  if (cr) return cr;
  reponse.zone.pcBuffer = static_cast<unsigned char*>(bloc);
  t_ZONE_TLV source;
  if (!bloc || n_reponse <= 0 ||
      usTRQSIzon_ChargerZone(&source, bloc, n_reponse, LECTURE_SEULE, GAllocateurs[route - 1]) != 0)
    return kZone;
  return usTRQI_EcrireTops(b, source.pcBuffer, source.ulTailleDonnees, sortie, taille);
}

[[nodiscard]] uint16_t appel(const char* nom, uint8_t fonction, char motif, uint16_t portee, void* entree,
                             uint32_t taille, void** sortie, uint32_t* taille_sortie) {
  const bool trace = g.GITraceActive;
  if (trace) {
    usTRQSItrc_TracerEnTeteFonction("%s", nom);
    usTRQSItrc_Tracer(1,
                      "%s cMotifAppel=%d usPorteeAppel=%u pvZDonneesEntree=0x%08llX iTailleDonneesEntree=%u "
                      "ulGFrontNbAlloc=%u ulGFrontNbAllocErr=%u",
                      nom, int{motif}, unsigned{portee}, TRQI_PTR(entree), taille, g.ulGFrontNbAlloc,
                      g.ulGFrontNbAllocErr);
  }
  uint16_t cr;
  try {
    cr = usTRQI_AppelFonctionsTRQ(fonction, motif, portee, entree, taille, sortie, taille_sortie);
  } catch (...) {
    cr = kMemoire;
  }
  if (g.GITraceActive) {
    if (cr) usTRQSItrc_Tracer(4, " ... ERREUR %s cr=0x%04X", nom, unsigned{cr});
    if (trace) usTRQSItrc_Tracer(2, "cr=0x%04X", unsigned{cr});
  }
  return cr;
}

}  // namespace

uint16_t usTRQI_AppelFonctionsTRQ(uint8_t fonction, char cMotifAppel, uint16_t usPorteeAppel, void* entree,
                                  uint32_t taille, void** sortie, uint32_t* taille_sortie) {
  // The outputs given are cleared before any check, so that no early failure
  // leaves the caller's old values in them.
  if (sortie) *sortie = nullptr;
  if (taille_sortie) *taille_sortie = 0;
  if (!g.GIInitDone) return kNonInit;
  if (!entree || taille == 0) return kZoneVide;
  if (!sortie || !taille_sortie) return kPointeur;
  if ((cMotifAppel != 'P' && cMotifAppel != 'E') || usPorteeAppel > 9999) return kParametre;
  if (taille > INT_MAX) return kZone;
  t_ZONE_TLV zone;
  if (usTRQSIzon_ChargerZone(&zone, entree, static_cast<int>(taille), LECTURE_SEULE, usTRQI_AllouerReAllouerZoneMem))
    return kZone;
  uint16_t cr;
  try {
    cr = traiter(fonction, cMotifAppel, usPorteeAppel, zone, sortie, taille_sortie);
  } catch (const Echec& e) {
    cr = e.code;
  } catch (const std::bad_alloc&) {
    cr = kMemoire;
  }
  if (cr) {
    TRQI_TRACE(4, "... ERREUR usTRQI_AppelFonctionsTRQ cr=0x%04X", unsigned{cr});
    *sortie = nullptr;
    *taille_sortie = 0;
  }
  return cr;
}

}  // namespace trqi

using namespace trqi;

uint16_t TRQ_Tarification(char cMotifAppel, void* pvZDonneesEntree, uint32_t iTailleDonneesEntree,
                          void** ppvZDonneesSortie, uint32_t* piTailleDonneesSortie) {
  return appel("TRQ_Tarification", 0, cMotifAppel, 0, pvZDonneesEntree, iTailleDonneesEntree, ppvZDonneesSortie,
               piTailleDonneesSortie);
}

uint16_t TRQ_Assistance(char cMotifAppel, uint16_t usPorteeAppel, void* pvZDonneesEntree, uint32_t iTailleDonneesEntree,
                        void** ppvZDonneesSortie, uint32_t* piTailleDonneesSortie) {
  return appel("TRQ_Assistance", 1, cMotifAppel, usPorteeAppel, pvZDonneesEntree, iTailleDonneesEntree,
               ppvZDonneesSortie, piTailleDonneesSortie);
}
