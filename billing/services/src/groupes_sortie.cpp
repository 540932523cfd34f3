/*
 * Sizes groups of fields, writes them into an output block and looks up a group's layout in tables
 * 100 and 101. A group becomes a two-byte identifier, a coded length and its fields; a field
 * becomes a coded length and its bytes. The size functions and the writer's capacity check both
 * rest on taille_longueur, so it must agree with the lengths usMANCodeLongueur writes.
 */
#include "groupes_sortie.h"

#include <cstring>

#include "billsvc.h"
#include "catalogue.h"

namespace nkl {
namespace {

int32_t ligne_100(uint16_t id) {
  for (uint16_t l = 0; l < usGTNombreLignes(100); ++l)
    if (lGTValeur(100, l, 0) == id) return l;
  return -1;
}

}  // namespace

uint32_t taille_longueur(uint64_t lg) {
  // The bounds stop one short of the full byte ranges: 254 takes 2 bytes, while 255 already takes
  // 3.
  if (lg <= 127) return 1;
  if (lg <= 254) return 2;
  if (lg <= 65534) return 3;
  if (lg <= 16777214) return 4;
  return 5;
}

uint64_t taille_groupe(const GroupeSortie& g) {
  uint64_t contenu = 0;
  // Two fields of 3 and 0 bytes give 4 + 1 = 5, so the group takes 2 + 1 + 5 = 8 bytes.
  for (const std::string& c : g.champs) contenu += taille_longueur(c.size()) + c.size();
  return 2 + taille_longueur(contenu) + contenu;
}

uint64_t taille_groupes(const std::vector<GroupeSortie>& groupes) {
  uint64_t t = 0;
  for (const GroupeSortie& g : groupes) t += taille_groupe(g);
  return t;
}

[[nodiscard]] uint16_t usEcrireGroupesSortie(const std::vector<GroupeSortie>& groupes, T_MatriceZData& sortie) {
  if (sortie.sNbZData < 1 || !sortie.TZData || !sortie.TTailleZone || !sortie.TZData[0]) return NKL_ERR_INTERNE;
  // Every check comes before the first write, so a refused list leaves the block and its size as
  // they were. The 32-bit limit is there because coder narrows the length to uint32_t.
  for (const GroupeSortie& g : groupes) {
    if (g.champs.empty()) return NKL_ERR_INTERNE;  // a group has at least one field
    uint64_t contenu = 0;
    for (const std::string& c : g.champs) contenu += taille_longueur(c.size()) + c.size();
    if (contenu > 0xFFFFFFFFull) return NKL_ERR_INTERNE;
  }
  const uint64_t total = taille_groupes(groupes);
  if (total > sortie.TTailleZone[0]) return NKL_ERR_INTERNE;  // the output is full
  // Written straight into the output: the values (names, numbers) leave no
  // copy in a block of ours.
  uint8_t* p = sortie.TZData[0];
  auto coder = [&p](uint64_t lg) {
    unsigned char c[5];
    uint8_t n = 0;
    static_cast<void>(usMANCodeLongueur(static_cast<uint32_t>(lg), c, n));
    std::memcpy(p, c, n);
    p += n;
  };
  for (const GroupeSortie& g : groupes) {
    uint64_t contenu = 0;
    for (const std::string& c : g.champs) contenu += taille_longueur(c.size()) + c.size();
    *p++ = static_cast<uint8_t>(g.id >> 8);
    *p++ = static_cast<uint8_t>(g.id);
    coder(contenu);
    for (const std::string& c : g.champs) {
      coder(c.size());
      std::memcpy(p, c.data(), c.size());
      p += c.size();
    }
  }
  sortie.TTailleZone[0] = static_cast<uint32_t>(total);
  return 0;
}

bool nombre_champs(uint16_t id, uint8_t& nb) {
  const int32_t l = ligne_100(id);
  if (l < 0) return false;
  nb = static_cast<uint8_t>(lGTValeur(100, static_cast<uint16_t>(l), 3));
  return true;
}

bool type_champ(uint16_t id, uint16_t champ, uint8_t& type) {
  const int32_t l = ligne_100(id);
  uint8_t nb = 0;
  if (l < 0 || !nombre_champs(id, nb) || champ == 0 || champ > nb) return false;
  // Column 4 gives the table 101 row of the group's first field, and champ counts from 1: first
  // row 40 and field 3 give row 42.
  const uint32_t r = static_cast<uint32_t>(lGTValeur(100, static_cast<uint16_t>(l), 4)) + champ - 1u;
  if (r >= usGTNombreLignes(101)) return false;
  type = static_cast<uint8_t>(lGTValeur(101, static_cast<uint16_t>(r), 0));
  return true;
}

bool taille_max_groupe(uint16_t id, uint64_t& taille) {
  const int32_t l = ligne_100(id);
  if (l < 0) return false;
  const auto nb = static_cast<uint8_t>(lGTValeur(100, static_cast<uint16_t>(l), 3));
  const auto premier = static_cast<uint32_t>(lGTValeur(100, static_cast<uint16_t>(l), 4));
  uint64_t contenu = 0;
  for (uint32_t k = 0; k < nb; ++k) {
    if (premier + k >= usGTNombreLignes(101)) return false;
    const auto max = static_cast<uint8_t>(lGTValeur(101, static_cast<uint16_t>(premier + k), 2));
    contenu += taille_longueur(max) + max;
  }
  // Maxima of 10 and 200 give 11 + 202 = 213, hence 2 + 2 + 213 = 217.
  taille = 2 + taille_longueur(contenu) + contenu;
  return true;
}

}  // namespace nkl
