// Rating zones from outside: the format check, then a read-only walk over
// every group and field, then edits of a read-write copy (field rewrite,
// group added, groups copied into a second zone).
#include <cstdint>
#include <cstring>
#include <vector>

#include "trqsi.h"

namespace {

void walk(t_ZONE_TLV& z) {
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t id = 0;
  uint8_t champs = 0;
  unsigned char v[64];
  uint32_t n = 0;
  while (bTRQSIzon_AvancerGroupeSuivant(&z, &id, &champs)) {
    for (uint8_t c = 1; c <= champs; ++c) bTRQSIzon_LireChamp(&z, c, v, sizeof v, &n);
    bTRQSIzon_LireChamp(&z, static_cast<uint8_t>(champs + 1), v, sizeof v, &n);
    vTRQSIzon_PositionnerDebutGroupe(&z);
    while (bTRQSIzon_AvancerChampsSuivant(&z)) {
    }
    if (bTRQSIzon_EstDernierGroupe(&z)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::vector<unsigned char> in(data, data + size);
  usTRQSIzon_VerifierFormatZone(in.data(), static_cast<uint32_t>(in.size()));

  t_ZONE_TLV lecture;
  if (usTRQSIzon_ChargerZone(&lecture, in.data(), static_cast<int>(in.size()), LECTURE_SEULE, nullptr) != 0) return 0;
  walk(lecture);
  uint8_t champs = 0;
  vTRQSIzon_PositionnerDebutZone(&lecture);
  const uint16_t premier = static_cast<uint16_t>(in[0] << 8 | (size > 1 ? in[1] : 0));
  bTRQSIzon_AtteindreGroupe(&lecture, premier, &champs);

  // A read-write copy in a buffer of the library's allocator.
  void* buffer = nullptr;
  if (usTRQSIzon_ReAllouer(&buffer, static_cast<int>(in.size())) != 0) return 0;
  std::memcpy(buffer, in.data(), in.size());
  t_ZONE_TLV z;
  if (usTRQSIzon_ChargerZone(&z, buffer, static_cast<int>(in.size()), LECTURE_ECRITURE, usTRQSIzon_ReAllouer) != 0) {
    vTRQSIzon_Liberer(buffer);
    return 0;
  }
  vTRQSIzon_PositionnerDebutZone(&z);
  if (bTRQSIzon_AtteindreGroupe(&z, premier, &champs) && champs > 0)
    usTRQSIzon_ModifierChamp(&z, 1, "0123456789ABCDEFGHIJ", static_cast<uint32_t>(size % 21));

  t_ZONE_TLV copie;
  if (usTRQSIzon_CreerZone(&copie, 16, usTRQSIzon_ReAllouer) == 0) {
    vTRQSIzon_PositionnerDebutZone(&z);
    uint16_t id = 0;
    while (bTRQSIzon_AvancerGroupeSuivant(&z, &id, &champs)) {
      if (usTRQSIzon_CopierGroupe(&copie, &z) != 0) break;
      if (bTRQSIzon_EstDernierGroupe(&z)) break;
    }
    usTRQSIzon_AjouterGroupe(&copie, 3750, 3);
    usTRQSIzon_ModifierChamp(&copie, 2, "label", 5);
    void* out = nullptr;
    int taille = 0;
    if (usTRQSIzon_ObtenirZone(&copie, &out, &taille) == 0)
      usTRQSIzon_VerifierFormatZone(out, static_cast<uint32_t>(taille));
    vTRQSIzon_Liberer(copie.pcBuffer);  // the zone's buffer, given out or not
  }
  walk(z);
  vTRQSIzon_Liberer(z.pcBuffer);
  return 0;
}
