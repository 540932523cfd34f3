// Routing of a checked request to an engine (or to a front diagnostic) and
// marking of its output; the engine's input is filtered by the TCHPZIN pass
// of the controls.
#include <algorithm>
#include <cstring>
#include <string>

#include "parcours.h"
#include "requete.h"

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

// The first group `id` of the zone; null when it has none.
const GroupeZone* trouver(const IndexZone& zone, uint16_t id) {
  for (const GroupeZone& g : zone.groupes)
    if (g.id == id) return &g;
  return nullptr;
}

[[nodiscard]] uint16_t aiguiller(const IndexZone& zone, uint16_t& route) {
  Valeur valeur{}, numero{};
  const GroupeZone* z3700 = trouver(zone, 3700);
  if (!z3700) {
    TRQI_TRACE(0, "Le groupe 3700 n'est pas présent dans la ZIN.");
    return kInterne;
  }
  if (!zone.champ(*z3700, 1, valeur)) {
    TRQI_TRACE(0, "Le champ Top CMU (G_3700_C1) est invalide or le groupe 3700 est présent dans la ZIN.");
    return kInterne;
  }
  if (valeur.longueur == 1 && valeur.octets[0] != '0') {
    route = TRQ_MOTEUR_U;
    return 0;
  }
  const GroupeZone* z107 = trouver(zone, 107);
  const GroupeZone* z109 = trouver(zone, 109);
  if (z109 && !zone.champ(*z109, 1, numero)) {
    TRQI_TRACE(0,
               "Le champ numero complementaire B2 (G_109_C1) est invalide or le groupe 109 est présent dans la ZIN.");
    return kInterne;
  }
  if (!z107 == !z109) {
    route = z107 ? kRouteDiagnostic : kRouteDiagnostic + 1;
    return 0;
  }
  if (z107) {
    if (!zone.champ(*z107, 6, valeur)) {
      TRQI_TRACE(0, "Le champ code aiguillage TRQ (G_107_C6) est invalide or le groupe 107 est présent dans la ZIN.");
      return kInterne;
    }
    route = valeur.longueur == 1 ? route_du_code(valeur.octets[0]) : uint16_t{TRQ_MOTEUR_R};
    return 0;
  }
  if (!zone.champ(*z109, 10, valeur)) {
    TRQI_TRACE(0, "Le champ code aiguillage TRQ (G_109_C10) est invalide or le groupe 109 est présent dans la ZIN.");
    return kInterne;
  }
  if (valeur.longueur == 1)
    route = route_du_code(valeur.octets[0]);
  else if (numero.longueur <= 2)
    route = kRouteDiagnostic + 2;
  else if (numero.longueur == 9)
    route = TRQ_MOTEUR_M;
  else if (numero.longueur == 10)
    route = TRQ_MOTEUR_4;
  else
    route = route_du_code(numero.octets[2]);
  return 0;
}

}  // namespace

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

// A top as a coded field of group 3790: the indicators of its TCHPZOUT
// flags, or empty.
inline uint32_t taille_top(uint8_t flags) { return flags & 0x78 ? 3 : 1; }
inline unsigned char* ecrire_top(unsigned char* p, uint8_t flags) {
  if (!(flags & 0x78)) {
    *p++ = 0;
    return p;
  }
  const unsigned char* c = kIndicateurs.c[(flags >> 3) & 15];
  *p++ = 2;
  *p++ = c[0];
  *p++ = c[1];
  return p;
}

// Group 3790 of a marked group: its identifier, then the tops of its fields
// (`tops` bytes once coded).
struct GroupeTops {
  const FicheGroupe& fiche;
  uint32_t longueur;  // data length
  GroupeTops(const FicheGroupe& f, uint32_t tops) : fiche(f), longueur(1u + f.taille_identifiant + tops) {}
  // Its header and identifier at `p`, answering where the tops go.
  unsigned char* ecrire_debut(unsigned char* p) const {
    *p++ = static_cast<unsigned char>(3790 >> 8);
    *p++ = static_cast<unsigned char>(3790 & 0xFF);
    p += coder_longueur(longueur, p);
    *p++ = fiche.taille_identifiant;
    copier(p, reinterpret_cast<const unsigned char*>(fiche.identifiant), fiche.taille_identifiant);
    return p + fiche.taille_identifiant;
  }
};

void tracer_valeur_info() {
  TRQI_TRACE(0, "... usTRQI_EcrireTops : 3 - Mauvais format de valeur info dans la TCHPZOUT");
}

