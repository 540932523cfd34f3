#pragma once
// Layout of the inputs of the cardprobe_records fuzz target: what the card
// services and the reader manager hand to the console, one block after the
// other (a short input leaves the rest zero).
#include <cstddef>

namespace cpfuzz {

struct Bloc {
  std::size_t offset, size;
};

inline constexpr Bloc kDrapeaux{0, 3};  // read flags: records, directory, billing; 16 slot flags
inline constexpr Bloc kInfosPS{3, 100};
inline constexpr Bloc kInfosPorteur{103, 172};
inline constexpr Bloc kInfosCarte{275, 39};
inline constexpr Bloc kRepertoire{314, 34};  // count, 16 identifiers
inline constexpr Bloc kSituations{348, 16 * 120};
inline constexpr Bloc kFacturation{2268, 2 + 208};  // count, rows
inline constexpr Bloc kX509{2478, 2096 + 1};        // record, then the specialty
inline constexpr Bloc kApplications{4575, 658};
inline constexpr Bloc kTopologie{5233, 2 + 1921};  // length, lines
inline constexpr Bloc kPoste{7156, 8092};
inline constexpr std::size_t kLecteurs = 15248;  // count, then 102-byte entries to the end

}  // namespace cpfuzz
