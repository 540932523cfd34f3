#pragma once
// Support of the front's tests: an installation (the configuration
// directory's "korva.ini", a table directory with the packages, a working
// directory), the stand-in engines' controls, zones written as text.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <korva/paths.h>
#include <korva/test_support.h>

#include <filesystem>
#include <map>
#include <string>

#include "rate_simule.h"
#include "trq.h"
#include "trqgen.h"
#include "zonetexte.h"

namespace ratetest {

namespace fs = std::filesystem;
using korva::test::Bytes;
using zonetexte::zone;

inline std::string source_fixture(const std::string& nom) {
  return korva::test::read_text(fs::path(RATE_SOURCES) / nom);
}

// Replaces the first occurrence of `de` (which must be there).
inline std::string remplacer(std::string s, const std::string& de, const std::string& par) {
  const size_t i = s.find(de);
  if (i == std::string::npos) throw std::runtime_error("fixture text not found: " + de);
  return s.replace(i, de.size(), par);
}

// The invoices of fixtures/factures.txt.
inline Bytes facture(const std::string& nom) {
  static const auto toutes = zonetexte::zones(source_fixture("factures.txt"));
  return toutes.at(nom);
}

// The test controls of a stand-in engine (absent for a real engine).
struct Simule {
  explicit Simule(const std::string& prefixe) {
    auto f = [&](const char* nom) { return dlsym(RTLD_DEFAULT, ("SIM_" + prefixe + nom).c_str()); };
    reinitialiser = reinterpret_cast<SIM_TRQ_FnReinitialiser>(f("Reinitialiser"));
    forcer = reinterpret_cast<SIM_TRQ_FnForcerCode>(f("ForcerCode"));
    fixer_sortie = reinterpret_cast<SIM_TRQ_FnFixerSortie>(f("FixerSortie"));
    derniere_entree = reinterpret_cast<SIM_TRQ_FnDerniereEntree>(f("DerniereEntree"));
    compteurs = reinterpret_cast<SIM_TRQ_FnCompteurs>(f("Compteurs"));
    niveau_trace = reinterpret_cast<SIM_TRQ_FnNiveauTrace>(f("NiveauTrace"));
  }
  bool present() const {
    return reinitialiser && forcer && fixer_sortie && derniere_entree && compteurs && niveau_trace;
  }
  // The engine's next answers (an empty zone is an answer too).
  void sortie(const Bytes& z) const {
    static const unsigned char rien = 0;
    ASSERT_EQ(fixer_sortie(z.empty() ? &rien : z.data(), static_cast<uint32_t>(z.size())), 0);
  }
  // The last input zone, as text.
  std::string entree() const {
    const void* z = nullptr;
    uint32_t n = 0;
    derniere_entree(&z, &n, nullptr, nullptr);
    return zonetexte::decrire(static_cast<const unsigned char*>(z), n);
  }
  uint32_t appels() const { return derniere_entree(nullptr, nullptr, nullptr, nullptr); }
  uint32_t vivants() const {
    uint32_t v = 0;
    compteurs(&v, nullptr, nullptr);
    return v;
  }
  uint32_t liberations() const {
    uint32_t l = 0;
    compteurs(nullptr, &l, nullptr);
    return l;
  }
  SIM_TRQ_FnReinitialiser reinitialiser;
  SIM_TRQ_FnForcerCode forcer;
  SIM_TRQ_FnFixerSortie fixer_sortie;
  SIM_TRQ_FnDerniereEntree derniere_entree;
  SIM_TRQ_FnCompteurs compteurs;
  SIM_TRQ_FnNiveauTrace niveau_trace;
};

// Prefixes of the engines in start order U, 4, 8, M, R.
inline const char* const kPrefixes[] = {"TRQU_", "TRQ4_", "TRQ8_", "TRQM_", "TRQR_"};

// One installation of the rating family for a test. The configuration
// directory's "korva.ini" is taken for the test (the tests of other modules
// that rewrite it hold the same lock) and put back afterwards; the packages
// and working files live in a temporary directory.
class Installation {
 public:
  Installation() {
    fs::create_directories(KORVA_ETC_DIR);
    verrou_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (verrou_ >= 0) ::flock(verrou_, LOCK_EX);
    const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
    if (fs::exists(ini)) ancien_ini_ = korva::test::read_text(ini);
    fs::create_directories(tables());
    fs::create_directories(travail());
    // The packages the build makes for the sample host (one or more per
    // engine), then the front's and engine U's of these tests.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RATE_PAQUETS_HOTE, ec))
      if (e.path().extension() == ".trq") fs::copy_file(e.path(), tables() / e.path().filename(), ec);
    for (const char* p : {"tablesi.trq", "tablesu.trq"})
      fs::copy_file(fs::path(RATE_FIXTURES) / p, tables() / p, fs::copy_options::overwrite_existing);
    ini_ = {{"commun", {{"repertoiretravail", travail().string()}}}, {"trq", {{"repertoiretable", tables().string()}}}};
    ecrire_ini();
  }
  ~Installation() {
    TRQ_InitTrace(nullptr, nullptr, TRQ_TRACE_TOUS, 0);
    TRQ_TermLIB();
    for (const char* p : kPrefixes)
      if (Simule s(p); s.present()) s.reinitialiser();
    const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
    std::error_code ec;
    if (ancien_ini_.empty())
      fs::remove(ini, ec);
    else
      ini_brut(ancien_ini_);
    if (verrou_ >= 0) ::close(verrou_);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  fs::path racine() const { return dir_.path(); }
  fs::path tables() const { return dir_.path() / "tables"; }
  fs::path travail() const { return dir_.path() / "travail"; }

  void fixer(const std::string& section, const std::string& cle, const std::string& valeur) {
    ini_[section][cle] = valeur;
    ecrire_ini();
  }
  void retirer(const std::string& section, const std::string& cle) {
    ini_[section].erase(cle);
    ecrire_ini();
  }
  // Writes "korva.ini" as given, readable by all and writable by its owner
  // alone, as the front requires.
  void ini_brut(const std::string& texte) {
    const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
    std::error_code ec;
    fs::remove(ini, ec);  // a file left in another mode or owner by a failed test is not reused
    korva::test::write_text(ini, texte);
    fs::permissions(ini,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  // Replaces a package with the one a source gives.
  void package(const std::string& nom, const std::string& source) {
    const auto octets = trqgen::build(source);
    korva::test::write_file(tables() / nom, octets.data(), octets.size());
  }

 private:
  void ecrire_ini() {
    std::string s;
    for (const auto& [section, cles] : ini_) {
      s += "[" + section + "]\n";
      for (const auto& [k, v] : cles) s += k + "=" + v + "\n";
    }
    ini_brut(s);
  }

  int verrou_ = -1;
  korva::test::TempDir dir_{"rate"};
  std::string ancien_ini_;
  std::map<std::string, std::map<std::string, std::string>> ini_;
};

// The answer of a request, its output as text (released at once).
struct Reponse {
  uint16_t cr;
  std::string sortie;
  bool operator==(const Reponse&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Reponse& r) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", r.cr);
  return os << b << " " << r.sortie;
}
inline Reponse reponse(uint16_t cr, void* sortie, uint32_t taille) {
  Reponse r{cr, zonetexte::decrire(static_cast<unsigned char*>(sortie), taille)};
  if (cr != 0 && (sortie || taille)) r.sortie = "<output left on failure>";
  TRQ_LibererZoneMem(sortie);
  return r;
}
inline Reponse tarifer(Bytes z, char motif = 'P') {
  void* s = nullptr;
  uint32_t n = 0;
  const uint16_t cr = TRQ_Tarification(motif, z.data(), static_cast<uint32_t>(z.size()), &s, &n);
  return reponse(cr, s, n);
}
inline Reponse assister(Bytes z, uint16_t portee, char motif = 'P') {
  void* s = nullptr;
  uint32_t n = 0;
  const uint16_t cr = TRQ_Assistance(motif, portee, z.data(), static_cast<uint32_t>(z.size()), &s, &n);
  return reponse(cr, s, n);
}

}  // namespace ratetest
