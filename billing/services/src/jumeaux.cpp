// The YUB_ twins: each plain NKL_ service run on the zones of a session of the
// data-exchange service. One template does the work of every twin: fetch the
// session's input, run the plain service on it, hand its output to the
// session with the library's release function. The twins differ only by the
// shape of their zones, given in the table below.
#include <cinttypes>
#include <cstdint>
#include <tuple>

#include <korva/mbz.h>

#include "billsvc.h"
#include "masquage.h"
#include "trace.h"

namespace nkl {
namespace {

constexpr uint16_t kModule = 7;      // entries of the exported calls
constexpr uint16_t kSousModule = 8;  // the twins' own lines
constexpr uint16_t kPasDeTampon = 0xF801;
constexpr uint16_t kSessionInvalide = 0xF807;

// What a twin takes from its session and gives back to it.
enum class Entree : uint8_t {
  Aucune,
  Zone,     // the plain service's single input zone
  Tableau,  // a one-zone array: count 1, the session's address and length
};
enum class Sortie : uint8_t {
  Aucune,
  Zone,  // the plain service's single output zone
  Bloc,  // block 0 of a one-block matrix
};

// The zones of one twin call.
struct Zones {
  void* entree = nullptr;
  uint32_t tailleEntree = 0;
  void* sortie = nullptr;
  uint32_t tailleSortie = 0;
  // A one-block matrix: the count offered, the block and its size.
  int16_t nbBlocs = 1;
  unsigned char* blocs[1] = {nullptr};
  uint32_t taillesBlocs[1] = {0};
};

// The plain service's zone arguments for each shape.
template <Entree E>
auto arguments_entree(Zones& z) {
  if constexpr (E == Entree::Zone)
    return std::tuple<const void*, int32_t>(z.entree, static_cast<int32_t>(z.tailleEntree));
  else if constexpr (E == Entree::Tableau)
    return std::tuple<int16_t, void* const*, const uint32_t*>(1, &z.entree, &z.tailleEntree);
  else
    return std::tuple<>();
}
template <Sortie S>
auto arguments_sortie(Zones& z) {
  if constexpr (S == Sortie::Zone)
    return std::tuple<void**, uint32_t*>(&z.sortie, &z.tailleSortie);
  else if constexpr (S == Sortie::Bloc)
    return std::tuple<int16_t*, unsigned char**, uint32_t*>(&z.nbBlocs, z.blocs, z.taillesBlocs);
  else
    return std::tuple<>();
}

[[nodiscard]] uint16_t usLireEntree(uint16_t session, Zones& z) {
  const uint16_t r = MBZ_LireZoneIn(session, &z.entree, &z.tailleEntree);
  if (r == kPasDeTampon) tracer_erreur(kSousModule, "Buffer interne d'entree inexistant");
  if (r == kSessionInvalide)
    tracer_erreur(kSousModule, "Numéro de session non valide ou pas de zone d'entrée associée.");
  // Any other code lets the plain service answer for what it finds.
  return r == kPasDeTampon || r == kSessionInvalide ? r : 0;
}

// Hands the output over; a refused one is wiped and freed (it may hold an
// invoice in clear or patients' numbers and names), and so is an empty block
// that a plain service gave (the session would never release it).
[[nodiscard]] uint16_t usRemettreSortie(uint16_t session, void* zone, uint32_t taille, uint16_t statut) {
  if (taille == 0) {
    if (zone) NKL_LibererZoneMem(zone);
    return statut;
  }
  const uint16_t r = MBZ_EcrireZoneOut(session, zone, taille, NKL_LibererZoneMem);
  if (r != 0) {
    // The output is lost to the host: the refusal is the twin's status,
    // whatever code the exchange service gave.
    vEffacerOctets(zone, taille);
    NKL_LibererZoneMem(zone);
    if (r == kPasDeTampon) tracer_erreur(kSousModule, "Buffer interne d'entree inexistant");
    if (r == kSessionInvalide) tracer_erreur(kSousModule, "Numéro de session non valide.");
    statut = r;
  }
  tracer(kSousModule, "tailleZoneOut = %" PRIu32, taille);
  return statut;
}

// One twin with a session: the plain service `Service` given the leading
// arguments `tete` and the zones of its shape.
template <auto Service, Entree E, Sortie S, class... Tete>
[[nodiscard]] uint16_t usJumeau(const char* nom, uint16_t session, Tete... tete) {
  tracer_ligne(kModule, 0, "%s", nom);
  tracer_ligne(kSousModule, 2, "%s", nom);
  Zones z;
  uint16_t r = 0;
  if constexpr (E != Entree::Aucune) r = usLireEntree(session, z);
  if (r == 0) {
    r = std::apply(Service,
                   std::tuple_cat(std::tuple<Tete...>(tete...), arguments_entree<E>(z), arguments_sortie<S>(z)));
    if constexpr (S == Sortie::Zone) r = usRemettreSortie(session, z.sortie, z.tailleSortie, r);
    if constexpr (S == Sortie::Bloc) {
      const bool bloc = z.nbBlocs > 0;
      r = usRemettreSortie(session, bloc ? z.blocs[0] : nullptr, bloc ? z.taillesBlocs[0] : 0, r);
    }
  }
  tracer(kSousModule, "usResultat = 0x%04x", r);
  tracer_ligne(kSousModule, 3, "%s", nom);
  return r;
}

// The twins without a session only forward their arguments.
template <auto Service, class... Arguments>
[[nodiscard]] uint16_t usJumeauSansSession(const char* nom, Arguments... arguments) {
  tracer_ligne(kModule, 0, "%s", nom);
  return Service(arguments...);
}

}  // namespace
}  // namespace nkl

