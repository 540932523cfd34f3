#pragma once
// Version record of the workstation products (98 bytes of fixed text fields,
// each a NUL-terminated text in place) and the product configuration list.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nkl {

struct VersionsPdT {
  static constexpr size_t kTaille = 98;
  static constexpr size_t kNkl = 0, kLibelle = 5, kTablesNkl = 22, kInutilise = 27, kTremo = 40, kServeur = 45,
                          kClient = 50, kInformation = 55, kProtocole0 = 60, kNbProtocoles = 65, kProtocoles = 66;
  std::array<char, kTaille> octets{};

  char* champ(size_t offset) { return octets.data() + offset; }
  const char* champ(size_t offset) const { return octets.data() + offset; }
  void ecrire(size_t offset, const char* texte, size_t largeur) {
    std::memset(champ(offset), 0, largeur);
    std::memcpy(champ(offset), texte, std::min(std::strlen(texte), largeur - 1));
  }
  // Start-up values: library "0401", 16 blanks, lowest tables "0400", manager texts "0000".
  void reinitialiser() {
    octets.fill(0);
    ecrire(kNkl, "0401", 5);
    ecrire(kLibelle, "                ", 17);
    ecrire(kTablesNkl, "0400", 5);
    for (size_t o : {kTremo, kServeur, kClient, kInformation, kProtocole0}) ecrire(o, "0000", 5);
  }
};
static_assert(VersionsPdT::kProtocoles + 4 * 8 == VersionsPdT::kTaille);

// One reader resource: 13 bytes {name[9], LAD, PAD, channel type, channel index}.
struct PosteConfigPdt {
  static constexpr size_t kTaille = 13;
  std::array<char, 9> nom{};
  uint8_t lad = 0, pad = 0, typeCanal = 0, indiceCanal = 0;
};

}  // namespace nkl
