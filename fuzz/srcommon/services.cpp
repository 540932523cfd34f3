// Service input zones from outside bytes, read against the grammar of the
// services' test referential. Input: one byte whose low bits choose the
// family (consult, modify, cancel, control) and whose high bit turns the
// exhaustive reading off, the service's name up to a NUL, then the zone.
// The zone is walked field by field by the input controller, then given to
// the service's own operation over a referential loaded for the input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "basics/Trace.h"
#include "ctrl_in/Controleurs.h"
#include "ctrl_in/Interface.h"
#include "manip/FonctionsConsulter.h"
#include "manip/FonctionsControler.h"
#include "manip/FonctionsModifier.h"
#include "referent/LectureDonnees.h"
#include "referent/ModificationDonnees.h"
#include "referent/Referentiel.h"

using namespace tarifref;

namespace {

std::string g_ref;
std::string g_modif;
Interface g_grammaire;

// Every control answers yes: the zones are what is under test.
class ReglementationOui : public ControlesReglementation {
 public:
  Statut appliquerCAge1(const Date&, const Code&, const Date&, Booleen& r) override { return oui(r); }
  Statut appliquerCAge2(const Date&, const Code&, const Code&, const Code&, const Date&, Booleen& r) override {
    return oui(r);
  }
  Statut appliquerCAssurance(const Code&, const Code&, const Date&, Booleen& r) override { return oui(r); }
  Statut appliquerCCcam(const Code&, const Code&, const Date&, Booleen& r) override { return oui(r); }
  Statut appliquerCExecutant(const Code&, const Code&, const Code&, const Date&, Booleen& r) override { return oui(r); }
  Statut appliquerCRadio(const Code&, const Code&, const Code&, const Date&, Booleen& r) override { return oui(r); }

 private:
  static Statut oui(Booleen& r) {
    r = true;
    return CR_OK;
  }
};

std::unique_ptr<Referentiel> charger() {
  auto r = std::make_unique<Referentiel>();
  if (r->chargerReferentiel(g_ref.c_str(), g_modif.c_str(), "0113", "0121") != CR_OK) return nullptr;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modele[] = "/dev/shm/tarifref-services-XXXXXX";
  char repli[] = "/tmp/tarifref-services-XXXXXX";
  const char* cree = mkdtemp(modele);
  if (cree == nullptr) cree = mkdtemp(repli);
  if (cree == nullptr) std::abort();
  const std::string racine = cree;
  g_ref = racine + "/ref";
  g_modif = racine + "/modif";
  std::filesystem::create_directories(g_ref);
  std::filesystem::create_directories(g_modif);
  std::filesystem::copy_file(REFERENTIEL_SERVICES, g_ref + "/tablebin.vkd");
  std::filesystem::copy_file(MODIFICATIONS_FIXTURE, g_modif + "/modifref.vkd");
  static const std::string nettoyer = racine;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(nettoyer, ec);
  });
  const auto r = charger();
  if (!r) std::abort();
  LectureDonnees lecture(r.get());
  if (lecture.verrouillerLecture() != CR_OK || g_grammaire.initialiser(&lecture) != CR_OK) std::abort();
  lecture.libererAcces();
  // The values read are dumped through their trace formats.
  Trace::activer("/dev/null", "w", TR_CONTROLE, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned famille = data[0] & 0x03;
  const bool exhaustif = (data[0] & 0x80) == 0;
  const auto* fin = static_cast<const std::uint8_t*>(std::memchr(data + 1, 0, size - 1));
  if (fin == nullptr) return 0;
  const std::string nom(reinterpret_cast<const char*>(data + 1), static_cast<std::size_t>(fin - data - 1));
  const std::uint8_t* zone = fin + 1;
  const std::size_t taille = size - static_cast<std::size_t>(zone - data);

  const SuperGroupe* racine = nullptr;
  Interface::Identifiant numero = 0;
  Statut cr = CR_OK;
  switch (famille) {
    case 0:
      cr = g_grammaire.lireSuperGroupeConsulter(nom.c_str(), racine, numero);
      break;
    case 1:
      cr = g_grammaire.lireSuperGroupeModifier(nom.c_str(), racine, numero);
      break;
    case 2:
      cr = g_grammaire.lireSuperGroupeAnnuler(nom.c_str(), racine, numero);
      break;
    default:
      cr = g_grammaire.lireSuperGroupeControler(nom.c_str(), racine, numero);
      break;
  }
  if (cr != CR_OK || taille == 0) return 0;

  // The walk of the input controller alone, until its first fault.
  {
    Zone z(zone, taille);
    ControleurZone controleur(&z, racine, exhaustif);
    for (int i = 0; i < 4096 && cr == CR_OK; ++i) {
      std::uint16_t id = 0;
      std::uint16_t rang = 0;
      ValeurChamp valeur;
      cr = controleur.extraireChamp(id, rang, valeur);
    }
    if (cr == CR_OK) (void)controleur.verifierFinDonnees();
  }

  // The service's operation over a referential of its own.
  const auto referentiel = charger();
  if (!referentiel) return 0;
  Zone z(zone, taille);
  const Date date(2006, 6, 1);
  if (famille == 1 || famille == 2) {
    ModificationDonnees acces(referentiel.get());
    if (acces.verrouillerEcriture() != CR_OK) return 0;
    if (famille == 1) {
      FonctionsModifier f(date, &z, racine, &acces);
      (void)f.executer(numero);
    } else {
      FonctionsAnnuler f(racine->lireNbFils() > 0 ? &z : nullptr, racine, &acces);
      (void)f.executer(numero);
    }
    acces.libererAcces();
  } else {
    LectureDonnees acces(referentiel.get());
    if (acces.verrouillerLecture() != CR_OK) return 0;
    if (famille == 0) {
      FonctionsConsulter f(date, &z, racine, &acces);
      std::unique_ptr<Zone> sortie;
      (void)f.executer(numero, sortie);
    } else {
      ReglementationOui reglementation;
      FonctionsControler f(date, &z, racine, &reglementation);
      Booleen reponse;
      (void)f.executer(numero, reponse);
    }
    acces.libererAcces();
  }
  return 0;
}
