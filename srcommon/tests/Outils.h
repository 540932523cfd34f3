#pragma once
// Test helpers: a private temporary directory, whole-file reads and writes,
// and a trace file that a test switches on and reads back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "basics/Trace.h"

namespace tarifref::test {

class RepertoireTemporaire {
 public:
  RepertoireTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "tarifref.XXXXXX").string();
    chemin_ = mkdtemp(modele.data());
  }
  ~RepertoireTemporaire() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
  }
  std::string operator/(const std::string& nom) const { return chemin_ + "/" + nom; }
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
};

inline std::string lireFichier(const std::string& chemin) {
  std::string contenu;
  if (std::FILE* f = std::fopen(chemin.c_str(), "rb")) {
    char bloc[4096];
    std::size_t n;
    while ((n = std::fread(bloc, 1, sizeof bloc, f)) > 0) contenu.append(bloc, n);
    std::fclose(f);
  }
  return contenu;
}

inline void ecrireFichier(const std::string& chemin, const std::string& contenu) {
  std::FILE* f = std::fopen(chemin.c_str(), "wb");
  std::fwrite(contenu.data(), 1, contenu.size(), f);
  std::fclose(f);
}

// Switches the given modules to a level on a trace file of its own and
// switches them off (closing the file) at the end of the scope.
class TraceCapturee {
 public:
  TraceCapturee(std::vector<unsigned short> modules, unsigned char niveau)
      : modules_(std::move(modules)), chemin_(repertoire_ / "trace.txt") {
    for (unsigned short m : modules_) Trace::activer(chemin_.c_str(), "w", m, niveau);
  }
  ~TraceCapturee() { arreter(); }
  void arreter() {
    for (unsigned short m : modules_) Trace::activer(chemin_.c_str(), "w", m, 0);
    modules_.clear();
  }
  std::string texte() const { return lireFichier(chemin_); }
  const std::string& chemin() const { return chemin_; }

 private:
  RepertoireTemporaire repertoire_;
  std::vector<unsigned short> modules_;
  std::string chemin_;
};

inline std::string fixture(const std::string& nom) { return std::string(TARIFREF_FIXTURES) + "/" + nom; }

}  // namespace tarifref::test
