#pragma once
// Test support shared by every module's tests: temporary directories, whole
// files, hexadecimal bytes and loading a library by name as a host does.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korva::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korva") {
    std::string model = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(model.data())) throw std::runtime_error("mkdtemp");
    path_ = model;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Path of a file inside the directory.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const void* data, std::size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}
inline void write_file(const std::filesystem::path& p, const Bytes& b) { write_file(p, b.data(), b.size()); }
inline void write_text(const std::filesystem::path& p, std::string_view s) { write_file(p, s.data(), s.size()); }

// Bytes put end to end; a test takes it with `using korva::test::operator+;`.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hexadecimal text ("05 82 02 01 30"; blanks and anything not a digit ignored).
inline Bytes hex(std::string_view s) {
  Bytes b;
  int high = -1;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return b;
}

// ---- Zones: groups of fields with coded lengths --------------------------------
// Written apart from the libraries' codec, so that tests check it against a
// model of their own. A length takes one byte up to max[0], else 0x80 | k and
// k big-endian bytes, k the first form whose max[k] holds it (4 above max[3]).
struct ZoneLengths {
  std::uint64_t max[4];
};
// As the zone writers code them: 0xFF already takes 0x82 00 FF.
inline constexpr ZoneLengths kZoneLengths{{0x7F, 0xFE, 0xFFFE, 0xFFFFFE}};
// The shortest form that holds the length: 0xFF is 0x81 FF.
inline constexpr ZoneLengths kShortestLengths{{0x7F, 0xFF, 0xFFFF, 0xFFFFFF}};

