// Sample host step: rates one universal-coverage invoice with rating engine U
// directly (librateu loaded by bare name). The working directory receives
// korva.ini and the package "tablesu.trq" generated at build time.
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"

namespace {

namespace fs = std::filesystem;

bool rate_with_engine_u(host::Context& ctx) {
  std::error_code ec;
  const fs::path package = host::built("tablesu.trq");
  fs::copy_file(package, ctx.run_dir / "tablesu.trq", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::printf("  cannot copy %s: %s\n", package.c_str(), ec.message().c_str());
    return false;
  }
  const fs::path ini = ctx.run_dir / "korva.ini";
  host::write_rating_ini(ini, ctx.run_dir, ctx.run_dir);

  // Direct payment; one act: real expenditure 100.00, base 100.00, AMO 70.00;
  // formula F01 (the patient's share at 100 %).
  std::vector<std::string> act(15);
  act[0] = "1", act[5] = "10000", act[11] = "10000", act[13] = "7000";
  const std::string invoice = host::zone({{1410, {"0"}}, {1610, act}, {3710, {"", "F01", "0"}}});
  return host::rate_invoice("librateu.so", "TRQU", ini, invoice) && fs::exists(ctx.run_dir / "38.adm");
}

host::Step step{40, "rating engine U", rate_with_engine_u};

}  // namespace
