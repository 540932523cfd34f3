// libtarifref.so: the VKD_ interface under its C names. Each function hands
// its arguments to the library's inside and turns whatever it throws into a
// status: nothing crosses the interface but the status.
#include <new>

#include "include/tarifref.h"
#include "interapp/Bibliotheque.h"

namespace {

using tarifref::Statut;

// Runs one call and turns any exception into a status. It is noexcept because C callers cannot
// handle a C++ exception. The second argument lets an entry report a lack of memory under a code
// of its own; other exceptions do not use it.
template <class Appel>
uint16_t garder(Appel appel, Statut manqueMemoire = VKD_ERR_MEMOIRE) noexcept {
  try {
    // When an exception leaves the call, the service's local objects are destroyed before a
    // handler runs. An admitted access is therefore released and a zone still held by its
    // unique_ptr is freed, so the next call does not find the referential locked.
    return appel();
  } catch (const std::bad_alloc&) {
    return manqueMemoire;
  } catch (...) {
    // Exceptions other than bad_alloc share the general memory status, as C callers have no way to
    // receive their details.
    return VKD_ERR_MEMOIRE;
  }
}

namespace ia = tarifref::interapp;

}  // namespace

uint16_t VKD_InitLIB(void) {
  return garder([] { return ia::InitLIB(); });
}

uint16_t VKD_TermLIB(void) {
  return garder([] { return ia::TermLIB(); });
}

// The lambdas capture by reference throughout this part, which is sound because garder calls them
// before the entry returns.
uint16_t VKD_InitTrace(const char* nomFichier, const char* modeOuverture, uint16_t module, uint8_t niveau) {
  return garder([&] { return ia::InitTrace(nomFichier, modeOuverture, module, niveau); });
}

// Running out of memory is reported here as VKD_ERR_ALLOCATION instead of the default
// VKD_ERR_MEMOIRE.
uint16_t VKD_AllouerZoneMem(void** zone, uint32_t tailleZone) {
  return garder([&] { return ia::AllouerZoneMem(zone, tailleZone); }, VKD_ERR_ALLOCATION);
}

// Returns nothing, so the lambda supplies a zero status merely to fit garder, and the result is
// dropped. An exception during the release is swallowed. This function is also the one handed over
// with the session outputs.
void VKD_LibererZoneMem(void* zone) {
  garder([&] {
    ia::LibererZoneMem(zone);
    return Statut{0};
  });
}

uint16_t VKD_LireVersion(void** zoneOut, uint32_t* tailleOut) {
  return garder([&] { return ia::LireVersion(zoneOut, tailleOut); });
}

// The outputs are cleared first thing inside, so an exception thrown before the handover leaves
// the caller with NULL and 0. A zone received on success is the caller's to free with
// VKD_LibererZoneMem.
uint16_t VKD_ConsulterDonnee(const char* identifiant, const char* dateReference, void* zoneIn, uint32_t tailleIn,
                             void** zoneOut, uint32_t* tailleOut) {
  return garder([&] { return ia::ConsulterDonnee(identifiant, dateReference, zoneIn, tailleIn, zoneOut, tailleOut); });
}

uint16_t VKD_RechercherParFiltre(const char* filtre, void** zoneOut, uint32_t* tailleOut) {
  return garder([&] { return ia::RechercherParFiltre(filtre, zoneOut, tailleOut); });
}

uint16_t VKD_RechercherParMotCle(const char* motCle, uint32_t cadreRecherche, void** zoneOut, uint32_t* tailleOut) {
  return garder([&] { return ia::RechercherParMotCle(motCle, cadreRecherche, zoneOut, tailleOut); });
}

// The input pointer is not const in the C signature, but it becomes const void* on the way in.
uint16_t VKD_ModifierDonnee(const char* identifiant, const char* dateEffet, void* zoneIn, uint32_t tailleIn) {
  return garder([&] { return ia::ModifierDonnee(identifiant, dateEffet, zoneIn, tailleIn); });
}