inline void append_length(Bytes& out, std::size_t n, const ZoneLengths& bounds = kZoneLengths) {
  std::size_t k = 0;
  while (k < 4 && n > bounds.max[k]) ++k;
  if (k > 0) out.push_back(static_cast<std::uint8_t>(0x80 | k));
  for (std::size_t i = k == 0 ? 1 : k; i-- > 0;) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
inline Bytes zone_length(std::size_t n, const ZoneLengths& bounds = kZoneLengths) {
  Bytes out;
  append_length(out, n, bounds);
  return out;
}

// A group: the identifier on two bytes, the coded length of its contents,
// then each field as its coded length and its bytes.
template <class Fields>
Bytes zone_group_of(std::uint16_t id, const Fields& fields, const ZoneLengths& bounds = kZoneLengths) {
  Bytes contents;
  for (const auto& f : fields) {
    append_length(contents, f.size(), bounds);
    contents.insert(contents.end(), f.begin(), f.end());
  }
  Bytes g{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
  append_length(g, contents.size(), bounds);
  g.insert(g.end(), contents.begin(), contents.end());
  return g;
}
inline Bytes zone_group(std::uint16_t id, std::initializer_list<std::string_view> fields,
                        const ZoneLengths& bounds = kZoneLengths) {
  return zone_group_of(id, fields, bounds);
}
inline Bytes zone_group(std::uint16_t id, const std::vector<std::string>& fields,
                        const ZoneLengths& bounds = kZoneLengths) {
  return zone_group_of(id, fields, bounds);
}
inline Bytes zone_group(std::uint16_t id, const std::vector<Bytes>& fields, const ZoneLengths& bounds = kZoneLengths) {
  return zone_group_of(id, fields, bounds);
}

// Two processes writing into one file that each opened for itself, as two
// programs tracing into one file in mode "w" do: process 0 opens it and
// writes its lines 0 to 2n-1, process 1 then opens it (emptying it) and
// writes its lines 0 to n-1, then process 0 writes its lines 2n to 3n-1.
// `open(p)` opens the file in process p, `write(p, i)` writes p's line i
// (the text `writer_line` gives); false from either fails that process.
// True when both processes ended well.
inline std::string writer_line(int process, int line) {
  return "processus " + std::to_string(process) + " ligne " + std::to_string(line) + " " + std::string(40, '-') +
         " fin";
}

inline bool two_processes_writing(const std::function<bool(int)>& open, const std::function<bool(int, int)>& write,
                                  int n) {
  int ready[2], go[2];
  if (::pipe(ready) != 0) return false;
  if (::pipe(go) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  const pid_t first = ::fork();
  if (first == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    bool ok = open(0);
    for (int i = 0; ok && i < 2 * n; ++i) ok = write(0, i);
    const char done = ok ? 1 : 0;
    char next = 0;
    ok = ::write(ready[1], &done, 1) == 1 && ok && ::read(go[0], &next, 1) == 1;
    for (int i = 2 * n; ok && i < 3 * n; ++i) ok = write(0, i);
    ::_exit(ok ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char done = 0;
  bool ok = first > 0 && ::read(ready[0], &done, 1) == 1 && done == 1;
  ::close(ready[0]);
  if (ok) {
    const pid_t second = ::fork();
    if (second == 0) {
      ::close(go[1]);
      bool fine = open(1);
      for (int i = 0; fine && i < n; ++i) fine = write(1, i);
      ::_exit(fine ? 0 : 1);
    }
    int status = 0;
    ok = second > 0 && ::waitpid(second, &status, 0) == second && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const char next = 1;
  ok = ::write(go[1], &next, 1) == 1 && ok;
  ::close(go[1]);
  int status = 0;
  if (first > 0) ok = ::waitpid(first, &status, 0) == first && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  return ok;
}

// What is wrong in a file the two processes above wrote, "" when nothing: a
// NUL byte, a line holding a writer's line other than whole (after the
// writer's own prefix), or a line of process 1 or a later line of process 0
// missing.
inline std::string two_writers_fault(const std::string& contents, int n) {
  if (const auto nul = contents.find('\0'); nul != std::string::npos)
    return "NUL byte at " + std::to_string(nul) + " of " + std::to_string(contents.size());
  std::vector<std::vector<bool>> seen = {std::vector<bool>(3 * n), std::vector<bool>(n)};
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string line = contents.substr(start, end - start);
    start = end + 1;
    const auto at = line.find("processus ");
    if (at == std::string::npos) continue;
    int process = -1, index = -1;
    if (std::sscanf(line.c_str() + at, "processus %d ligne %d", &process, &index) != 2 || process < 0 || process > 1 ||
        index < 0 || index >= (process == 0 ? 3 * n : n) ||
        line.compare(at, std::string::npos, writer_line(process, index)) != 0)
      return "broken line: " + line;
    seen[static_cast<std::size_t>(process)][static_cast<std::size_t>(index)] = true;
  }
  for (int i = 0; i < n; ++i) {
    if (!seen[1][static_cast<std::size_t>(i)]) return "missing: " + writer_line(1, i);
    if (!seen[0][static_cast<std::size_t>(2 * n + i)]) return "missing: " + writer_line(0, 2 * n + i);
  }
  return "";
}

// Runs `call` in a child process and gives the status it answered, or
// nothing when the child did not answer within `seconds` (it is then killed)
// or died: a call that might block for ever on a planted file (a FIFO, a
// device) is tried there, so that a regression fails the test instead of
// hanging it.
inline std::optional<std::uint16_t> status_within(const std::function<std::uint16_t()>& call, int seconds = 10) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::uint16_t status = call();
    const unsigned char bytes[2] = {static_cast<unsigned char>(status >> 8), static_cast<unsigned char>(status)};
    ::_exit(::write(pipe_fds[1], bytes, 2) == 2 ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  int wait_status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &wait_status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait_status, 0);
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  unsigned char bytes[2] = {};
  const bool read_back = ::read(pipe_fds[0], bytes, 2) == 2;
  ::close(pipe_fds[0]);
  if (!read_back) return std::nullopt;
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// dlopen as the C library gives it. Under AddressSanitizer dlopen is
// intercepted and the loader then ignores the caller's RUNPATH; the C
// library's own entry keeps the search a host would see.
inline void* load_library(const char* name, int flags = RTLD_NOW | RTLD_LOCAL) {
  using DlopenFn = void* (*)(const char*, int);
  DlopenFn open = &::dlopen;
  if (void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto f = reinterpret_cast<DlopenFn>(::dlsym(libc, "dlopen"))) open = f;
    ::dlclose(libc);
  }
  return open(name, flags);
}

// A library loaded by bare name, closed when the object goes.
class Library {
 public:
  explicit Library(const char* name, int flags = RTLD_NOW | RTLD_LOCAL) : handle_(load_library(name, flags)) {}
  ~Library() {
    if (handle_) ::dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  template <class F>
  F get(const char* symbol) const {
    return handle_ ? reinterpret_cast<F>(::dlsym(handle_, symbol)) : nullptr;
  }

 private:
  void* handle_;
};

// Sets LC_NUMERIC to a French locale (decimal comma), as a host may, for the
// life of the object. The system's fr_FR.UTF-8 when installed, else one
// generated with localedef in a temporary directory; active() is false when
// neither can be had.
class FrenchNumbers {
 public:
  FrenchNumbers() {
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
      const std::string command = "localedef -i fr_FR -f UTF-8 '" + (dir_ / "fr_FR.UTF-8") + "' >/dev/null 2>&1";
      const char* old = std::getenv("LOCPATH");
      if (old) old_locpath_ = old;
      had_locpath_ = old != nullptr;
      if (std::system(command.c_str()) == 0) {
        ::setenv("LOCPATH", dir_.str().c_str(), 1);
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
      }
    }
    char b[16];
    std::snprintf(b, sizeof b, "%.1f", 1.5);
    active_ = std::string(b) == "1,5";
  }
  ~FrenchNumbers() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (had_locpath_)
      ::setenv("LOCPATH", old_locpath_.c_str(), 1);
    else
      ::unsetenv("LOCPATH");
  }
  FrenchNumbers(const FrenchNumbers&) = delete;
  FrenchNumbers& operator=(const FrenchNumbers&) = delete;
  bool active() const { return active_; }

 private:
  korva::test::TempDir dir_{"locale"};
  std::string previous_, old_locpath_;
  bool had_locpath_ = false, active_ = false;
};

}  // namespace korva::test
