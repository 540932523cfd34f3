// The front's tables decoded once at start-up: TCHPZIN and TCHPZOUT by group,
// the mandatory groups, the TGRP children of each parent and the TEXC sets.
// The requests then read no table line through the table library.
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

LignesParGroupe lignes_champs(const char* nom, bool longueurs, std::vector<uint16_t>* obligatoires) {
  Table t(nom);
  LignesParGroupe par_groupe;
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
      courant = nouveau ? &it->second : nullptr;  // a later run of a group is never walked
      groupe_courant = l.groupe;
      premiere = false;
    }
    if (courant) courant->lignes.push_back(l);
  });
  return par_groupe;
}

}  // namespace

void vTRQI_LibererTables() { gTables = TablesFront{}; }

void vTRQI_DecoderTables() {
  vTRQI_LibererTables();
  try {
    TablesFront t;
    t.zin = lignes_champs("TCHPZIN", true, &t.obligatoires);
    t.zout = lignes_champs("TCHPZOUT", false, nullptr);
    {
      Table tgrp("TGRP");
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
          const auto [it, nouveau] = t.tgrp.try_emplace(parent);
          courant = nouveau ? &it->second : nullptr;
          parent_courant = parent;
          premiere = false;
        }
        if (courant) courant->push_back(e);
      });
    }
    {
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
    t.valides = true;
    gTables = std::move(t);
  } catch (const Echec&) {
    gTables.valides = false;
  }
}

}  // namespace trqi
