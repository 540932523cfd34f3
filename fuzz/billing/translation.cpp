// The translations of outside bytes: with its first byte odd, the rest is the
// text of return receipts (group 30 of a receipt input); even, the rest is
// the B2 records of an invoice to translate (field 3 of group 160). The rule
// tables are those of the invoice services' tests, generated at build time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"
#include "tables.h"
#include "traduire_arl.h"
#include "traduire_fse.h"
#include "versions.h"
#include "zone_parametres.h"

namespace {

void longueur(std::vector<uint8_t>& z, size_t n) {
  if (n <= 127) {
    z.push_back(static_cast<uint8_t>(n));
  } else if (n <= 254) {
    z.insert(z.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    z.insert(z.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
}

std::vector<uint8_t> groupe(uint16_t id, const std::vector<std::string>& champs) {
  std::vector<uint8_t> contenu;
  for (const std::string& c : champs) {
    longueur(contenu, c.size());
    contenu.insert(contenu.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> z = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  longueur(z, contenu.size());
  z.insert(z.end(), contenu.begin(), contenu.end());
  return z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tables = [] {
    nkl::VersionsPdT v;
    v.reinitialiser();
    return nkl::usGTChargerTables(KORVA_TABLES_FACTURES, v) == 0;
  }();
  if (!tables || size < 1 || size > 0xFFFFFF) return 0;
  const std::string corps(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<uint8_t> z = data[0] & 1 ? groupe(30, {corps}) : groupe(160, {"N", "01931", corps});
  unsigned char* bloc[1] = {z.data()};
  uint32_t taille[1] = {static_cast<uint32_t>(z.size())};
  void* sortie = nullptr;
  uint32_t tailleSortie = 0;
  nkl::T_MatriceZData matriceSortie{1, reinterpret_cast<unsigned char**>(&sortie), &tailleSortie};
  if (data[0] & 1) {
    nkl::AppelService c;
    c.entree = {1, bloc, taille};
    c.sortie = matriceSortie;
    static_cast<void>(nkl::usARLTraduireARL(c));
  } else {
    const nkl::ParametresTraduction p{160, 1, 2, 3, 90, 6};
    static_cast<void>(nkl::usTRDMEFGroupesOut(p, {1, bloc, taille}, matriceSortie));
  }
  nkl::vMEMLibererBloc(sortie);
  return 0;
}