using nkl::Entree;
using nkl::Sortie;
using nkl::usJumeau;
using nkl::usJumeauSansSession;

// ---- the twins, by the shape of their zones ---------------------------------------

uint16_t YUB_LireCartePS(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                         uint16_t usSession) {
  return usJumeau<NKL_LireCartePS, Entree::Aucune, Sortie::Zone>("YUB_LireCartePS", usSession, pcNomRessourcePS,
                                                                 pcNomRessourceLecteur, pcCodePorteur);
}

uint16_t YUB_LireDroitsBrenel(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                              const char* pcCodePorteur, const char* pcDate, uint16_t usSession) {
  return usJumeau<NKL_LireDroitsBrenel, Entree::Aucune, Sortie::Zone>(
      "YUB_LireDroitsBrenel", usSession, pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcDate);
}

uint16_t YUB_LireConfig(uint16_t usSession) {
  return usJumeau<NKL_LireConfig, Entree::Aucune, Sortie::Zone>("YUB_LireConfig", usSession);
}

uint16_t YUB_IdentifierTLA(const char* pcNomRessourceLecteur, const char* pcNumVersionCDC, uint16_t usSession) {
  return usJumeau<NKL_IdentifierTLA, Entree::Aucune, Sortie::Zone>("YUB_IdentifierTLA", usSession,
                                                                   pcNomRessourceLecteur, pcNumVersionCDC);
}

uint16_t YUB_DechargerBeneficiaires(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                    const char* pcCodePorteur, const char* pcIdentifiant, uint16_t usSession) {
  return usJumeau<NKL_DechargerBeneficiaires, Entree::Aucune, Sortie::Bloc>(
      "YUB_DechargerBeneficiaires", usSession, pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant);
}

uint16_t YUB_FormaterFactures(const char* pcRessourcePS, const char* pcRessourceLecteur, const char* pcCodePorteur,
                              char cTypeFactures, char cModeSecur, uint16_t usSession) {
  return usJumeau<NKL_FormaterFactures, Entree::Zone, Sortie::Zone>(
      "YUB_FormaterFactures", usSession, pcRessourcePS, pcRessourceLecteur, pcCodePorteur, cTypeFactures, cModeSecur);
}

