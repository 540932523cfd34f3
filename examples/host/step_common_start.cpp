// Sample host step: starts libcommod from "korva.ini". The step writes its
// dictionary "tablebin.qtb" with the module's own binary table file writer
// and a "korva.ini" in its run directory (an ini path with a '/'), puts its
// [commun] keys into the configuration directory's "korva.ini" (the one the
// module's start-up reads), starts the module with MC_usInitLIB, shows the
// component version files 92 and 93 it wrote, and stops it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../../common/include/commod.h"
#include "host.h"

namespace {

namespace fs = std::filesystem;

// The module's services the step calls.
struct Commod {
  explicit Commod(const host::Library& lib);
  // True only if all the lookups succeeded. A function added to this struct has to be entered in
  // three places: this test, the member list and the constructor's initialisers; one left out here
  // could be called while null.
  bool complete() const {
    return MC_usCreerFichierBinaire && MC_usEcrireEnteteTable && MC_usEcrireTaille && MC_usEcrireUnsignedShort &&
           MC_usEcrireSignedLong && MC_usEcrireSignedChar && MC_usEcrireChaineVariable && MC_usLibererFichierBinaire &&
           MC_bEcrireChaineIni && MC_ulLireChaineIni && MC_bEcrireChaineKorva && MC_usInitLIB && MC_usTermLIB &&
           MC_usLireVersionComposant && MC_usDonnerListeGroupes && MC_Liberer;
  }
// Declares a member with the exact type of the header's function of the same name. The leading ::
// is needed because, inside the struct, the bare name would mean the member being declared.
#define FONCTION(nom) decltype(&::nom) nom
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
#undef FONCTION
};

// The same macro name now produces an initialiser: FONCTION(MC_usInitLIB) becomes a lookup of the
// string "MC_usInitLIB", cast to the header's type. This is why the constructor is defined outside
// the struct, after the first definition is removed.
#define FONCTION(nom) nom(lib.get<decltype(&::nom)>(#nom))
Commod::Commod(const host::Library& lib)
    : FONCTION(MC_usCreerFichierBinaire),
      FONCTION(MC_usEcrireEnteteTable),
      FONCTION(MC_usEcrireTaille),
      FONCTION(MC_usEcrireUnsignedShort),
      FONCTION(MC_usEcrireSignedLong),
      FONCTION(MC_usEcrireSignedChar),
      FONCTION(MC_usEcrireChaineVariable),
      FONCTION(MC_usLibererFichierBinaire),
      FONCTION(MC_bEcrireChaineIni),
      FONCTION(MC_ulLireChaineIni),
      FONCTION(MC_bEcrireChaineKorva),
      FONCTION(MC_usInitLIB),
      FONCTION(MC_usTermLIB),
      FONCTION(MC_usLireVersionComposant),
      FONCTION(MC_usDonnerListeGroupes),
      FONCTION(MC_Liberer) {}
#undef FONCTION

// The dictionary: two groups, their three fields, two allowed values.
bool ecrire_dictionnaire(const Commod& mc, const fs::path& tables) {
  T_EnteteFichierBinaire e;
  // The header's text fields are padded with spaces, so the fill must come before the copies. The
  // memcpy calls add no terminator; the two snprintf calls do leave a null after their text, with
  // spaces behind it.
  std::memset(&e, ' ', sizeof e);
  std::snprintf(e.pcNomFichier, sizeof e.pcNomFichier, "tablebin.qtb");
  std::memcpy(e.pcVersion, "0100", 4);
  std::memcpy(e.pcDate, "20240101", 8);
  std::memcpy(e.pcVersionMin, "0100", 4);
  std::memcpy(e.pcVariante, "HOTE      ", 10);
  std::snprintf(e.pcCommentaire, sizeof e.pcCommentaire, "dictionnaire de l'hote");
  // Stays 0 if no file was created; the release at the end relies on this to know whether there is
  // a handle to give back.
  uint16_t f = 0;
  uint16_t cr = mc.MC_usCreerFichierBinaire(tables.c_str(), "tablebin.qtb", MC_CONTROLE_CRC16, &e, &f);
  // Like `u16` below, this works on the shared `cr`: after the first error the remaining writes
  // are skipped and that first code is kept. The table name is padded to 10 characters with
  // spaces, and the row count must match the rows written after it.
  auto table = [&](const char* nom, uint32_t lignes) {
    MC_EnteteTable t{};
    std::memset(t.pcIdentifiantTable, ' ', 10);
    std::memcpy(t.pcIdentifiantTable, nom, std::strlen(nom));
    t.ulNombreLignes = lignes;
    if (cr == 0) cr = mc.MC_usEcrireEnteteTable(f, &t);
  };
  auto u16 = [&](uint16_t v) {
    if (cr == 0) cr = mc.MC_usEcrireUnsignedShort(f, v);
  };
  table("TGROUPE", 2);
  // Two rows of three numbers: group, index of its first field, number of fields. Group 100 takes
  // 2 fields from index 0, and group 150 takes 1 from index 2, which together cover the three rows
  // of TCHAMP.
  for (uint16_t v : {100, 0, 2, 150, 2, 1}) u16(v);
  if (cr == 0) cr = mc.MC_usEcrireTaille(f);
  table("TCHAMP", 3);
  // Holds a row only on this side: its members are written one by one with the call for their
  // width, so the struct's padding never reaches the file. The second row, type 'A', announces 2
  // values, the two rows of TVALEUR.
  struct Champ {
    int32_t presence;
    uint16_t min, max;
    char type;
    uint16_t nbValeurs;
  };
  for (const Champ& c : {Champ{1, 1, 3, 'N', 0}, Champ{0, 0, 3, 'A', 2}, Champ{1, 8, 8, 'D', 0}}) {
    if (cr == 0) cr = mc.MC_usEcrireSignedLong(f, c.presence);
    u16(c.min);
    u16(c.max);
    if (cr == 0) cr = mc.MC_usEcrireSignedChar(f, static_cast<int8_t>(c.type));
    if (cr == 0) cr = mc.MC_usEcrireSignedLong(f, 0);
    u16(0);
    u16(c.nbValeurs);
  }
  if (cr == 0) cr = mc.MC_usEcrireTaille(f);
  table("TVALEUR", 2);
  if (cr == 0) cr = mc.MC_usEcrireChaineVariable(f, "OUI");
  if (cr == 0) cr = mc.MC_usEcrireChaineVariable(f, "NON");
  // The file is released even after a failed write. The release code is kept only when nothing
  // failed earlier, so the first error is the one reported.
  if (f) {
    uint16_t fin = mc.MC_usLibererFichierBinaire(f, nullptr);
    if (cr == 0) cr = fin;
  }
  std::error_code ec;
  // With an error code argument, file_size does not throw if the file is absent. The size is only
  // printed; the result depends on `cr`.
  std::printf("  dictionary %s written: 0x%04X (%ju bytes)\n", (tables / "tablebin.qtb").c_str(), cr,
              static_cast<uintmax_t>(fs::file_size(tables / "tablebin.qtb", ec)));
  return cr == 0;
}

// Our own "korva.ini", by its full path.
bool ecrire_ini(const Commod& mc, const std::string& ini, const fs::path& travail, const fs::path& tables) {
  // These writers return 1 for success, unlike the calls that return 0. The second key is not
  // written if the first one failed.
  const bool ok = mc.MC_bEcrireChaineIni("commun", "repertoiretravail", travail.c_str(), ini.c_str()) == 1 &&
                  mc.MC_bEcrireChaineIni("commun", "repertoiretable", tables.c_str(), ini.c_str()) == 1;
  char valeur[256];
  // Section and key are asked for in a different letter case from the one written above. The
  // answer is printed for the reader and does not change the result.
  mc.MC_ulLireChaineIni("COMMUN", "RepertoireTable", valeur, sizeof valeur, ini.c_str());
  std::printf("  %s written (%s); [commun] repertoiretable read back: %s\n", ini.c_str(), ok ? "ok" : "FAILED", valeur);
  return ok;
}

// Our [commun] keys copied into the configuration directory's "korva.ini".
bool configurer(const Commod& mc, const std::string& ini) {
  bool ok = true;
  char valeur[256];
  for (const char* cle : {"repertoiretravail", "repertoiretable"}) {
    // The values come from the step's own file, so `ecrire_ini` must have run first. After a
    // failed write the loop still reads the next key but writes nothing more.
    mc.MC_ulLireChaineIni("commun", cle, valeur, sizeof valeur, ini.c_str());
    ok = ok && mc.MC_bEcrireChaineKorva("commun", cle, valeur) == 1;
  }
  std::printf("  [commun] set in %s: %s\n", host::EtcIni::path().c_str(), ok ? "ok" : "FAILED");
  return ok;
}

// The module started, its dictionary's groups and its version files 92 and
// 93 shown, then stopped.
bool demarrer_et_arreter(const Commod& mc, const fs::path& travail) {
  char* versionModule = nullptr;
  char* versionTables = nullptr;
  uint16_t cr = mc.MC_usInitLIB(&versionModule, &versionTables);
  std::printf("  MC_usInitLIB: 0x%04X, module %s, dictionary %s\n", cr, versionModule ? versionModule : "-",
              versionTables ? versionTables : "-");
  // Both strings are given back before the code is tested, so a failed start takes this path too.
  // In that case the function returns without calling MC_usTermLIB.
  mc.MC_Liberer(versionModule);
  mc.MC_Liberer(versionTables);
  if (cr != 0) return false;
  uint16_t* groupes = nullptr;
  uint16_t nombre = 0;
  mc.MC_usDonnerListeGroupes(&groupes, &nombre);
  std::printf("  dictionary groups loaded: %u\n", nombre);
  mc.MC_Liberer(groupes);

  bool ok = true;
  for (uint8_t composant : {92, 93}) {
    uint8_t* contenu = nullptr;
    uint32_t lg = 0;
    cr = mc.MC_usLireVersionComposant(composant, &contenu, &lg);
    std::printf("  %s/%u.adm: 0x%04X \"%.*s\"\n", travail.c_str(), composant, cr, static_cast<int>(lg),
                contenu ? reinterpret_cast<char*>(contenu) : "");
    // The content is exactly four characters and is handled by length, not as a terminated string.
    // Code and length are tested first, so memcmp never looks at a missing or shorter content.
    ok = ok && cr == 0 && lg == 4 && std::memcmp(contenu, "0100", 4) == 0;
    mc.MC_Liberer(contenu);
  }
  // Reached even when a version file was wrong, so that a started module is stopped in each case.
  cr = mc.MC_usTermLIB();
  std::printf("  MC_usTermLIB: 0x%04X\n", cr);
  // The 2 is the number of rows written to TGROUPE: it ties the result to the dictionary this step
  // generated.
  return ok && cr == 0 && nombre == 2;
}

bool step(host::Context& ctx) {
  host::Library lib("libcommod.so");
  if (!lib) return false;
  // Holds plain pointers into the library, so `lib` is declared first and is destroyed after it.
  const Commod mc(lib);
  if (!mc.complete()) return false;

  const fs::path base = ctx.run_dir / "commun";
  const fs::path travail = base / "travail";
  const fs::path tables = base / "tables";
  std::error_code ec;
  fs::create_directories(travail, ec);
  fs::create_directories(tables, ec);
  const std::string ini = (ctx.run_dir / "korva.ini").string();
  if (!ecrire_dictionnaire(mc, tables) || !ecrire_ini(mc, ini, travail, tables)) return false;
  // The configuration directory's "korva.ini", put back as it was afterwards.
  const host::EtcIni config;
  // The whole expression is evaluated before `config` is destroyed, so the module starts and stops
  // while the step's keys are in place. If the keys can't be set, the module is not started.
  return configurer(mc, ini) && demarrer_et_arreter(mc, travail);
}

host::Step s{5, "common module: start-up from korva.ini and version files", step};

}  // namespace
