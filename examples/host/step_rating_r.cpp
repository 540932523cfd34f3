// Sample host step: rates one invoice with rating engine R directly
// (librater loaded by bare name). The working directory receives korva.ini
// and the packages "tablesr.trq" (common) and "tablesrm.trq" (family M)
// generated at build time.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

fs::path built_packages() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return fs::path(exe).parent_path().parent_path() / "share" / "host";
}

// One group of the rating family's zones: `count` fields, the given ones set.
void add_group(std::vector<unsigned char>& z, uint16_t id, size_t count,
               const std::vector<std::pair<size_t, std::string>>& fields) {
  std::string content;
  for (size_t i = 1; i <= count; ++i) {
    std::string v;
    for (const auto& [k, s] : fields)
      if (k == i) v = s;
    content += static_cast<char>(v.size()) + v;
  }
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  z.push_back(static_cast<unsigned char>(content.size()));
  z.insert(z.end(), content.begin(), content.end());
}

// Prints each group as "id: field|field|..." (one-byte lengths).
void print_zone(const unsigned char* z, int size) {
  int pos = 0;
  while (pos + 3 <= size) {
    unsigned id = (z[pos] << 8) | z[pos + 1];
    int end = pos + 3 + z[pos + 2];
    int p = pos + 3;
    std::string line;
    while (p < end && p < size) {
      int n = z[p++];
      line += std::string(reinterpret_cast<const char*>(z + p), static_cast<size_t>(n)) + "|";
      p += n;
    }
    std::printf("    group %u: %s\n", id, line.c_str());
    pos = end;
  }
}

bool rate_with_engine_r(host::Context& ctx) {
  std::error_code ec;
  const fs::path tables = ctx.run_dir / "tables_r";
  fs::create_directories(tables, ec);
  for (const char* p : {"tablesr.trq", "tablesrm.trq"}) {
    fs::copy_file(built_packages() / p, tables / p, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::printf("  cannot copy %s: %s\n", p, ec.message().c_str());
      return false;
    }
  }
  const fs::path ini = ctx.run_dir / "korva_r.ini";
  std::ofstream(ini) << "[commun]\nrepertoiretravail=" << ctx.run_dir.string() << "\n[trq]\nrepertoiretable="
                     << tables.string() << "\n";

  host::Library lib("librater.so");
  if (!lib) return false;
  auto init = lib.get<uint16_t (*)(const char*)>("TRQR_InitLIB");
  auto term = lib.get<uint16_t (*)()>("TRQR_TermLIB");
  auto rate = lib.get<uint16_t (*)(char, void*, int, void**, int*)>("TRQR_Tarification");
  auto release = lib.get<void (*)(void*)>("TRQR_LibererZoneMem");
  if (!init || !term || !rate || !release) return false;

  uint16_t cr = init(ini.c_str());
  std::printf("  TRQR_InitLIB: 0x%04X\n", cr);
  if (cr != 0) return false;

  // A practitioner of speciality 1 (family M), a patient of regime 1 with the
  // mutual 4567; one act: real expenditure 50.00, base 40.00, AMO 30.00.
  std::vector<unsigned char> invoice;
  add_group(invoice, 2, 14, {{4, "1"}, {14, "1"}});
  add_group(invoice, 101, 12, {{10, "1"}, {11, "123"}, {12, "1"}});
  add_group(invoice, 107, 6, {{1, "4567"}, {6, "R"}});
  add_group(invoice, 1120, 6, {{5, "1"}, {6, "1"}});
  add_group(invoice, 3700, 2, {{1, "0"}, {2, "N"}});
  add_group(invoice, 1610, 15, {{1, "1"}, {2, "20240115"}, {4, "C"}, {6, "5000"}, {12, "4000"}, {14, "3000"}});
  void* out = nullptr;
  int size = 0;
  cr = rate('P', invoice.data(), static_cast<int>(invoice.size()), &out, &size);
  std::printf("  TRQR_Tarification: 0x%04X, %d bytes\n", cr, size);
  bool ok = cr == 0;
  if (ok) {
    print_zone(static_cast<unsigned char*>(out), size);
    release(out);
  }
  std::printf("  TRQR_TermLIB: 0x%04X\n", term());
  return ok && fs::exists(ctx.run_dir / "37.adm");
}

host::Step step{41, "rating engine R", rate_with_engine_r};

}  // namespace
