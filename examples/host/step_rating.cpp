// Sample host step: rates one universal-coverage invoice with rating engine U
// directly (librateu loaded by bare name). The working directory receives
// korva.ini and the package "tablesu.trq" generated at build time.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

fs::path built_package() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return fs::path(exe).parent_path().parent_path() / "share" / "host" / "tablesu.trq";
}

// One group of the rating family's zones, fields coded on one byte.
void add_group(std::vector<unsigned char>& z, uint16_t id, const std::vector<std::string>& fields) {
  std::string content;
  for (const auto& f : fields) content += static_cast<char>(f.size()) + f;
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  z.push_back(static_cast<unsigned char>(content.size()));
  z.insert(z.end(), content.begin(), content.end());
}

// Prints each group as "id: field|field|...".
void print_zone(const unsigned char* z, int size) {
  int pos = 0;
  while (pos + 3 <= size) {
    unsigned id = (z[pos] << 8) | z[pos + 1];
    int len = z[pos + 2];
    int p = pos + 3;
    if (len & 0x80) {  // long form
      int k = len & 0x7F;
      len = 0;
      for (int i = 0; i < k; ++i) len = (len << 8) | z[p++];
    }
    int end = p + len;
    std::string line;
    while (p < end) {
      int n = z[p++];
      line += std::string(reinterpret_cast<const char*>(z + p), static_cast<size_t>(n)) + "|";
      p += n;
    }
    std::printf("    group %u: %s\n", id, line.c_str());
    pos = end;
  }
}

bool rate_with_engine_u(host::Context& ctx) {
  std::error_code ec;
  fs::path package = built_package();
  fs::copy_file(package, ctx.run_dir / "tablesu.trq", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::printf("  cannot copy %s: %s\n", package.c_str(), ec.message().c_str());
    return false;
  }
  fs::path ini = ctx.run_dir / "korva.ini";
  std::ofstream(ini) << "[commun]\nrepertoiretravail=" << ctx.run_dir.string() << "\n[trq]\nrepertoiretable="
                     << ctx.run_dir.string() << "\n";

  host::Library lib("librateu.so");
  if (!lib) return false;
  auto init = lib.get<uint16_t (*)(const char*)>("TRQU_InitLIB");
  auto term = lib.get<uint16_t (*)()>("TRQU_TermLIB");
  auto rate = lib.get<uint16_t (*)(char, void*, int, void**, int*)>("TRQU_Tarification");
  auto release = lib.get<void (*)(void*)>("TRQU_LibererZoneMem");
  if (!init || !term || !rate || !release) return false;

  uint16_t cr = init(ini.c_str());
  std::printf("  TRQU_InitLIB: 0x%04X\n", cr);
  if (cr != 0) return false;

  // Direct payment; one act: real expenditure 100.00, base 100.00, AMO 70.00;
  // formula F01 (the patient's share at 100 %).
  std::vector<unsigned char> invoice;
  add_group(invoice, 1410, {"0"});
  std::vector<std::string> act(15);
  act[0] = "1", act[5] = "10000", act[11] = "10000", act[13] = "7000";
  add_group(invoice, 1610, act);
  add_group(invoice, 3710, {"", "F01", "0"});
  void* out = nullptr;
  int size = 0;
  cr = rate('P', invoice.data(), static_cast<int>(invoice.size()), &out, &size);
  std::printf("  TRQU_Tarification: 0x%04X, %d bytes\n", cr, size);
  bool ok = cr == 0;
  if (ok) {
    print_zone(static_cast<unsigned char*>(out), size);
    release(out);
  }
  std::printf("  TRQU_TermLIB: 0x%04X\n", term());
  return ok && fs::exists(ctx.run_dir / "38.adm");
}

host::Step step{40, "rating engine U", rate_with_engine_u};

}  // namespace
