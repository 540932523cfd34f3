#pragma once
// Helpers of the service tests: input zones written independently of the
// library's zone code, small grammars built by hand, and the generated
// referential of the services' fixture.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <korva/paths.h>
#include <korva/test_support.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctrl_in/Grammaire.h"
#include "refgen.h"

namespace tarifref::test {

using korva::test::Bytes;
using korva::test::hex;

// A zone: groups of fields, each length in its shortest coded form.
struct GroupeZone {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

inline Bytes zoneDe(const std::vector<GroupeZone>& groupes) {
  Bytes z;
  for (const auto& g : groupes) {
    const Bytes b = korva::test::zone_group(g.identifiant, g.champs, korva::test::kShortestLengths);
    z.insert(z.end(), b.begin(), b.end());
  }
  return z;
}

// A field descriptor by its letters.
struct DefChamp {
  char format;
  char type;
  std::uint16_t minimum;
  std::uint16_t maximum;
  std::vector<const char*> valeurs = {};
};

// Groups made by hand, kept alive for the super-groups that point to them.
class GrammaireTest {
 public:
  const Groupe* groupe(std::uint16_t identifiant, const std::vector<DefChamp>& champs) {
    auto g = std::make_unique<Groupe>(identifiant, static_cast<std::uint16_t>(champs.size()));
    for (const auto& c : champs) {
      Champ::Format f{};
      Champ::Type t{};
      if (!Champ::lireFormat(c.format, f) || !Champ::lireType(c.type, t)) throw std::runtime_error("descriptor");
      ListeCodes valeurs;
      for (const char* v : c.valeurs) valeurs.ajouterElement(Code(v));
      if (g->ajouterChamp(f, t, c.minimum, c.maximum, valeurs) != CR_OK) throw std::runtime_error("field");
    }
    groupes_.push_back(std::move(g));
    return groupes_.back().get();
  }

 private:
  std::vector<std::unique_ptr<Groupe>> groupes_;
};

// One child of a super-group made by hand: a group or a nested super-group.
struct Fils {
  const Groupe* groupe = nullptr;
  std::unique_ptr<SuperGroupe> superGroupe;
  std::uint16_t minimum = 1;
  std::uint16_t maximum = 1;
};

inline Fils fils(const Groupe* g, std::uint16_t min, std::uint16_t max) { return Fils{g, nullptr, min, max}; }
inline Fils fils(std::unique_ptr<SuperGroupe> sg, std::uint16_t min, std::uint16_t max) {
  return Fils{nullptr, std::move(sg), min, max};
}

inline std::unique_ptr<SuperGroupe> superGroupe(const char* nom, std::vector<Fils> enfants) {
  auto sg = std::make_unique<SuperGroupe>(1, nom, static_cast<std::uint16_t>(enfants.size()));
  for (auto& f : enfants) {
    const Statut cr = f.groupe != nullptr ? sg->ajouterFils(f.groupe, f.minimum, f.maximum)
                                          : sg->ajouterFils(std::move(f.superGroupe), f.minimum, f.maximum);
    if (cr != CR_OK) throw std::runtime_error("child");
  }
  return sg;
}

// ---- a referential installed for the VKD_ start-up

inline std::string fixtureServices(const std::string& nom) { return std::string(TARIFREF_FIXTURES) + "/" + nom; }

// The configuration directory's "korva.ini" (the only one the start-up
// reads) set for one start-up: tests that rewrite it take the same lock as
// every module's tests, and the former file comes back after.
class ConfigurationKorva {
 public:
  // A null text removes the file for the time being.
  explicit ConfigurationKorva(const char* contenu) {
    std::filesystem::create_directories(KORVA_ETC_DIR);
    verrou_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (verrou_ >= 0) ::flock(verrou_, LOCK_EX);
    avait_ = std::filesystem::exists(chemin());
    if (avait_) ancien_ = korva::test::read_text(chemin());
    std::error_code ec;
    // The start-up reads only a file no one else may write, whatever the
    // umask of the run.
    if (contenu != nullptr) {
      korva::test::write_text(chemin(), contenu);
      std::filesystem::permissions(chemin(), std::filesystem::perms(0644), ec);
    } else {
      std::filesystem::remove(chemin(), ec);
    }
  }
  ~ConfigurationKorva() {
    std::error_code ec;
    if (avait_)
      korva::test::write_text(chemin(), ancien_);
    else
      std::filesystem::remove(chemin(), ec);
    if (verrou_ >= 0) ::close(verrou_);
  }
  ConfigurationKorva(const ConfigurationKorva&) = delete;
  ConfigurationKorva& operator=(const ConfigurationKorva&) = delete;
  static std::filesystem::path chemin() { return std::filesystem::path(KORVA_ETC_DIR) / "korva.ini"; }

 private:
  int verrou_ = -1;
  bool avait_ = false;
  std::string ancien_;
};

// The services' referential ("services.txt") and its modifications
// generated into directories of the test, and the "korva.ini" that points
// at them.
class Installation {
 public:
  explicit Installation(const std::vector<std::string>& mutationsReferentiel = {},
                        const std::vector<std::string>& mutationsModifications = {},
                        const char* sourceReferentiel = "services.txt",
                        const char* sourceModifications = "modifications.txt")
      : ref(dir_ / "ref"), modif(dir_ / "modif"), travail(dir_ / "travail") {
    for (const auto& d : {ref, modif, travail}) std::filesystem::create_directories(d);
    const auto r = refgen::generer(refgen::lireSource(fixtureServices(sourceReferentiel)), mutationsReferentiel);
    korva::test::write_file(ref + "/tablebin.vkd", r.octets);
    const auto m = refgen::generer(refgen::lireSource(fixtureServices(sourceModifications)), mutationsModifications);
    korva::test::write_file(modif + "/modifref.vkd", m.octets);
  }
  // [COMMUN] and [VKD]; `sections` follow.
  std::string ini(const std::string& sections = "", bool repertoireTravail = true) const {
    std::string t;
    if (repertoireTravail) t += "[COMMUN]\nrepertoiretravail = " + travail + "\n";
    t += "[VKD]\nrepertoiretable = " + ref + "\nrepertoireModification = " + modif + "\n";
    return t + sections;
  }
  // The start-up (a callable returning its status) with this installation's
  // "korva.ini" in the configuration directory.
  template <class Demarrer>
  auto demarrer(Demarrer demarrage, const std::string& sections = "") const {
    ConfigurationKorva configuration(ini(sections).c_str());
    return demarrage();
  }
  const korva::test::TempDir& repertoire() const { return dir_; }

 private:
  korva::test::TempDir dir_{"tarifref-services"};

 public:
  const std::string ref;
  const std::string modif;
  const std::string travail;
};

}  // namespace tarifref::test
