#pragma once
// Invoice inputs of the tests: a physician's invoice (family 0) and a nurse's
// (family 1), as the host gives them, and the pieces the tests change.
#include <string>
#include <vector>

#include "banc_factures.h"

namespace nkltest {

inline const Groupe kFacture{1100, {"4217", "202401150000"}};
inline const Groupe kMedecin{1110, {"AB1234567", "01", "DUPONT JEAN", "1"}};
inline const Groupe kInfirmier{1110, {"CD7654321", "24", "DURAND ANNE", "2"}};
inline const Groupe kBeneficiaire{1120, {"1850578006084", "MARTIN PAUL", "198505170000"}};
inline const Groupe kMaladie{1131, {"10"}};

// Two acts of a physician: a consultation with two details, a visit with a
// detail and a night surcharge.
inline std::vector<Groupe> facture_medecin() {
  return {kFacture,
          kMedecin,
          kBeneficiaire,
          kMaladie,
          {1600, {"1", "202401150000", "C", "1", "2500"}},
          {1720, {"1", "K", "1000"}},
          {1720, {"1", "DEP", "350"}},
          {1600, {"2", "202401160000", "V", "1", "3000"}},
          {1720, {"2", "K", "500"}},
          {1730, {"2", "MN"}},
          {1900, {"7350", "2"}}};
}

// One prescribed act of a nurse, without beneficiary group.
inline std::vector<Groupe> facture_infirmier() {
  return {kFacture,
          kInfirmier,
          kMaladie,
          {1600, {"1", "202401200000", "AMI", "4", "1260"}},
          {1810, {"1", "100234567", "202401100000"}},
          {1720, {"1", "IFD", "250"}},
          {1900, {"1510", "1"}}};
}

// The groups of an input with one group replaced, removed or added.
inline std::vector<Groupe> sans(std::vector<Groupe> g, uint16_t id) {
  for (auto it = g.begin(); it != g.end(); ++it)
    if (it->id == id) {
      g.erase(it);
      break;
    }
  return g;
}
inline std::vector<Groupe> avec(std::vector<Groupe> g, size_t position, const Groupe& ajout) {
  g.insert(g.begin() + static_cast<long>(std::min(position, g.size())), ajout);
  return g;
}
inline std::vector<Groupe> remplace(std::vector<Groupe> g, size_t position, const Groupe& nouveau) {
  g[position] = nouveau;
  return g;
}

}  // namespace nkltest
