// Seed zones of the zone fuzz target, built with the module's own builders
// for the groups of the format control dictionary: sound zones, zones that
// break a dictionary rule, and lengths in each coded form.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commod.h"

namespace {

using Champs = std::vector<std::string>;
using Groupes = std::vector<std::pair<uint16_t, Champs>>;

// Adds the groups and their fields in the order given. After the first refusal the short circuit
// skips the remaining additions, but control still reaches the releases at the end.
bool Ecrire(const std::string& chemin, const Groupes& groupes) {
  uint16_t z = 0;
  if (MC_usCreerZoneMemoire(1 << 16, 1, &z) != MC_OK) return false;
  bool ok = true;
  for (const auto& [id, champs] : groupes) {
    ok = ok && MC_usAjouterGroupe(z, id) == MC_OK;
    for (const std::string& c : champs)
      ok = ok && MC_usAjouterChamp(z, c.data(), static_cast<uint32_t>(c.size())) == MC_OK;
  }
  uint32_t taille = 0;
  uint8_t* octets = nullptr;
  // The call stands left of the && so that it runs even after a refused addition; the other way
  // round, ok would skip it.
  ok = MC_pucLireBuffer(z, &taille, &octets) == MC_OK && ok;
  std::FILE* f = ok ? std::fopen(chemin.c_str(), "wb") : nullptr;
  // A null f stands for a failed build as well as a failed open, so no file is created for a zone
  // that was not built whole.
  ok = f && std::fwrite(octets, 1, taille, f) == taille;
  // fclose comes first so that the file is closed even after a short write; buffered bytes that
  // fail to reach the disk also count as a failure.
  if (f) ok = std::fclose(f) == 0 && ok;
  MC_usLibererZoneMemoire(z);
  MC_Liberer(octets);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Each name becomes a file name: "sound" gives DIRECTORY/sound.zone. The long fields of 127, 128
  // and 300 bytes sit on both sides of the limits where a coded length needs another byte.
  const std::vector<std::pair<const char*, Groupes>> graines = {
      {"sound", {{100, {"123", "OUI"}}, {150, {"20240229"}}, {200, {"ABC", "XY Z", "NON"}}, {210, {"AB", "7"}}}},
      {"occurrences", {{100, {"1"}}, {100, {"22", "NON"}}, {100, {"333"}}, {150, {"20240101"}}}},
      {"unknown-group", {{100, {"1"}}, {999, {"x"}}}},
      {"wrong-value", {{100, {"12", "PEUT"}}, {150, {"2024022"}}}},
      {"long-fields", {{200, {std::string(127, 'A'), std::string(128, 'B'), std::string(300, 'C')}}}},
      {"empty-field", {{210, {"", ""}}, {150, {""}}}},
  };
  for (const auto& [nom, groupes] : graines) {
    // Stops at the first seed that fails; those written before it stay in the directory.
    if (!Ecrire(dir + "/" + nom + ".zone", groupes)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], nom);
      return 1;
    }
  }
  return 0;
}