uint16_t YUB_SecuriserFacture(const char* pcRessourcePS, const char* pcRessourceLecteur, const char* pcCodePorteur,
                              char cNologSituation, const char* pcTexteControle, uint16_t usSession) {
  return usJumeau<NKL_SecuriserFacture, Entree::Zone, Sortie::Zone>("YUB_SecuriserFacture", usSession, pcRessourcePS,
                                                                    pcRessourceLecteur, pcCodePorteur, cNologSituation,
                                                                    pcTexteControle);
}

uint16_t YUB_TraduireFSE(uint16_t usSession) {
  return usJumeau<NKL_TraduireFSE, Entree::Zone, Sortie::Zone>("YUB_TraduireFSE", usSession);
}

uint16_t YUB_TraduireARL(uint16_t usSession) {
  return usJumeau<NKL_TraduireARL, Entree::Tableau, Sortie::Zone>("YUB_TraduireARL", usSession);
}

uint16_t YUB_FormaterFichier(uint16_t usSession) {
  return usJumeau<NKL_FormaterFichier, Entree::Zone, Sortie::Zone>("YUB_FormaterFichier", usSession);
}

uint16_t YUB_FormaterLot(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                         uint16_t usSession) {
  return usJumeau<NKL_FormaterLot, Entree::Tableau, Sortie::Bloc>("YUB_FormaterLot", usSession, pcNomRessourcePS,
                                                                  pcNomRessourceLecteur, pcCodePorteur);
}

uint16_t YUB_ChargerFacturesPdT(const char* pcNomRessourceLecteur, const char* pcIdentifiant, uint16_t usSession) {
  return usJumeau<NKL_ChargerFacturesPdT, Entree::Tableau, Sortie::Bloc>("YUB_ChargerFacturesPdT", usSession,
                                                                         pcNomRessourceLecteur, pcIdentifiant);
}

uint16_t YUB_DechargerFacturesPdT(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur,
                                  const char* pcCodePorteur, const char* pcIdentifiant, uint16_t usSession) {
  return usJumeau<NKL_DechargerFacturesPdT, Entree::Tableau, Sortie::Bloc>(
      "YUB_DechargerFacturesPdT", usSession, pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant);
}

uint16_t YUB_DechargerFSETLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                             const char* pcIdentifiant, uint16_t usSession) {
  return usJumeau<NKL_DechargerFSETLA, Entree::Aucune, Sortie::Bloc>(
      "YUB_DechargerFSETLA", usSession, pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur, pcIdentifiant);
}

uint16_t YUB_ChargerAppli(const char* pcNomRessourceLecteur, uint16_t usSession) {
  return usJumeau<NKL_ChargerAppli, Entree::Tableau, Sortie::Aucune>("YUB_ChargerAppli", usSession,
                                                                     pcNomRessourceLecteur);
}

uint16_t YUB_ChargerDonneesTLA(const char* pcNomRessourceLecteur, uint16_t usSession) {
  return usJumeau<NKL_ChargerDonneesTLA, Entree::Tableau, Sortie::Aucune>("YUB_ChargerDonneesTLA", usSession,
                                                                          pcNomRessourceLecteur);
}

uint16_t YUB_MajDateLecteur(const char* pcNomRessourceLecteur, const char* pcDate) {
  return usJumeauSansSession<NKL_MajDateLecteur>("YUB_MajDateLecteur", pcNomRessourceLecteur, pcDate);
}

uint16_t YUB_LireDateLecteur(const char* pcNomRessourceLecteur, char* pcDate) {
  return usJumeauSansSession<NKL_LireDateLecteur>("YUB_LireDateLecteur", pcNomRessourceLecteur, pcDate);
}

uint16_t YUB_EffacerTLA(const char* pcNomRessourcePS, const char* pcNomRessourceLecteur, const char* pcCodePorteur,
                        const char* pcIdentifiant, const char* pcGenre) {
  return usJumeauSansSession<NKL_EffacerTLA>("YUB_EffacerTLA", pcNomRessourcePS, pcNomRessourceLecteur, pcCodePorteur,
                                             pcIdentifiant, pcGenre);
}
