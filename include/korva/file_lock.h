#pragma once
// Serialising between processes the rewrites of one file (or the saves of
// one directory), once for every module: an exclusive flock on a lock file
// of its own, beside what it guards, never on that file or its directory.
// Any user who can open a file can flock it (flock asks no write access), so
// the lock file is one no other user can open: a regular file of the running
// user, created 0600, with no permission for group or others, never reached
// through a link (open_lock, safe_open.h). A lock file that breaks that rule
// is refused, never used.
//
// The holder removes the lock file before it lets the lock go: a process
// that was waiting on the removed file finds its name gone or given to
// another file, and starts again. A killed holder leaves the file, unlocked,
// and the next taker uses it.
//
// A lock file's name, "<file>.korva-lock", is never that of a rewrite's
// temporary ("<file>.korva-tmp.<12 letters or digits>", atomic_file.h): no
// clean-up of abandoned temporaries takes it.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "korva/safe_open.h"

namespace korva {

// What follows a file's name in its lock file's.
inline constexpr std::string_view kLockMark = ".korva-lock";

// The lock file serialising the rewrites of `target`.
inline std::string lock_file_path(std::string_view target) {
  std::string path(target);
  path += kLockMark;
  return path;
}

enum class LockResult {
  held,      // the lock is this object's until release
  no_locks,  // the file system offers no locks (ENOLCK): nothing serialised
  busy,      // another process held it until the deadline
  refused,   // the lock file is a link, another user's or open to others
  failed,    // the lock file cannot be made or opened
};

// Why a lock file was refused or could not be opened, for the libraries'
// traces (their texts are French).
inline const char* lock_file_reason(FileStatus s) {
  return s == FileStatus::unprotected ? "ouvert a d'autres utilisateurs" : file_status_reason(s);
}

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock file `path`, trying again until `wait` has passed: one
  // deadline for the whole wait, which a signal neither restarts nor
  // lengthens. file_status() tells why a lock file was refused or failed.
  LockResult take(const std::string& path, std::chrono::milliseconds wait) {
    release();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      UniqueFd fd;
      status_ = open_lock(path.c_str(), fd);
      if (status_ != FileStatus::ok) {
        const bool refused =
            status_ == FileStatus::not_regular || status_ == FileStatus::foreign || status_ == FileStatus::unprotected;
        return refused ? LockResult::refused : LockResult::failed;
      }
      struct stat mine {};
      if (::fstat(fd.get(), &mine) != 0) {
        status_ = FileStatus::unreadable;
        return LockResult::failed;
      }
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // Still the file of that name: a holder that let go meanwhile
        // removed the one this process opened.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
          keep(path, std::move(fd), mine);
          return LockResult::held;
        }
      } else if (errno == ENOLCK) {
        keep(path, std::move(fd), mine);
        return LockResult::no_locks;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        status_ = FileStatus::unreadable;
        return LockResult::failed;
      }
      if (std::chrono::steady_clock::now() >= deadline) return LockResult::busy;
      const struct timespec pause = {0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }

  // The lock file is removed (when its name still gives it), then let go.
  void release() {
    if (!fd_) return;
    struct stat named {};
    if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_) ::unlink(path_.c_str());
    fd_.reset();
    path_.clear();
  }

  FileStatus file_status() const { return status_; }

 private:
  UniqueFd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  FileStatus status_ = FileStatus::ok;

  void keep(const std::string& path, UniqueFd fd, const struct stat& st) {
    fd_ = std::move(fd);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
};

}  // namespace korva
