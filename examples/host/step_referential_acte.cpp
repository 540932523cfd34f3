// Sample host step: an act looked up in the tariff referential that the
// previous step put in the host's working directory, through the VKD_
// consult service its service grammar offers (CCAM_37), as a billing
// application calls it: the unit price of a phase before and after the
// user's change of price, with the date from which the user changed it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vkd.h"

namespace {

// "2006-02-28" from "20060228".
std::string jour(const std::string& d) {
  return d.size() < 8 ? d : d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

// "150.00" from "15000" (an amount in cents).
std::string montant(const std::string& centimes) {
  const std::string c = std::string(centimes.size() < 3 ? 3 - centimes.size() : 0, '0') + centimes;
  return c.substr(0, c.size() - 2) + "." + c.substr(c.size() - 2);
}

// The unit price of AAFA001's activity 1, phase 0 on each side of the
// user's change of price.
bool consulter_acte(const host::Vkd& vkd) {
  for (const char* date : {"20060228", "20060301"}) {
    std::vector<host::Groupe> prix;
    const uint16_t cr = vkd.consulter_groupes("CCAM_37", date, {{3101, {"AAFA001", "1", "0"}}}, prix);
    if (cr != VKD_OK || prix.empty() || prix[0].champs.empty()) {
      std::printf("  VKD_ConsulterDonnee(CCAM_37, %s) failed: 0x%04X\n", date, unsigned{cr});
      return false;
    }
    const bool change = prix.size() > 1 && !prix[1].champs.empty();
    std::printf("  unit price of AAFA001, activity 1, phase 0 on %s: %s%s%s\n", jour(date).c_str(),
                montant(prix[0].champs[0]).c_str(), change ? ", changed by the user from " : "",
                change ? jour(prix[1].champs[0]).c_str() : "");
  }
  return true;
}

bool act_step(host::Context& ctx) {
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  const host::Vkd vkd(lib);
  if (!vkd.complete()) return false;
  const uint16_t cr = vkd.demarrer(ctx.run_dir / "referentiel", ctx.run_dir / "referentiel-travail");
  std::printf("  VKD_InitLIB = 0x%04X\n", cr);
  if (cr != VKD_OK) return false;
  const bool ok = consulter_acte(vkd);
  std::printf("  VKD_TermLIB = 0x%04X\n", vkd.term());
  return ok;
}

}  // namespace

host::Step act{51, "tariff referential: an act looked up", act_step};
