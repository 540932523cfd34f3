#pragma once
// Installed-base steps of the start-up and shutdown. The tracking itself
// comes with its own work; until then these steps do nothing and succeed.
#include <cstdint>

#include "zdata.h"

namespace nkl {

uint16_t usSPInitConfig();
uint16_t usSPEcrireComposants(const char* repertoireTravail);
uint16_t usVORInit();
uint16_t usSPLibererConfig();
uint16_t usVORLibererConfig();

// Reader list: each reader's configuration state ("0" up to date, "1" to be
// read again). Setting the state of a reader not listed gives 1.
uint16_t usSPUpdateEtatConfigLecteur(const char* ressource, const char* etat);
// Records a reader whose configuration was just read into the output (its
// groups at occurrence `occurrence`), with state "0".
uint16_t usSPAjouterInfoLecteur(const char* ressource, uint16_t occurrence, const T_MatriceZData& sortie);

}  // namespace nkl
