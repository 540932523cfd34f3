#pragma once
// Test support shared by every module's tests: temporary directories, whole
// files, hexadecimal bytes and loading a library by name as a host does.
#include <dlfcn.h>
#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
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
