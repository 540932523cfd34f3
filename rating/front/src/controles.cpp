// Request checks: fields against TCHPZIN (mandatory groups, field counts,
// types, lengths, dates), then the arrangement of the groups against TGRP
// (place under the parent, order, single groups, act number and date of
// child groups) and TEXC (groups that exclude each other under one parent).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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

// Type code of bits 6 to 4; the value ends at its length or at a zero byte.
bool bTRQI_TesterTypeChamp(uint8_t type, const unsigned char* v, size_t n) {
  n = std::find(v, v + n, 0) - v;
  switch (type) {
    case 0:
      return std::all_of(v, v + n, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
      });
    case 1:
      return std::all_of(v, v + n, [](unsigned char c) { return c >= 0x20; });
    case 2:
      return chiffres(v, n);
    case 3:
      return bTRQI_TesterDate(v, n);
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
  uint16_t parent = 0;
  uint16_t dernier = 0;
  bool unique = false;
  const t_ZONE_TLV* position = nullptr;  // the parent group in the input zone
  bool marque = false;
  size_t ligne_marque = 0;  // the last child's line among the parent's
  std::array<const std::vector<uint16_t>*, kSetsParNiveau> exclusions{};
  size_t nombre_exclusions = 0;
};

// Looks for `groupe` among the children TGRP gives `niveau`, from the line of
// its last child on; true with the child's line among the parent's.
bool chercher_enfant(const Niveau& niveau, uint16_t groupe, size_t& ligne, bool racine) {
  const auto it = gTables.tgrp.find(niveau.parent);
  if (it == gTables.tgrp.end()) {
    if (racine) echouer(kInterne);  // no TGRP line has the invoice as parent
    return false;
  }
  const std::vector<EnfantTGRP>& enfants = it->second;
  for (size_t i = niveau.marque ? niveau.ligne_marque : 0; i < enfants.size(); ++i)
    if (enfants[i].groupe == groupe) {
      ligne = i;
      return true;
    }
  return false;
}

// Field n of a group read for the act number and date controls.
// The root stands on no group: it has no field.
std::string champ_controle(const t_ZONE_TLV* groupe, uint32_t n, size_t max) {
  if (!groupe) echouer(kInterne);
  t_ZONE_TLV zone = *groupe;
  Valeur v;
  if (!bTRQI_ChampZone(zone, n, v) || v.longueur > max) echouer(kInterne);
  return std::string(reinterpret_cast<const char*>(v.octets), v.longueur);
}

}  // namespace

uint16_t usTRQI_ControlerC5_8_C14_15(TableChamps& zin, const t_ZONE_TLV& entree, std::vector<t_ZONE_TLV>& groupes,
                                     Octets* filtree) {
  // The zone's groups, stepped to once for every pass of the checks.
  groupes.clear();
  groupes.reserve(32);
  t_ZONE_TLV z = entree;
  vTRQSIzon_PositionnerDebutZone(&z);
  uint16_t groupe = 0;
  uint8_t nombre = 0;
  while (bTRQSIzon_AvancerGroupeSuivant(&z, &groupe, &nombre)) groupes.push_back(z);
  // Mandatory groups, sought forward in TCHPZIN's order.
  size_t suivant = 0;
  for (const uint16_t cherche : gTables.obligatoires) {
    while (suivant < groupes.size() && groupes[suivant].usIdentifiantGroupe != cherche) ++suivant;
    if (suivant == groupes.size()) {
      TRQI_TRACE(0, "Le groupe %u est obligatoire dans la ZIN.", unsigned{cherche});
      return korva::position(korva::kPosGroupeObligatoire, cherche);
    }
    ++suivant;
  }
  // Every field of every group TCHPZIN lists.
  uint32_t rang = 0, rang_champ = 0;
  Champs champs, gardes;  // the group's fields; those the engine receives
  const auto verifier = [&](const ChampVu& c) -> uint16_t {
    if (!bTRQI_FaireControle6_7_8_15(c.ligne, c.valeur, c.longueur)) return korva::position(korva::kPosChamp, c.rang);
    // Fields left empty for the engine stay empty.
    if (filtree && !(c.ligne.flags & kVide)) gardes.v[c.numero - 1] = {c.valeur, c.longueur};
    return 0;
  };
  if (filtree) filtree->reserve(entree.ulTailleDonnees);
  for (t_ZONE_TLV& g : groupes) {
    ++rang;
    groupe = g.usIdentifiantGroupe;
    if (!zin.premiere(groupe)) {
      TRQI_TRACE(0, "Ce groupe %u n est pas dans la table TCHPZIN", unsigned{groupe});
      rang_champ += g.ucNombreChamp;
      continue;
    }
    vTRQI_LireChamps(g, champs);
    if (filtree) {
      gardes.n = champs.n;
      std::fill_n(gardes.v, gardes.n, Valeur{});
    }
    if (uint16_t cr = parcourir_groupe(zin, champs, groupe, rang, rang_champ, Parcours::controle, verifier))
      return cr;
    if (filtree) ajouter_groupe(*filtree, groupe, gardes);
  }
  return 0;
}

