// Sample host step: an act looked up in the tariff referential that the
// previous step put in the host's working directory, through the VKD_
// consult services as a billing application calls them: the act's short
// label (CCAM_7), its activities (CCAM_2), and the unit price of a phase
// before and after the user's change of price, with the date from which the
// user changed it (CCAM_37).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vkd.h"

namespace {

namespace fs = std::filesystem;

// "2006-02-28" from "20060228".
std::string jour(const std::string& d) {
  return d.size() < 8 ? d : d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

// "150.00" from "15000" (an amount in cents).
std::string montant(const std::string& centimes) {
  const std::string c = std::string(centimes.size() < 3 ? 3 - centimes.size() : 0, '0') + centimes;
  return c.substr(0, c.size() - 2) + "." + c.substr(c.size() - 2);
}

// The first field of each group of an output.
std::vector<std::string> premiers_champs(const std::vector<host::Groupe>& groupes) {
  std::vector<std::string> v;
  for (const host::Groupe& g : groupes)
    if (!g.champs.empty()) v.push_back(g.champs[0]);
  return v;
}

bool consulter_acte(const host::Vkd& vkd) {
  const char* const acte = "AAFA001";
  std::vector<host::Groupe> libelle, activites;
  uint16_t cr = vkd.consulter_groupes("CCAM_7", "20060301", {{3100, {acte}}}, libelle);
  if (cr == VKD_OK) cr = vkd.consulter_groupes("CCAM_2", "20060301", {{3100, {acte}}}, activites);
  if (cr == VKD_OK) {
    const std::vector<std::string> texte = premiers_champs(libelle);
    std::printf("  act %s \"%s\", activities:", acte, texte.empty() ? "" : texte[0].c_str());
    for (const std::string& a : premiers_champs(activites)) std::printf(" %s", a.c_str());
    std::printf("\n");
  }
  for (const char* date : {"20060228", "20060301"}) {
    std::vector<host::Groupe> prix;
    if (cr == VKD_OK) cr = vkd.consulter_groupes("CCAM_37", date, {{3101, {acte, "1", "0"}}}, prix);
    if (cr != VKD_OK || prix.empty() || prix[0].champs.empty()) break;
    const bool change = prix.size() > 1 && !prix[1].champs.empty();
    std::printf("  unit price of activity 1, phase 0 on %s: %s%s%s\n", jour(date).c_str(),
                montant(prix[0].champs[0]).c_str(), change ? ", changed by the user from " : "",
                change ? jour(prix[1].champs[0]).c_str() : "");
  }
  if (cr != VKD_OK) std::printf("  query failed: 0x%04X\n", unsigned{cr});
  return cr == VKD_OK;
}

bool act_step(host::Context& ctx) {
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  const host::Vkd vkd(lib);
  if (!vkd.complete()) return false;
  const fs::path travail = ctx.run_dir / "referentiel-travail";
  std::error_code ec;
  fs::create_directories(travail, ec);
  const uint16_t cr = vkd.demarrer(ctx.run_dir / "referentiel", travail);
  std::printf("  VKD_InitLIB = 0x%04X\n", cr);
  if (cr != VKD_OK) return false;
  const bool ok = consulter_acte(vkd);
  std::printf("  VKD_TermLIB = 0x%04X\n", vkd.term());
  return ok;
}

}  // namespace

host::Step act{51, "tariff referential: an act looked up", act_step};
