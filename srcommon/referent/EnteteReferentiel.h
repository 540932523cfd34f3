#pragma once
// The header fields of the referential that its files carry. The referential
// object derives from it, so the file reader and writer fill and read it.
#include <cstdint>

#include "../types/Date.h"
#include "../types/Texte.h"

namespace tarifref {

struct EnteteReferentiel {
  char version[5] = "";                    // 4 letters or digits
  char versionBaseCCAM[6] = "";            // first 4 letters or digits
  char versionMinimaleLogicielle[5] = "";  // lowest library version allowed to read the file
  std::uint32_t revision = 0;              // 0 to 65535
  char variante[11] = "";                  // first 4 letters or digits
  Texte commentaire;
  Date dateModification;  // date of the last saving of modifications
};

}  // namespace tarifref
