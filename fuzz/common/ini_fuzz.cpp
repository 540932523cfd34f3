// Ini files: the reader looks up the keys the system reads and the first
// section and key the input itself names; the writer rewrites the file with
// that key set and the reader reads it back.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <korva/test_support.h>

#include "commod.h"

namespace {

// The first "[name]" and the first "name=" of the text (bounded, no line
// breaks), so that the fuzzer's own names are looked up.
std::pair<std::string, std::string> Noms(std::string_view t) {
  std::string section = "commun", cle = "repertoiretravail";
  const std::size_t ouvrant = t.find('[');
  if (ouvrant != std::string_view::npos) {
    const std::size_t fermant = t.find(']', ouvrant);
    if (fermant != std::string_view::npos && fermant - ouvrant <= 64)
      section = t.substr(ouvrant + 1, fermant - ouvrant - 1);
  }
  const std::size_t egal = t.find('=');
  if (egal != std::string_view::npos) {
    std::size_t debut = t.find_last_of("\r\n", egal);
    debut = debut == std::string_view::npos ? 0 : debut + 1;
    if (egal - debut <= 64) cle = t.substr(debut, egal - debut);
  }
  return {section, cle};
}

void LireCles(const std::string& fichier, const std::string& section, const std::string& cle) {
  static const std::pair<const char*, const char*> kCles[] = {
      {"commun", "repertoiretravail"},
      {"commun", "repertoiretable"},
      {"commun", "clepublique"},
      {"nkl", "trace"},
      {"trq", "niveau"},
  };
  char valeur[256];
  for (const auto& [s, k] : kCles) MC_ulLireChaineIni(s, k, valeur, sizeof valeur, fichier.c_str());
  MC_ulLireChaineIni(section.c_str(), cle.c_str(), valeur, sizeof valeur, fichier.c_str());
  MC_ulLireChaineIni(section.c_str(), cle.c_str(), valeur, 4, fichier.c_str());
  MC_lLireLongIni(section.c_str(), cle.c_str(), fichier.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files replaced in memory when the system offers it: the writers sync
  // every file they replace.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korva::test::TempDir dir("fuzz-ini");
  const std::string fichier = dir / "test.ini";
  korva::test::write_file(fichier, data, size);
  const std::string_view texte(reinterpret_cast<const char*>(data), size);
  const auto [section, cle] = Noms(texte);
  LireCles(fichier, section, cle);
  // The writer refuses what would forge a line; a key it wrote reads back.
  const std::string valeur = "valeur " + std::to_string(size);
  if (MC_bEcrireChaineIni(section.c_str(), cle.c_str(), valeur.c_str(), fichier.c_str()) == 1) {
    char lu[256] = {};
    MC_ulLireChaineIni(section.c_str(), cle.c_str(), lu, sizeof lu, fichier.c_str());
    LireCles(fichier, section, cle);
  }
  return 0;
}
