// Rule service and complete control inputs from outside bytes, read against
// the grammar of the rules' test referential and run through the rules.
// Input: one byte (0 a rule service, 1 the complete control), the rule
// service's name up to a NUL (empty for the complete control), then the
// zone. The referential is loaded once: the rules only read it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "basics/Trace.h"
#include "ctrl_in/Interface.h"
#include "referent/LectureDonnees.h"
#include "referent/Referentiel.h"
#include "regles/FonctionControleComplet.h"
#include "regles/FonctionsAppliquer.h"

using namespace tarifref;

namespace {

std::unique_ptr<Referentiel> g_referentiel;
Interface g_grammaire;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modele[] = "/dev/shm/tarifref-regles-XXXXXX";
  char repli[] = "/tmp/tarifref-regles-XXXXXX";
  const char* cree = mkdtemp(modele);
  if (cree == nullptr) cree = mkdtemp(repli);
  if (cree == nullptr) std::abort();
  const std::string racine = cree;
  const std::string ref = racine + "/ref";
  const std::string modif = racine + "/modif";
  std::filesystem::create_directories(ref);
  std::filesystem::create_directories(modif);
  std::filesystem::copy_file(REFERENTIEL_REGLES, ref + "/tablebin.vkd");
  std::filesystem::copy_file(MODIFICATIONS_REGLES, modif + "/modifref.vkd");
  g_referentiel = std::make_unique<Referentiel>();
  if (g_referentiel->chargerReferentiel(ref.c_str(), modif.c_str(), "0113", "0121") != CR_OK) std::abort();
  std::error_code ec;
  std::filesystem::remove_all(racine, ec);
  LectureDonnees lecture(g_referentiel.get());
  if (lecture.verrouillerLecture() != CR_OK || g_grammaire.initialiser(&lecture) != CR_OK) std::abort();
  lecture.libererAcces();
  // The rules' traces format the values they read.
  Trace::activer("/dev/null", "w", TR_REGLES, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool complet = (data[0] & 0x01) != 0;
  const auto* fin = static_cast<const std::uint8_t*>(std::memchr(data + 1, 0, size - 1));
  if (fin == nullptr) return 0;
  const std::string nom(reinterpret_cast<const char*>(data + 1), static_cast<std::size_t>(fin - data - 1));
  const std::uint8_t* zone = fin + 1;
  const std::size_t taille = size - static_cast<std::size_t>(zone - data);
  if (taille == 0) return 0;

  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  const Statut cr = complet ? g_grammaire.lireSuperGroupeControleComplet(racine)
                            : g_grammaire.lireSuperGroupeRegle(nom.c_str(), racine, numero);
  if (cr != CR_OK) return 0;
  LectureDonnees acces(g_referentiel.get());
  if (acces.verrouillerLecture() != CR_OK) return 0;
  {
    Zone z(zone, taille);
    Reglementation reglementation(&acces);
    Tarification tarification(&acces);
    std::unique_ptr<Zone> sortie;
    if (complet) {
      FonctionControleComplet f(&z, racine, &reglementation, &tarification);
      unsigned short niveau = 0;
      (void)f.executer(sortie, niveau);
    } else {
      FonctionsAppliquer f(&z, racine, &acces, &reglementation, &tarification);
      (void)f.executer(numero, sortie);
    }
  }
  acces.libererAcces();
  return 0;
}
