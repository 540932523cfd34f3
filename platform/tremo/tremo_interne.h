#pragma once
// What the parts of the reader-manager client stand-in share inside it.
#include "readersim/readersim.h"

namespace tremo_sim {

// The simulated reader behind a resource, or null.
readersim::Reader* lecteur(const char* ressource);
// Forgets the channels set by the tests (the billing sides go with the readers).
void reinitialiser_facturation();

}  // namespace tremo_sim
