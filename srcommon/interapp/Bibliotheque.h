#pragma once
// The VKD_ interface inside: the library's process-wide state (the loaded
// referential, the flag of unsaved modifications, the service grammar) and
// one function per exported entry, each following the same shape: library
// check, argument checks, service lookup in the grammar, input wrapping,
// access admission, dispatch by service number, output handover, status
// conversion. libtarifref.cpp exports them under their C names.
#include <cstdint>
#include <functional>
#include <memory>

#include "../basics/Statuts.h"
#include "../ctrl_in/Interface.h"
#include "../manip/ControlesReglementation.h"
#include "../referent/Referentiel.h"

namespace tarifref {

class LectureDonnees;
class FichierIni;

namespace interapp {

inline constexpr const char* VERSION_LOGICIELLE = "0113";
inline constexpr const char* VERSION_MINIMALE_REFERENTIEL = "0121";

inline constexpr Statut CR_MODULE_TRACE = 0xD200;   // VKD_InitTrace with a module of 10 or more
inline constexpr Statut CR_DEJA_CHARGE = 0xD600;    // VKD_InitLIB while started
inline constexpr Statut CR_CONFIGURATION = 0xD680;  // korva.ini missing, or no table directory
// korva.ini owned by another user than root or the running user, or writable
// by others: not read, nothing started.
inline constexpr Statut CR_CONFIGURATION_NON_PROTEGEE = 0xD681;
inline constexpr Statut CR_NIVEAU_CONTROLE = 0xD120;  // + the worst level of a complete control
inline constexpr Statut CR_AVERTISSEMENT_1 = 0xD112;  // rule warnings that come with an output
inline constexpr Statut CR_AVERTISSEMENT_2 = 0xD115;
inline constexpr std::size_t TAILLE_MAX_COMMENTAIRE = 200;

// The regulation's yes/no controls over a read access.
using FabriqueReglementation = std::function<std::unique_ptr<ControlesReglementation>(LectureDonnees&)>;

struct EtatBibliotheque {
  std::unique_ptr<Referentiel> referentiel;
  // A modify or cancel changed the referential since it was loaded or saved.
  bool modifie = false;
  Interface grammaire;
  // The trace keys of the configuration file were applied in this process.
  bool traceInitialisee = false;
  // Makes the controls the control services ask; none until the regulation
  // rules are part of the library.
  FabriqueReglementation fabriqueReglementation;
};

EtatBibliotheque& etat();

// 0xD000 -> 0xD100, 0xD002 -> 0xD102, 0xD003 -> 0xD103; others unchanged.
[[nodiscard]] Statut convertirCodeRetour(Statut cr);
// The trace keys of section [VKD], applied once per process.
void initialiserTrace(const FichierIni& ini);

// ---- library
[[nodiscard]] Statut InitLIB();
[[nodiscard]] Statut TermLIB();
[[nodiscard]] Statut InitTrace(const char* nomFichier, const char* modeOuverture, std::uint16_t module,
                               std::uint8_t niveau);
[[nodiscard]] Statut AllouerZoneMem(void** zone, std::uint32_t tailleZone);
void LibererZoneMem(void* zone);
[[nodiscard]] Statut LireVersion(void** zoneOut, std::uint32_t* tailleOut);

// ---- services
[[nodiscard]] Statut ConsulterDonnee(const char* identifiant, const char* dateReference, const void* zoneIn,
                                     std::uint32_t tailleIn, void** zoneOut, std::uint32_t* tailleOut);
[[nodiscard]] Statut RechercherParFiltre(const char* filtre, void** zoneOut, std::uint32_t* tailleOut);
[[nodiscard]] Statut RechercherParMotCle(const char* motCle, std::uint32_t cadreRecherche, void** zoneOut,
                                         std::uint32_t* tailleOut);
[[nodiscard]] Statut ModifierDonnee(const char* identifiant, const char* dateEffet, const void* zoneIn,
                                    std::uint32_t tailleIn);
[[nodiscard]] Statut AnnulerModification(const char* identifiant, const void* zoneIn, std::uint32_t tailleIn);
[[nodiscard]] Statut ControlerDonnees(const char* identifiant, const char* dateReference, const void* zoneIn,
                                      std::uint32_t tailleIn, char* resultat);
[[nodiscard]] Statut AppliquerRegle(const char* identifiant, const void* zoneIn, std::uint32_t tailleIn, void** zoneOut,
                                    std::uint32_t* tailleOut);
[[nodiscard]] Statut ControleComplet(const void* zoneIn, std::uint32_t tailleIn, void** zoneOut,
                                     std::uint32_t* tailleOut);
[[nodiscard]] Statut SauvegarderReferentiel(const char* commentaire);

// ---- session variants: `liberer` is the release function handed over with
// an output (VKD_LibererZoneMem).
using FonctionLiberation = void (*)(void*);
[[nodiscard]] Statut RechercherParMotCle_S(const char* motCle, std::uint32_t cadreRecherche, std::uint16_t session,
                                           FonctionLiberation liberer);
[[nodiscard]] Statut RechercherParFiltre_S(const char* filtre, std::uint16_t session, FonctionLiberation liberer);
[[nodiscard]] Statut ConsulterDonnee_S(const char* identifiant, const char* dateReference, std::uint16_t session,
                                       FonctionLiberation liberer);
[[nodiscard]] Statut ModifierDonnee_S(const char* identifiant, const char* dateEffet, std::uint16_t session);
[[nodiscard]] Statut AnnulerModification_S(const char* identifiant, std::uint16_t session);
[[nodiscard]] Statut ControlerDonnees_S(const char* identifiant, const char* dateReference, std::uint16_t session,
                                        char* resultat);
[[nodiscard]] Statut AppliquerRegle_S(const char* identifiant, std::uint16_t session, FonctionLiberation liberer);
[[nodiscard]] Statut ControleComplet_S(std::uint16_t session, FonctionLiberation liberer);
[[nodiscard]] Statut LireVersion_S(std::uint16_t session, FonctionLiberation liberer);

}  // namespace interapp
}  // namespace tarifref
