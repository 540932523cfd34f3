// The walk of a group's fields against the lines TCHPZIN or TCHPZOUT gives
// for it: ordinary fields one line each, repeated blocks counted by the field
// before them.
#include <cstring>

#include "requete.h"
#include "trqsi_longueur.h"

namespace trqi {

uint16_t Table::u2(uint8_t colonne) const {
  uint16_t v = 0;
  uint32_t n = 0;
  if (!bTRQSIpkg_LireLigne(t_, colonne, &v, sizeof v, &n) || n != sizeof v) echouer(kInterne);
  return v;
}

uint8_t Table::u1(uint8_t colonne) const {
  uint8_t v = 0;
  uint32_t n = 0;
  if (!bTRQSIpkg_LireLigne(t_, colonne, &v, sizeof v, &n) || n != sizeof v) echouer(kInterne);
  return v;
}

bool bTRQI_ChampZone(t_ZONE_TLV& zone, uint32_t n, Valeur& valeur) {
  valeur = Valeur{};
  if (n == 0 || n > zone.ucNombreChamp) return false;
  vTRQSIzon_PositionnerDebutGroupe(&zone);
  for (uint32_t k = 0; k < n; ++k)
    if (!bTRQSIzon_AvancerChampsSuivant(&zone)) return false;
  valeur = {zone.pcBuffer + zone.ulOffsetChamp + zone.ucTailleLongueurChamp, zone.ulLongueurChamp};
  return true;
}

void vTRQI_LireChamps(const t_ZONE_TLV& zone, Champs& champs) {
  // Stepping to the group, the zone library counted the fields whose coded
  // lengths lie within it: those are decoded here without checking again.
  champs.n = zone.ucNombreChamp;
  const unsigned char* p = zone.pcBuffer + zone.ulOffsetGroupe + zone.ucTailleEnteteGroupe;
  for (uint32_t k = 0; k < champs.n; ++k) {
    Valeur& v = champs.v[k];
    const uint8_t taille = trqsi::decoder_longueur(p, v.longueur);
    v.octets = p + taille;
    p += taille + v.longueur;
  }
}

bool bTRQI_ConvertirEntier(const unsigned char* texte, uint32_t longueur, uint64_t& valeur) {
  valeur = 0;
  for (uint32_t i = 0; i < longueur; ++i) {
    if (texte[i] < '0' || texte[i] > '9') return false;
    valeur = valeur * 10 + (texte[i] - '0');
    if (valeur > UINT32_MAX) valeur = UINT32_MAX;
  }
  return true;
}

uint16_t parcourir_groupe(TableChamps& table, const Champs& champs, uint16_t groupe,
                          uint32_t rang_groupe, uint32_t& rang_champ, Parcours mode, const Visiteur& visite) {
  const uint32_t n = champs.n;
  Valeur derniere{};  // the value of the last field read
  uint32_t champ = 1;
  uint16_t faute = 0;  // marking: the last fault found inside a block
  while (champ <= n) {
    if (!table.du_groupe(groupe))  // more fields than the table describes
      return mode == Parcours::marquage ? kInterne : korva::position(korva::kPosNombreChamps, rang_groupe);
    const LigneChamp ligne = table.ligne();
    if (ligne.flags & kOrdinaire) {
      ++rang_champ;
      const Valeur& v = champs.v[champ - 1];
      if (uint16_t cr = visite({champ, ligne, v.octets, v.longueur, rang_champ})) return cr;
      derniere = v;
      ++champ;
      const bool suite = table.suivante();
      if (!suite && champ <= n) return korva::position(korva::kPosNombreChamps, rang_groupe);
      continue;
    }
    // A repeated block: as many occurrences as the value of the field before.
    uint64_t occurrences = 0;
    if (!bTRQI_ConvertirEntier(derniere.octets, derniere.longueur, occurrences))
      return korva::position(korva::kPosChamp, rang_champ);
    if (occurrences == 0) {
      // The block's lines go with the group's next line; the field at the
      // block's position is passed over unchecked.
      while (table.du_groupe(groupe) && !(table.ligne().flags & kOrdinaire)) table.suivante();
      if (table.du_groupe(groupe)) table.suivante();
      ++champ;
      continue;
    }
    std::vector<LigneChamp> bloc;
    const uint32_t restants = n - champ + 1;
    while (table.du_groupe(groupe) && !(table.ligne().flags & kOrdinaire) && bloc.size() < restants) {
      bloc.push_back(table.ligne());
      table.suivante();
    }
    const uint64_t taille = bloc.size();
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
          const Valeur& v = champs.v[f - 1];
          cr = visite({static_cast<uint32_t>(f), bloc[p], v.octets, v.longueur, rang_champ});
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
  // The group's fields are exhausted: what the table still gives for it.
  if (table.du_groupe(groupe)) {
    if (table.ligne().flags & kOrdinaire) {
      // Engines write their act groups with different numbers of fields
      // (engine 4 one more than U and R): the marking takes the lines the
      // engine did not fill as absent there, and nowhere else.
      const bool acte = groupe == 1610 || groupe == 1620 || groupe == 1630;
      if (mode == Parcours::controle || !acte) return korva::position(korva::kPosNombreChamps, rang_groupe);
    } else {
      uint64_t v = 0;
      if (!bTRQI_ConvertirEntier(derniere.octets, derniere.longueur, v) || v != 0)
        return korva::position(korva::kPosNombreChamps, rang_groupe);
    }
  }
  return 0;
}

}  // namespace trqi
