// Sample host step: rates the worked invoice 4 with rating engine 4 directly
// (librate4 loaded by bare name; it brings librateu, whose table library it
// binds). The working directory receives korva.ini and the package
// "tables4.trq"; the invoice zone is generated at build time.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

fs::path built(const char* name) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return fs::path(exe).parent_path().parent_path() / "share" / "host" / name;
}

// Reads one coded length of the zone; false past its end.
bool length(const std::vector<unsigned char>& z, size_t& p, size_t end, size_t& n) {
  if (p >= end) return false;
  const unsigned m = z[p++];
  if (m < 0x80) return (n = m), true;
  if (m > 0x84 || end - p < (m & 0x7Fu)) return false;
  n = 0;
  for (unsigned i = 0; i < (m & 0x7Fu); ++i) n = (n << 8) | z[p++];
  return true;
}

// Prints each group as "group id: field|field|...".
void print_zone(const std::vector<unsigned char>& z) {
  size_t pos = 0;
  while (z.size() - pos >= 3) {
    const unsigned id = (z[pos] << 8) | z[pos + 1];
    size_t p = pos + 2, len = 0;
    if (!length(z, p, z.size(), len) || z.size() - p < len) break;
    const size_t end = p + len;
    std::string line;
    for (size_t n = 0; p < end && length(z, p, end, n) && end - p >= n; p += n)
      line += std::string(reinterpret_cast<const char*>(z.data() + p), n) + "|";
    std::printf("    group %u: %s\n", id, line.c_str());
    pos = end;
  }
}

bool rate_with_engine_4(host::Context& ctx) {
  std::error_code ec;
  fs::copy_file(built("tables4.trq"), ctx.run_dir / "tables4.trq", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::printf("  cannot copy tables4.trq: %s\n", ec.message().c_str());
    return false;
  }
  std::ifstream in(built("facture4"), std::ios::binary);
  std::vector<unsigned char> invoice((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (invoice.empty()) {
    std::printf("  no invoice zone %s\n", built("facture4").c_str());
    return false;
  }
  const fs::path ini = ctx.run_dir / "korva.ini";
  std::ofstream(ini) << "[commun]\nrepertoiretravail=" << ctx.run_dir.string() << "\n[trq]\nrepertoiretable="
                     << ctx.run_dir.string() << "\n";

  host::Library lib("librate4.so");
  if (!lib) return false;
  auto init = lib.get<uint16_t (*)(const char*)>("TRQ4_InitLIB");
  auto term = lib.get<uint16_t (*)()>("TRQ4_TermLIB");
  auto rate = lib.get<uint16_t (*)(char, void*, int, void**, int*)>("TRQ4_Tarification");
  auto release = lib.get<void (*)(void*)>("TRQ4_LibererZoneMem");
  if (!init || !term || !rate || !release) return false;

  uint16_t cr = init(ini.c_str());
  std::printf("  TRQ4_InitLIB: 0x%04X\n", cr);
  if (cr != 0) return false;
  // The card grants DPC 1 (calculation formula 001, the patient's share at
  // 100 %); one act: real expense 50.00, base 40.00, AMO 30.00.
  void* out = nullptr;
  int size = 0;
  cr = rate('P', invoice.data(), static_cast<int>(invoice.size()), &out, &size);
  std::printf("  TRQ4_Tarification: 0x%04X, %d bytes\n", cr, size);
  const bool ok = cr == 0;
  if (ok) {
    const auto* b = static_cast<const unsigned char*>(out);
    print_zone(std::vector<unsigned char>(b, b + size));
    release(out);
  }
  std::printf("  TRQ4_TermLIB: 0x%04X\n", term());
  return ok && fs::exists(ctx.run_dir / "32.adm") && fs::exists(ctx.run_dir / "33.adm");
}

host::Step step{41, "rating engine 4", rate_with_engine_4};

}  // namespace
