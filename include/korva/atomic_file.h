#pragma once
// Replacing a file atomically, once for every module: the content goes to a
// new temporary file of the target's directory, every write is checked,
// the file is flushed, fsynced and renamed over the target, then the directory
// is fsynced. Until the rename the target is untouched; on any failure the
// temporary file is removed and the old target stays.
//
// A temporary is named "<target>.korva-tmp.<12 letters or digits>", a mark
// no copy named by hand carries, and is locked (flock) from its creation to
// its rename or removal: remove_abandoned_temporaries removes only those no
// running rewrite holds, the ones a killed process left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <initializer_list>

#include "korva/safe_open.h"

namespace korva {

// Length of the random suffix of a temporary file.
inline constexpr std::size_t kTemporarySuffixLength = 12;
// What follows the target's name in a temporary's, before the suffix.
inline constexpr std::string_view kTemporaryMark = ".korva-tmp.";

// The name of the file whose rewrite `name` is the temporary of (file names,
// no directory), empty when `name` is no such temporary.
inline std::string_view rewrite_target(std::string_view name) {
  const std::size_t marked = kTemporaryMark.size() + kTemporarySuffixLength;
  if (name.size() <= marked || name.substr(name.size() - marked, kTemporaryMark.size()) != kTemporaryMark) return {};
  for (char c : name.substr(name.size() - kTemporarySuffixLength))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  return name.substr(0, name.size() - marked);
}

// True when `name` is the name of a temporary of a rewrite of `target` (a
// file name, no directory).
inline bool is_rewrite_temporary(std::string_view name, std::string_view target) {
  return !target.empty() && rewrite_target(name) == target;
}

// Where an atomic rewrite stopped; callers map it to their own status.
enum class AtomicResult { ok, create_failed, write_failed, close_failed, rename_failed };

class AtomicFile {
 public:
  // mode: permissions of the new file; -1 gives 0644 less the process umask
  // (applied by the kernel): never writable by group or others.
  explicit AtomicFile(std::string target, int mode = -1) : target_(std::move(target)), mode_(mode) {}
  ~AtomicFile() { abandon(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the temporary file for writing ("w+b"); null when it cannot be made.
  // The file is always a new one (O_EXCL, no link followed) with a name no
  // one can guess, created with the final mode or narrower (the kernel
  // applies the umask), so that at no moment is it open to more users than
  // the file it becomes; a mode asked is then set on the file itself. The
  // process umask is never changed: other threads create files under it at
  // any time. It is locked before its name is trusted: a clean-up that took
  // it first (between its creation and the lock) has removed it or is about
  // to, and another name is taken.
  std::FILE* open() {
    abandon();
    const mode_t creation = mode_ < 0 ? 0644 : static_cast<mode_t>(mode_) & 0777;
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      name = target_;
      name += kTemporaryMark;
      name += random_suffix();
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666 & creation);
      if (fd < 0 && errno != EEXIST) return nullptr;
      if (fd < 0) continue;
      // A file system without locks leaves the temporary unlocked (a
      // clean-up cannot lock it either, so never removes it).
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      const bool taken = !held && errno == EWOULDBLOCK;
      struct stat st {};
      if (taken || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return nullptr;
    // A second descriptor of the same open file keeps the lock once the
    // stream is closed, until the rename or the removal.
    lock_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const bool mode_set = mode_ < 0 || ::fchmod(fd, static_cast<mode_t>(mode_)) == 0;
    stream_ = mode_set && lock_fd_ >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream_) {
      ::unlink(name.c_str());
      ::close(fd);
      release_lock();
      return nullptr;
    }
    temp_ = std::move(name);
    return stream_;
  }
  std::FILE* stream() const { return stream_; }

  bool write(const void* p, std::size_t n) { return stream_ && (n == 0 || std::fwrite(p, 1, n, stream_) == n); }

  // Flushes, syncs and renames over the target.
  AtomicResult commit() {
    if (!stream_) return AtomicResult::create_failed;
    const bool written = std::ferror(stream_) == 0 && std::fflush(stream_) == 0 && ::fsync(::fileno(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    AtomicResult r = !written ? AtomicResult::write_failed : !closed ? AtomicResult::close_failed : AtomicResult::ok;
    if (r == AtomicResult::ok && std::rename(temp_.c_str(), target_.c_str()) != 0) r = AtomicResult::rename_failed;
    if (r != AtomicResult::ok) ::unlink(temp_.c_str());
    temp_.clear();
    release_lock();
    if (r != AtomicResult::ok) return r;
    // The rename is done; a directory that cannot be synced does not undo it.
    const auto slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return AtomicResult::ok;
  }

  // Drops the temporary file; the target stays as it was.
  void abandon() {
    if (stream_) {
      std::fclose(stream_);
      stream_ = nullptr;
    }
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
      temp_.clear();
    }
    release_lock();
  }

 private:
  std::string target_;
  std::string temp_;
  int mode_;
  std::FILE* stream_ = nullptr;
  int lock_fd_ = -1;

  void release_lock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  // Letters and digits from the kernel's random source.
  static std::string random_suffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTemporarySuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      // No random source: the clock and a counter still give new names, and
      // O_EXCL refuses any name already taken.
      static std::atomic<unsigned> counter{0};
      const auto t = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
      const unsigned long long v = t ^ (static_cast<unsigned long long>(::getpid()) << 32) ^ counter++;
      for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(v >> ((i % 8) * 8));
    }
    std::string s;
    for (unsigned char b : bytes) s += kChars[b % (sizeof kChars - 1)];
    return s;
  }
};

// Removes from the directory the temporaries of rewrites of the targets
// that rewritten(name of the target) accepts and that no running rewrite
// holds: those a killed process left. Only regular files of the running user
// go, never through a link; each is removed while locked here, so that no
// rewrite can take it meanwhile. removed(name) is called for each one
// removed.
template <class Rewritten, class Removed>
void remove_abandoned_temporaries_if(const std::string& dir, Rewritten&& rewritten, Removed&& removed) {
  const std::string path = dir.empty() ? "." : dir;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const std::string_view target = rewrite_target(name);
    if (target.empty() || !rewritten(target)) continue;
    const std::string file = path + '/' + std::string(name);
    UniqueFd fd;
    struct stat st {};
    struct stat now {};
    if (open_read(file, {}, fd, &st) != FileStatus::ok || st.st_uid != ::geteuid() ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    // Still the file locked under that name: removed while held.
    if (::fstatat(::dirfd(d), e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino && ::unlinkat(::dirfd(d), e->d_name, 0) == 0)
      removed(std::string(name));
  }
  ::closedir(d);
}

// The same for the targets named (file names).
template <class Removed>
void remove_abandoned_temporaries(const std::string& dir, std::initializer_list<std::string_view> targets,
                                  Removed&& removed) {
  remove_abandoned_temporaries_if(
      dir,
      [&](std::string_view target) {
        for (std::string_view t : targets)
          if (t == target) return true;
        return false;
      },
      removed);
}

// Writes a whole file atomically.
inline AtomicResult write_file_atomic(const std::string& path, std::string_view bytes, int mode = -1) {
  AtomicFile f(path, mode);
  if (!f.open()) return AtomicResult::create_failed;
  if (!f.write(bytes.data(), bytes.size())) return AtomicResult::write_failed;
  return f.commit();
}

// Path of a component's version file: "<number>.adm" in the working directory
// (the directory is taken as given when it already ends with a separator).
inline std::string version_file_path(std::string_view dir, unsigned number) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\' && path.back() != ':') path += '/';
  path += std::to_string(number);
  path += ".adm";
  return path;
}

// True when `name` is a version file's: "<number>.adm", the number in
// decimal.
inline bool is_version_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".adm";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (char c : name.substr(0, name.size() - kSuffix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// Removes the temporaries of rewrites of the version files of the
// components numbered that no running rewrite holds (see
// remove_abandoned_temporaries_if).
template <class Removed>
void remove_abandoned_version_temporaries(const std::string& dir, std::initializer_list<unsigned> numbers,
                                          Removed&& removed) {
  remove_abandoned_temporaries_if(
      dir,
      [&](std::string_view target) {
        for (unsigned n : numbers)
          if (target == version_file_path("", n)) return true;
        return false;
      },
      removed);
}

// Writes a component version file ("<number>.adm") atomically, mode 0644.
inline AtomicResult write_version_file(std::string_view dir, unsigned number, std::string_view text) {
  return write_file_atomic(version_file_path(dir, number), text, 0644);
}

// True when `path` is a regular file holding exactly `bytes` (opened as every
// file from outside: a FIFO, a device or a link is neither waited on nor
// read; nothing past bytes.size() + 1 is read).
inline bool file_holds(const std::string& path, std::string_view bytes) {
  UniqueFd fd;
  struct stat st {};
  if (open_read(path, {bytes.size()}, fd, &st) != FileStatus::ok ||
      static_cast<std::size_t>(st.st_size) != bytes.size())
    return false;
  std::string held(bytes.size() + 1, '\0');
  std::size_t got = 0;
  return read_fully(fd.get(), held, got) && got == bytes.size() && std::string_view(held.data(), got) == bytes;
}

// Writes a whole file atomically unless it already holds exactly these bytes:
// an unchanged file is neither rewritten nor synced.
inline AtomicResult write_file_atomic_if_changed(const std::string& path, std::string_view bytes, int mode = -1) {
  if (file_holds(path, bytes)) return AtomicResult::ok;
  return write_file_atomic(path, bytes, mode);
}

}  // namespace korva
