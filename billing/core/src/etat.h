#pragma once
// Process-wide state of the billing library set by its start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "versions.h"

namespace nkl {

constexpr uint16_t kTablesNonChargees = 0xF600;
constexpr uint16_t kTremoAbsent = 0x8FFF;

// Reader-manager functions bound by name.
struct TremoVersion {
  uint32_t id;
  char ver[4];
};
static_assert(sizeof(TremoVersion) == 8);

struct FonctionsTremo {
  void* bibInformation = nullptr;
  void* bibClient = nullptr;
  uint16_t (*OuvrirSession)(const char*, const char*, uint16_t*, uint8_t*) = nullptr;
  uint16_t (*FermerSession)(uint16_t, uint16_t*) = nullptr;
  uint16_t (*DebutExclusivite)(const char*, char*, char*, uint16_t*) = nullptr;
  uint16_t (*FinExclusivite)(uint16_t) = nullptr;
  uint16_t (*EcritContexte)(uint16_t, uint16_t, const void*, uint16_t*) = nullptr;
  uint16_t (*LitContexte)(uint16_t, uint16_t, void*, uint16_t*) = nullptr;
  uint16_t (*Echange)(uint16_t, uint16_t, const void*, uint32_t*, void*, uint32_t*) = nullptr;
  uint16_t (*LireVersion)(char*, uint16_t*, TremoVersion*) = nullptr;
  uint16_t (*DonneNombreRessources)(uint16_t*) = nullptr;
  uint16_t (*DonneTableRessources)(void*, uint16_t*) = nullptr;
  uint16_t (*Vox_LireVersion)(char*) = nullptr;
};

struct Etat {
  uint16_t usEtatInitialisation = kTablesNonChargees;
  uint16_t usEtatTREMO = kTremoAbsent;
  std::optional<std::string> pcRepertoireTravail;
  std::optional<std::string> pcRepertoireTables;
  uint16_t usTempoExclusivite = 0;
  uint16_t usRepeteExclusivite = 0;
  VersionsPdT versions;
  std::vector<PosteConfigPdt> pdtConfig;  // g_stPdtConfig
  FonctionsTremo tremo;
  bool communDemarre = false;  // a reference on the common module is held
  // The reader manager's libraries, by bare file name (tests name others).
  const char* nomBibInformation = "libtremoin.so";
  const char* nomBibClient = "libtremocl.so";
};

Etat& etat();

// Appends one resource to the product configuration list; empties it (1 when
// it was already empty).
uint16_t usGTAddLAD(const char* nom, uint8_t lad, uint8_t pad, uint8_t typeCanal, uint8_t indiceCanal);
uint16_t usGTSupprTabConfigPdt();

}  // namespace nkl
