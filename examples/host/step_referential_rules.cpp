// Sample host step: one invoice of several CCAM acts controlled and priced
// through the VKD_ interface, the way a billing application does before it
// makes a care sheet. The referential of the rules' tests (generated at
// build time with its service grammar and the user's modifications) goes
// in the host's working directory; the configuration directory's
// "korva.ini" points the library at it for the step.
//
// The invoice: HAAA001 with modifier A (100.00 x 1.2), HBBB002 whose price
// the user set to 90.00, reduced by the association with HAAA001 (x 0.75),
// and HAAA001's activity 4 stated at 45.00 instead of 40.00. The complete
// control answers the forcing codes (R for the user's price, T for the
// wrong one) and the overridable error on the price, level 1; C_Pu and
// C_Base then give the prices and bases the host bills.
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "vkd.h"

namespace {

namespace fs = std::filesystem;

using host::Groupe;

void afficher(const std::vector<Groupe>& groupes) {
  for (const Groupe& g : groupes) {
    std::printf("    %u:", unsigned{g.id});
    for (const std::string& c : g.champs) std::printf(" [%s]", c.c_str());
    std::printf("\n");
  }
}

const char* const JOUR = "20060601";

// A service line with its CCAM detail (act, activity, modifier and its
// counterpart for the complementary insurer).
void ligne(std::vector<Groupe>& f, int n, const char* acte, const char* activite, const char* nature,
           const char* modificateur, const char* oc, const char* prix, const char* base) {
  const std::string s = std::to_string(n);
  f.push_back({1610, {s, JOUR, "1", nature, "", "", "", "", "", "", prix, base, "070"}});
  f.push_back({2020, {s, base}});
  f.push_back({2100, {s, acte, "", activite, "0", modificateur, "", "", "", "", "", "", oc}});
}

bool rules_step(host::Context& ctx) {
  const fs::path cible = ctx.run_dir / "referentiel-regles";
  std::error_code ec;
  fs::create_directories(cible, ec);
  for (const char* nom : {"tablebin.vkd", "modifref.vkd"}) {
    fs::copy_file(host::built("referentiel-regles") / nom, cible / nom, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::printf("  cannot copy %s: %s\n", (host::built("referentiel-regles") / nom).c_str(), ec.message().c_str());
      return false;
    }
  }
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  const host::Vkd vkd(lib);
  if (!vkd.complete()) return false;

  std::uint16_t cr = vkd.demarrer(cible, ctx.run_dir);
  std::printf("  VKD_InitLIB: 0x%04X\n", unsigned{cr});
  if (cr != 0) return false;

  bool ok = true;
  // The invoice: practitioner 12345678 (agreement 1, specialty 01), the
  // beneficiary born on 1970-01-01, nature of insurance "AS", fund 751.
  std::vector<Groupe> facture = {{1000, {"1234567", "8", "", "", "1", "01", "", "", "1", "", "", "", "19700101"}},
                                 {1511, {"AS"}}};
  ligne(facture, 1, "HAAA001", "1", "ADC", "A", "Y", "10000", "12000");
  ligne(facture, 2, "HBBB002", "1", "ADA", "", "", "9000", "6750");
  ligne(facture, 3, "HAAA001", "4", "ATM", "", "", "4500", "4500");
  facture.push_back({1900, {"751"}});
  std::string z = host::zone(facture);
  void* sortie = nullptr;
  std::uint32_t taille = 0;
  cr = vkd.controle(z.data(), static_cast<std::uint32_t>(z.size()), &sortie, &taille);
  std::printf("  VKD_ControleComplet of 3 acts: 0x%04X (0xD121: overridable errors only)\n", unsigned{cr});
  const auto controlee = host::lire_zone(sortie, taille);
  afficher(controlee);
  vkd.liberer(sortie);
  ok = cr == 0xD121 && controlee.size() == 3 && controlee[2].id == 3520 && controlee[2].champs[0] == "R850";

  // The unit prices, then the bases of reimbursement, of the same acts.
  std::vector<Groupe> prix = {{3400, {"1", "751"}}};
  std::vector<Groupe> bases = {{3400, {"1", "751"}}};
  const char* actes[][3] = {{"HAAA001", "1", "A"}, {"HBBB002", "1", ""}, {"HAAA001", "4", ""}};
  const char* prixUnitaires[] = {"10000", "9000", "4000"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    prix.push_back({3410, {n, JOUR, actes[i][0], actes[i][1], "0"}});
    bases.push_back(
        {3420, {n, JOUR, "1", "", actes[i][0], actes[i][1], "0", actes[i][2], "", "", "", "", "", "", "1234567", "8"}});
    bases.push_back({3422, {n, prixUnitaires[i]}});
  }
  for (const auto& [service, entree, attendus] :
       {std::tuple{"C_Pu", prix, std::vector<std::string>{"10000", "9000", "4000"}},
        std::tuple{"C_Base", bases, std::vector<std::string>{"12000", "6750", "4000"}}}) {
    z = host::zone(entree);
    sortie = nullptr;
    taille = 0;
    cr = vkd.regle(service, z.data(), static_cast<std::uint32_t>(z.size()), &sortie, &taille);
    std::printf("  VKD_AppliquerRegle %s: 0x%04X\n", service, unsigned{cr});
    const auto resultat = host::lire_zone(sortie, taille);
    afficher(resultat);
    vkd.liberer(sortie);
    ok = ok && cr == 0 && resultat.size() == attendus.size();
    for (std::size_t i = 0; ok && i < attendus.size(); ++i) ok = resultat[i].champs.at(1) == attendus[i];
  }
  std::printf("  VKD_TermLIB: 0x%04X\n", unsigned{vkd.term()});
  return ok;
}

}  // namespace

host::Step regles{52, "tariff referential: one invoice of several acts controlled and priced", rules_step};
