#pragma once
// The table of open binary table files, shared by the reader, the writer and
// the signatures.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commod.h"
#include "trace.h"

namespace commod {

inline constexpr uint16_t kSousModuleFichiers = 7;

inline constexpr std::size_t kNbFichiers = 100;

struct FichierBinaire {
  std::string repertoire;
  std::string nomFichier;
  uint16_t typeControle = 0;
  FILE* flux = nullptr;
  // Reading: the file's length at open. Writing: bytes written since the
  // last table header.
  uint32_t compteur = 0;
  uint16_t lecture = 0;
  uint16_t ecriture = 0;
  // Writing: position of the data-size field of this file's last table
  // header, 0 when no size is pending (kept per file, so that several files
  // can be written at once).
  uint32_t positionTaillePendante = 0;
  // Reading: where the rows of the table whose header was read last begin
  // and end (finLignes 0: no table read yet, or the search went back to the
  // first table), so that a search started inside them goes on from their
  // end instead of reading rows as a header.
  uint32_t debutLignes = 0;
  uint32_t finLignes = 0;
  // A signed file read: its verified bytes, which the stream serves.
  std::vector<uint8_t> memoire;

  ~FichierBinaire();
};

// Slot table: file number n lives in slot n - 1.
std::unique_ptr<FichierBinaire>& slot(std::size_t index);

// The file of a number, or null with 0xF807 traced.
FichierBinaire* rechercherFichier(uint16_t numero);

// Lowest free slot index, or kNbFichiers when all are taken.
std::size_t premierSlotLibre();

// Reads exactly n bytes at the current position.
bool lireOctets(FILE* f, void* dest, std::size_t n);

// Size of an open stream (position kept).
bool longueurFlux(FILE* f, uint32_t& longueur);

// Coded length of a file value, written by the file writer's bounds.
uint32_t stCoderLongueur(uint32_t longueur, uint8_t* buffer);

// Coded length held in memory.
[[nodiscard]] uint16_t usDecoderLongueur(const uint8_t* buffer, uint32_t tailleBuffer, uint32_t position,
                                         uint32_t* longueur, uint32_t* taille);

// Packed decimal codec (8 bytes).
bool coderDecimal(double valeur, uint8_t out[8]);
double decoderDecimal(const uint8_t in[8]);

// The CRC field that opens every file: four hexadecimal digits ("0000" in
// signed files). The CRC and the signature cover the bytes after it.
inline constexpr uint32_t kTailleChampCRC = 4;

// The signature verification key (MC_OK, MC_CR_CLE_VERIFICATION when it
// cannot be had or is not safely kept, MC_CR_FICHIER when memory fails); the
// record is the caller's, freed with MC_Liberer.
[[nodiscard]] uint16_t chargerClePublique(MC_ClePubliqueRSA*& rec);

// Full path: directory, '/', name.
std::string cheminComplet(const std::string& repertoire, const std::string& nom);

}  // namespace commod
