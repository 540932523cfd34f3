#pragma once
// The patient card's complementary zone (field 1 of group 111): 115
// printable characters of six bits each, carrying 168 hexadecimal symbols, a
// CRC and the complementary insurer's contract as a small grammar of tokens.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trqr {

// One contract line: a class of prestation (four blanks for the generic
// line) with a formula and its parameters, or a treatment code.
struct LigneContrat {
  std::string classe;   // 4 characters
  uint16_t code = 0;    // treatment code
  std::string formule;  // 3 characters, empty with a treatment code
  uint16_t nb_parametres = 0;
  std::array<std::optional<int32_t>, 8> parametres{};
};

enum class ResultatZone { ok, syntaxe, doublon };

// The 168 symbols of a text (a text shorter than 115 characters counts as
// completed with values 0); false when a character lies outside 0x20-0x5F.
bool symboles_zone(std::string_view texte, std::string& symboles);

// True when the stored CRC is the CRC of the 85 data bytes, or when the text
// holds a character outside 0x20-0x5F (the decoding refuses that zone).
bool crc_zone_correct(std::string_view texte);

// Decodes and parses the zone into contract lines; on anything but ok the
// lines are left empty.
ResultatZone decoder_zone(std::string_view texte, std::vector<LigneContrat>& lignes);

}  // namespace trqr
