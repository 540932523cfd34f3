// Sample host step: starts libcommod from "korva.ini". The step writes its
// dictionary "tablebin.qtb" with the module's own binary table file writer
// and a "korva.ini" in its run directory (an ini path with a '/'), puts its
// [commun] keys into the configuration directory's "korva.ini" (the one the
// module's start-up reads), starts the module with MC_usInitLIB, shows the
// component version files 92 and 93 it wrote, and stops it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <korva/paths.h>

#include "../../common/include/commod.h"
#include "host.h"

namespace {

namespace fs = std::filesystem;

#define FONCTION(nom) auto nom = lib.get<decltype(&::nom)>(#nom)

// The configuration directory's "korva.ini", taken for the step and put back
// as it was afterwards (tests that rewrite it hold the same lock).
class ConfigurationPrise {
 public:
  ConfigurationPrise() {
    std::error_code ec;
    fs::create_directories(KORVA_ETC_DIR, ec);
    verrou_ = ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (verrou_ >= 0) ::flock(verrou_, LOCK_EX);
    std::ifstream in(chemin(), std::ios::binary);
    if (in) ancien_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~ConfigurationPrise() {
    std::error_code ec;
    if (ancien_) {
      std::ofstream(chemin(), std::ios::binary | std::ios::trunc) << *ancien_;
    } else {
      fs::remove(chemin(), ec);
    }
    if (verrou_ >= 0) ::close(verrou_);
  }
  static fs::path chemin() { return fs::path(KORVA_ETC_DIR) / "korva.ini"; }

 private:
  int verrou_ = -1;
  std::optional<std::string> ancien_;
};

bool step(host::Context& ctx) {
  host::Library lib("libcommod.so");
  if (!lib) return false;
  FONCTION(MC_usCreerFichierBinaire);
  FONCTION(MC_usEcrireEnteteTable);
  FONCTION(MC_usEcrireTaille);
  FONCTION(MC_usEcrireUnsignedShort);
  FONCTION(MC_usEcrireSignedLong);
  FONCTION(MC_usEcrireSignedChar);
  FONCTION(MC_usEcrireChaineVariable);
  FONCTION(MC_usLibererFichierBinaire);
  FONCTION(MC_bEcrireChaineIni);
  FONCTION(MC_ulLireChaineIni);
  FONCTION(MC_bEcrireChaineKorva);
  FONCTION(MC_usInitLIB);
  FONCTION(MC_usTermLIB);
  FONCTION(MC_usLireVersionComposant);
  FONCTION(MC_usDonnerListeGroupes);
  FONCTION(MC_Liberer);
  if (!MC_usCreerFichierBinaire || !MC_usEcrireEnteteTable || !MC_usEcrireTaille || !MC_usEcrireUnsignedShort ||
      !MC_usEcrireSignedLong || !MC_usEcrireSignedChar || !MC_usEcrireChaineVariable || !MC_usLibererFichierBinaire ||
      !MC_bEcrireChaineIni || !MC_ulLireChaineIni || !MC_bEcrireChaineKorva || !MC_usInitLIB || !MC_usTermLIB ||
      !MC_usLireVersionComposant || !MC_usDonnerListeGroupes || !MC_Liberer)
    return false;

  const fs::path base = ctx.run_dir / "commun";
  const fs::path travail = base / "travail";
  const fs::path tables = base / "tables";
  std::error_code ec;
  fs::create_directories(travail, ec);
  fs::create_directories(tables, ec);

  // The dictionary: two groups, their three fields, two allowed values.
  T_EnteteFichierBinaire e;
  std::memset(&e, ' ', sizeof e);
  std::snprintf(e.pcNomFichier, sizeof e.pcNomFichier, "tablebin.qtb");
  std::memcpy(e.pcVersion, "0100", 4);
  std::memcpy(e.pcDate, "20240101", 8);
  std::memcpy(e.pcVersionMin, "0100", 4);
  std::memcpy(e.pcVariante, "HOTE      ", 10);
  std::snprintf(e.pcCommentaire, sizeof e.pcCommentaire, "dictionnaire de l'hote");
  uint16_t f = 0;
  uint16_t cr = MC_usCreerFichierBinaire(tables.c_str(), "tablebin.qtb", MC_CONTROLE_CRC16, &e, &f);
  auto table = [&](const char* nom, uint32_t lignes) {
    MC_EnteteTable t{};
    std::memset(t.pcIdentifiantTable, ' ', 10);
    std::memcpy(t.pcIdentifiantTable, nom, std::strlen(nom));
    t.ulNombreLignes = lignes;
    if (cr == 0) cr = MC_usEcrireEnteteTable(f, &t);
  };
  auto u16 = [&](uint16_t v) {
    if (cr == 0) cr = MC_usEcrireUnsignedShort(f, v);
  };
  table("TGROUPE", 2);
  for (uint16_t v : {100, 0, 2, 150, 2, 1}) u16(v);
  if (cr == 0) cr = MC_usEcrireTaille(f);
  table("TCHAMP", 3);
  struct Champ {
    int32_t presence;
    uint16_t min, max;
    char type;
    uint16_t nbValeurs;
  };
  for (const Champ& c : {Champ{1, 1, 3, 'N', 0}, Champ{0, 0, 3, 'A', 2}, Champ{1, 8, 8, 'D', 0}}) {
    if (cr == 0) cr = MC_usEcrireSignedLong(f, c.presence);
    u16(c.min);
    u16(c.max);
    if (cr == 0) cr = MC_usEcrireSignedChar(f, static_cast<int8_t>(c.type));
    if (cr == 0) cr = MC_usEcrireSignedLong(f, 0);
    u16(0);
    u16(c.nbValeurs);
  }
  if (cr == 0) cr = MC_usEcrireTaille(f);
  table("TVALEUR", 2);
  if (cr == 0) cr = MC_usEcrireChaineVariable(f, "OUI");
  if (cr == 0) cr = MC_usEcrireChaineVariable(f, "NON");
  if (f) {
    uint16_t fin = MC_usLibererFichierBinaire(f, nullptr);
    if (cr == 0) cr = fin;
  }
  std::printf("  dictionary %s written: 0x%04X (%ju bytes)\n", (tables / "tablebin.qtb").c_str(), cr,
              static_cast<uintmax_t>(fs::file_size(tables / "tablebin.qtb", ec)));
  if (cr != 0) return false;

  // Our own "korva.ini", by its full path.
  const std::string ini = (ctx.run_dir / "korva.ini").string();
  bool ok = MC_bEcrireChaineIni("commun", "repertoiretravail", travail.c_str(), ini.c_str()) == 1 &&
            MC_bEcrireChaineIni("commun", "repertoiretable", tables.c_str(), ini.c_str()) == 1;
  char valeur[256];
  MC_ulLireChaineIni("COMMUN", "RepertoireTable", valeur, sizeof valeur, ini.c_str());
  std::printf("  %s written (%s); [commun] repertoiretable read back: %s\n", ini.c_str(), ok ? "ok" : "FAILED",
              valeur);
  if (!ok) return false;

  ConfigurationPrise config;
  for (const char* cle : {"repertoiretravail", "repertoiretable"}) {
    MC_ulLireChaineIni("commun", cle, valeur, sizeof valeur, ini.c_str());
    ok = ok && MC_bEcrireChaineKorva("commun", cle, valeur) == 1;
  }
  std::printf("  [commun] set in %s: %s\n", ConfigurationPrise::chemin().c_str(), ok ? "ok" : "FAILED");
  if (!ok) return false;

  char* versionModule = nullptr;
  char* versionTables = nullptr;
  cr = MC_usInitLIB(&versionModule, &versionTables);
  std::printf("  MC_usInitLIB: 0x%04X, module %s, dictionary %s\n", cr, versionModule ? versionModule : "-",
              versionTables ? versionTables : "-");
  MC_Liberer(versionModule);
  MC_Liberer(versionTables);
  if (cr != 0) return false;
  uint16_t* groupes = nullptr;
  uint16_t nombre = 0;
  MC_usDonnerListeGroupes(&groupes, &nombre);
  std::printf("  dictionary groups loaded: %u\n", nombre);
  MC_Liberer(groupes);

  for (uint8_t composant : {92, 93}) {
    uint8_t* contenu = nullptr;
    uint32_t lg = 0;
    cr = MC_usLireVersionComposant(composant, &contenu, &lg);
    std::printf("  %s/%u.adm: 0x%04X \"%.*s\"\n", travail.c_str(), composant, cr, static_cast<int>(lg),
                contenu ? reinterpret_cast<char*>(contenu) : "");
    ok = ok && cr == 0 && lg == 4 && std::memcmp(contenu, "0100", 4) == 0;
    MC_Liberer(contenu);
  }
  cr = MC_usTermLIB();
  std::printf("  MC_usTermLIB: 0x%04X\n", cr);
  return ok && cr == 0 && nombre == 2;
}

host::Step s{5, "common module: start-up from korva.ini and version files", step};

}  // namespace
