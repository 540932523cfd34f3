// Bounded reading of small files (see petit_fichier.h).
#include "petit_fichier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace commod {

LecturePetitFichier lirePetitFichier(const std::string& chemin, ExigencesFichier exigences, std::string& contenu) {
  contenu.clear();
  // Non-blocking, so that opening a FIFO does not wait for a writer; a
  // regular file reads the same.
  const int drapeaux = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (exigences.protege ? O_NOFOLLOW : 0);
  const int fd = ::open(chemin.c_str(), drapeaux);
  if (fd < 0) {
    if (errno == ENOENT) return LecturePetitFichier::absent;
    if (errno == ELOOP) return LecturePetitFichier::pas_regulier;
    return LecturePetitFichier::illisible;
  }
  struct Fermer {
    int fd;
    ~Fermer() { ::close(fd); }
  } fermer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LecturePetitFichier::illisible;
  if (!S_ISREG(st.st_mode)) return LecturePetitFichier::pas_regulier;
  if (exigences.protege && ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    return LecturePetitFichier::non_protege;
  if (static_cast<unsigned long long>(st.st_size) > exigences.tailleMax) return LecturePetitFichier::trop_grand;
  // At most one byte more than allowed, whatever the size said: the buffer
  // starts at the size given and grows only while the file goes on.
  const std::size_t plafond = exigences.tailleMax + 1;
  std::string s(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t lu = 0;
  for (;;) {
    if (lu == s.size()) {
      if (s.size() >= plafond) break;
      s.resize(std::min(plafond, s.size() * 2));
    }
    const ssize_t n = ::read(fd, s.data() + lu, s.size() - lu);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LecturePetitFichier::illisible;
    if (n == 0) break;
    lu += static_cast<std::size_t>(n);
  }
  if (lu > exigences.tailleMax) return LecturePetitFichier::trop_grand;
  s.resize(lu);
  contenu = std::move(s);
  return LecturePetitFichier::ok;
}

const char* raisonRefus(LecturePetitFichier r) {
  switch (r) {
    case LecturePetitFichier::ok:
      return "lisible";
    case LecturePetitFichier::absent:
      return "absent";
    case LecturePetitFichier::illisible:
      return "illisible";
    case LecturePetitFichier::pas_regulier:
      return "pas un fichier ordinaire (lien, repertoire, peripherique ou tube)";
    case LecturePetitFichier::trop_grand:
      return "trop grand";
    case LecturePetitFichier::non_protege:
      return "appartient a un autre utilisateur que root ou le processus, ou modifiable par d'autres";
  }
  return "illisible";
}

}  // namespace commod
