// Routing of a checked request to an engine (or to a front diagnostic) and
// marking of its output; the engine's input is filtered by the TCHPZIN pass
// of the controls.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "requete.h"
#include "trqsi_longueur.h"

namespace trqi {

namespace {

uint16_t route_du_code(unsigned char code) {
  switch (code) {
    case '4':
      return TRQ_MOTEUR_4;
    case '8':
      return TRQ_MOTEUR_8;
    case 'M':
      return TRQ_MOTEUR_M;
    case 'R':
      return TRQ_MOTEUR_R;
    default:
      return code >= 1 && code <= 5 ? code : kRouteDiagnostic + 3;
  }
}

// The first group `id` of the zone; false when it has none.
bool trouver(const std::vector<t_ZONE_TLV>& groupes, uint16_t id, t_ZONE_TLV& z) {
  for (const t_ZONE_TLV& g : groupes)
    if (g.usIdentifiantGroupe == id) {
      z = g;
      return true;
    }
  return false;
}

bool champ(t_ZONE_TLV& z, uint32_t n, std::string& valeur) {
  Valeur v;
  if (!bTRQI_ChampZone(z, n, v)) return false;
  valeur.assign(reinterpret_cast<const char*>(v.octets), v.longueur);
  return true;
}

uint16_t aiguiller(const std::vector<t_ZONE_TLV>& entree, uint16_t& route) {
  t_ZONE_TLV z3700, z107, z109;
  std::string valeur, numero;
  if (!trouver(entree, 3700, z3700)) {
    TRQI_TRACE(0, "Le groupe 3700 n'est pas présent dans la ZIN.");
    return kInterne;
  }
  if (!champ(z3700, 1, valeur)) {
    TRQI_TRACE(0, "Le champ Top CMU (G_3700_C1) est invalide or le groupe 3700 est présent dans la ZIN.");
    return kInterne;
  }
  if (valeur.size() == 1 && valeur[0] != '0') {
    route = TRQ_MOTEUR_U;
    return 0;
  }
  const bool b107 = trouver(entree, 107, z107);
  const bool b109 = trouver(entree, 109, z109);
  if (b109 && !champ(z109, 1, numero)) {
    TRQI_TRACE(0, "Le champ numero complementaire B2 (G_109_C1) est invalide or le groupe 109 est présent dans la ZIN.");
    return kInterne;
  }
  if (b107 == b109) {
    route = b107 ? kRouteDiagnostic : kRouteDiagnostic + 1;
    return 0;
  }
  if (b107) {
    if (!champ(z107, 6, valeur)) {
      TRQI_TRACE(0, "Le champ code aiguillage TRQ (G_107_C6) est invalide or le groupe 107 est présent dans la ZIN.");
      return kInterne;
    }
    route = valeur.size() == 1 ? route_du_code(static_cast<unsigned char>(valeur[0])) : uint16_t{TRQ_MOTEUR_R};
    return 0;
  }
  if (!champ(z109, 10, valeur)) {
    TRQI_TRACE(0, "Le champ code aiguillage TRQ (G_109_C10) est invalide or le groupe 109 est présent dans la ZIN.");
    return kInterne;
  }
  if (valeur.size() == 1)
    route = route_du_code(static_cast<unsigned char>(valeur[0]));
  else if (numero.size() <= 2)
    route = kRouteDiagnostic + 2;
  else if (numero.size() == 9)
    route = TRQ_MOTEUR_M;
  else if (numero.size() == 10)
    route = TRQ_MOTEUR_4;
  else
    route = route_du_code(static_cast<unsigned char>(numero[2]));
  return 0;
}

}  // namespace

// A group as the zone writer leaves it once its fields are written: the
// identifier, the coded length of its fields, each field's coded length and
// bytes. The group is laid out in one growth of the output.
void ajouter_groupe(Octets& out, uint16_t id, const Champs& champs) {
  uint32_t longueur = 0;
  for (uint32_t k = 0; k < champs.n; ++k) longueur += trqsi::taille_longueur(champs.v[k].longueur) + champs.v[k].longueur;
  const size_t pos = out.size();
  out.resize(pos + 2 + trqsi::taille_longueur(longueur) + longueur);
  unsigned char* p = out.data() + pos;
  *p++ = static_cast<unsigned char>(id >> 8);
  *p++ = static_cast<unsigned char>(id);
  p += trqsi::coder_longueur(longueur, p);
  for (uint32_t k = 0; k < champs.n; ++k) {
    const Valeur& v = champs.v[k];
    p += trqsi::coder_longueur(v.longueur, p);
    if (v.longueur) std::memcpy(p, v.octets, v.longueur);
    p += v.longueur;
  }
}

namespace {

// The two indicator characters of a TCHPZOUT line (bits 6-5 and 4-3), for
// each value of those four bits.
struct Indicateurs {
  unsigned char c[16][2];
  constexpr Indicateurs() : c{} {
    constexpr char premier[] = {' ', 'O', 'F', 'N'};
    constexpr char second[] = {' ', 'F', 'N', ' '};
    for (unsigned i = 0; i < 16; ++i) {
      c[i][0] = static_cast<unsigned char>(premier[(i >> 2) & 3]);
      c[i][1] = static_cast<unsigned char>(second[i & 3]);
    }
  }
};
constexpr Indicateurs kIndicateurs;

Valeur indicateurs(uint8_t flags) { return {kIndicateurs.c[(flags >> 3) & 15], 2}; }

}  // namespace

uint16_t usTRQI_Aiguillage(const std::vector<t_ZONE_TLV>& groupes, uint16_t& route) {
  route = 0;
  const uint16_t cr = aiguiller(groupes, route);
  TRQI_TRACE(0, "cr=h%04X identification module TRQ=%u", unsigned{cr}, unsigned{route});
  return cr;
}

uint16_t usTRQI_EcrireDiagnostic(uint8_t index, t_ZONE_TLV& sortie) {
  Table tdiag("TDIAGI");
  const char cle[4] = {'0', '0', '0', static_cast<char>('1' + index)};
  if (!bTRQSIpkg_RechercherLigne(tdiag.get(), 1, cle, sizeof cle, nullptr, nullptr)) return kInterne;
  const uint32_t taille = tdiag.get()->pulTailleColonneLigne[2];
  std::string libelle;
  try {
    libelle.resize(taille ? taille : 1);
  } catch (...) {
    return kMemoireDiag;
  }
  uint32_t longueur = 0;
  if (!bTRQSIpkg_LireLigne(tdiag.get(), 3, libelle.data(), static_cast<uint32_t>(libelle.size()), &longueur))
    return kInterne;
  libelle.resize(longueur);
  const uint8_t niveau = tdiag.u1(2);
  const std::string code = std::to_string(niveau) + 'I' + std::string(cle, sizeof cle);
  if (usTRQSIzon_AjouterGroupe(&sortie, 3750, 3) ||
      usTRQSIzon_ModifierChamp(&sortie, 1, code.data(), static_cast<uint32_t>(code.size())) ||
      usTRQSIzon_ModifierChamp(&sortie, 2, libelle.data(), static_cast<uint32_t>(libelle.size())))
    return kInterne;
  return 0;
}

uint16_t usTRQI_EcrireTops(const t_ZONE_TLV& source, Octets& sortie, TableChamps& zout) {
  t_ZONE_TLV z = source;
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t groupe = 0;
  uint8_t nombre = 0;
  uint32_t rang = 0, rang_champ = 0;
  uint8_t flags[256];  // the TCHPZOUT flags of each field, by field number
  Champs champs, tops;
  char identifiant[8];
  const auto marquer = [&flags](const ChampVu& c) -> uint16_t {
    flags[c.numero] = c.ligne.flags;
    const unsigned premier = (c.ligne.flags >> 5) & 3;
    if (c.longueur && premier != 1 && premier != 2) {
      TRQI_TRACE(0, "... usTRQI_EcrireTops : 3 - Mauvais format de valeur info dans la TCHPZOUT");
      return kInterne;
    }
    return 0;
  };
  while (bTRQSIzon_AvancerGroupeSuivant(&z, &groupe, &nombre)) {
    ++rang;
    if (!zout.premiere(groupe)) {
      TRQI_TRACE(4, "...usTRQI_EcrireTops : Ce groupe %u n est pas dans la table TCHPOUT", unsigned{groupe});
      return TRQ_GROUPE_SORTIE_INCONNU;
    }
    // The group as the engine wrote it.
    const unsigned char* debut = z.pcBuffer + z.ulOffsetGroupe;
    sortie.insert(sortie.end(), debut, debut + z.ucTailleEnteteGroupe + z.ulLongueurGroupe);
    std::fill_n(flags, size_t{nombre} + 1, uint8_t{0});
    vTRQI_LireChamps(z, champs);
    if (uint16_t cr = parcourir_groupe(zout, champs, groupe, rang, rang_champ, Parcours::marquage, marquer)) return cr;
    // Group 3790: the group's identifier, then the tops of each field.
    if (nombre == 255) return kInterne;
    tops.n = uint32_t{nombre} + 1;
    std::fill_n(tops.v, tops.n, Valeur{});
    const auto fin = std::to_chars(identifiant, identifiant + sizeof identifiant, groupe).ptr;
    tops.v[0] = {reinterpret_cast<const unsigned char*>(identifiant), static_cast<uint32_t>(fin - identifiant)};
    for (uint32_t k = 1; k <= nombre; ++k)
      if (flags[k] & 0x78) tops.v[k] = indicateurs(flags[k]);
    ajouter_groupe(sortie, 3790, tops);
  }
  return 0;
}

}  // namespace trqi
