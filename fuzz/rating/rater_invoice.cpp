// Invoice zones rated by engine R, started once on the test packages: every
// input goes through a rating call and a help call, outputs released.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trqr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/korva-fuzz-rater-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  const std::string ini = std::string(dir) + "/korva.ini";
  std::FILE* f = std::fopen(ini.c_str(), "w");
  if (!f) std::abort();
  std::fprintf(f, "[trq]\nrepertoiretable=%s\n", RATER_PACKAGES);
  ::fchmod(::fileno(f), 0644);  // writable by its owner alone whatever the umask, as the engine requires
  std::fclose(f);
  if (TRQR_InitLIB(ini.c_str()) != TRQR_WAR_TRAVAIL) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::vector<uint8_t> in(data, data + size);
  void* out = nullptr;
  int n = 0;
  if (TRQR_Tarification('P', in.data(), static_cast<int>(in.size()), &out, &n) == 0) TRQR_LibererZoneMem(out);
  out = nullptr;
  if (TRQR_Assistance(size % 2 ? 'P' : 'E', 0, in.data(), static_cast<int>(in.size()), &out, &n) == 0)
    TRQR_LibererZoneMem(out);
  return 0;
}
