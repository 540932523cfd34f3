#pragma once
// Replacing a file atomically, once for every module: the content goes to a
// temporary file of the target's directory (mkstemp), every write is checked,
// the file is flushed, fsynced and renamed over the target, then the directory
// is fsynced. Until the rename the target is untouched; on any failure the
// temporary file is removed and the old target stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korva {

// Where an atomic rewrite stopped; callers map it to their own status.
enum class AtomicResult { ok, create_failed, write_failed, close_failed, rename_failed };

class AtomicFile {
 public:
  // mode: permissions of the new file; -1 gives what a plain creation gives
  // under the process umask.
  explicit AtomicFile(std::string target, int mode = -1) : target_(std::move(target)), mode_(mode) {}
  ~AtomicFile() { abandon(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the temporary file for writing ("w+b"); null when it cannot be made.
  std::FILE* open() {
    abandon();
    std::string model = target_ + ".XXXXXX";
    const int fd = ::mkstemp(model.data());
    if (fd < 0) return nullptr;
    mode_t mode;
    if (mode_ >= 0) {
      mode = static_cast<mode_t>(mode_);
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    stream_ = (::fchmod(fd, mode) == 0) ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream_) {
      ::close(fd);
      ::unlink(model.c_str());
      return nullptr;
    }
    temp_ = std::move(model);
    return stream_;
  }
  std::FILE* stream() const { return stream_; }

  bool write(const void* p, std::size_t n) {
    return stream_ && (n == 0 || std::fwrite(p, 1, n, stream_) == n);
  }

  // Flushes, syncs and renames over the target.
  AtomicResult commit() {
    if (!stream_) return AtomicResult::create_failed;
    const bool written = std::ferror(stream_) == 0 && std::fflush(stream_) == 0 && ::fsync(::fileno(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    AtomicResult r = !written ? AtomicResult::write_failed : !closed ? AtomicResult::close_failed : AtomicResult::ok;
    if (r == AtomicResult::ok && std::rename(temp_.c_str(), target_.c_str()) != 0) r = AtomicResult::rename_failed;
    if (r != AtomicResult::ok) {
      ::unlink(temp_.c_str());
      temp_.clear();
      return r;
    }
    temp_.clear();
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
  }

 private:
  std::string target_;
  std::string temp_;
  int mode_;
  std::FILE* stream_ = nullptr;
};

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

// Writes a component version file ("<number>.adm") atomically, mode 0644.
inline AtomicResult write_version_file(std::string_view dir, unsigned number, std::string_view text) {
  return write_file_atomic(version_file_path(dir, number), text, 0644);
}

// True when `path` is a regular file holding exactly `bytes` (a FIFO or a
// device is not waited on nor read; nothing past bytes.size() + 1 is read).
inline bool file_holds(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
  if (same) {
    std::string held(bytes.size() + 1, '\0');
    std::size_t got = 0;
    while (got < held.size()) {
      const ssize_t n = ::read(fd, held.data() + got, held.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == bytes.size() && std::string_view(held.data(), got) == bytes;
  }
  ::close(fd);
  return same;
}

// Writes a whole file atomically unless it already holds exactly these bytes:
// an unchanged file is neither rewritten nor synced.
inline AtomicResult write_file_atomic_if_changed(const std::string& path, std::string_view bytes, int mode = -1) {
  if (file_holds(path, bytes)) return AtomicResult::ok;
  return write_file_atomic(path, bytes, mode);
}

}  // namespace korva
