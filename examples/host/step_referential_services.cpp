// Sample host step: the tariff referential's services. The host starts
// libtarifref on the files the previous step put in its working directory
// (the configuration directory's "korva.ini" points at them for the
// start-up), consults the unit price of an act, modifies it, saves the
// modification, restarts the library and consults the price again.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <korva/paths.h>

#include "host.h"

namespace {

namespace fs = std::filesystem;

using Octets = std::vector<unsigned char>;

// One group of one-byte coded fields, as the host builds its input zones.
Octets groupe(std::uint16_t id, const std::vector<std::string>& champs) {
  std::string contenu;
  for (const auto& c : champs) contenu += static_cast<char>(c.size()) + c;
  Octets z;
  z.reserve(3 + contenu.size());
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  z.push_back(static_cast<unsigned char>(contenu.size()));
  for (char c : contenu) z.push_back(static_cast<unsigned char>(c));
  return z;
}

// "group: field|field|..." for each group of an output zone.
std::string lire(const unsigned char* z, std::uint32_t taille) {
  std::string texte;
  std::uint32_t p = 0;
  while (p + 3 <= taille) {
    const unsigned id = static_cast<unsigned>(z[p] << 8 | z[p + 1]);
    const std::uint32_t fin = p + 3 + z[p + 2];
    texte += std::to_string(id) + ":";
    for (p += 3; p < fin && p < taille; p += 1 + z[p]) texte += " " + std::string(reinterpret_cast<const char*>(z + p + 1), z[p]);
    texte += ";";
    p = fin;
  }
  return texte;
}

std::string contenu(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Vkd {
  uint16_t (*init)();
  uint16_t (*term)();
  uint16_t (*consulter)(const char*, const char*, void*, uint32_t, void**, uint32_t*);
  uint16_t (*modifier)(const char*, const char*, void*, uint32_t);
  uint16_t (*sauvegarder)(const char*);
  void (*liberer)(void*);
};

// VKD_InitLIB with the configuration directory's "korva.ini" pointing at the
// run's referential; the former file is put back after, under the lock every
// step that rewrites it takes.
uint16_t demarrer(const Vkd& vkd, const fs::path& referentiel, const fs::path& travail) {
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  std::error_code ec;
  fs::create_directories(KORVA_ETC_DIR, ec);
  const int verrou = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (verrou >= 0) ::flock(verrou, LOCK_EX);
  const bool existait = fs::exists(ini);
  const std::string ancien = existait ? contenu(ini) : std::string();
  std::ofstream(ini, std::ios::trunc) << "[COMMUN]\nrepertoiretravail = " << travail.string()
                                      << "\n[VKD]\nrepertoiretable = " << referentiel.string() << "\n";
  const uint16_t cr = vkd.init();
  if (existait)
    std::ofstream(ini, std::ios::trunc) << ancien;
  else
    fs::remove(ini, ec);
  if (verrou >= 0) ::close(verrou);
  return cr;
}

// The unit price of AAFA001, activity 1, phase 0 at the date.
bool consulter(const Vkd& vkd, const char* date, std::string& resultat) {
  Octets entree = groupe(3101, {"AAFA001", "1", "0"});
  void* sortie = nullptr;
  uint32_t taille = 0;
  const uint16_t cr = vkd.consulter("CCAM_37", date, entree.data(), static_cast<uint32_t>(entree.size()), &sortie, &taille);
  resultat = cr == 0 ? lire(static_cast<const unsigned char*>(sortie), taille) : std::string();
  std::printf("  VKD_ConsulterDonnee(CCAM_37, %s) = 0x%04X  %s\n", date, cr, resultat.c_str());
  vkd.liberer(sortie);
  return cr == 0;
}

bool services_step(host::Context& ctx) {
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  const Vkd vkd{lib.get<uint16_t (*)()>("VKD_InitLIB"),
                lib.get<uint16_t (*)()>("VKD_TermLIB"),
                lib.get<uint16_t (*)(const char*, const char*, void*, uint32_t, void**, uint32_t*)>("VKD_ConsulterDonnee"),
                lib.get<uint16_t (*)(const char*, const char*, void*, uint32_t)>("VKD_ModifierDonnee"),
                lib.get<uint16_t (*)(const char*)>("VKD_SauvegarderReferentiel"),
                lib.get<void (*)(void*)>("VKD_LibererZoneMem")};
  if (!vkd.init || !vkd.term || !vkd.consulter || !vkd.modifier || !vkd.sauvegarder || !vkd.liberer) return false;
  const fs::path referentiel = ctx.run_dir / "referentiel";
  const fs::path travail = ctx.run_dir / "referentiel-travail";
  std::error_code ec;
  fs::create_directories(travail, ec);

  uint16_t cr = demarrer(vkd, referentiel, travail);
  std::printf("  VKD_InitLIB = 0x%04X\n", cr);
  if (cr != 0) return false;
  std::string avant;
  bool ok = consulter(vkd, "20060601", avant);
  Octets prix = groupe(3102, {"AAFA001", "1", "0", "15000"});
  cr = vkd.modifier("CCAM_37", "20060601", prix.data(), static_cast<uint32_t>(prix.size()));
  std::printf("  VKD_ModifierDonnee(CCAM_37, 20060601, 150.00) = 0x%04X\n", cr);
  ok = ok && cr == 0;
  cr = vkd.sauvegarder("Tarifs de l'hote d'exemple");
  std::printf("  VKD_SauvegarderReferentiel = 0x%04X\n", cr);
  ok = ok && cr == 0;
  std::printf("  VKD_TermLIB = 0x%04X\n", vkd.term());

  cr = demarrer(vkd, referentiel, travail);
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
