// The referential's own ini reader on outside bytes: the whole parse, the
// look-ups a start-up makes and the working directory of the configuration.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basics/FichierIni.h"
#include "basics/Systeme.h"
#include "basics/Trace.h"

using namespace tarifref;

namespace {
std::string g_chemin;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modele[] = "/tmp/tarifref-ini-XXXXXX";
  const int fd = mkstemp(modele);
  if (fd >= 0) close(fd);
  g_chemin = modele;
  std::atexit([] { std::remove(g_chemin.c_str()); });
  Trace::activer("/dev/null", "w", TR_SYSTEME, 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(g_chemin.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool ecrit = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !ecrit) return 0;
  FichierIni ini;
  (void)ini.parserFichier(g_chemin.c_str());
  for (const char* cle : {"repertoiretable", "repertoireModification", "FichierTrace", "ModeTrace", "ModulesTrace"})
    (void)ini.lireValeur("VKD", cle);
  std::string repertoire;
  (void)SuiviDeParc::lireRepertoire(g_chemin.c_str(), repertoire);
  return 0;
}
