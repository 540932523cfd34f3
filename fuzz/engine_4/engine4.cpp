// Shared frame of the engine 4 fuzz targets.
#include "engine4.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "interne.h"

namespace fuzz4 {

// The targets call this on every input; the static flag lets only the first call do the work. A
// failed start aborts, so no later call meets a half-started engine.
void demarrer() {
  static bool fait = false;
  if (fait) return;
  fait = true;
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz4-XXXXXX").string();
  // mkdtemp replaces the X's inside dir itself, so the paths built below use the real name.
  if (!mkdtemp(dir.data())) std::abort();
  const std::string ini = dir + "/korva.ini";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the engine reads it.
  std::ofstream(ini) << "[trq]\nrepertoiretable=" << RATE4_PACKAGES << "\n";
  // Writable by its owner alone whatever the umask, as the engine requires.
  std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const uint16_t cr = trq4::usTRQ4_InitLIB(ini.c_str());
  // The ini file is there for the start alone and goes before the result is judged, so a refused
  // start leaves no directory behind.
  std::filesystem::remove_all(dir);
  if (cr != 0 && cr != 0xF6F1) {
    std::fprintf(stderr, "engine 4 does not start: 0x%04X\n", cr);
    std::abort();
  }
}

void appeler(std::vector<unsigned char>& zone) {
  // Live allocations before the calls; each call must come back to this count once its output is
  // freed.
  const uint32_t avant = trq4::g.ulG4NbAlloc;
  for (int appel = 0; appel < 2; ++appel) {
    void* sortie = nullptr;
    int taille = 0;
    // An empty zone has no last byte to read, hence the 0. Otherwise the scope is 0 to 3: a last
    // byte of 0x07 gives 3.
    const uint16_t portee = zone.empty() ? 0 : zone.back() % 4;
    const uint16_t cr =
        appel == 0 ? trq4::usTRQ4_Tarification('P', zone.data(), static_cast<int>(zone.size()), &sortie, &taille)
                   : trq4::usTRQ4_Assistance('E', portee, zone.data(), static_cast<int>(zone.size()), &sortie, &taille);
    if (cr == 0) {
      if (!sortie || taille <= 0 || usTRQSIzon_VerifierFormatZone(sortie, static_cast<uint32_t>(taille)) != 0)
        std::abort();
      trq4::vTRQ4_free(sortie);
    } else if (sortie) {
      std::abort();  // a failing call leaves no output
    }
    // Compared inside the loop, so that a block left by the rating is not blamed on the help call.
    if (trq4::g.ulG4NbAlloc != avant) std::abort();
  }
}

}  // namespace fuzz4
