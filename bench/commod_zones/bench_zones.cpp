// Builds a zone of about 1 MB field by field through the interface, walks it
// back with MC_usAvancerGroupeSuivant / MC_usAvancerChampSuivant, and compares
// the walk with a plain scan of the same bytes. The walk over zones of several
// sizes gives its complexity (expected: linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "commod.h"

namespace {

// Fields of 1 to 300 bytes, ten to a group, groups 100 to 163.
uint16_t construire(uint32_t octetsVises, uint32_t* taille) {
  uint16_t zone = 0xFFFF;
  if (MC_usCreerZoneMemoire(octetsVises + 4096, 1, &zone) != 0) return 0xFFFF;
  static const std::vector<uint8_t> source(300, 'x');
  uint32_t n = 0, donnees = 0;
  uint8_t* b = nullptr;
  for (uint32_t g = 0; donnees < octetsVises; ++g) {
    MC_usAjouterGroupe(zone, static_cast<uint16_t>(100 + g % 64));
    for (int c = 0; c < 10; ++c) {
      MC_usAjouterChamp(zone, source.data(), 1 + (n++ * 37) % 300);
    }
    MC_pucLireBuffer(zone, &donnees, &b);
  }
  *taille = donnees;
  return zone;
}

void liberer(uint16_t zone) {
  uint8_t* b = nullptr;
  MC_pucLireBuffer(zone, nullptr, &b);
  MC_usLibererZoneMemoire(zone);
  MC_Liberer(b);
}

uint64_t parcourir(uint16_t zone) {
  uint64_t total = 0;
  MC_usPositionnerDebut(zone);
  uint16_t id = 0, numero = 0;
  uint8_t* d = nullptr;
  uint32_t l = 0;
  while (MC_usAvancerGroupeSuivant(zone, 1, 0, &id) == 0) {
    while (MC_usAvancerChampSuivant(zone, 1, &numero, &d, &l) == 0) total += l;
  }
  return total;
}

uint64_t balayer(const uint8_t* b, uint32_t n) {
  uint64_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s += b[i];
  return s;
}

void BM_ConstruireZone(benchmark::State& state) {
  uint32_t taille = 0;
  for (auto _ : state) {
    const uint16_t zone = construire(1u << 20, &taille);
    state.PauseTiming();
    liberer(zone);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * taille);
}
BENCHMARK(BM_ConstruireZone)->Unit(benchmark::kMillisecond);

void BM_ParcourirZone(benchmark::State& state) {
  uint32_t taille = 0;
  const uint16_t zone = construire(static_cast<uint32_t>(state.range(0)), &taille);
  uint8_t* b = nullptr;
  MC_pucLireBuffer(zone, nullptr, &b);

  using horloge = std::chrono::steady_clock;
  double tempsParcours = 0, tempsBalayage = 0;
  for (auto _ : state) {
    auto t0 = horloge::now();
    benchmark::DoNotOptimize(parcourir(zone));
    auto t1 = horloge::now();
    // The scan of the same bytes is timed apart, outside the benchmark's time.
    state.PauseTiming();
    auto t2 = horloge::now();
    benchmark::DoNotOptimize(balayer(b, taille));
    auto t3 = horloge::now();
    state.ResumeTiming();
    tempsParcours += std::chrono::duration<double>(t1 - t0).count();
    tempsBalayage += std::chrono::duration<double>(t3 - t2).count();
  }
  state.SetComplexityN(taille);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * taille);
  // Walk time over the time of reading every byte once (a walk reads only
  // the coded lengths, so it may be below 1).
  state.counters["rapport_balayage"] = tempsBalayage > 0 ? tempsParcours / tempsBalayage : 0;
  liberer(zone);
}
BENCHMARK(BM_ParcourirZone)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 22)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_BalayageSimple(benchmark::State& state) {
  uint32_t taille = 0;
  const uint16_t zone = construire(1u << 20, &taille);
  uint8_t* b = nullptr;
  MC_pucLireBuffer(zone, nullptr, &b);
  for (auto _ : state) benchmark::DoNotOptimize(balayer(b, taille));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * taille);
  liberer(zone);
}
BENCHMARK(BM_BalayageSimple)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
