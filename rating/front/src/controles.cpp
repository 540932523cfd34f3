// Request checks: fields against TCHPZIN (mandatory groups, field counts,
// types, lengths, dates), then the arrangement of the groups against TGRP
// (place under the parent, order, single groups, act number and date of
// child groups) and TEXC (groups that exclude each other under one parent).
#include <algorithm>
#include <array>
#include <cstring>

#include "parcours.h"
#include "requete.h"

namespace trqi {

namespace {

bool bTRQI_ValiderDate(unsigned annee, unsigned mois, unsigned jour, unsigned heure, unsigned minute) {
  if (mois > 12 || heure > 23 || minute > 59) return false;
  if (mois == 0 || jour == 0) return true;
  const bool bissextile = annee % 400 == 0 || (annee % 4 == 0 && annee % 100 != 0);
  unsigned max = 31;
  if (mois == 2)
    max = bissextile ? 29 : 28;
  else if (mois == 4 || mois == 6 || mois == 9 || mois == 11)
    max = 30;
  return jour <= max;
}

bool chiffres(const unsigned char* p, size_t n) {
  return std::all_of(p, p + n, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

unsigned nombre(const unsigned char* p, size_t n) {
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// YYYYMMDD, or YYYYMMDD followed by four zeros.
bool bTRQI_TesterDate(const unsigned char* v, size_t n) {
  if (n != 8 && n != 12) return false;
  if (!chiffres(v, n)) return false;
  if (n == 12 && nombre(v + 8, 4) != 0) return false;
  return bTRQI_ValiderDate(nombre(v, 4), nombre(v + 4, 2), nombre(v + 6, 2), 0, 0);
}

// The characters each type of text accepts, one bit per type: 0 upper case,
// digits and blanks, 1 no control byte, 2 digits.
struct Classes {
  uint8_t c[256];
  constexpr Classes() : c{} {
    for (unsigned i = 0; i < 256; ++i) {
      const bool chiffre = i >= '0' && i <= '9';
      c[i] = static_cast<uint8_t>(((i >= 'A' && i <= 'Z') || chiffre || i == ' ' ? 1 : 0) | (i >= 0x20 ? 2 : 0) |
                                  (chiffre ? 4 : 0));
    }
  }
};
constexpr Classes kClasses;

// Type code of bits 6 to 4; the value ends at its length or at a zero byte.
bool bTRQI_TesterTypeChamp(uint8_t type, const unsigned char* v, size_t n) {
  switch (type) {
    case 0:
    case 1:
    case 2: {
      const uint8_t bit = static_cast<uint8_t>(1u << type);
      for (size_t i = 0; i < n && v[i] != 0; ++i)
        if (!(kClasses.c[v[i]] & bit)) return false;
      return true;
    }
    case 3:
      return bTRQI_TesterDate(v, static_cast<size_t>(std::find(v, v + n, 0) - v));
    case 4:
      return true;
    default:
      return false;
  }
}

bool bTRQI_FaireControle6_7_8_15(const LigneChamp& l, const unsigned char* v, uint32_t n) {
  if (n == 0 && !(l.flags & kObligatoire)) return true;
  if (n > 0 && !bTRQI_TesterTypeChamp(static_cast<uint8_t>((l.flags >> 4) & 7), v, n)) {
    TRQI_TRACE(0, "Typage non respecté");
    return false;
  }
  if (l.max != 0 && n > l.max) {
    TRQI_TRACE(0, "Taille max non respectée");
    return false;
  }
  if (n < l.min) {
    TRQI_TRACE(0, "Taille min non respectée");
    return false;
  }
  return true;
}

// One level of the hierarchy of the controls: a parent group and what was
// placed under it so far.
inline constexpr size_t kNiveaux = 8;         // the root and seven nested groups
inline constexpr size_t kSetsParNiveau = 10;  // exclusion sets recorded per level (each of up to 255 members)
struct Niveau {
  uint16_t parent;
  const std::vector<EnfantTGRP>* enfants;  // the parent's TGRP children, null when it has none
  const GroupeZone* position;              // the parent group in the input zone, null for the root
  uint16_t dernier;
  bool unique;
  bool marque;
  size_t ligne_marque;  // the last child's line among the parent's
  size_t nombre_exclusions;
  std::array<const std::vector<uint16_t>*, kSetsParNiveau> exclusions;  // the first nombre_exclusions are set

  // A level with nothing placed under `parent` yet.
  void ouvrir(uint16_t id, const GroupeZone* groupe) {
    parent = id;
    const FicheGroupe& f = gTables.fiche(id);
    enfants = f.enfants.empty() ? nullptr : &f.enfants;
    position = groupe;
    dernier = 0;
    unique = false;
    marque = false;
    ligne_marque = 0;
    nombre_exclusions = 0;
  }
};

// Looks for `groupe` among the children TGRP gives `niveau`, from the line of
// its last child on; true with the child's line among the parent's.
[[nodiscard]] bool chercher_enfant(const Niveau& niveau, uint16_t groupe, size_t& ligne, bool racine) {
  if (!niveau.enfants) {
    if (racine) echouer(kInterne);  // no TGRP line has the invoice as parent
    return false;
  }
  const std::vector<EnfantTGRP>& enfants = *niveau.enfants;
  for (size_t i = niveau.marque ? niveau.ligne_marque : 0; i < enfants.size(); ++i)
    if (enfants[i].groupe == groupe) {
      ligne = i;
      return true;
    }
  return false;
}

// Field n of a group read for the act number and date controls, of at most
// `max` bytes. The root stands on no group: it has no field.
Valeur champ_controle(const IndexZone& zone, const GroupeZone* groupe, uint32_t n, size_t max) {
  Valeur v{};
  if (!groupe || !zone.champ(*groupe, n, v) || v.longueur > max) echouer(kInterne);
  return v;
}

// The act numbers of a child and its parent (at most four digits each) must
// be equal.
bool memes_numeros(const Valeur& p, const Valeur& e) {
  if (!chiffres(p.octets, p.longueur) || !chiffres(e.octets, e.longueur)) echouer(kInterne);
  return nombre(p.octets, p.longueur) == nombre(e.octets, e.longueur);
}

// The execution dates of a child and its parent (at most twelve characters
// each, completed with '0') must be equal, unless both are empty.
bool memes_dates(const Valeur& p, const Valeur& e) {
  if (p.longueur == 0 && e.longueur == 0) return true;
  unsigned char dp[12], de[12];
  std::memset(dp, '0', sizeof dp);
  std::memset(de, '0', sizeof de);
  if (p.longueur) std::memcpy(dp, p.octets, p.longueur);
  if (e.longueur) std::memcpy(de, e.octets, e.longueur);
  return std::memcmp(dp, de, sizeof dp) == 0;
}

// Placement: the deepest level of the pile that accepts the group, with the
// child's line among its parent's; false when none does.
[[nodiscard]] bool placer(const std::array<Niveau, kNiveaux>& pile, size_t hauteur, uint16_t g_id, size_t& l,
                          size_t& ligne) {
  for (l = hauteur - 1;; --l) {
    if (chercher_enfant(pile[l], g_id, ligne, l == 0)) return true;
    if (l == 0) return false;
  }
}

// Single groups and TEXC exclusions of a group placed under `niveau`, whose
// TGRP flags are `flags`: 0 or the group's fault.
[[nodiscard]] uint16_t controler_exclusions(Niveau& niveau, uint16_t g_id, uint8_t flags, uint32_t rang) {
  if (niveau.dernier == g_id && niveau.unique) {
    TRQI_TRACE(0, "ce groupe %u ne doit etre dupliquer", unsigned{g_id});
    return korva::position(korva::kPosGroupeObligatoire, g_id);
  }
  if (niveau.dernier != g_id) {
    for (size_t k = 0; k < niveau.nombre_exclusions; ++k)
      if (const auto* set = niveau.exclusions[k]; std::find(set->begin(), set->end(), g_id) != set->end()) {
        TRQI_TRACE(0, "ce groupe %u est exclu par un autre groupe", unsigned{g_id});
        return korva::position(korva::kPosGroupePlace, rang);
      }
    if (const std::vector<uint16_t>* set = gTables.fiche(g_id).exclusion) {
      // The levels hold a bounded number of sets.
      if (niveau.nombre_exclusions >= kSetsParNiveau) echouer(kInterne);
      niveau.exclusions[niveau.nombre_exclusions++] = set;
    }
  }
  niveau.dernier = g_id;
  niveau.unique = flags & 0x80;
  return 0;
}

// Act number or execution date of a child equal to its parent's, as its TGRP
// flags ask: 0 or the act's fault.
[[nodiscard]] uint16_t controler_lien(const IndexZone& zone, const Niveau& niveau, const GroupeZone& z, uint8_t flags,
                                      uint32_t actes) {
  const unsigned lien = (flags >> 5) & 3;
  if (lien == 1) {  // act number of the child equal to its parent's
    const Valeur p = champ_controle(zone, niveau.position, 1, 4);
    const Valeur e = champ_controle(zone, &z, 1, 4);
    if (!memes_numeros(p, e)) {
      TRQI_TRACE(0, "les numéros de prestation sont différents (GrpFils %u)", unsigned{z.id});
      return korva::position(korva::kPosPrestation, actes);
    }
  } else if (lien == 2) {  // execution date of the child equal to its parent's
    const Valeur p = champ_controle(zone, niveau.position, 2, 12);
    const Valeur e = champ_controle(zone, &z, 2, 12);
    if (!memes_dates(p, e)) {
      TRQI_TRACE(0, "les dates d'execution sont différentes (GrpFils %u)", unsigned{z.id});
      return korva::position(korva::kPosPrestation, actes);
    }
  }
  return 0;
}

}  // namespace

uint16_t usTRQI_ControlerC5_8_C14_15(IndexZone& zone, std::vector<Valeur>& gardes, uint64_t& taille_filtree) {
  std::vector<GroupeZone>& groupes = zone.groupes;
  // Mandatory groups, sought forward in TCHPZIN's order.
  size_t suivant = 0;
  for (const uint16_t cherche : gTables.obligatoires) {
    while (suivant < groupes.size() && groupes[suivant].id != cherche) ++suivant;
    if (suivant == groupes.size()) {
      TRQI_TRACE(0, "Le groupe %u est obligatoire dans la ZIN.", unsigned{cherche});
      return korva::position(korva::kPosGroupeObligatoire, cherche);
    }
    ++suivant;
  }
  // Every field of every group TCHPZIN lists; the engine receives the fields
  // checked, less those left empty for it.
  gardes.assign(zone.nombre_champs, Valeur{});
  taille_filtree = 0;
  uint32_t rang = 0, rang_champ = 0;
  Valeur* gardes_groupe = nullptr;
  uint32_t longueur = 0;  // the group's data length for the engine, past the one byte of each field
  const auto verifier = [&gardes_groupe, &longueur](const ChampVu& c) -> uint16_t {
    if (!bTRQI_FaireControle6_7_8_15(c.ligne, c.valeur, c.longueur)) return korva::position(korva::kPosChamp, c.rang);
    if (!(c.ligne.flags & kVide)) {
      gardes_groupe[c.numero - 1] = {c.valeur, c.longueur};
      longueur += taille_longueur(c.longueur) - 1u + c.longueur;
    }
    return 0;
  };
  for (GroupeZone& g : groupes) {
    ++rang;
    const LignesGroupe& zin = gTables.fiche(g.id).zin;
    if (zin.lignes.empty()) {
      TRQI_TRACE(0, "Ce groupe %u n est pas dans la table TCHPZIN", unsigned{g.id});
      rang_champ += g.n;
      continue;
    }
    gardes_groupe = gardes.data() + g.premier;
    longueur = 0;
    if (uint16_t cr =
            parcourir_groupe(zin, zone.champs_de(g), g.n, g.id, rang, rang_champ, Parcours::controle, verifier))
      return cr;
    g.longueur = g.n + longueur;  // each field visited once, an empty one in one byte
    taille_filtree += taille_groupe(g.longueur);
  }
  return 0;
}

uint16_t usTRQI_ControlerC9_A_C12(const IndexZone& zone) {
  if (!gTables.texc_valide) echouer(kInterne);
  std::array<Niveau, kNiveaux> pile;
  pile[0].ouvrir(0, nullptr);
  size_t hauteur = 1;  // the root alone
  uint32_t rang = 0, actes = 0;
  for (const GroupeZone& z : zone.groupes) {
    const uint16_t g_id = z.id;
    ++rang;
    if (g_id == 1610 || g_id == 1620 || g_id == 1630) ++actes;
    if (gTables.fiche(g_id).zin.lignes.empty()) continue;
    size_t l = 0, ligne = 0;
    if (!placer(pile, hauteur, g_id, l, ligne)) {
      TRQI_TRACE(0, "ce groupe %u est mal positionne", unsigned{g_id});
      return korva::position(korva::kPosGroupePlace, rang);
    }
    hauteur = l + 1;
    Niveau& niveau = pile[l];
    niveau.marque = true;
    niveau.ligne_marque = ligne;
    const EnfantTGRP& enfant = (*niveau.enfants)[ligne];
    if (!enfant.flags_lus) return 0;
    if (uint16_t cr = controler_exclusions(niveau, g_id, enfant.flags, rang)) return cr;
    if (uint16_t cr = controler_lien(zone, niveau, z, enfant.flags, actes)) return cr;
    // The group becomes the parent of the groups that follow it; a tree
    // deeper than the levels (a cycle in TGRP) is a fault of the table.
    if (hauteur >= kNiveaux) echouer(kInterne);
    pile[hauteur].ouvrir(g_id, &z);
    ++hauteur;
  }
  return 0;
}

}  // namespace trqi