// The fields of a group whose TCHPZOUT lines are all ordinary against its
// lines, as the walk would take them: 0 or the group's fault.
[[nodiscard]] uint16_t controler_ordinaires(const FicheGroupe& f, const Valeur* champs, const GroupeZone& g,
                                            uint32_t rang, uint32_t& rang_champ) {
  const size_t lignes = f.zout.lignes.size();
  const uint32_t lus = static_cast<uint32_t>(std::min<size_t>(g.n, lignes));
  for (uint32_t k = 0; k < lus; ++k)
    if (champs[k].longueur && f.tops.vides[k]) {
      tracer_valeur_info();
      return kInterne;
    }
  rang_champ += lus;
  if (g.n > lignes)  // more fields than the table describes
    return f.zout.suite ? kInterne : korva::position(korva::kPosNombreChamps, rang);
  if (g.n < lignes) return detail::fin_de_groupe(&f.zout.lignes[g.n], g.id, rang, Valeur{}, Parcours::marquage);
  return 0;
}

// The first pass of the marking over the source's groups: each group's
// fields against TCHPZOUT; for a group with repeated blocks, its fields'
// flags in `drapeaux`; the data length of each group's tops in its
// `longueur` (their coded bytes); the size of the marked zone in `total`.
[[nodiscard]] uint16_t controler_sortie(IndexZone& zone, std::vector<uint8_t>& drapeaux, uint64_t& total) {
  uint32_t rang = 0, rang_champ = 0;
  uint8_t* flags = nullptr;  // the current group's flags, by field number
  const auto marquer = [&flags](const ChampVu& c) -> uint16_t {
    flags[c.numero] = c.ligne.flags;
    const unsigned premier = (c.ligne.flags >> 5) & 3;
    if (c.longueur && premier != 1 && premier != 2) {
      tracer_valeur_info();
      return kInterne;
    }
    return 0;
  };
  drapeaux.clear();
  total = 0;
  for (GroupeZone& g : zone.groupes) {
    ++rang;
    const FicheGroupe& f = gTables.fiche(g.id);
    if (f.zout.lignes.empty()) {
      TRQI_TRACE(4, "...usTRQI_EcrireTops : Ce groupe %u n est pas dans la table TCHPOUT", unsigned{g.id});
      return TRQ_GROUPE_SORTIE_INCONNU;
    }
    uint32_t tops = 0;
    if (f.zout.ordinaires) {
      if (uint16_t cr = controler_ordinaires(f, zone.champs_de(g), g, rang, rang_champ)) return cr;
      tops = f.tops.fins[g.n];
    } else {
      g.drapeaux = static_cast<uint32_t>(drapeaux.size());
      drapeaux.resize(drapeaux.size() + g.n + 1, 0);
      flags = drapeaux.data() + g.drapeaux;
      if (uint16_t cr =
              parcourir_groupe(f.zout, zone.champs_de(g), g.n, g.id, rang, rang_champ, Parcours::marquage, marquer))
        return cr;
      for (uint32_t k = 1; k <= g.n; ++k) tops += taille_top(flags[k]);
    }
    // Group 3790 holds the identifier and one top per field.
    if (g.n == 255) return kInterne;
    g.longueur = tops;
    total += g.taille + taille_groupe(GroupeTops(f, tops).longueur);
  }
  return 0;
}

// The second pass: each group as the engine wrote it, then its group 3790.
void ecrire_sortie(const IndexZone& zone, const std::vector<uint8_t>& drapeaux, unsigned char* p) {
  for (const GroupeZone& g : zone.groupes) {
    std::memcpy(p, g.debut, g.taille);
    p += g.taille;
    const FicheGroupe& f = gTables.fiche(g.id);
    p = GroupeTops(f, g.longueur).ecrire_debut(p);
    if (f.zout.ordinaires) {
      copier(p, f.tops.octets.data(), g.longueur);
      p += g.longueur;
    } else {
      for (uint32_t k = 1; k <= g.n; ++k) p = ecrire_top(p, drapeaux[g.drapeaux + k]);
    }
  }
}

}  // namespace

uint16_t usTRQI_Aiguillage(const IndexZone& zone, uint16_t& route) {
  route = 0;
  const uint16_t cr = aiguiller(zone, route);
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

uint16_t usTRQI_EcrireTops(Brouillon& b, const unsigned char* source, uint32_t taille, void** sortie,
                           uint32_t* taille_sortie) {
  b.zone.indexer(source, taille);
  uint64_t total = 0;
  if (uint16_t cr = controler_sortie(b.zone, b.drapeaux, total)) {
    TRQI_TRACE(0, "... usTRQI_AppelFonctionsTRQ liberer la zone de sortie externe, echec tops affichage/modification");
    return cr;
  }
  ZoneTenue bloc(vTRQI_free);
  if (uint16_t cr = usTRQI_AllouerBloc(total, usTRQI_AllouerReAllouerZoneMem, bloc)) return cr;
  ecrire_sortie(b.zone, b.drapeaux, bloc.zone.pcBuffer);
  *sortie = bloc.ceder();
  *taille_sortie = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace trqi
