#pragma once
// Loading of "tablebin.nkl".
#include <cstdint>

#include "versions.h"

namespace nkl {

// Opens "tablebin.nkl" in the directory, checks its versions, takes its label
// and loads its 105 tables (row readers of the catalogue).
uint16_t usGTChargerTables(const char* repertoire, VersionsPdT& versions);

}  // namespace nkl
