#pragma once
// Opening a file that comes from outside the library, one way for every
// module.
//
// Reading: the file is opened non-blocking (a FIFO does not wait for a
// writer), without following a link at its last component, close-on-exec and
// without taking a terminal; then fstat decides: a regular file only, no
// larger than the caller's bound, and for a file that decides what is trusted
// (configuration, keys) owned by root or the running user and writable by no
// one else. Only then does the descriptor go back to blocking reads.
//
// Writing (traces, logs, saves): the same open, plus O_CREAT with mode 0600
// (or the caller's). An existing file is written only when it is a regular
// file owned by the running user; it is then tightened to that mode. Nothing is truncated before
// every check has passed, so a refused file stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace korva {

enum class FileStatus {
  ok,
  absent,       // no such file, or a directory on its path is missing
  unreadable,   // cannot be opened, read or written for another reason
  not_regular,  // a link, a device, a FIFO, a socket or a directory
  too_large,    // larger than the caller's bound
  unprotected,  // a trusted file owned by another user than root or us, or writable by others
  foreign,      // a file to write that another user owns
};

// Why a file was refused, for the libraries' traces (their texts are French).
inline const char* file_status_reason(FileStatus s) {
  switch (s) {
    case FileStatus::ok:
      return "lisible";
    case FileStatus::absent:
      return "absent";
    case FileStatus::unreadable:
      return "illisible";
    case FileStatus::not_regular:
      return "pas un fichier ordinaire (lien, repertoire, peripherique ou tube)";
    case FileStatus::too_large:
      return "trop grand";
    case FileStatus::unprotected:
      return "appartient a un autre utilisateur que root ou le processus, ou modifiable par d'autres";
    case FileStatus::foreign:
      return "appartient a un autre utilisateur";
  }
  return "illisible";
}

// A file descriptor closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct ReadRules {
  // Largest size accepted, in bytes.
  std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max();
  // Owned by root or the running user and writable by no one else: the rule
  // of the files that decide what is trusted (configuration, keys).
  bool trusted = false;
};

