#pragma once
// Shared by the binary table file fuzz targets: the input becomes a file of
// a temporary directory, named as its header line says so that the name
// check passes, then it is opened with the given control and read the ways
// the module's callers read it: the dictionary load of the start-up, every
// table header with typed reads of its rows, the table search, raw blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <korva/test_support.h>

#include "commod.h"
#include "dict_internal.h"

namespace fuzz_table {

// The file name of the header line (bytes 5 to 16, trailing blanks cut), or
// "tablebin.qtb" when it cannot name a file of the directory.
inline std::string NomFichier(const uint8_t* data, std::size_t size) {
  std::string nom;
  for (std::size_t i = 5; i < 17 && i < size; ++i) nom.push_back(static_cast<char>(data[i]));
  while (!nom.empty() && nom.back() == ' ') nom.pop_back();
  const bool valable =
      !nom.empty() && nom != "." && nom != ".." && nom.find_first_of(std::string("/\0", 2)) == std::string::npos;
  return valable ? nom : "tablebin.qtb";
}

// Typed reads of up to `lignes` rows, one kind per row in turn; stops at the
// first failure.
inline void LireLignes(uint16_t f, uint32_t lignes) {
  for (uint32_t i = 0; i < lignes && i < 256; ++i) {
    uint16_t cr = MC_OK;
    switch (i % 8) {
      case 0: {
        char* texte = nullptr;
        cr = MC_usLireChaineVariable(f, &texte);
        MC_Liberer(texte);
        break;
      }
      case 1: {
        double d = 0;
        cr = MC_usLireDouble(f, &d);
        break;
      }
      case 2: {
        uint16_t a = 0;
        uint8_t m = 0, j = 0;
        cr = MC_usLireDate(f, &a, &m, &j);
        break;
      }
      case 3: {
        uint32_t v = 0;
        cr = MC_usLireUnsignedLong(f, &v);
        break;
      }
      case 4: {
        int16_t v = 0;
        cr = MC_usLireSignedShort(f, &v);
        break;
      }
      case 5: {
        uint16_t u[4];
        cr = MC_usLireChampUnicodeFixe(f, u, 4);
        break;
      }
      case 6: {
        char b[10];
        cr = MC_usLireChampFixe(f, b, sizeof b);
        break;
      }
      default: {
        int8_t v = 0;
        cr = MC_usLireSignedChar(f, &v);
        break;
      }
    }
    if (cr != MC_OK) return;
  }
}

inline void Lire(const korva::test::TempDir& dir, const std::string& nom, uint16_t controle) {
  uint16_t f = 0;
  T_EnteteFichierBinaire entete;
  const uint16_t cr = MC_usInitialiserFichierBinaire(dir.str().c_str(), nom.c_str(), controle, &f, &entete);
  if (cr == MC_OK) {
    uint32_t debut = 0, longueur = 0;
    MC_usLirePositionFichier(f, &debut);
    MC_usLongueurFichierBinaire(f, &longueur);
    // The start-up's dictionary load, tables freed after.
    static_cast<void>(commod::usChargerTables(f));
    static_cast<void>(commod::usGTSupprTables());
    // Every table in turn, its rows read, then on to the next by its size.
    MC_usPositionnerOffset(f, static_cast<int32_t>(debut), SEEK_SET);
    std::vector<std::string> noms;
    for (int t = 0; t < 64; ++t) {
      MC_EnteteTable table;
      if (MC_usLireEnteteTable(f, &table) != MC_OK) break;
      noms.push_back(table.pcIdentifiantTable);
      uint32_t donnees = 0;
      MC_usLirePositionFichier(f, &donnees);
      LireLignes(f, table.ulNombreLignes);
      const uint64_t suivante = uint64_t{donnees} + table.stTailleDonnees;
      if (suivante > longueur || MC_usPositionnerOffset(f, static_cast<int32_t>(suivante), SEEK_SET) != MC_OK) break;
    }
    // The search, from wherever the walk stopped, for names found and one absent.
    noms.push_back("ABSENTE");
    for (const std::string& n : noms) {
      MC_EnteteTable table;
      if (MC_usRechercherTable(f, n.c_str(), &table) == MC_OK) LireLignes(f, table.ulNombreLignes);
    }
    // Raw blocks at the start, in the middle and across the end.
    for (uint32_t offset : {0u, longueur / 2, longueur > 8 ? longueur - 8 : 0u}) {
      uint8_t* bloc = nullptr;
      if (MC_usLireFichierBinaire(f, offset, 16, &bloc) == MC_OK) MC_Liberer(bloc);
    }
  }
  if (f != 0) MC_usLibererFichierBinaire(f, nullptr);
}

}  // namespace fuzz_table
