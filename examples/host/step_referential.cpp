// Sample host step: the tariff referential. The host loads libtarifref by
// bare name and puts the referential's data files generated at build time
// ("tablebin.vkd" and its "modifref.vkd") in its working directory, showing
// the header line of each; the next step calls the VKD_ services on them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "host.h"

namespace {

namespace fs = std::filesystem;

// The header line: up to its CR.
std::string header_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line, '\r');
  return line;
}

bool referential_step(host::Context& ctx) {
  host::Library lib("libtarifref.so");
  if (!lib) return false;
  std::printf("  libtarifref.so loaded\n");
  const fs::path source = host::built("referentiel");
  const fs::path target = ctx.run_dir / "referentiel";
  std::error_code ec;
  fs::create_directories(target, ec);
  for (const char* name : {"tablebin.vkd", "modifref.vkd"}) {
    fs::copy_file(source / name, target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::printf("  cannot copy %s: %s\n", (source / name).c_str(), ec.message().c_str());
      return false;
    }
    const std::string line = header_line(target / name);
    std::printf("  %s (%ju bytes): %s\n", name, static_cast<std::uintmax_t>(fs::file_size(target / name)),
                line.c_str());
    if (line.size() < 60 || line.compare(5, 12, name) != 0) return false;
  }
  return true;
}

}  // namespace

host::Step s{50, "tariff referential: library and data files", referential_step};