uint16_t VKD_AnnulerModification(const char* identifiant, void* zoneIn, uint32_t tailleIn) {
  return garder([&] { return ia::AnnulerModification(identifiant, zoneIn, tailleIn); });
}

// The answer is the character in resultat; the returned value says whether the control ran.
uint16_t VKD_ControlerDonnees(const char* identifiant, const char* dateReference, void* zoneIn, uint32_t tailleIn,
                              char* resultat) {
  return garder([&] { return ia::ControlerDonnees(identifiant, dateReference, zoneIn, tailleIn, resultat); });
}

uint16_t VKD_AppliquerRegle(const char* identifiant, void* zoneIn, uint32_t tailleIn, void** zoneOut,
                            uint32_t* tailleOut) {
  return garder([&] { return ia::AppliquerRegle(identifiant, zoneIn, tailleIn, zoneOut, tailleOut); });
}

// A status other than zero does not mean there is no output: control levels come back with a zone
// that the caller still has to release.
uint16_t VKD_ControleComplet(void* zoneIn, uint32_t tailleIn, void** zoneOut, uint32_t* tailleOut) {
  return garder([&] { return ia::ControleComplet(zoneIn, tailleIn, zoneOut, tailleOut); });
}

uint16_t VKD_SauvegarderReferentiel(const char* commentaire) {
  return garder([&] { return ia::SauvegarderReferentiel(commentaire); });
}

// The session entries take no release function from the host. They pass VKD_LibererZoneMem
// themselves, so a zone delivered through a session is freed the same way as one returned
// directly.
uint16_t VKD_RechercherParMotCle_S(const char* motCle, uint32_t cadreRecherche, uint16_t numeroSession) {
  return garder([&] { return ia::RechercherParMotCle_S(motCle, cadreRecherche, numeroSession, VKD_LibererZoneMem); });
}

uint16_t VKD_RechercherParFiltre_S(const char* filtre, uint16_t numeroSession) {
  return garder([&] { return ia::RechercherParFiltre_S(filtre, numeroSession, VKD_LibererZoneMem); });
}

uint16_t VKD_ConsulterDonnee_S(const char* identifiant, const char* dateReference, uint16_t numeroSession) {
  return garder([&] { return ia::ConsulterDonnee_S(identifiant, dateReference, numeroSession, VKD_LibererZoneMem); });
}

// No release function is passed, because a modify produces no zone.
uint16_t VKD_ModifierDonnee_S(const char* identifiant, const char* dateEffet, uint16_t numeroSession) {
  return garder([&] { return ia::ModifierDonnee_S(identifiant, dateEffet, numeroSession); });
}

uint16_t VKD_AnnulerModification_S(const char* identifiant, uint16_t numeroSession) {
  return garder([&] { return ia::AnnulerModification_S(identifiant, numeroSession); });
}

uint16_t VKD_ControlerDonnees_S(const char* identifiant, const char* dateReference, uint16_t numeroSession,
                                char* resultat) {
  return garder([&] { return ia::ControlerDonnees_S(identifiant, dateReference, numeroSession, resultat); });
}

// The rule's warning statuses are returned here too, with the result already written to the
// session.
uint16_t VKD_AppliquerRegle_S(const char* identifiant, uint16_t numeroSession) {
  return garder([&] { return ia::AppliquerRegle_S(identifiant, numeroSession, VKD_LibererZoneMem); });
}

uint16_t VKD_ControleComplet_S(uint16_t numeroSession) {
  return garder([&] { return ia::ControleComplet_S(numeroSession, VKD_LibererZoneMem); });
}

// The version goes to the session as a zone, so it follows the same release rule as the service
// outputs.
uint16_t VKD_LireVersion_S(uint16_t numeroSession) {
  return garder([&] { return ia::LireVersion_S(numeroSession, VKD_LibererZoneMem); });
}
