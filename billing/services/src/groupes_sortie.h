#pragma once
// Output zones built as a list of groups in memory, then written into the
// block the output sizing allocated: a value never lands past the block.
#include <cstdint>
#include <string>
#include <vector>

#include "zdata.h"

namespace nkl {

struct GroupeSortie {
  uint16_t id = 0;
  std::vector<std::string> champs;
};

// Bytes of a coded length (the zone engine's bounds).
uint32_t taille_longueur(uint64_t lg);
uint64_t taille_groupe(const GroupeSortie& g);
uint64_t taille_groupes(const std::vector<GroupeSortie>& groupes);

// Writes the groups at the start of the output's first block and sets its
// size to what was written; 0xFFFF when they do not fit the block.
[[nodiscard]] uint16_t usEcrireGroupesSortie(const std::vector<GroupeSortie>& groupes, T_MatriceZData& sortie);

// The maximum size of a group from tables 100 and 101 (first row of its
// identifier): each field's maximum length and its coded length, the coded
// group length and the identifier. False when table 100 lacks the group.
bool taille_max_groupe(uint16_t id, uint64_t& taille);
// Field count (table 100) and field type code (table 101, field from 1) of a
// group; false when the tables lack it.
bool nombre_champs(uint16_t id, uint8_t& nb);
bool type_champ(uint16_t id, uint16_t champ, uint8_t& type);

}  // namespace nkl
