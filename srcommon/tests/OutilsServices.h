#pragma once
// Helpers of the service tests: input zones written independently of the
// library's zone code, small grammars built by hand, and the generated
// referential of the services' fixture.
#include <korva/test_support.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctrl_in/Grammaire.h"
#include "refgen.h"

namespace tarifref::test {

using korva::test::Bytes;
using korva::test::hex;

// A zone: groups of fields, coded lengths in one byte up to 127, 0x81 then
// 0x82 forms above.
struct GroupeZone {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

inline void ajouterLongueur(Bytes& b, std::size_t n) {
  if (n < 128) {
    b.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 256) {
    b.push_back(0x81);
    b.push_back(static_cast<std::uint8_t>(n));
  } else {
    b.push_back(0x82);
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    b.push_back(static_cast<std::uint8_t>(n));
  }
}

inline Bytes zoneDe(const std::vector<GroupeZone>& groupes) {
  Bytes z;
  for (const auto& g : groupes) {
    Bytes contenu;
    for (const auto& c : g.champs) {
      ajouterLongueur(contenu, c.size());
      contenu.insert(contenu.end(), c.begin(), c.end());
    }
    z.push_back(static_cast<std::uint8_t>(g.identifiant >> 8));
    z.push_back(static_cast<std::uint8_t>(g.identifiant));
    ajouterLongueur(z, contenu.size());
    z.insert(z.end(), contenu.begin(), contenu.end());
  }
  return z;
}

// A field descriptor by its letters.
struct DefChamp {
  char format;
  char type;
  std::uint16_t minimum;
  std::uint16_t maximum;
  std::vector<const char*> valeurs = {};
};

// Groups made by hand, kept alive for the super-groups that point to them.
class GrammaireTest {
 public:
  const Groupe* groupe(std::uint16_t identifiant, const std::vector<DefChamp>& champs) {
    auto g = std::make_unique<Groupe>(identifiant, static_cast<std::uint16_t>(champs.size()));
    for (const auto& c : champs) {
      Champ::Format f{};
      Champ::Type t{};
      if (!Champ::lireFormat(c.format, f) || !Champ::lireType(c.type, t)) throw std::runtime_error("descriptor");
      ListeCodes valeurs;
      for (const char* v : c.valeurs) valeurs.ajouterElement(Code(v));
      if (g->ajouterChamp(f, t, c.minimum, c.maximum, valeurs) != CR_OK) throw std::runtime_error("field");
    }
    groupes_.push_back(std::move(g));
    return groupes_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Groupe>> groupes_;
};

// One child of a super-group made by hand: a group or a nested super-group.
struct Fils {
  const Groupe* groupe = nullptr;
  std::unique_ptr<SuperGroupe> superGroupe;
  std::uint16_t minimum = 1;
  std::uint16_t maximum = 1;
};

inline Fils fils(const Groupe* g, std::uint16_t min, std::uint16_t max) { return Fils{g, nullptr, min, max}; }
inline Fils fils(std::unique_ptr<SuperGroupe> sg, std::uint16_t min, std::uint16_t max) {
  return Fils{nullptr, std::move(sg), min, max};
}

inline std::unique_ptr<SuperGroupe> superGroupe(const char* nom, std::vector<Fils> enfants) {
  auto sg = std::make_unique<SuperGroupe>(1, nom, static_cast<std::uint16_t>(enfants.size()));
  for (auto& f : enfants) {
    const Statut cr = f.groupe != nullptr ? sg->ajouterFils(f.groupe, f.minimum, f.maximum)
                                          : sg->ajouterFils(std::move(f.superGroupe), f.minimum, f.maximum);
    if (cr != CR_OK) throw std::runtime_error("child");
  }
  return sg;
}

}  // namespace tarifref::test
