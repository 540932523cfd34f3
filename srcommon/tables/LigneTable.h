#pragma once
// Base of the rows of the referential's tables.
#include "../basics/Statuts.h"

namespace tarifref {

class Lecteur;
class Ecrivain;

class LigneTable {
 public:
  virtual ~LigneTable() = default;
  // Reads the row's fields in layout order, checking each; 0 or 0xD640.
  [[nodiscard]] virtual Statut lireLigne(Lecteur* lecteur) = 0;
  // Writes them in the same order; 0 or 0xD700.
  [[nodiscard]] virtual Statut ecrireLigne(Ecrivain* ecrivain) = 0;
  virtual void dump(unsigned short module) const = 0;
  // The first field that the read's checks would refuse, or null.
  virtual const char* champRefuse() const { return nullptr; }

 protected:
  LigneTable() = default;
  LigneTable(const LigneTable&) = default;
  LigneTable& operator=(const LigneTable&) = default;
};

}  // namespace tarifref
