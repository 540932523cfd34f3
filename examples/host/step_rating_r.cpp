// Sample host step: rates one invoice with rating engine R directly
// (librater loaded by bare name). The working directory receives korva.ini
// and the packages "tablesr.trq" (common) and "tablesrm.trq" (family M)
// generated at build time.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

// `count` fields, the given ones set (numbered from 1), the others empty.
std::vector<std::string> fields(size_t count, const std::vector<std::pair<size_t, std::string>>& set) {
  std::vector<std::string> f(count);
  for (const auto& [k, s] : set) f.at(k - 1) = s;
  return f;
}

bool rate_with_engine_r(host::Context& ctx) {
  std::error_code ec;
  const fs::path tables = ctx.run_dir / "tables_r";
  fs::create_directories(tables, ec);
  for (const char* p : {"tablesr.trq", "tablesrm.trq"}) {
    fs::copy_file(host::built(p), tables / p, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::printf("  cannot copy %s: %s\n", p, ec.message().c_str());
      return false;
    }
  }
  const fs::path ini = ctx.run_dir / "korva_r.ini";
  host::write_rating_ini(ini, ctx.run_dir, tables);

  // A practitioner of speciality 1 (family M), a patient of regime 1 with the
  // mutual 4567; one act: real expenditure 50.00, base 40.00, AMO 30.00.
  const std::string invoice =
      host::zone({{2, fields(14, {{4, "1"}, {14, "1"}})},
                  {101, fields(12, {{10, "1"}, {11, "123"}, {12, "1"}})},
                  {107, fields(6, {{1, "4567"}, {6, "R"}})},
                  {1120, fields(6, {{5, "1"}, {6, "1"}})},
                  {3700, fields(2, {{1, "0"}, {2, "N"}})},
                  {1610, fields(15, {{1, "1"}, {2, "20240115"}, {4, "C"}, {6, "5000"}, {12, "4000"}, {14, "3000"}})}});
  return host::rate_invoice("librater.so", "TRQR", ini, invoice) && fs::exists(ctx.run_dir / "37.adm");
}

host::Step step{41, "rating engine R", rate_with_engine_r};

}  // namespace
