#pragma once
// Reading of the small files the module takes whole (ini files, keys,
// component versions): never more than their maximum size, never from a
// device, a FIFO or a directory, and for the files that decide what is
// trusted, only when no one but root or the running user could have written
// them.
#include <cstddef>
#include <string>

namespace commod {

enum class LecturePetitFichier {
  ok,
  absent,        // no such file
  illisible,     // cannot be opened or read
  pas_regulier,  // a device, a FIFO, a directory, or a link where none is followed
  trop_grand,    // larger than the maximum
  non_protege,   // owned by someone else, or writable by others than its owner
};

struct ExigencesFichier {
  std::size_t tailleMax;
  // Refuses links, and files that another user than root or the running
  // user owns, or that the group or others may write.
  bool protege = false;
};

// Reads the whole file into `contenu` (left empty on failure).
LecturePetitFichier lirePetitFichier(const std::string& chemin, ExigencesFichier exigences, std::string& contenu);

// Why a read was refused, for the trace.
const char* raisonRefus(LecturePetitFichier r);

}  // namespace commod
