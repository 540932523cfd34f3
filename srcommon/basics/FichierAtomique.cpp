/*
 * Writes a file's new content beside its target and renames it into place once it is on disk.
 * ouvrir() comes first, the caller writes to the stream, then valider() or abandonner() ends the
 * attempt. A non-empty temporaire_ marks a file still to be removed, which the destructor does
 * through abandonner().
 */
#include "FichierAtomique.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace tarifref {

namespace {

std::string repertoireDe(const std::string& chemin) {
  const auto barre = chemin.find_last_of('/');
  if (barre == std::string::npos) return ".";
  if (barre == 0) return "/";
  return chemin.substr(0, barre);
}

}  // namespace

FichierAtomique::FichierAtomique(std::string cible) : cible_(std::move(cible)) {}

FichierAtomique::~FichierAtomique() { abandonner(); }

std::FILE* FichierAtomique::ouvrir() {
  abandonner();
  std::string modele = cible_ + ".XXXXXX";
  const int fd = mkstemp(modele.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file private; give it the mode a plain creation would.
  const mode_t masque = umask(0);
  // The mask can only be read by setting it, so it is put back at once; 022 gives the file mode
  // 0644.
  umask(masque);
  fchmod(fd, 0666 & ~masque);
  flux_ = fdopen(fd, "w+b");
  if (flux_ == nullptr) {
    close(fd);
    unlink(modele.c_str());
    return nullptr;
  }
  temporaire_ = modele;
  return flux_;
}

bool FichierAtomique::valider() {
  if (flux_ == nullptr) return false;
  bool bon = std::ferror(flux_) == 0 && std::fflush(flux_) == 0 && fsync(fileno(flux_)) == 0;
  // fclose comes first in the test so that the stream is closed even after an earlier failure.
  bon = (std::fclose(flux_) == 0) && bon;
  flux_ = nullptr;
  if (bon) bon = std::rename(temporaire_.c_str(), cible_.c_str()) == 0;
  if (!bon) {
    unlink(temporaire_.c_str());
    temporaire_.clear();
    return false;
  }
  temporaire_.clear();
  const int dir = open(repertoireDe(cible_).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    // The rename is done; a directory that cannot be synced does not undo it.
    fsync(dir);
    close(dir);
  }
  return true;
}

void FichierAtomique::abandonner() {
  if (flux_ != nullptr) {
    std::fclose(flux_);
    flux_ = nullptr;
  }
  if (!temporaire_.empty()) {
    unlink(temporaire_.c_str());
    temporaire_.clear();
  }
}

bool ecrireFichierAtomique(const std::string& chemin, const void* octets, std::size_t n) {
  FichierAtomique fichier(chemin);
  std::FILE* flux = fichier.ouvrir();
  if (flux == nullptr) return false;
  // On a short write the destructor closes and removes the temporary file.
  if (n > 0 && std::fwrite(octets, 1, n, flux) != n) return false;
  return fichier.valider();
}

}  // namespace tarifref
