#pragma once
// The identifiers 000 to 059 and the row class each names: the class name,
// the table's title, a maker of empty rows and the fewest bytes a row takes
// in the file.
#include <cstddef>
#include <memory>

#include "LigneTable.h"

namespace tarifref {

struct EntreeCatalogue {
  const char* classe;
  const char* nomTable;
  char fichier;  // 'R' referential file, 'M' modifications file
  bool differee;  // left in the file until first use
  std::unique_ptr<LigneTable> (*creer)();  // throws std::bad_alloc
  std::size_t (*tailleMinimale)();
};

inline constexpr unsigned short NOMBRE_IDENTIFIANTS = 60;

// The entry of an identifier, or null (015, 028, 60 and above).
const EntreeCatalogue* entreeCatalogue(unsigned short identifiant);

}  // namespace tarifref
