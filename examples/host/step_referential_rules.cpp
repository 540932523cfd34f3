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
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <korva/paths.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

using Octets = std::vector<std::uint8_t>;

struct Groupe {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

// Coded lengths: one byte below 128, 0x81 then one byte below 255.
void longueur(Octets& z, std::size_t n) {
  if (n >= 128) z.push_back(0x81);
  z.push_back(static_cast<std::uint8_t>(n));
}

Octets zone(const std::vector<Groupe>& groupes) {
  Octets z;
  for (const Groupe& g : groupes) {
    Octets contenu;
    for (const std::string& c : g.champs) {
      longueur(contenu, c.size());
      contenu.insert(contenu.end(), c.begin(), c.end());
    }
    z.push_back(static_cast<std::uint8_t>(g.identifiant >> 8));
    z.push_back(static_cast<std::uint8_t>(g.identifiant));
    longueur(z, contenu.size());
    z.insert(z.end(), contenu.begin(), contenu.end());
  }
  return z;
}

// The groups of an output zone (lengths in one byte or 0x81/0x82 forms).
std::vector<Groupe> lire(const std::uint8_t* z, std::size_t n) {
  std::vector<Groupe> groupes;
  std::size_t p = 0;
  auto lireLongueur = [&](std::size_t& l) {
    if (p >= n) return false;
    const std::uint8_t b = z[p++];
    if (b <= 0x80) {
      l = b;
      return true;
    }
    const unsigned k = b & 0x7F;
    if (k > 2 || n - p < k) return false;
    l = 0;
    for (unsigned i = 0; i < k; ++i) l = (l << 8) | z[p++];
    return true;
  };
  while (n - p >= 3) {
    Groupe g{static_cast<std::uint16_t>((z[p] << 8) | z[p + 1]), {}};
    p += 2;
    std::size_t l = 0;
    if (!lireLongueur(l) || l > n - p) break;
    const std::size_t fin = p + l;
    while (p < fin) {
      std::size_t c = 0;
      if (!lireLongueur(c) || c > fin - p) return groupes;
      g.champs.emplace_back(reinterpret_cast<const char*>(z + p), c);
      p += c;
    }
    groupes.push_back(std::move(g));
  }
  return groupes;
}

void afficher(const std::vector<Groupe>& groupes) {
  for (const Groupe& g : groupes) {
    std::printf("    %u:", unsigned{g.identifiant});
    for (const std::string& c : g.champs) std::printf(" [%s]", c.c_str());
    std::printf("\n");
  }
}

fs::path referentiel_genere() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return fs::path(exe).parent_path().parent_path() / "share" / "host" / "referentiel-regles";
}

// The configuration directory's "korva.ini", taken for the step and put back
// as it was (tests that rewrite it hold the same lock).
class Configuration {
 public:
  explicit Configuration(const std::string& contenu) {
    std::error_code ec;
    fs::create_directories(KORVA_ETC_DIR, ec);
    verrou_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (verrou_ >= 0) ::flock(verrou_, LOCK_EX);
    std::ifstream in(chemin(), std::ios::binary);
    if (in) ancien_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(chemin(), std::ios::binary | std::ios::trunc) << contenu;
  }
  ~Configuration() {
    std::error_code ec;
    if (ancien_)
      std::ofstream(chemin(), std::ios::binary | std::ios::trunc) << *ancien_;
    else
      fs::remove(chemin(), ec);
    if (verrou_ >= 0) ::close(verrou_);
  }
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;
  static fs::path chemin() { return fs::path(KORVA_ETC_DIR) / "korva.ini"; }

 private:
  int verrou_ = -1;
  std::optional<std::string> ancien_;
};

using InitLIB = std::uint16_t (*)();
using TermLIB = std::uint16_t (*)();
using ControleComplet = std::uint16_t (*)(void*, std::uint32_t, void**, std::uint32_t*);
using AppliquerRegle = std::uint16_t (*)(const char*, void*, std::uint32_t, void**, std::uint32_t*);
using Liberer = void (*)(void*);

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
    fs::copy_file(referentiel_genere() / nom, cible / nom, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::printf("  cannot copy %s: %s\n", (referentiel_genere() / nom).c_str(), ec.message().c_str());
      return false;
    }
  }
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  auto init = lib.get<InitLIB>("VKD_InitLIB");
  auto term = lib.get<TermLIB>("VKD_TermLIB");
  auto controle = lib.get<ControleComplet>("VKD_ControleComplet");
  auto regle = lib.get<AppliquerRegle>("VKD_AppliquerRegle");
  auto liberer = lib.get<Liberer>("VKD_LibererZoneMem");
  if (!init || !term || !controle || !regle || !liberer) return false;

  std::uint16_t cr = 0;
  {
    Configuration configuration("[COMMUN]\nrepertoiretravail = " + ctx.run_dir.string() + "\n[VKD]\nrepertoiretable = " +
                                cible.string() + "\n");
    cr = init();
  }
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
  Octets z = zone(facture);
  void* sortie = nullptr;
  std::uint32_t taille = 0;
  cr = controle(z.data(), static_cast<std::uint32_t>(z.size()), &sortie, &taille);
  std::printf("  VKD_ControleComplet of 3 acts: 0x%04X (0xD121: overridable errors only)\n", unsigned{cr});
  const auto controlee = lire(static_cast<const std::uint8_t*>(sortie), taille);
  afficher(controlee);
  liberer(sortie);
  ok = cr == 0xD121 && controlee.size() == 3 && controlee[2].identifiant == 3520 && controlee[2].champs[0] == "R850";

  // The unit prices, then the bases of reimbursement, of the same acts.
  std::vector<Groupe> prix = {{3400, {"1", "751"}}};
  std::vector<Groupe> bases = {{3400, {"1", "751"}}};
  const char* actes[][3] = {{"HAAA001", "1", "A"}, {"HBBB002", "1", ""}, {"HAAA001", "4", ""}};
  const char* prixUnitaires[] = {"10000", "9000", "4000"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    prix.push_back({3410, {n, JOUR, actes[i][0], actes[i][1], "0"}});
    bases.push_back({3420, {n, JOUR, "1", "", actes[i][0], actes[i][1], "0", actes[i][2], "", "", "", "", "", "",
                            "1234567", "8"}});
    bases.push_back({3422, {n, prixUnitaires[i]}});
  }
  for (const auto& [service, entree, attendus] :
       {std::tuple{"C_Pu", prix, std::vector<std::string>{"10000", "9000", "4000"}},
        std::tuple{"C_Base", bases, std::vector<std::string>{"12000", "6750", "4000"}}}) {
    z = zone(entree);
    sortie = nullptr;
    taille = 0;
    cr = regle(service, z.data(), static_cast<std::uint32_t>(z.size()), &sortie, &taille);
    std::printf("  VKD_AppliquerRegle %s: 0x%04X\n", service, unsigned{cr});
    const auto resultat = lire(static_cast<const std::uint8_t*>(sortie), taille);
    afficher(resultat);
    liberer(sortie);
    ok = ok && cr == 0 && resultat.size() == attendus.size();
    for (std::size_t i = 0; ok && i < attendus.size(); ++i) ok = resultat[i].champs.at(1) == attendus[i];
  }
  std::printf("  VKD_TermLIB: 0x%04X\n", unsigned{term()});
  return ok;
}

}  // namespace

host::Step regles{52, "tariff referential: one invoice of several acts controlled and priced", rules_step};
