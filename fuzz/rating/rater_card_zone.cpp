// The patient card's complementary zone text (group 111) as engine R reads
// it: CRC check, six-bit decoding and the contract grammar.
#include <cstdint>
#include <string>
#include <vector>

#include "card_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  trqr::crc_zone_correct(text);
  std::vector<trqr::LigneContrat> lines;
  if (trqr::decoder_zone(text, lines) == trqr::ResultatZone::ok) {
    for (const auto& l : lines)
      if (l.classe.size() != 4 || l.nb_parametres > 8) __builtin_trap();
  }
  return 0;
}
