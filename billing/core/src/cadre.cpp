// The service entry frame and the table of the nineteen services.
#include "cadre.h"

#include <commod.h>
#include <korva/ms.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "billsvc.h"
#include "etat.h"
#include "masquage.h"
#include "memoire.h"
#include "script_bridge.h"
#include "trace.h"
#include "zone_parametres.h"

namespace nkl {
namespace {

constexpr uint16_t kSousModule = 7;

using F = Forme;
using E = SurEchec;
using S = Serie;
using O = Ordre;
using P = Publication;

// clang-format off
constexpr DefService kServices[kNombreServices] = {
  {Service::SecuriserFacture, "NKL_SecuriserFacture", "NKL_SecuriserFacture", F::Mono, F::Mono, true, E::Effacer, S::Entree, O::Standard, P::FactureDesynchro},
  {Service::LireCartePS, "NKL_LireCartePS", "NKL_LireCartePS", F::Aucune, F::Mono, true, E::Effacer, S::Entree, O::Standard, P::Aucune},
  {Service::DechargerFacturesPdT, "NKL_DechargerFacturesPdT", "NKL_DechargerFacturesPdt", F::Multi, F::Multi, true, E::Effacer, S::Entree, O::Standard, P::ZoneEntree},
  {Service::DechargerFSETLA, "NKL_DechargerFSETLA", "NKL_DechargeFSETLA", F::Aucune, F::Multi, true, E::Effacer, S::Entree, O::Standard, P::Aucune},
  {Service::FormaterFactures, "NKL_FormaterFactures", "NKL_FormaterFactures", F::Mono, F::Mono, true, E::GarderAvertissements, S::Principale, O::Standard, P::CopieZoneEntree},
  {Service::TraduireARL, "NKL_TraduireARL", "NKL_TraduireARL", F::Multi, F::Mono, true, E::Garder, S::Non, O::Standard, P::Aucune},
  {Service::LireConfig, "NKL_LireConfig", "NKL_LireConfig", F::Aucune, F::Mono, true, E::Garder, S::Principale, O::Standard, P::Aucune},
  {Service::LireDroitsBrenel, "NKL_LireDroitsBrenel", "NKL_LireDroitsBrenel", F::Aucune, F::Mono, true, E::Garder, S::Entree, O::Standard, P::Aucune},
  {Service::ChargerAppli, "NKL_ChargerAppli", "NKL_ChargerAppli", F::Multi, F::Aucune, false, E::Effacer, S::Entree, O::Standard, P::Aucune},
  {Service::ChargerDonneesTLA, "NKL_ChargerDonneesTLA", "NKL_ChargerDonneesTLA", F::Multi, F::Aucune, false, E::Effacer, S::Entree, O::Standard, P::Aucune},
  {Service::ChargerFacturesPdT, "NKL_ChargerFacturesPdT", "NKL_ChargerFacturesPdT", F::Multi, F::Multi, true, E::Garder, S::Entree, O::EntreeDAbord, P::ZoneEntree},
  {Service::DechargerBeneficiaires, "NKL_DechargerBeneficiaires", "NKL_DechargerBeneficiaires", F::Aucune, F::Multi, false, E::Effacer, S::Entree, O::Standard, P::Aucune},
  {Service::EffacerTLA, "NKL_EffacerTLA", "NKL_EffacerTLA", F::Aucune, F::Aucune, false, E::Effacer, S::Entree, O::EtatEtSerie, P::Aucune},
  {Service::FormaterFichier, "NKL_FormaterFichier", "NKL_FormaterFichier", F::Mono, F::Mono, true, E::Effacer, S::Non, O::Standard, P::ZoneEntreeFichier},
  {Service::FormaterLot, "NKL_FormaterLot", "NKL_FormaterLot", F::Multi, F::Multi, true, E::Effacer, S::Non, O::Standard, P::Aucune},
  {Service::IdentifierTLA, "NKL_IdentifierTLA", "NKL_IdentifierTLA", F::Aucune, F::Mono, false, E::Garder, S::Entree, O::Standard, P::Aucune},
  {Service::LireDateLecteur, "NKL_LireDateLecteur", "NKL_LireDateLecteur", F::Aucune, F::Aucune, false, E::Effacer, S::Entree, O::EtatEtSerie, P::Aucune},
  {Service::MajDateLecteur, "NKL_MajDateLecteur", "NKL_MajDateLecteur", F::Aucune, F::Aucune, false, E::Effacer, S::Entree, O::EtatEtSerie, P::Aucune},
  // Its input is published by its main step ("ZoneEntree" and "ZoneTampon").
  {Service::TraduireFSE, "NKL_TraduireFSE", "NKL_TraduireFSE", F::Mono, F::Mono, true, E::Effacer, S::Non, O::Standard, P::Aucune},
};
// clang-format on

constexpr uint16_t kSerieEnCours = 0xFF00;

// Statuses with which a service marked GarderAvertissements still hands its outputs over. The
// range is closed at both ends: 0xC000 and 0xCFFF pass, 0xD000 does not, and 0xE310 is the one
// value accepted outside it.
bool avertissement_avec_sortie(uint16_t r) { return r == 0xE310 || (r >= 0xC000 && r <= 0xCFFF); }

// The outputs as the caller gave them.
struct Sorties {
  // Both members are references, so a Sorties is valid only while the table row and the caller's
  // arguments live. The frame builds it on its own stack and never hands it on.
  const DefService& d;
  const ArgumentsService& a;
  // Used before the main step has run, when nothing in the outputs comes from this call. Freeing
  // there could release a pointer the caller never initialised.
  void effacer() const {  // store null and 0, free nothing
    if (d.sortie == F::Mono) vIAEffacerParametresSortieMono(a.pZDataOut, a.pszTailleDataOut);
    if (d.sortie == F::Multi) vIAEffacerParametresSortieMulti(a.psNbZDataOut, a.TZDataOut, a.TTailleZoneOut);
  }
  // A service without outputs has nothing to check and passes with 0.
  uint16_t controler() const {
    if (d.sortie == F::Mono) return usIAControleParametresSortieMono(a.pZDataOut, a.pszTailleDataOut);
    if (d.sortie == F::Multi) return usIAControleParametresSortieMulti(a.psNbZDataOut, a.TZDataOut, a.TTailleZoneOut);
    return 0;
  }
};

[[nodiscard]] uint16_t controler_entree(const DefService& d, const ArgumentsService& a) {
  if (d.entree == F::Mono) return usIAControleParametresEntreeMono(a.pZDataIn, a.szTailleDataIn);
  if (d.entree == F::Multi) return usIAControleParametresEntreeMulti(a.sNbZDataIn, a.TZDataIn, a.TTailleZoneIn);
  return 0;
}

// Gives the scripts access to the input in the way the table row asks. Whatever it takes is
// recorded in c, even when a later step fails, because the caller's common release works from
// those fields alone.
[[nodiscard]] uint16_t publier(const DefService& d, AppelService& c) {
  unsigned char* donnees = c.entree.sNbZData > 0 ? c.entree.TZData[0] : nullptr;
  const uint32_t taille = c.entree.sNbZData > 0 ? c.entree.TTailleZone[0] : 0;
  EnvironnementJS& e = environnement_js();
  uint16_t r = 0;
  switch (d.publication) {
    case P::Aucune:
      return 0;
    case P::FactureDesynchro:
      r = MC_usInitialiserZoneMemoire(donnees, taille, &c.zoneEntree, 1);
      // Back to the "no zone" mark, so that the release at the end does not free a zone that was
      // not obtained.
      if (r != 0) c.zoneEntree = kAucuneZone;
      if (r == 0)
        r = MS_usInitialiserZoneMemoire(e.contexte, e.global, "ZoneFactureDesynchro", c.zoneEntree, &c.racineEntree);
      if (r == 0) r = MS_usCreerParametresSortie(e.contexte, e.global, "ParametresSortie", &c.racineParametres);
      return r;
    case P::CopieZoneEntree:
      // The size is recorded only once the block exists. After a failed allocation the pointer is
      // null and the size is still 0, which leaves the final wipe nothing to cover.
      c.copieEntree = static_cast<unsigned char*>(allouer(taille));
      if (!c.copieEntree) return NKL_ERR_MEMOIRE;
      c.tailleCopieEntree = taille;
      std::memcpy(c.copieEntree, donnees, taille);
      // TZData points to the frame's local one-element array, so this redirects the main step to
      // the copy without touching the caller's variables.
      c.entree.TZData[0] = c.copieEntree;
      donnees = c.copieEntree;
      [[fallthrough]];
    case P::ZoneEntree:
    case P::ZoneEntreeFichier:
      // A zone slot taken before a failed publication is released too.
      return usScriptInitialiserZoneMemoire(donnees, taille, true,
                                            d.publication == P::ZoneEntreeFichier ? "ZoneEntreeFichier" : "ZoneEntree",
                                            c.zoneEntree, c.racineEntree);
  }
  return 0;
}

}  // namespace

std::span<const DefService> services() { return kServices; }

// Indexes the table by the enumerator's value, so the rows must stay in the order of the Service
// enum: TraduireFSE, value 18, reads the last of the 19 rows. A service inserted in one place only
// would run others under the wrong row.
const DefService& definition(Service s) { return kServices[static_cast<size_t>(s)]; }

// Any status set on the way skips the steps that depend on it. Once the entry checks have passed,
// there is a single path to the end, so a failed publication or main step still goes through the
// output handling and the release.
[[nodiscard]] uint16_t usExecuterService(Service s, const ArgumentsService& a, const EtapePrincipale& etape) {
  const DefService& d = definition(s);
  const Sorties sorties{d, a};
  uint16_t r = etat().usEtatInitialisation;
  // Traced before the state is tested, so refused calls appear in the trace as well.
  tracer_ligne(kSousModule, 0, "%s", d.nomTrace);
  if (r != 0) {
    if (d.razEtape2) sorties.effacer();
    return r;
  }

  // Parameter checks and the lot series, in the service's order.
  if (d.ordre == O::EntreeDAbord) {
    r = controler_entree(d, a);
    if (r) sorties.effacer();
    if (r == 0) r = sorties.controler();
  } else if (d.ordre == O::Standard) {
    r = sorties.controler();
    if (r == 0) r = controler_entree(d, a);
  }
  // Tested last, so a parameter error is reported in preference to 0xFF00. Services marked
  // Principale or Non go on even while a series is running.
  if (r == 0 && d.serie == S::Entree && etat().bSerieEnCours) r = kSerieEnCours;
  // Nothing has been taken yet, so leaving here without the release below is correct. A resource
  // acquired above this line would leak.
  if (r) return r;

  // The matrices of the main step.
  unsigned char* blocEntree[1] = {nullptr};
  // These one-element arrays back c.entree and live on this stack frame, so the main step must not
  // keep the matrix after it returns.
  uint32_t tailleEntree[1] = {0};
  AppelService c;
  if (d.entree == F::Mono) {
    blocEntree[0] = static_cast<unsigned char*>(const_cast<void*>(a.pZDataIn));
    tailleEntree[0] = static_cast<uint32_t>(a.szTailleDataIn);
  } else if (d.entree == F::Multi) {
    // Only the first block of a multi-block input reaches the main step, with the count fixed at
    // 1.
    blocEntree[0] = static_cast<unsigned char*>(a.TZDataIn[0]);
    tailleEntree[0] = a.TTailleZoneIn[0];
  }
  if (d.entree != F::Aucune) c.entree = {1, blocEntree, tailleEntree};
  // The caller's pointer and size are treated as arrays of one element, so what the main step
  // stores lands directly in the caller's variables.
  if (d.sortie == F::Mono) c.sortie = {1, reinterpret_cast<unsigned char**>(a.pZDataOut), a.pszTailleDataOut};
  // The arrays are the caller's own but the count is a copy, which is why it is written back after
  // the main step.
  if (d.sortie == F::Multi) c.sortie = {*a.psNbZDataOut, a.TZDataOut, a.TTailleZoneOut};

  r = publier(d, c);
  if (r == 0) {
    // Turns an allocation failure into a status, so that the outputs and the release below are
    // still handled.
    try {
      r = etape(c);
    } catch (const std::bad_alloc&) {
      r = NKL_ERR_MEMOIRE;
    }
  }

  // Outputs: the count produced goes back; on failure they are freed unless
  // the service hands them over.
  if (d.sortie == F::Multi) *a.psNbZDataOut = std::max<int16_t>(c.sortie.sNbZData, 0);
  // For example, a building step ending with 0xC010 keeps its outputs, while one ending with
  // 0xE311 has them freed.
  const bool garder =
      d.surEchec == E::Garder || (d.surEchec == E::GarderAvertissements && avertissement_avec_sortie(r));
  if (r != 0 && !garder) {
    // The status of the clearing is dropped on purpose, so the caller receives the failure that
    // caused it.
    if (d.sortie == F::Mono) static_cast<void>(usIARAZParametresSortieMono(a.pZDataOut, a.pszTailleDataOut));
    if (d.sortie == F::Multi)
      static_cast<void>(usIARAZParametresSortieMulti(a.psNbZDataOut, a.TZDataOut, a.TTailleZoneOut));
  }

  // Release, once, whatever the status; the copy of the input and what
  // masking held are wiped first.
  if (c.zoneEntree != kAucuneZone) MC_usLibererZoneMemoire(c.zoneEntree);
  vJSRetirerRacine(c.racineEntree);
  vJSRetirerRacine(c.racineParametres);
  // The wipe has to come before the block is freed, and the copy outlives the zone and root
  // published from it.
  vEffacerOctets(c.copieEntree, c.tailleCopieEntree);
  liberer(c.copieEntree);
  vEffacerMasquage();
  return r;
}

}  // namespace nkl
