// Sample host step: rates the worked invoice 4 with rating engine 4 directly
// (librate4 loaded by bare name; it brings librateu, whose table library it
// binds). The working directory receives korva.ini and the package
// "tables4.trq"; the invoice zone is generated at build time.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "host.h"

namespace {

namespace fs = std::filesystem;

bool rate_with_engine_4(host::Context& ctx) {
  std::error_code ec;
  fs::copy_file(host::built("tables4.trq"), ctx.run_dir / "tables4.trq", fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::printf("  cannot copy %s: %s\n", host::built("tables4.trq").c_str(), ec.message().c_str());
    return false;
  }
  std::ifstream in(host::built("facture4"), std::ios::binary);
  const std::string invoice((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (invoice.empty()) {
    std::printf("  no invoice zone %s\n", host::built("facture4").c_str());
    return false;
  }
  const fs::path ini = ctx.run_dir / "korva.ini";
  host::write_rating_ini(ini, ctx.run_dir, ctx.run_dir);
  // The card grants DPC 1 (calculation formula 001, the patient's share at
  // 100 %); one act: real expense 50.00, base 40.00, AMO 30.00.
  return host::rate_invoice("librate4.so", "TRQ4", ini, invoice) && fs::exists(ctx.run_dir / "32.adm") &&
         fs::exists(ctx.run_dir / "33.adm");
}

host::Step step{41, "rating engine 4", rate_with_engine_4};

}  // namespace
