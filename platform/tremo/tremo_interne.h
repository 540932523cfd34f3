#pragma once
// What the parts of the reader-manager client stand-in share inside it.
#include <cstdint>
#include <string>

#include "readersim/readersim.h"

namespace tremo_sim {

// The simulated reader behind a resource, or null.
readersim::Reader* lecteur(const char* ressource);
// Forgets the channels set by the tests (the billing sides go with the readers).
void reinitialiser_facturation();

// The serial route of a resource: true when the resource is routed, with the
// plug-in's status in `statut`.
bool echange_serie(const std::string& ressource, uint16_t secondes, const void* msg, uint32_t lg, void* rep,
                   uint32_t* lgRep, uint16_t& statut);
// Ends every serial route (the plug-in is unloaded).
void arreter_routes();

}  // namespace tremo_sim
