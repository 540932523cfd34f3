// Rating packages from outside: the bytes become a package file, which is
// instanced (CRC, header, table headers, column descriptors, line checks,
// index); every table of an accepted package is then preloaded, opened with a
// small cache, read line by line column by column, and searched.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <korva/crc16.h>

#include "trqsi.h"

namespace {

std::string g_dir;

// The package's own name (header bytes 5 to 16) when it makes a plain file
// name, so that the name check passes and the parsers behind it are reached.
std::string file_name(const uint8_t* data, size_t size) {
  std::string name;
  for (size_t i = 5; i < 17 && i < size && data[i] != ' '; ++i) {
    const char c = static_cast<char>(data[i]);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') return "fuzz.trq";
    name += c;
  }
  return name.empty() || name[0] == '.' ? "fuzz.trq" : name;
}

void read_table(T_CtxtPackage* pkg, T_InfoTable* t) {
  const T_EnTeteTable& e = t->stEnTeteTable;
  std::string nom = e.acNom;
  usTRQSIpkg_PreChargerTable(nom.c_str(), pkg);
  for (uint8_t cache : {uint8_t{1}, uint8_t{100}}) {
    T_CtxtTable* table = nullptr;
    if (usTRQSIpkg_OuvrirTable(nom.c_str(), cache, pkg, &table) != 0) continue;
    T_Marqueur debut{0, 0}, m{0, 0};
    unsigned char v[300];
    uint32_t n = 0;
    const unsigned colonnes = unsigned{e.ucNombreColonnesFixe} + e.ucNombreColonnesVariable;
    std::string premiere;
    for (uint32_t l = 1; l <= e.ulNombreLignes && l <= 64; ++l) {
      if (!bTRQSIpkg_AtteindreLigne(table, l, &debut, &m)) break;
      for (unsigned c = 1; c <= colonnes + 1; ++c) {
        if (bTRQSIpkg_LireLigne(table, static_cast<uint8_t>(c), v, sizeof v, &n) && l == 1 && c == e.ucColonneIndex)
          premiere.assign(reinterpret_cast<char*>(v), n);
      }
    }
    if (e.ucColonneIndex)
      bTRQSIpkg_RechercherLigne(table, e.ucColonneIndex, premiere.data(), static_cast<uint32_t>(premiere.size()),
                                &debut, &m);
    bTRQSIpkg_RechercherLigne(table, 1, "A", 1, &debut, &m);
    vTRQSIpkg_FermerTable(&table);
  }
  usTRQSIpkg_DeChargerTable(nom.c_str(), pkg);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char model[] = "/tmp/korva-fuzz-package-XXXXXX";
  if (!::mkdtemp(model)) std::abort();
  g_dir = model;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  // A mutated package almost never keeps its CRC: it is written anew unless
  // the package says "TEST", so that mutations reach the parsers behind it.
  if (bytes.size() >= 4 && std::string(bytes.begin(), bytes.begin() + 4) != "TEST") {
    char h[4];
    korva::crc16_hex(korva::crc16_file(std::span<const uint8_t>(bytes).subspan(4)), h);
    std::copy(h, h + 4, bytes.begin());
  }
  const std::string path = g_dir + "/" + file_name(data, size);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  T_CtxtPackage* pkg = nullptr;
  if (usTRQSIpkg_InstancierPackage(path.c_str(), &pkg) == 0) {
    for (T_InfoTable* t = pkg->pstInfoTable; t; t = t->pstSuivante) {
      BOOLEEN existe = 0;
      uint32_t lignes = 0;
      usTRQSIpkg_ConsulterTable(t->stEnTeteTable.acNom, pkg, &existe, &lignes);
      read_table(pkg, t);
    }
    usTRQSIpkg_LibererPackage(&pkg);
  }
  std::remove(path.c_str());
  return 0;
}
