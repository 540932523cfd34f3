#pragma once
// Loading and releasing the dictionary tables (used by the module start-up).
#include <cstdint>

namespace commod {

// Each reads its table's rows at the file's position; the data size is not
// used. 0xF640 when the rows cannot fit in the rest of the file.
[[nodiscard]] uint16_t usInitTabGroupe(uint16_t numero, uint32_t taille, uint32_t lignes);
[[nodiscard]] uint16_t usInitTabChamp(uint16_t numero, uint32_t taille, uint32_t lignes);
[[nodiscard]] uint16_t usInitTabValeur(uint16_t numero, uint32_t taille, uint32_t lignes);
// 0xF640 when a group's fields or a field's values lie outside their table.
[[nodiscard]] uint16_t usVerifierIndicesTables();
// The three tables of an open dictionary file, read in the order they come
// from its first table header, then their indices checked. The tables
// loaded stay loaded on failure (usGTSupprTables frees them).
[[nodiscard]] uint16_t usChargerTables(uint16_t numero);
// 0, or 1 when the table was not loaded.
[[nodiscard]] uint16_t usSupprTabGroupe();
[[nodiscard]] uint16_t usSupprTabChamp();
[[nodiscard]] uint16_t usSupprTabValeur();
[[nodiscard]] uint16_t usGTSupprTables();

}  // namespace commod
