#pragma once
// Files a hostile local user plants where the rating family opens its files
// (a FIFO, a device, links to them, a file of another user), and a call run
// in a child process with a time limit: a call that would block for ever on
// such a file fails the test instead of hanging it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <korva/test_support.h>

namespace pieges {

namespace fs = std::filesystem;

// The user that owns the planted "other user's" files.
inline constexpr uid_t kAutreUtilisateur = 65534;

inline bool root() { return ::geteuid() == 0; }

// Runs `appel` in a child and gives its answer, or nothing when the child did
// not answer within `secondes` (it is then killed).
inline std::optional<uint16_t> dans_un_enfant(const std::function<uint16_t()>& appel, int secondes = 10) {
  return korva::test::status_within(appel, secondes);
}

enum class Piege { fifo, dev_zero, lien_fifo, lien_dev_zero, lien_fichier };

inline const char* nom(Piege p) {
  switch (p) {
    case Piege::fifo:
      return "FIFO";
    case Piege::dev_zero:
      return "/dev/zero";
    case Piege::lien_fifo:
      return "link to a FIFO";
    case Piege::lien_dev_zero:
      return "link to /dev/zero";
    case Piege::lien_fichier:
      return "link to a readable file";
  }
  return "?";
}

inline constexpr Piege kPieges[] = {Piege::fifo, Piege::dev_zero, Piege::lien_fifo, Piege::lien_dev_zero,
                                    Piege::lien_fichier};

// Puts the trap at `chemin` in place of what was there. `fichier` is the
// readable file a link of `lien_fichier` leads to. /dev/zero itself is
// reached through a device node made in place when we may, else through a
// link (refused all the same).
inline bool planter(Piege p, const fs::path& chemin, const fs::path& fichier = {}) {
  std::error_code ec;
  fs::remove(chemin, ec);
  const fs::path fifo = chemin.string() + ".fifo";
  switch (p) {
    case Piege::fifo:
      return ::mkfifo(chemin.c_str(), 0600) == 0;
    case Piege::dev_zero:
      if (::mknod(chemin.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) return true;
      return ::symlink("/dev/zero", chemin.c_str()) == 0;
    case Piege::lien_fifo:
      fs::remove(fifo, ec);
      return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), chemin.c_str()) == 0;
    case Piege::lien_dev_zero:
      return ::symlink("/dev/zero", chemin.c_str()) == 0;
    case Piege::lien_fichier:
      return ::symlink(fichier.c_str(), chemin.c_str()) == 0;
  }
  return false;
}

// Mode and owner of a file, as a check that a refused file was left alone.
struct Etat {
  mode_t mode = 0;
  uid_t proprietaire = 0;
  bool operator==(const Etat&) const = default;
};
inline Etat etat(const fs::path& chemin) {
  struct stat st {};
  if (::lstat(chemin.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid};
}

}  // namespace pieges