uint16_t usTRQI_ControlerC9_A_C12(TableChamps& zin, const std::vector<t_ZONE_TLV>& groupes) {
  if (!gTables.texc_valide) echouer(kInterne);
  std::array<Niveau, kNiveaux> pile;
  size_t hauteur = 1;  // the root alone
  uint32_t rang = 0, actes = 0;
  for (const t_ZONE_TLV& z : groupes) {
    const uint16_t g_id = z.usIdentifiantGroupe;
    ++rang;
    if (g_id == 1610 || g_id == 1620 || g_id == 1630) ++actes;
    if (!zin.premiere(g_id)) continue;
    // Placement: under the deepest level that accepts the group.
    size_t l = hauteur - 1;
    size_t ligne = 0;
    bool place = false;
    for (;;) {
      if (chercher_enfant(pile[l], g_id, ligne, l == 0)) {
        place = true;
        break;
      }
      if (l == 0) break;
      --l;
    }
    if (!place) {
      TRQI_TRACE(0, "ce groupe %u est mal positionne", unsigned{g_id});
      return korva::position(korva::kPosGroupePlace, rang);
    }
    for (size_t k = l + 1; k < hauteur; ++k) pile[k] = Niveau{};
    hauteur = l + 1;
    Niveau& niveau = pile[l];
    niveau.marque = true;
    niveau.ligne_marque = ligne;
    const EnfantTGRP& enfant = gTables.tgrp.at(niveau.parent)[ligne];
    if (!enfant.flags_lus) return 0;
    const uint8_t flags = enfant.flags;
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
      for (const auto& set : gTables.texc)
        if (std::find(set.begin(), set.end(), g_id) != set.end()) {
          // The levels hold a bounded number of sets.
          if (niveau.nombre_exclusions >= kSetsParNiveau) echouer(kInterne);
          niveau.exclusions[niveau.nombre_exclusions++] = &set;
          break;
        }
    }
    niveau.dernier = g_id;
    niveau.unique = flags & 0x80;
    const unsigned lien = (flags >> 5) & 3;
    if (lien == 1) {  // act number of the child equal to its parent's
      const std::string p = champ_controle(niveau.position, 1, 4);
      const std::string e = champ_controle(&z, 1, 4);
      const auto* pp = reinterpret_cast<const unsigned char*>(p.data());
      const auto* pe = reinterpret_cast<const unsigned char*>(e.data());
      if (!chiffres(pp, p.size()) || !chiffres(pe, e.size())) echouer(kInterne);
      if (nombre(pp, p.size()) != nombre(pe, e.size())) {
        TRQI_TRACE(0, "les numéros de prestation sont différents (GrpFils %u)", unsigned{g_id});
        return korva::position(korva::kPosPrestation, actes);
      }
    } else if (lien == 2) {  // execution date of the child equal to its parent's
      const std::string p = champ_controle(niveau.position, 2, 12);
      const std::string e = champ_controle(&z, 2, 12);
      std::string dp(12, '0'), de(12, '0');
      dp.replace(0, p.size(), p);
      de.replace(0, e.size(), e);
      if ((!p.empty() || !e.empty()) && dp != de) {
        TRQI_TRACE(0, "les dates d'execution sont différentes (GrpFils %u)", unsigned{g_id});
        return korva::position(korva::kPosPrestation, actes);
      }
    }
    // The group becomes the parent of the groups that follow it; a tree
    // deeper than the levels (a cycle in TGRP) is a fault of the table.
    if (hauteur >= kNiveaux) echouer(kInterne);
    pile[hauteur] = Niveau{};
    pile[hauteur].parent = g_id;
    pile[hauteur].position = &z;
    ++hauteur;
  }
  return 0;
}

}  // namespace trqi
