// Sample host step: the tariff referential's services. The host starts
// libtarifref on the files the previous step put in its working directory
// (the configuration directory's "korva.ini" points at them for the
// start-up), consults the unit price of an act, modifies it, saves the
// modification, restarts the library and consults the price again.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vkd.h"

namespace {

namespace fs = std::filesystem;

// "group: field field ...;" for each group of an output zone.
std::string lire(const std::vector<host::Groupe>& groupes) {
  std::string texte;
  for (const host::Groupe& g : groupes) {
    texte += std::to_string(g.id) + ":";
    for (const std::string& c : g.champs) texte += " " + c;
    texte += ";";
  }
  return texte;
}

// The unit price of AAFA001, activity 1, phase 0 at the date.
bool consulter(const host::Vkd& vkd, const char* date, std::string& resultat) {
  std::vector<host::Groupe> sortie;
  const uint16_t cr = vkd.consulter_groupes("CCAM_37", date, {{3101, {"AAFA001", "1", "0"}}}, sortie);
  resultat = cr == 0 ? lire(sortie) : std::string();
  std::printf("  VKD_ConsulterDonnee(CCAM_37, %s) = 0x%04X  %s\n", date, cr, resultat.c_str());
  return cr == 0;
}

bool services_step(host::Context& ctx) {
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  const host::Vkd vkd(lib);
  if (!vkd.complete()) return false;
  const fs::path referentiel = ctx.run_dir / "referentiel";
  const fs::path travail = ctx.run_dir / "referentiel-travail";

  uint16_t cr = vkd.demarrer(referentiel, travail);
  std::printf("  VKD_InitLIB = 0x%04X\n", cr);
  if (cr != 0) return false;
  std::string avant;
  bool ok = consulter(vkd, "20060601", avant);
  std::string prix = host::zone({{3102, {"AAFA001", "1", "0", "15000"}}});
  cr = vkd.modifier("CCAM_37", "20060601", prix.data(), static_cast<uint32_t>(prix.size()));
  std::printf("  VKD_ModifierDonnee(CCAM_37, 20060601, 150.00) = 0x%04X\n", cr);
  ok = ok && cr == 0;
  cr = vkd.sauvegarder("Tarifs de l'hote d'exemple");
  std::printf("  VKD_SauvegarderReferentiel = 0x%04X\n", cr);
  ok = ok && cr == 0;
  std::printf("  VKD_TermLIB = 0x%04X\n", vkd.term());

  cr = vkd.demarrer(referentiel, travail);
  std::printf("  VKD_InitLIB (restart) = 0x%04X\n", cr);
  if (cr != 0) return false;
  std::string apres;
  ok = consulter(vkd, "20060601", apres) && ok;
  std::printf("  VKD_TermLIB = 0x%04X\n", vkd.term());
  // The saved price is served after the restart, from its effect date.
  return ok && apres == "3117: 15000;3130: 200606010000;";
}

host::Step etape{51, "tariff referential: consult, modify, save, restart, consult", services_step};

}  // namespace
