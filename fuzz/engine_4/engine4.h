#pragma once
// Engine 4 started once on the package of the sample host, and one rating
// and one help call of a zone with the checks every call must pass.
#include <cstdint>
#include <vector>

namespace fuzz4 {

void demarrer();
// Rates the zone and asks for help on it (scope from the zone's last byte);
// aborts when an output is malformed or an allocation stays live.
void appeler(std::vector<unsigned char>& zone);

}  // namespace fuzz4
