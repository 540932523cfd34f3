// Zones checked against the dictionary: the input is wrapped as a zone (with
// room to grow), its syntax and its format against the dictionary checked,
// walked group by group and field by field, searched, then grown at its end.
// A zone whose syntax was sound stays sound after those additions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "commod.h"
#include "dict_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  uint16_t f = 0;
  T_EnteteFichierBinaire entete;
  uint16_t cr =
      MC_usInitialiserFichierBinaire(KORVA_FUZZ_DICTIONARY_DIR, "tablebin.qtb", MC_CONTROLE_CRC16, &f, &entete);
  if (cr == MC_OK) cr = commod::usChargerTables(f);
  if (f != 0) MC_usLibererFichierBinaire(f, nullptr);
  if (cr != MC_OK) std::abort();  // without the dictionary the format check is not reached
  std::atexit([] { static_cast<void>(commod::usGTSupprTables()); });
  return 0;
}

namespace {

constexpr uint32_t kMarge = 64;  // room for the additions at the end

void Parcourir(uint16_t z) {
  MC_usPositionnerDebut(z);
  uint16_t premier = 0;
  for (int g = 0; g < 1000; ++g) {
    uint16_t id = 0, occurrence = 0;
    if (MC_usLireGroupeSuivant(z, 0, &id, &occurrence) != MC_OK) break;
    if (g == 0) premier = id;
    if (MC_usAvancerGroupeSuivant(z, 1, 0, &id) != MC_OK) break;
    for (int c = 0; c < 1000; ++c) {
      uint16_t numero = 0;
      uint8_t* donnees = nullptr;
      uint32_t longueur = 0;
      if (MC_usAvancerChampSuivant(z, 1, &numero, &donnees, &longueur) != MC_OK) break;
      uint8_t* extrait = nullptr;
      MC_usExtraireChamp(z, &extrait, longueur / 2, longueur - longueur / 2);
    }
  }
  uint16_t compteur = 0;
  MC_usLireCompteurGroupe(z, &compteur);
  MC_usLireCompteurChamp(z, &compteur);
  uint8_t* donnees = nullptr;
  uint32_t longueur = 0;
  MC_usRechercherChamp(z, premier, 1, 2, 1, &donnees, &longueur);
  MC_usRechercherChamp(z, premier, 2, 1, 0, &donnees, &longueur);
  MC_usRechercherGroupeSuivant(z, premier, 1, 1);
  int32_t fin = 0;
  MC_usFinZone(z, &fin);
  MC_usFinGroupe(z, &fin);
  MC_usFinDonnees(z, &fin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t taille = static_cast<uint32_t>(size);
  // The coders on the raw bytes.
  for (uint32_t offset : {0u, 1u, 2u, taille / 2}) {
    uint32_t longueur = 0, nombre = 0;
    uint16_t id = 0;
    MC_stDecoderLongueur(data, taille, offset, &longueur, &nombre);
    MC_usDecoderEnteteGroupe(data, taille, offset, &id, &longueur, &nombre);
  }
  std::vector<uint8_t> buffer(data, data + size);
  buffer.resize(size + kMarge);
  uint16_t z = 0;
  if (MC_usInitialiserZoneMemoireNonPlein(buffer.data(), taille + kMarge, taille, &z, 1) != MC_OK) return 0;
  const bool saine = MC_usControlerSyntaxeZoneMemoire(z) == MC_OK;
  MC_usControlerFormatZoneMemoire(z);
  Parcourir(z);
  // Additions at the end: a group, a field, the field grown in place.
  MC_usPositionnerFin(z, 1);
  if (MC_usAjouterGroupe(z, 150) == MC_OK && MC_usAjouterChamp(z, "20240229", 8) == MC_OK)
    MC_usModifierChamp(z, "0301", 6, 4, 1);
  if (saine && MC_usControlerSyntaxeZoneMemoire(z) != MC_OK) std::abort();
  MC_usControlerFormatZoneMemoire(z);
  Parcourir(z);
  MC_usLibererZoneMemoire(z);
  return 0;
}
