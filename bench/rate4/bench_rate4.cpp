// Engines 4, U and R in one run: invoices per second of each, then engine 4's
// rate as a ratio of the others'. Engine 4 rates automatically from the
// card's reserved zone (criteria, DPC selection, formula) or semi-manually;
// engine U from its formula table; engine R from its regime and family tables.
// Each engine is loaded by bare name and called through the engine contract.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <korva/rating_engine.h>
#include <korva/test_support.h>

#include "../rateu/invoices_u.h"
#include "trq4gen.h"

namespace {

using bench_rating::Zone;

std::string ini_path(const std::string& tables) {
  std::string dir = (std::filesystem::temp_directory_path() / "rate4-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  const std::string p = dir + "/korva.ini";
  std::ofstream(p) << "[trq]\nrepertoiretable=" << tables << "\n";
  // Writable by its owner alone whatever the umask, as the engine requires.
  std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  return p;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An engine library loaded by name, its eight operations under its prefix.
struct Engine {
  korva::test::Library lib;
  TRQ_MoteurTarification m{};
  Engine(const char* library, const std::string& prefix) : lib(library, RTLD_NOW | RTLD_GLOBAL) {
    m.InitLIB = lib.get<TRQ_FnInitLIB>((prefix + "InitLIB").c_str());
    m.TermLIB = lib.get<TRQ_FnTermLIB>((prefix + "TermLIB").c_str());
    m.Tarification = lib.get<TRQ_FnTarification>((prefix + "Tarification").c_str());
    m.LibererZoneMem = lib.get<TRQ_FnLibererZoneMem>((prefix + "LibererZoneMem").c_str());
  }
  bool ok() const { return m.InitLIB && m.TermLIB && m.Tarification && m.LibererZoneMem; }
};

std::string act_line(size_t n, size_t i) {
  return "group 1610 16 1=" + std::to_string(n) + " 4=C 6=" + std::to_string(5000 + i % 97) + " 12=4000 14=3000\n";
}

// Engine 4: the worked invoice with 1 to 4 acts, every other one with a card
// of several DPCs, and one in five rated semi-manually.
std::vector<Zone> batch4(size_t n) {
  const std::string worked = read(std::string(BENCH_SOURCES) + "/facture4.zinsrc");
  const std::string semi = read(std::string(BENCH_SOURCES) + "/semimanuel.zinsrc");
  const std::string card =
      "ruf dpc 1 display 2 cond 2=1 category 1\nruf dpc 1 display 2 cond 2=1 category 3\n"
      "ruf dpc 60 display 2 cond 2=1 category 1\nruf contract 1\n";
  std::vector<Zone> out;
  for (size_t i = 0; i < n; ++i) {
    std::string s = (i % 5 == 4) ? semi : worked;
    if (i % 5 != 4) {
      if (i % 2) s = card + s.substr(s.find("group 109"));
      s = s.substr(0, s.find("group 1610"));
      for (size_t a = 0; a <= i % 4; ++a) s += act_line(a + 1, i);
    }
    out.push_back(trq4gen::zone(s));
  }
  return out;
}

// Engine R: its contract invoice (hexadecimal text, '#' comments).
[[maybe_unused]] std::vector<Zone> batchR(size_t n, const std::string& hex_file) {
  std::string text, line;
  std::istringstream f(read(hex_file));
  while (std::getline(f, line)) text += line.substr(0, line.find('#')) + "\n";
  const auto z = korva::test::hex(text);
  return std::vector<Zone>(n, Zone(z.begin(), z.end()));
}

void run(benchmark::State& state, const char* library, const char* prefix, const std::string& tables,
         const std::vector<Zone>& invoices) {
  Engine e(library, prefix);
  if (!e.ok()) {
    state.SkipWithError("engine library not found");
    return;
  }
  const uint16_t cr = e.m.InitLIB(ini_path(tables).c_str());
  if (cr != 0 && cr != 0xF6F1) {
    state.SkipWithError("start-up failed");
    return;
  }
  std::vector<Zone> work = invoices;
  for (auto _ : state) {
    for (Zone& z : work) {
      void* out = nullptr;
      int size = 0;
      if (e.m.Tarification('P', z.data(), static_cast<int>(z.size()), &out, &size) != 0) {
        state.SkipWithError("rating failed");
        break;
      }
      e.m.LibererZoneMem(out);
    }
  }
  e.m.TermLIB();
  state.counters["invoices/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * work.size()), benchmark::Counter::kIsRate);
}

void BM_Engine4(benchmark::State& state) {
  run(state, "librate4.so", "TRQ4_", BENCH_TABLES, batch4(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_Engine4)->Arg(100);

void BM_EngineU(benchmark::State& state) {
  run(state, "librateu.so", "TRQU_", BENCH_TABLES, bench_rating::invoices_u(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_EngineU)->Arg(100);

#ifdef BENCH_R_INVOICE
void BM_EngineR(benchmark::State& state) {
  run(state, "librater.so", "TRQR_", BENCH_R_TABLES, batchR(static_cast<size_t>(state.range(0)), BENCH_R_INVOICE));
}
BENCHMARK(BM_EngineR)->Arg(100);
#endif

// Keeps each benchmark's invoices per second for the ratios.
class Reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const auto c = r.counters.find("invoices/s");
      if (c != r.counters.end()) rates[r.benchmark_name()] = c->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double four = reporter.rates["BM_Engine4/100"];
  for (const char* other : {"U", "R"}) {
    const double rate = reporter.rates[std::string("BM_Engine") + other + "/100"];
    if (four > 0 && rate > 0) std::printf("engine 4 / engine %s invoices per second: %.3f\n", other, four / rate);
  }
  benchmark::Shutdown();
  return 0;
}
