#pragma once
// The rule tables of "tablebin.nkl": the 105 row layouts declared once, as
// data, and the process-wide rows loaded from the file. Every table is an
// array of rows of cells; a cell holds an integer (u8, s8, u16, s16, s32 and
// the running indexes added at load), two raw characters (t2) or a text
// (txt, absent in the three tables where an empty text means no value).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nkl {

enum class Genre : uint8_t { U8, S8, U16, S16, S32, T2, Txt, Index };

struct DefChamp {
  Genre genre = Genre::U8;
  bool joker = false;  // key field where 0x99 matches any value
  int8_t compte = -1;  // running index: the record field holding the count
};

struct DefTable {
  uint16_t numero;
  const char* chargement;   // load routine (trace block name)
  const char* liberation;   // release routine; null when released with another table
  const char* disposition;  // the record, see catalogue.cpp
  bool texteVideAbsent;     // an empty txt reads as absent
  uint16_t libereeAvec;     // the table whose release also frees this one (0: none)
};

constexpr size_t kNombreTables = 105;

// The catalogue, in the order of the numbers.
std::span<const DefTable> catalogue();
// Index in the catalogue, or -1 for a number outside the list.
int indice_table(uint16_t numero);
// The parsed record of a table.
std::span<const DefChamp> champs(int indice);
// The fewest bytes one row takes in the file.
uint32_t taille_min_ligne(int indice);

struct Cellule {
  int32_t valeur = 0;
  std::optional<std::string> texte;  // t2 and txt
};

struct Table {
  bool chargee = false;
  uint16_t nb = 0;
  uint16_t nbChamps = 0;
  std::vector<Cellule> cellules;  // nb x nbChamps
  int32_t curseur = -1;           // FIRST/NEXT cursor
};

Table& table_par_indice(int indice);
// Null for a number outside the list.
const Table* table(uint16_t numero);

// Row count of a table (0 when not loaded or unknown).
[[nodiscard]] uint16_t usGTNombreLignes(uint16_t numero);
// Field `champ` (record order, from 0) of row `ligne` (from 0). Out of range:
// 0, null and an empty view.
int32_t lGTValeur(uint16_t numero, uint16_t ligne, uint16_t champ);
const char* pcGTTexte(uint16_t numero, uint16_t ligne, uint16_t champ);
std::string_view svGTT2(uint16_t numero, uint16_t ligne, uint16_t champ);
// Working-state fields (flags and computed values kept in some tables).
bool bGTFixerValeur(uint16_t numero, uint16_t ligne, uint16_t champ, int32_t valeur);

// FIRST/NEXT cursor of a table.
constexpr uint16_t kPremier = 1;
constexpr uint16_t kSuivant = 2;
struct Cle {
  uint16_t champ;
  int32_t valeur;
  bool jokerArgument = false;  // an argument of 0x99 matches any value too
};
// Mode 1: the first row whose keys match, searched from row 0; mode 2: the
// row right after the cursor when its keys match. 0 with the row, 1 when
// there is none (the cursor stays), 0xFFFF for a bad mode or table.
[[nodiscard]] uint16_t usGTLireLigne(uint16_t numero, uint16_t mode, std::span<const Cle> cles, uint16_t& ligne);

// Row readers and releases of every table (Parts' names in the trace).
[[nodiscard]] uint16_t usGTChargerTable(int indice, uint16_t fichier, uint32_t tailleDonnees, uint16_t nbLignes);
[[nodiscard]] uint16_t usGTLibererTable(int indice);
// Frees every table; the OR of the releases (1 each for a table not loaded).
[[nodiscard]] uint16_t usGTSupprTables();

}  // namespace nkl
