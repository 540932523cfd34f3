#pragma once
// Replacing a file atomically: the content goes to a temporary file of the
// same directory; valider() checks the writes, flushes, fsyncs, renames it over
// the target and fsyncs the directory. Until then the target is untouched; a
// temporary file not validated is removed.
#include <cstdio>
#include <string>

namespace tarifref {

class FichierAtomique {
 public:
  explicit FichierAtomique(std::string cible);
  ~FichierAtomique();
  FichierAtomique(const FichierAtomique&) = delete;
  FichierAtomique& operator=(const FichierAtomique&) = delete;

  // The temporary file opened for writing ("w+b"), or null when it could not
  // be created.
  std::FILE* ouvrir();
  std::FILE* flux() const { return flux_; }
  // true when the target now holds exactly what was written.
  bool valider();
  // Drops the temporary file; the target stays as it was.
  void abandonner();

 private:
  std::string cible_;
  std::string temporaire_;
  std::FILE* flux_ = nullptr;
};

// Writes a whole file atomically.
bool ecrireFichierAtomique(const std::string& chemin, const void* octets, std::size_t n);

}  // namespace tarifref
