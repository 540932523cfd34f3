// The front's tables decoded once at start-up: for each group the tables
// name, its TCHPZIN and TCHPZOUT lines, the tops of its output fields, its
// TGRP children and its TEXC set; the mandatory groups and the TEXC sets. The
// requests then read no table line through the table library.
#include <charconv>
#include <map>

#include "requete.h"

namespace trqi {

TablesFront gTables;

namespace {

// Walks every line of a preloaded table in order.
template <typename F>
void chaque_ligne(Table& t, F&& f) {
  for (bool l = bTRQSIpkg_AtteindreLigne(t.get(), 1, nullptr, nullptr); l;
       l = bTRQSIpkg_AtteindreLigne(t.get(), 0, nullptr, nullptr))
    f();
}

// A table's lines by group: the lines of a group's first run (a later run of
// a group is never walked).
template <typename Ligne>
using ParGroupe = std::map<uint16_t, Ligne>;

ParGroupe<LignesGroupe> lignes_champs(const char* nom, bool longueurs, std::vector<uint16_t>* obligatoires) {
  Table t(nom);
  ParGroupe<LignesGroupe> par_groupe;
  LignesGroupe* courant = nullptr;  // the run being read, null when its group had a run before
  uint16_t groupe_courant = 0, cherche = 0;
  bool premiere = true;
  chaque_ligne(t, [&] {
    LigneChamp l;
    l.groupe = t.u2(1);
    l.flags = t.u1(2);
    if (longueurs) {
      l.min = t.u2(3);
      l.max = t.u2(4);
    }
    if (obligatoires && (l.flags & kObligatoire) && l.groupe != cherche) {
      cherche = l.groupe;
      obligatoires->push_back(cherche);
    }
    if (premiere || l.groupe != groupe_courant) {
      if (courant) courant->suite = true;
      const auto [it, nouveau] = par_groupe.try_emplace(l.groupe);
      courant = nouveau ? &it->second : nullptr;
      groupe_courant = l.groupe;
      premiere = false;
    }
    if (courant) {
      courant->lignes.push_back(l);
      courant->ordinaires = courant->ordinaires && (l.flags & kOrdinaire);
    }
  });
  return par_groupe;
}

ParGroupe<std::vector<EnfantTGRP>> enfants_tgrp() {
  Table tgrp("TGRP");
  ParGroupe<std::vector<EnfantTGRP>> par_parent;
  std::vector<EnfantTGRP>* courant = nullptr;
  uint16_t parent_courant = 0;
  bool premiere = true;
  chaque_ligne(tgrp, [&] {
    const uint16_t parent = tgrp.u2(1);
    EnfantTGRP e;
    e.groupe = tgrp.u2(2);
    uint32_t n = 0;
    e.flags_lus = bTRQSIpkg_LireLigne(tgrp.get(), 3, &e.flags, sizeof e.flags, &n) && n == 1;
    if (premiere || parent != parent_courant) {
      const auto [it, nouveau] = par_parent.try_emplace(parent);
      courant = nouveau ? &it->second : nullptr;
      parent_courant = parent;
      premiere = false;
    }
    if (courant) courant->push_back(e);
  });
  return par_parent;
}

void lire_texc(TablesFront& t) {
  Table texc("TEXC");
  t.texc_valide = true;
  bool nouveau_set = true;
  uint8_t numero = 0;
  chaque_ligne(texc, [&] {
    const uint8_t n = texc.u1(1);
    if (nouveau_set || n != numero) {
      t.texc.emplace_back();
      numero = n;
      nouveau_set = false;
    }
    t.texc.back().push_back(texc.u2(2));
    // A set is a zone group of one field per member, numbered from 1.
    if (t.texc.back().size() > 255 || t.texc.size() > 65535) t.texc_valide = false;
  });
}

// The two indicator characters of a TCHPZOUT line (bits 6-5 and 4-3).
void indicateurs(uint8_t flags, unsigned char (&c)[2]) {
  constexpr char premier[] = {' ', 'O', 'F', 'N'};
  constexpr char second[] = {' ', 'F', 'N', ' '};
  c[0] = static_cast<unsigned char>(premier[(flags >> 5) & 3]);
  c[1] = static_cast<unsigned char>(second[(flags >> 3) & 3]);
}

// The tops of a group whose TCHPZOUT lines are all ordinary fields: field k
// takes line k's flags.
TopsGroupe tops_groupe(const LignesGroupe& zout) {
  TopsGroupe t;
  t.fins.push_back(0);
  for (const LigneChamp& l : zout.lignes) {
    if (l.flags & 0x78) {
      unsigned char c[2];
      indicateurs(l.flags, c);
      t.octets.insert(t.octets.end(), {2, c[0], c[1]});
    } else {
      t.octets.push_back(0);
    }
    t.fins.push_back(static_cast<uint32_t>(t.octets.size()));
    const unsigned premier = (l.flags >> 5) & 3;
    t.vides.push_back(premier != 1 && premier != 2);
  }
  return t;
}

// The fiche of `id`, made on its first mention.
FicheGroupe& fiche(TablesFront& t, uint16_t id) {
  uint32_t& i = t.repertoire[id];
  if (i == 0) {
    i = static_cast<uint32_t>(t.fiches.size());
    FicheGroupe& f = t.fiches.emplace_back();
    const char* fin = std::to_chars(f.identifiant, f.identifiant + sizeof f.identifiant, id).ptr;
    f.taille_identifiant = static_cast<uint8_t>(fin - f.identifiant);
  }
  return t.fiches[i];
}

// Gathers what each table says of a group into its fiche.
void classer(TablesFront& t, ParGroupe<LignesGroupe>& zin, ParGroupe<LignesGroupe>& zout,
             ParGroupe<std::vector<EnfantTGRP>>& tgrp) {
  t.repertoire.assign(size_t{UINT16_MAX} + 1, 0);
  t.fiches.emplace_back();  // the groups the tables do not name
  for (auto& [id, lignes] : zin) fiche(t, id).zin = std::move(lignes);
  for (auto& [id, lignes] : zout) {
    FicheGroupe& f = fiche(t, id);
    if (lignes.ordinaires) f.tops = tops_groupe(lignes);
    f.zout = std::move(lignes);
  }
  for (auto& [id, enfants] : tgrp) fiche(t, id).enfants = std::move(enfants);
  for (const std::vector<uint16_t>& set : t.texc)
    for (const uint16_t membre : set)
      if (FicheGroupe& f = fiche(t, membre); !f.exclusion) f.exclusion = &set;
}

}  // namespace

void vTRQI_LibererTables() { gTables = TablesFront{}; }

void vTRQI_DecoderTables() {
  vTRQI_LibererTables();
  try {
    TablesFront t;
    auto zin = lignes_champs("TCHPZIN", true, &t.obligatoires);
    auto zout = lignes_champs("TCHPZOUT", false, nullptr);
    auto tgrp = enfants_tgrp();
    lire_texc(t);
    classer(t, zin, zout, tgrp);
    t.valides = true;
    gTables = std::move(t);
  } catch (const Echec&) {
    gTables.valides = false;
  }
}

}  // namespace trqi
