// The zone's groups and fields located in one pass, the layout of a group as
// the zone writer leaves it, and the end of the walk of a group's fields.
#include "parcours.h"

#include <algorithm>
#include <cstring>

#include "requete.h"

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

Brouillon& brouillon() {
  thread_local Brouillon b;
  return b;
}

void IndexZone::indexer(const unsigned char* octets, uint32_t taille) {
  // The zone was checked whole when loaded (every group's fields fill it
  // exactly): a coded length is only kept within the bytes that remain, its
  // value is not checked again. As the zone library, a group's fields are
  // counted up to 255.
  groupes.clear();
  nombre_champs = 0;
  uint32_t pos = 0;
  while (pos < taille) {
    const unsigned char* p = octets + pos;
    uint32_t longueur = 0;
    unsigned t_longueur = 0;
    if (taille - pos < 3 || korva::lire_longueur(p + 2, taille - pos - 2, longueur, t_longueur,
                                                 korva::Marque80::kAucunOctet) != korva::LectureLongueur::kOk)
      break;
    const uint8_t entete = static_cast<uint8_t>(2 + t_longueur);
    // Room for the group's fields: each takes one byte at least.
    const uint32_t borne = longueur < 255 ? longueur : 255;
    if (size_t{nombre_champs} + borne > champs.size())
      champs.resize(std::max(champs.size() * 2, size_t{nombre_champs} + borne));
    Valeur* const premier = champs.data() + nombre_champs;
    Valeur* v = premier;
    const unsigned char* c = p + entete;
    const unsigned char* const fin = c + longueur;
    while (c < fin && v - premier < 255) {
      unsigned t;  // set when the length is read
      if (korva::lire_longueur(c, static_cast<uint64_t>(fin - c), v->longueur, t, korva::Marque80::kAucunOctet) !=
          korva::LectureLongueur::kOk)
        break;
      v->octets = c + t;
      c += t + v->longueur;
      ++v;
    }
    GroupeZone g{};
    g.id = static_cast<uint16_t>((p[0] << 8) | p[1]);
    g.debut = p;
    g.taille = entete + longueur;
    g.premier = nombre_champs;
    g.n = static_cast<uint32_t>(v - premier);
    nombre_champs += g.n;
    groupes.push_back(g);
    pos += g.taille;
  }
}

unsigned char* ecrire_groupe(unsigned char* p, uint16_t id, uint32_t longueur, const Valeur* champs, uint32_t n) {
  *p++ = static_cast<unsigned char>(id >> 8);
  *p++ = static_cast<unsigned char>(id);
  p += coder_longueur(longueur, p);
  for (uint32_t k = 0; k < n; ++k) {
    const Valeur& v = champs[k];
    p += coder_longueur(v.longueur, p);
    copier(p, v.octets, v.longueur);
    p += v.longueur;
  }
  return p;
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

namespace detail {

uint16_t fin_de_groupe(const LigneChamp* ligne, uint16_t groupe, uint32_t rang_groupe, const Valeur& derniere,
                       Parcours mode) {
  if (!ligne) return 0;
  if (ligne->flags & kOrdinaire) {
    // Engines write their act groups with different numbers of fields
    // (engine 4 one more than U and R): the marking takes the lines the
    // engine did not fill as absent there, and nowhere else.
    const bool acte = groupe == 1610 || groupe == 1620 || groupe == 1630;
    if (mode == Parcours::controle || !acte) return korva::position(korva::kPosNombreChamps, rang_groupe);
    return 0;
  }
  uint64_t v = 0;
  if (!bTRQI_ConvertirEntier(derniere.octets, derniere.longueur, v) || v != 0)
    return korva::position(korva::kPosNombreChamps, rang_groupe);
  return 0;
}

}  // namespace detail

}  // namespace trqi
