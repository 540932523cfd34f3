// Engine U: rating a batch of invoices with the package opened once, and the
// cost of opening the package.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trqu.h"

namespace {

std::string ini_path() {
  static std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "rateu-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    std::string p = dir + "/korva.ini";
    std::ofstream(p) << "[trq]\nrepertoiretable=" << BENCH_TABLES << "\n";
    return p;
  }();
  return path;
}

void add_group(std::vector<unsigned char>& z, uint16_t id, const std::vector<std::string>& fields) {
  std::string content;
  for (const auto& f : fields) content += static_cast<char>(f.size()) + f;
  z.push_back(static_cast<unsigned char>(id >> 8));
  z.push_back(static_cast<unsigned char>(id));
  z.push_back(static_cast<unsigned char>(content.size()));
  z.insert(z.end(), content.begin(), content.end());
}

// Invoices of 1 to 4 acts over several formulas.
std::vector<std::vector<unsigned char>> batch(size_t n) {
  const char* formulas[] = {"F01", "F06", "F03", "F07"};
  std::vector<std::vector<unsigned char>> out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<unsigned char> z;
    add_group(z, 1410, {"0"});
    for (size_t a = 0; a <= i % 4; ++a) {
      std::vector<std::string> act(15);
      act[0] = std::to_string(a + 1), act[5] = std::to_string(10000 + i), act[11] = "10000", act[13] = "7000";
      add_group(z, 1610, act);
      if (a == 3) add_group(z, 2020, {"", "9000"});
      const char* f = formulas[a];
      if (a == 2)
        add_group(z, 3710, {"", f, "1", "1", "4000"});
      else
        add_group(z, 3710, {"", f, "0"});
    }
    out.push_back(std::move(z));
  }
  return out;
}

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
  auto opened = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (cr != 0 && cr != 0xF6F1) {
    state.SkipWithError("TRQU_InitLIB failed");
    return;
  }
  auto invoices = batch(static_cast<size_t>(state.range(0)));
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
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["invoices/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  state.counters["open_package_us"] = opened;
}
BENCHMARK(BM_RateBatch)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
