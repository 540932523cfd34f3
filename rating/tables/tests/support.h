#pragma once
// Helpers of the librateu tests: temporary directories, files, zone bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "rateu-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline Bytes read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void write_text(const std::string& p, const std::string& s) { write_file(p, Bytes(s.begin(), s.end())); }

inline std::string read_text(const std::string& p) {
  Bytes b = read_file(p);
  return std::string(b.begin(), b.end());
}

inline std::string fixture(const std::string& which) { return std::string(RATEU_FIXTURES) + "/" + which + "/tablesu.trq"; }

// Hex text ("05 82 02 01 30", blanks ignored) to bytes.
inline Bytes hex(const std::string& s) {
  Bytes b;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

// A zone group with its fields, coded with one-byte lengths where they fit.
inline void coded(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n <= 0xFF) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
}

inline Bytes group(uint16_t id, const std::vector<std::string>& fields) {
  Bytes content;
  for (const auto& f : fields) {
    coded(content, f.size());
    content.insert(content.end(), f.begin(), f.end());
  }
  Bytes g{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
  coded(g, content.size());
  g.insert(g.end(), content.begin(), content.end());
  return g;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string fixture_source(const std::string& name) {
  return read_text(std::string(RATEU_SOURCES) + "/" + name + ".trqsrc");
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return s.replace(p, from.size(), to);
}
