#pragma once
// Process-wide state of the billing library set by its start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <korva/tremo.h>

#include "billsvc.h"
#include "versions.h"

namespace nkl {

// Reader-manager functions bound by name.
struct FonctionsTremo {
  void* bibInformation = nullptr;
  void* bibClient = nullptr;
  TremoOuvrirSessionFn OuvrirSession = nullptr;
  TremoFermerSessionFn FermerSession = nullptr;
  TremoDebutExclusiviteFn DebutExclusivite = nullptr;
  TremoFinExclusiviteFn FinExclusivite = nullptr;
  TremoEcritContexteFn EcritContexte = nullptr;
  TremoLitContexteFn LitContexte = nullptr;
  TremoEchangeFn Echange = nullptr;
  TremoLireVersionFn LireVersion = nullptr;
  TremoDonneNombreRessourcesFn DonneNombreRessources = nullptr;
  TremoDonneTableRessourcesFn DonneTableRessources = nullptr;
  TremoVoxLireVersionFn Vox_LireVersion = nullptr;
};

struct Etat {
  uint16_t usEtatInitialisation = NKL_ERR_TABLES_NON_CHARGEES;
  uint16_t usEtatTREMO = NKL_ERR_TREMO_ABSENT;
  std::optional<std::string> pcRepertoireTravail;
  std::optional<std::string> pcRepertoireTables;
  uint16_t usTempoExclusivite = 0;
  uint16_t usRepeteExclusivite = 0;
  VersionsPdT versions;
  std::vector<PosteConfigPdt> pdtConfig;  // g_stPdtConfig
  FonctionsTremo tremo;
  bool communDemarre = false;  // a reference on the common module is held
  bool bSerieEnCours = false;  // a lot series is open: reader services refuse
  // The reader manager's libraries, by bare file name (tests name others).
  const char* nomBibInformation = "libtremoin.so";
  const char* nomBibClient = "libtremocl.so";
  // Probed by the installed-base tracking during start-up only.
  const char* nomBibCartes = "libcardsvc.so";
  const char* nomBibQev = "libqevapi.so";
};

Etat& etat();

// What shutdown calls first, while the reader manager and the tables are
// still there, in the order registered: the services register their own ends
// (an open lot series), so that the core needs to know nothing of them.
using FnArret = void (*)();
void vEnregistrerArret(FnArret f);
void vAppelerArrets();

// Appends one resource to the product configuration list; empties it (1 when
// it was already empty).
[[nodiscard]] uint16_t usGTAddLAD(const char* nom, uint8_t lad, uint8_t pad, uint8_t typeCanal, uint8_t indiceCanal);
[[nodiscard]] uint16_t usGTSupprTabConfigPdt();

}  // namespace nkl
