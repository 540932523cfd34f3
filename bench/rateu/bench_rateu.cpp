// Engine U: rating a batch of invoices with the package opened once, and the
// cost of opening the package.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "invoices_u.h"
#include "trqu.h"

namespace {

// The static initialiser runs once per process, so both benchmarks, and the repeated calls the
// library makes to settle its iteration count, share one directory and one ini file.
std::string ini_path() {
  static std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "rateu-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    std::string p = dir + "/korva.ini";
    std::ofstream(p) << "[trq]\nrepertoiretable=" << BENCH_TABLES << "\n";
    // Writable by its owner alone whatever the umask, as the engine requires.
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    return p;
  }();
  return path;
}

// Each iteration times a start-up and its shutdown as a pair, so the figure is not that of
// TRQU_InitLIB alone.
void BM_OpenPackage(benchmark::State& state) {
  std::string ini = ini_path();
  for (auto _ : state) {
    uint16_t cr = TRQU_InitLIB(ini.c_str());
    if (cr != 0 && cr != 0xF6F1) state.SkipWithError("TRQU_InitLIB failed");
    TRQU_TermLIB();
  }
}
BENCHMARK(BM_OpenPackage);

void BM_RateBatch(benchmark::State& state) {
  std::string ini = ini_path();
  auto t0 = std::chrono::steady_clock::now();
  uint16_t cr = TRQU_InitLIB(ini.c_str());
  // Taken right after the start-up, before the invoices are built, so their generation enters
  // neither this figure nor the timed loop. It is a single opening, not a mean.
  auto opened = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (cr != 0 && cr != 0xF6F1) {
    state.SkipWithError("TRQU_InitLIB failed");
    return;
  }
  auto invoices = bench_rating::invoices_u(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (auto& z : invoices) {
      void* out = nullptr;
      int size = 0;
      if (TRQU_Tarification('P', z.data(), static_cast<int>(z.size()), &out, &size) != 0) {
        state.SkipWithError("TRQU_Tarification failed");
        break;
      }
      TRQU_LibererZoneMem(out);
    }
  }
  TRQU_TermLIB();
  // One iteration rates the whole batch, so the count is iterations times batch size: 10
  // iterations at 100 make 1000 invoices. This keeps the rates of the two batch sizes comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["invoices/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  state.counters["open_package_us"] = opened;
}
BENCHMARK(BM_RateBatch)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
