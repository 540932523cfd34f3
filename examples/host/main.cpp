// Sample host program: runs each registered step and reports what it did.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "host.h"

namespace host {
namespace {
struct Entry {
  int rank;
  const char* name;
  StepFn fn;
};
// Steps register from constructors of static objects in other files, whose order of initialisation
// is not fixed. A function-local static is built on the first call, so the vector exists however
// early that comes; a namespace-scope vector might not yet.
std::vector<Entry>& steps() {
  static std::vector<Entry> all;
  return all;
}
}  // namespace

Step::Step(int rank, const char* name, StepFn fn) { steps().push_back({rank, name, fn}); }

}  // namespace host

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  host::Context ctx;
  ctx.run_dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "korva-host-run";
  std::error_code ec;
  fs::create_directories(ctx.run_dir, ec);
  if (ec) {
    std::printf("cannot create %s: %s\n", ctx.run_dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::printf("KORVA sample host, working in %s\n", ctx.run_dir.c_str());

  auto all = host::steps();
  // Steps of equal rank stay in registration order, which can vary between files; a step that
  // depends on another needs a higher rank.
  std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.rank < b.rank; });
  for (const auto& s : all) {
    std::printf("== %s\n", s.name);
    if (!s.fn(ctx)) {
      std::printf("== %s: FAILED\n", s.name);
      return 1;
    }
  }
  std::printf("%zu step(s) done\n", all.size());
  return 0;
}
