#pragma once
// B2 record filling: the three table-driven passes over one invoice's records
// (fields from the input groups, remaining fields, detailed-act fields), and
// the target-record search and write they share.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "zdata.h"

namespace nkl {

constexpr uint32_t kTailleB2 = 128;
constexpr uint32_t kComplementB2 = 35;

// A record type and complement, as the tables write them ("2A").
using IdTypeB2 = std::array<char, 2>;
IdTypeB2 id_type(std::string_view t2);

// The invoice to fill: records of the output zone from a position.
struct FactureB2 {
  const T_MatriceZData& sortie;
  T_PositionMatrice position;  // the first record
  uint32_t taille;             // a multiple of 128
};

// Act occurrences that the filling script works out (all 0 at the start of
// each invoice).
struct OccurrencesActe {
  uint8_t acte = 0, suite = 0, detail = 0, decalage = 0;
};

// One record field to write.
struct ChampB2 {
  IdTypeB2 type{};
  uint8_t tous = 0;           // 0 one record, 1 every record, 2 every record of the act
  IdTypeB2 finale{' ', ' '};  // where a search of kind 2 stops
  uint16_t occurrence = 0;
  OccurrencesActe occ;
  uint16_t position = 0;  // from 1
  uint16_t lg = 0;
  std::span<const uint8_t> valeur;
  bool blancSeulement = false;  // written only over blanks
};

// Pass 1: every field of every input group into the records that tables 100,
// 101, 210, 211, 213 and 293 name. 0xFFFF for a group table 100 lacks; the
// failures of one record type do not reach the result.
[[nodiscard]] uint16_t usFSEMajB2AvecDataIn(const T_MatriceZData& entree, uint8_t famillePs, uint8_t genre,
                                            char cTypeFactures, const FactureB2& facture);
// Finds the target record and writes: 0, 1 when no target record (or a field
// that does not fit a record), or the zone engine's status.
[[nodiscard]] uint16_t usFSEMajChampB2(const FactureB2& facture, const ChampB2& champ);
// Pass 2: remaining fields (tables 260 to 262).
[[nodiscard]] uint16_t usFSEMajChampsB2Restants(uint8_t genre, char cTypeFactures, char cModeSecur,
                                                const FactureB2& facture);
// Pass 3: detailed-act fields (table 280).
[[nodiscard]] uint16_t usFSEMajChampB2ActeDet(const FactureB2& facture, uint8_t genre);

// The same steps on records held in memory.
[[nodiscard]] uint16_t usFSEMajChampB2(std::span<uint8_t> facture, const ChampB2& champ);
// The field written into every record it goes to (kinds 1 and 2: the
// occurrences from 1 up to the first not found), in one walk of the records;
// 0 or the status of a write.
[[nodiscard]] uint16_t usFSEMajChampB2Tous(std::span<uint8_t> facture, ChampB2 champ);
[[nodiscard]] uint16_t usFSEMajChampsB2Restants(uint8_t genre, char cTypeFactures, char cModeSecur,
                                                std::span<uint8_t> facture);
[[nodiscard]] uint16_t usFSEMajChampB2ActeDet(std::span<uint8_t> facture, uint8_t genre);

}  // namespace nkl
