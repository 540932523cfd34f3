#pragma once
// Loading of "tablebin.nkl".
#include <cstdint>

#include "versions.h"

namespace nkl {

// Opens "tablebin.nkl" in the directory, checks its versions, takes its label
// and loads its 105 tables (row readers of the catalogue).
[[nodiscard]] uint16_t usGTChargerTables(const char* repertoire, VersionsPdT& versions);

// The common module's file codes as the library reports them for its two
// files: "tablebin.nkl" (the rule tables) and "scripts.nkl"; other codes
// come unchanged.
enum class FichierNkl { Tables, Scripts };
[[nodiscard]] uint16_t code_fichier(FichierNkl fichier, uint16_t r);

}  // namespace nkl
