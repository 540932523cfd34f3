#pragma once
// A test installation of the billing library: data files generated from the
// fixture sources with the table-file generator into a temporary directory,
// and the configuration directory's "korva.ini" pointing at it (held under
// the configuration lock for the life of the test).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/paths.h>
#include <korva/test_support.h>

namespace nkltest {

namespace fs = std::filesystem;

using korva::test::read_text;
using korva::test::TempDir;
using korva::test::write_text;

inline std::string remplacer(std::string s, const std::string& de, const std::string& par) {
  const auto i = s.find(de);
  if (i == std::string::npos) throw std::runtime_error("fixture text not found: " + de);
  return s.replace(i, de.size(), par);
}

// Runs the generator of the file (the installed-base table file has its
// own); true on success.
inline bool generer(const fs::path& source, const fs::path& sortie, const std::string& cle = "") {
  // The generator's own tests check its leaks; here its exit scan only costs time.
  const char* outil = sortie.filename() == "tablebin.vor" ? KORVA_VORGEN : KORVA_TABLEGEN;
  std::string cmd = std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '") + outil + "' '" +
                    source.string() + "' '" + sortie.string() + "'";
  if (!cle.empty()) cmd += " --key '" + cle + "'";
  cmd += " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class Installation {
 public:
  Installation() {
    fs::create_directories(KORVA_ETC_DIR);
    verrou_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (verrou_ >= 0) ::flock(verrou_, LOCK_EX);
    racine_ = dir_.path();
    tables_ = racine_ / "tables";
    travail_ = racine_ / "travail";
    fs::create_directories(tables_);
    fs::create_directories(travail_);
    // The signing key and the data files are made once per process and
    // copied into each installation.
    const Modele& m = modele();
    for (const auto& [nom, octets] : m.fichiers) write_text(racine_ / nom, octets);
    // The signer takes only a private key its owner alone can read.
    fs::permissions(racine_ / "cle.priv", fs::perms::owner_read | fs::perms::owner_write);
    fs::copy(fs::path(NKL_FIXTURES) / "scripts", racine_ / "scripts", fs::copy_options::recursive);
    for (const auto& [nom, octets] : m.donnees) write_text(tables_ / nom, octets);
    sources_ = m.sources;
    // The verification key is taken only from the configuration directory.
    write_text(cle_, m.fichiers.at("cle.pem"));
    ini_ = {
        {"commun",
         {{"repertoiretravail", travail_.string()},
          {"repertoiretable", tables_.string()},
          {"clepublique", cle_.filename().string()}}},
        {"nkl", {{"repertoiretable", tables_.string()}, {"tempoexclusivite", "0"}, {"repetitionexclusivite", "1"}}}};
    ecrire_ini();
  }
  ~Installation() {
    std::error_code ec;
    fs::remove(fs::path(KORVA_ETC_DIR) / "korva.ini", ec);
    fs::remove(cle_, ec);
    if (verrou_ >= 0) ::close(verrou_);
  }

  // Remakes a data file from its source changed by `modifier`.
  bool fabriquer(const std::string& nom, const std::string& source) {
    const fs::path src = racine_ / (nom + ".txt");
    write_text(src, source);
    return generer(src, tables_ / nom, nom == "scripts.nkl" ? (racine_ / "cle.priv").string() : "");
  }
  const std::string& source(const std::string& nom) { return sources_[nom]; }
  // Puts back the data file made from the unchanged source.
  bool restaurer(const std::string& nom) {
    write_text(tables_ / nom, modele().donnees.at(nom));
    return true;
  }

  void fixer(const std::string& section, const std::string& cle, const std::string& valeur) {
    ini_[section][cle] = valeur;
    ecrire_ini();
  }
  std::string valeur(const std::string& section, const std::string& cle) { return ini_[section][cle]; }
  void retirer(const std::string& section, const std::string& cle) {
    ini_[section].erase(cle);
    ecrire_ini();
  }

  fs::path tables() const { return tables_; }
  fs::path travail() const { return travail_; }
  fs::path racine() const { return racine_; }

 private:
  struct Modele {
    std::map<std::string, std::string> sources, donnees, fichiers;
  };
  // Key and data files generated from the fixture sources, once.
  static const Modele& modele() {
    static const Modele m = [] {
      Modele r;
      const TempDir tmp("nkl-modele");
      const fs::path dir = tmp.path();
      const std::string kg = std::string("ASAN_OPTIONS=detect_leaks=0 '") + KORVA_TABLEGEN + "' keygen '" +
                             (dir / "cle.priv").string() + "' '" + (dir / "cle.pem").string() + "' >/dev/null 2>&1";
      if (std::system(kg.c_str()) != 0) throw std::runtime_error("keygen");
      for (const char* nom : {"cle.priv", "cle.pem"}) r.fichiers[nom] = read_text(dir / nom);
      fs::copy(fs::path(NKL_FIXTURES) / "scripts", dir / "scripts", fs::copy_options::recursive);
      for (const char* nom : {"tablebin.qtb", "tablebin.nkl", "scripts.nkl", "tablebin.vor"}) {
        r.sources[nom] = read_text(fs::path(NKL_FIXTURES) / (std::string(nom) + ".txt"));
        const fs::path src = dir / (std::string(nom) + ".txt");
        write_text(src, r.sources[nom]);
        if (!generer(src, dir / nom, std::string(nom) == "scripts.nkl" ? (dir / "cle.priv").string() : ""))
          throw std::runtime_error(std::string("cannot generate ") + nom);
        r.donnees[nom] = read_text(dir / nom);
      }
      return r;
    }();
    return m;
  }

  void ecrire_ini() {
    std::string s;
    for (const auto& [section, cles] : ini_) {
      s += "[" + section + "]\n";
      for (const auto& [k, v] : cles) s += k + "=" + v + "\n";
      s += "\n";
    }
    const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
    std::error_code ec;
    fs::remove(ini, ec);  // a file of our own, that no one else may write
    write_text(ini, s);
    fs::permissions(ini, fs::perms(0644), ec);
  }

  int verrou_ = -1;
  TempDir dir_{"nkl-install"};
  fs::path racine_, tables_, travail_;
  fs::path cle_ = fs::path(KORVA_ETC_DIR) / ("cle-nkl-" + std::to_string(::getpid()) + ".pem");
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::map<std::string, std::string>> ini_;
};

}  // namespace nkltest
