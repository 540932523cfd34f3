#pragma once
// The walk of a group's fields against the lines TCHPZIN or TCHPZOUT gives
// for it: ordinary fields one line each, repeated blocks counted by the field
// before them. The visitor is called inline for each field read.
#include <cstdint>

#include "requete.h"

namespace trqi {

// One field met by the walk of a group.
struct ChampVu {
  uint32_t numero;
  const LigneChamp& ligne;
  const unsigned char* valeur;
  uint32_t longueur;
  uint32_t rang;  // field rank in the zone
};
// How the walk treats what the tables describe differently.
enum class Parcours {
  controle,  // request checks and filtering: the first fault ends the walk
  marquage   // marking: faults inside a block are all read (the last wins);
             // trailing fields of an act group the engine does not write
             // are accepted
};

namespace detail {

// Past the group's fields: what the table still gives for it (`ligne`, null
// past its lines) must be fields the engine may leave out.
[[nodiscard]] uint16_t fin_de_groupe(const LigneChamp* ligne, uint16_t groupe, uint32_t rang_groupe,
                                     const Valeur& derniere, Parcours mode);

}  // namespace detail

// Walks the n fields of a group (identifier, group rank) against the table's
// lines of that group; `visite(const ChampVu&)` answers 0 or the code of a
// bad field.
template <typename Visite>
[[nodiscard]] uint16_t parcourir_groupe(const LignesGroupe& table, const Valeur* champs, uint32_t n, uint16_t groupe,
                                        uint32_t rang_groupe, uint32_t& rang_champ, Parcours mode,
                                        const Visite& visite) {
  const LigneChamp* const lignes = table.lignes.data();
  const size_t nombre_lignes = table.lignes.size();
  size_t i = 0;       // the current line; nombre_lignes past the group's lines
  Valeur derniere{};  // the value of the last field read
  uint32_t champ = 1;
  uint16_t faute = 0;  // marking: the last fault found inside a block
  while (champ <= n) {
    if (i == nombre_lignes)  // more fields than the table describes
      return mode == Parcours::marquage ? kInterne : korva::position(korva::kPosNombreChamps, rang_groupe);
    const LigneChamp& ligne = lignes[i];
    if (ligne.flags & kOrdinaire) {
      ++rang_champ;
      const Valeur& v = champs[champ - 1];
      if (uint16_t cr = visite(ChampVu{champ, ligne, v.octets, v.longueur, rang_champ})) return cr;
      derniere = v;
      ++champ;
      // Past the table's last line with fields left.
      if (++i == nombre_lignes && !table.suite && champ <= n)
        return korva::position(korva::kPosNombreChamps, rang_groupe);
      continue;
    }
    // A repeated block: as many occurrences as the value of the field before.
    uint64_t occurrences = 0;
    if (!bTRQI_ConvertirEntier(derniere.octets, derniere.longueur, occurrences))
      return korva::position(korva::kPosChamp, rang_champ);
    if (occurrences == 0) {
      // The block's lines go with the group's next line; the field at the
      // block's position is passed over unchecked.
      while (i < nombre_lignes && !(lignes[i].flags & kOrdinaire)) ++i;
      if (i < nombre_lignes) ++i;
      ++champ;
      continue;
    }
    // The block's lines (no more than the fields left).
    const LigneChamp* const bloc = lignes + i;
    const uint32_t restants = n - champ + 1;
    const size_t debut = i;
    while (i < nombre_lignes && !(lignes[i].flags & kOrdinaire) && i - debut < restants) ++i;
    const uint64_t taille = i - debut;
    bool manquant = false;
    for (uint64_t r = 0; r < occurrences && !manquant; ++r) {
      for (uint64_t p = 0; p < taille; ++p) {
        const uint64_t f = champ + r * taille + p;
        ++rang_champ;
        uint16_t cr = 0;
        if (f > n) {
          // Every later occurrence is missing as well.
          cr = korva::position(korva::kPosNombreChamps, rang_groupe);
          manquant = true;
        } else {
          const Valeur& v = champs[f - 1];
          cr = visite(ChampVu{static_cast<uint32_t>(f), bloc[p], v.octets, v.longueur, rang_champ});
          derniere = v;
        }
        if (cr) {
          if (mode != Parcours::marquage) return cr;
          faute = cr;
        }
        if (manquant) break;
      }
    }
    if (faute) return faute;
    champ += static_cast<uint32_t>(occurrences * taille);
  }
  return detail::fin_de_groupe(i < nombre_lignes ? lignes + i : nullptr, groupe, rang_groupe, derniere, mode);
}

}  // namespace trqi
