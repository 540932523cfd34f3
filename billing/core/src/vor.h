#pragma once
// "tablebin.vor": the installed-base tracking's own table file (text header
// checked by the system's CRC-16, then six tables of big-endian numbers and
// zero-ended texts), read once at start-up from the table directory.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nkl {

struct DelaiLot {    // table 800
  uint16_t cle = 0;  // 1 lot flow, 2 test flow
  uint8_t flux = 0;
  std::string min, max;  // DDHHMM
};
struct CleTexte {  // tables 802, 803, 804
  uint16_t cle = 0;
  std::string texte;
};
struct TablesVOR {
  std::vector<DelaiLot> delais;                           // 800
  std::vector<CleTexte> identifiants, valeurs, sections;  // 802, 803, 804
  std::vector<std::pair<uint16_t, uint16_t>> groupesLot;  // 805
  std::vector<uint16_t> typesComposants;                  // 806
};
// g_stVersionsVOR: the library's installed-base version, the file's label and
// the tables' version (the expected minimum until a file is loaded).
struct VersionsVOR {
  std::string vor = "0200", libelle, tables = "0200";
};

constexpr uint16_t kVorLecture = 0xF610, kVorVersion = 0xF620, kVorCrc = 0xF630, kVorFormat = 0xF640,
                   kVorNombreTables = 0xF650, kVorNom = 0xF660;

// Parses a whole file image; on failure `tables` is left empty.
[[nodiscard]] uint16_t usChargerTablesVOR(std::span<const uint8_t> fichier, TablesVOR& tables, VersionsVOR& versions);

// Process-wide tables and tracking state (0xF600 while not started).
TablesVOR& tables_vor();
VersionsVOR& versions_vor();
[[nodiscard]] uint16_t usVOREtatInitialisation();
// Loads "tablebin.vor" of the directory; the status becomes the tracking state.
[[nodiscard]] uint16_t usVORInitTables(const char* repertoire);
// Releases the six tables (OR of 1 for each not loaded); state back to 0xF600.
[[nodiscard]] uint16_t usSupprTablesVOR();

}  // namespace nkl
