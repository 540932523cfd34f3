// The session variants: the input read from the data-exchange service, the
// plain service run, its output handed to the exchange service with the
// library's release function. The two exchange functions are bound from the
// process at each call.
#include <dlfcn.h>

#include <korva/mbz.h>

#include "../manip/Operations.h"
#include "Bibliotheque.h"
#include "Commun.h"

namespace tarifref::interapp {

namespace {

// What a variant does around its plain service.
struct Variante {
  // Used both as the trace label and as the name of the trace block.
  const char* nom;
  unsigned short module;
  bool entree;             // the input is read from the session
  // Also decides whether the output function is bound at all. The predicate sees the status as the
  // plain service returns it, after any conversion.
  bool (*remise)(Statut);  // statuses that come with an output; null: no output
};

bool succes(Statut cr) { return cr == CR_OK; }
// Mirrors the handover condition in AppliquerRegle. If a status is delivered with a zone there but
// missing here, the zone would be neither passed on nor released.
bool succesOuAvertissement(Statut cr) { return cr == CR_OK || cr == CR_AVERTISSEMENT_1 || cr == CR_AVERTISSEMENT_2; }
// Accepts the level statuses 0xD121 and 0xD122 besides success, since ControleComplet delivers its
// zone together with them.
bool succesOuNiveau(Statut cr) { return cr == CR_OK || cr == CR_NIVEAU_CONTROLE + 1 || cr == CR_NIVEAU_CONTROLE + 2; }

// Looks a function up by name among the symbols visible to the running process, so the library
// does not need to link against the exchange service. The result is null when the host has not
// loaded it, and the caller has to test for that.
template <class Fonction>
Fonction lier(const char* nom) {
  void* symbole = ::dlsym(RTLD_DEFAULT, nom);
  if (symbole == nullptr) Trace::erreur(TR_SYSTEME, "fonction %s absente du processus", nom);
  return reinterpret_cast<Fonction>(symbole);
}

// Service: Statut(const void* in, uint32_t inSize, void** out, uint32_t* outSize).
template <class Service>
[[nodiscard]] Statut executer(const Variante& v, std::uint16_t session, FonctionLiberation liberer, Service service) {
  Trace::debutService("%s : numeroSession = %hu", v.nom, session);
  BlocService bloc(v.module, v.nom);
  Statut& cr = bloc.cr;
  // Only what the variant needs is looked up: a search runs without MBZ_LireZoneIn in the process,
  // and a modify without MBZ_EcrireZoneOut.
  const auto lireZoneIn = v.entree ? lier<MBZ_LireZoneInFn>("MBZ_LireZoneIn") : nullptr;
  const auto ecrireZoneOut = v.remise != nullptr ? lier<MBZ_EcrireZoneOutFn>("MBZ_EcrireZoneOut") : nullptr;
  // Both lookups are checked before the service runs, so a missing function is reported before any
  // work is done rather than after a result has been computed that cannot be delivered.
  if ((v.entree && lireZoneIn == nullptr) || (v.remise != nullptr && ecrireZoneOut == nullptr)) {
    cr = CR_ECHANGE_ABSENT;
    return cr;
  }
  // For variants without session input these stay null and 0, and the service lambdas ignore them.
  void* entree = nullptr;
  std::uint32_t tailleEntree = 0;
  if (v.entree) {
    // A failed read ends the call with the exchange service's own status, and the plain service is
    // not run.
    cr = lireZoneIn(session, &entree, &tailleEntree);
    if (cr != CR_OK) return cr;
  }
  void* sortie = nullptr;
  std::uint32_t tailleSortie = 0;
  cr = service(entree, tailleEntree, &sortie, &tailleSortie);
  // Three conditions guard the delivery: the variant has an output, the status is one that comes
  // with it, and a zone was really produced. The last one matters because a service may succeed
  // without a zone, as the "Dump" consult does.
  if (v.remise != nullptr && v.remise(cr) && sortie != nullptr) {
    // The release function travels with the zone, so that whoever holds it after a successful
    // handover can free it with this library's own function.
    const Statut echange = ecrireZoneOut(session, sortie, tailleSortie, liberer);
    if (echange != CR_OK) {
      // Refused: the zone is still ours.
      liberer(sortie);
      // The exchange failure replaces the service's status, even a warning or a control level,
      // because the caller has no result to go with it.
      cr = echange;
    }
  }
  return cr;
}

}  // namespace

// The lambda adapts the plain service to the common signature and carries the remaining arguments
// by reference. They stay valid because executer calls it before returning.
[[nodiscard]] Statut RechercherParMotCle_S(const char* motCle, std::uint32_t cadreRecherche, std::uint16_t session,
                                           FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_RechercherParMotCle_S", TR_CONSULTATION, false, succes};
  return executer(V, session, liberer, [&](const void*, std::uint32_t, void** out, std::uint32_t* taille) {
    return RechercherParMotCle(motCle, cadreRecherche, out, taille);
  });
}

[[nodiscard]] Statut RechercherParFiltre_S(const char* filtre, std::uint16_t session, FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_RechercherParFiltre_S", TR_CONSULTATION, false, succes};
  return executer(V, session, liberer, [&](const void*, std::uint32_t, void** out, std::uint32_t* taille) {
    return RechercherParFiltre(filtre, out, taille);
  });
}

[[nodiscard]] Statut ConsulterDonnee_S(const char* identifiant, const char* dateReference, std::uint16_t session,
                                       FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_ConsulterDonnee_S", TR_CONSULTATION, true, succes};
  return executer(V, session, liberer, [&](const void* in, std::uint32_t n, void** out, std::uint32_t* taille) {
    return ConsulterDonnee(identifiant, dateReference, in, n, out, taille);
  });
}

// There is no output, so remise is null and so is the release function, which executer uses only
// when delivering a zone.
[[nodiscard]] Statut ModifierDonnee_S(const char* identifiant, const char* dateEffet, std::uint16_t session) {
  static constexpr Variante V{"VKD_ModifierDonnee_S", TR_MODIFICATION, true, nullptr};
  return executer(V, session, nullptr, [&](const void* in, std::uint32_t n, void**, std::uint32_t*) {
    return ModifierDonnee(identifiant, dateEffet, in, n);
  });
}

[[nodiscard]] Statut AnnulerModification_S(const char* identifiant, std::uint16_t session) {
  static constexpr Variante V{"VKD_AnnulerModification_S", TR_MODIFICATION, true, nullptr};
  return executer(V, session, nullptr, [&](const void* in, std::uint32_t n, void**, std::uint32_t*) {
    return AnnulerModification(identifiant, in, n);
  });
}

// The input comes from the session, but the answer does not go back through it: the character is
// written straight to the caller's resultat, which is why remise is null.
[[nodiscard]] Statut ControlerDonnees_S(const char* identifiant, const char* dateReference, std::uint16_t session,
                                        char* resultat) {
  static constexpr Variante V{"VKD_ControlerDonnees_S", TR_REGLES, true, nullptr};
  return executer(V, session, nullptr, [&](const void* in, std::uint32_t n, void**, std::uint32_t*) {
    return ControlerDonnees(identifiant, dateReference, in, n, resultat);
  });
}

[[nodiscard]] Statut AppliquerRegle_S(const char* identifiant, std::uint16_t session, FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_AppliquerRegle_S", TR_REGLES, true, succesOuAvertissement};
  return executer(V, session, liberer, [&](const void* in, std::uint32_t n, void** out, std::uint32_t* taille) {
    return AppliquerRegle(identifiant, in, n, out, taille);
  });
}

[[nodiscard]] Statut ControleComplet_S(std::uint16_t session, FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_ControleComplet_S", TR_REGLES, true, succesOuNiveau};
  return executer(V, session, liberer, [&](const void* in, std::uint32_t n, void** out, std::uint32_t* taille) {
    return ControleComplet(in, n, out, taille);
  });
}

// The reverse of the modify variants: nothing is read from the session and the version zone is
// written to it.
[[nodiscard]] Statut LireVersion_S(std::uint16_t session, FonctionLiberation liberer) {
  static constexpr Variante V{"VKD_LireVersion_S", TR_SYSTEME, false, succes};
  return executer(V, session, liberer, [&](const void*, std::uint32_t, void** out, std::uint32_t* taille) {
    return LireVersion(out, taille);
  });
}

}  // namespace tarifref::interapp