namespace detail {

inline FileStatus open_error(int err) {
  if (err == ENOENT || err == ENOTDIR) return FileStatus::absent;
  // ELOOP: a link where none is followed; ENXIO: a FIFO without a reader or
  // a device without its driver.
  if (err == ELOOP || err == ENXIO) return FileStatus::not_regular;
  return FileStatus::unreadable;
}

inline bool set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace detail

// Opens `path` for reading under `rules`. On success `fd` holds a blocking
// descriptor and `*st_out`, when given, the file's status.
inline FileStatus open_read(const char* path, const ReadRules& rules, UniqueFd& fd, struct stat* st_out = nullptr) {
  fd.reset();
  if (!path || !*path) return FileStatus::absent;
  UniqueFd f(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!f) return detail::open_error(errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return FileStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return FileStatus::not_regular;
  if (rules.trusted && ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    return FileStatus::unprotected;
  if (static_cast<std::uint64_t>(st.st_size) > rules.max_size) return FileStatus::too_large;
  if (!detail::set_blocking(f.get())) return FileStatus::unreadable;
  if (st_out) *st_out = st;
  fd = std::move(f);
  return FileStatus::ok;
}

inline FileStatus open_read(const std::string& path, const ReadRules& rules, UniqueFd& fd,
                            struct stat* st_out = nullptr) {
  return open_read(path.c_str(), rules, fd, st_out);
}

// The same, as a stdio stream ("rb").
inline FileStatus open_read_stream(const char* path, const ReadRules& rules, FilePtr& stream,
                                   struct stat* st_out = nullptr) {
  stream.reset();
  UniqueFd fd;
  const FileStatus s = open_read(path, rules, fd, st_out);
  if (s != FileStatus::ok) return s;
  std::FILE* f = ::fdopen(fd.get(), "rb");
  if (!f) return FileStatus::unreadable;
  fd.release();
  stream.reset(f);
  return FileStatus::ok;
}

inline FileStatus open_read_stream(const std::string& path, const ReadRules& rules, FilePtr& stream,
                                   struct stat* st_out = nullptr) {
  return open_read_stream(path.c_str(), rules, stream, st_out);
}

// Reads from `fd` until `buffer` is full or the file ends; the count read
// goes to `got`. False on a read error.
inline bool read_fully(int fd, std::span<char> buffer, std::size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a whole small file under `rules` (whose bound must fit in memory)
// into `contents`, left empty on failure. The buffer is sized once, from the
// size fstat gives and one byte more, and never grows: a file that changes
// size while it is read is refused rather than read past its bound, and no
// copy of its bytes is left behind in a released block.
inline FileStatus read_file(const char* path, const ReadRules& rules, std::string& contents) {
  contents.clear();
  UniqueFd fd;
  struct stat st {};
  const FileStatus s = open_read(path, rules, fd, &st);
  if (s != FileStatus::ok) return s;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size >= std::numeric_limits<std::size_t>::max() / 2) return FileStatus::too_large;
  std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  if (!read_fully(fd.get(), buffer, got)) return FileStatus::unreadable;
  if (got > size) return got > rules.max_size ? FileStatus::too_large : FileStatus::unreadable;
  buffer.resize(got);
  contents = std::move(buffer);
  return FileStatus::ok;
}

inline FileStatus read_file(const std::string& path, const ReadRules& rules, std::string& contents) {
  return read_file(path.c_str(), rules, contents);
}

// append: every write goes to the file's end; truncate: emptied, then
// written from its start; emptied_append: emptied, then every write goes to
// the end, so that another process that empties the file or writes into it
// meanwhile never leaves a hole before this one's next line (traces).
enum class WriteMode { append, truncate, emptied_append };

struct WriteRules {
  // Mode of a new file, and the most an existing one keeps: bits outside it
  // are taken away.
  mode_t file_mode = 0600;
  // Opened for reading too (a writer that reads back what it wrote).
  bool read_back = false;
};

// Opens `path` for writing (traces, logs, files written whole): created with
// the rules' mode (0600 by default) when absent; an existing file only when
// it is a regular file owned by the running user, then brought within that
// mode and, for `truncate` and `emptied_append`, emptied.
inline FileStatus open_write(const char* path, WriteMode mode, UniqueFd& fd, const WriteRules& rules = {}) {
  fd.reset();
  if (!path || !*path) return FileStatus::absent;
  const int flags = (rules.read_back ? O_RDWR : O_WRONLY) | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                    (mode == WriteMode::truncate ? 0 : O_APPEND);
  UniqueFd f(::open(path, flags, rules.file_mode));
  if (!f) return detail::open_error(errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return FileStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return FileStatus::not_regular;
  if (st.st_uid != ::geteuid()) return FileStatus::foreign;
  const mode_t kept = st.st_mode & rules.file_mode & 07777;
  if ((st.st_mode & 07777) != kept && ::fchmod(f.get(), kept) != 0) return FileStatus::unreadable;
  if (mode != WriteMode::append && ::ftruncate(f.get(), 0) != 0) return FileStatus::unreadable;
  if (!detail::set_blocking(f.get())) return FileStatus::unreadable;
  fd = std::move(f);
  return FileStatus::ok;
}

inline FileStatus open_write(const std::string& path, WriteMode mode, UniqueFd& fd, const WriteRules& rules = {}) {
  return open_write(path.c_str(), mode, fd, rules);
}

// The same, as a stdio stream ("wb" for truncate, "ab" for the others; "w+b"
// or "a+b" to read back).
inline FileStatus open_write_stream(const char* path, WriteMode mode, FilePtr& stream, const WriteRules& rules = {}) {
  stream.reset();
  UniqueFd fd;
  const FileStatus s = open_write(path, mode, fd, rules);
  if (s != FileStatus::ok) return s;
  const char* how = mode != WriteMode::truncate ? (rules.read_back ? "a+b" : "ab") : (rules.read_back ? "w+b" : "wb");
  std::FILE* f = ::fdopen(fd.get(), how);
  if (!f) return FileStatus::unreadable;
  fd.release();
  stream.reset(f);
  return FileStatus::ok;
}

inline FileStatus open_write_stream(const std::string& path, WriteMode mode, FilePtr& stream,
                                    const WriteRules& rules = {}) {
  return open_write_stream(path.c_str(), mode, stream, rules);
}

// Opens a lock file (file_lock.h), created 0600 when absent: never through a
// link, a regular file only, owned by the running user (foreign otherwise)
// and open to no one else, since flock needs no more than the right to read
// (unprotected when group or others have any permission). A refused file is
// left as it is.
inline FileStatus open_lock(const char* path, UniqueFd& fd) {
  fd.reset();
  if (!path || !*path) return FileStatus::absent;
  UniqueFd f(::open(path, O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!f) return detail::open_error(errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return FileStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return FileStatus::not_regular;
  if (st.st_uid != ::geteuid()) return FileStatus::foreign;
  if ((st.st_mode & 077) != 0) return FileStatus::unprotected;
  fd = std::move(f);
  return FileStatus::ok;
}

}  // namespace korva
