// Loading invoices into the portable reader (NKL_ChargerFacturesPdT) and
// unloading the invoices made on it (NKL_DechargerFSETLA), on the simulated
// reader, for 8 to 96 invoices (a load or an unload carries at most 99: the
// count travels in two digits). Each invoice is looked up in its zone as the
// walk goes on, so the time per invoice stays flat; the counter "par_facture"
// gives it in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "billsvc.h"
#include "installation.h"
#include "simulateur.h"

namespace {

using korva::test::Bytes;

Bytes octets(const std::string& s) { return Bytes(s.begin(), s.end()); }
void longueur(Bytes& z, size_t n) {
  if (n <= 127) {
    z.push_back(static_cast<uint8_t>(n));
  } else if (n <= 254) {
    z.push_back(0x81);
    z.push_back(static_cast<uint8_t>(n));
  } else {
    z.push_back(0x82);
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(n));
  }
}
Bytes groupe(uint16_t id, const std::vector<Bytes>& champs) {
  Bytes contenu;
  for (const Bytes& c : champs) {
    longueur(contenu, c.size());
    contenu.insert(contenu.end(), c.begin(), c.end());
  }
  Bytes g{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  longueur(g, contenu.size());
  g.insert(g.end(), contenu.begin(), contenu.end());
  return g;
}
// An invoice of two records: a record of kind 1, then one of kind 2.
Bytes facture(size_t i) {
  Bytes f;
  for (int k = 0; k < 2; ++k) {
    std::string r =
        std::string(1, k == 0 ? '1' : '2') + "FACTURE " + std::to_string(i) + " ENREGISTREMENT " + std::to_string(k);
    r.resize(128, ' ');
    const Bytes b = octets(r);
    f.insert(f.end(), b.begin(), b.end());
  }
  return f;
}
std::string en_hex(const Bytes& b) {
  static const char* const kChiffres = "0123456789ABCDEF";
  std::string h;
  for (uint8_t o : b) {
    h += kChiffres[o >> 4];
    h += kChiffres[o & 15];
  }
  return h;
}

// The library started once on the lots' fixtures and the simulated reader.
struct Banc {
  nkltest::Installation inst;
  nkltest::Simulateur sim;
  bool pret = false;
  Banc() {
    if (!sim.pret()) return;
    sim.Reset();
    sim.lecteur("CPS1", "LEC1", 1, 0);
    sim.SetChannel("ZRM", 1, 1, 0);
    sim.BillingShare("ZRM", "LEC1");
    pret = NKL_InitLIB() == 0;
  }
  ~Banc() {
    if (pret) NKL_TermLIB();
  }
  // A fresh reader with blocks of 32 kilobytes: the billing profile for a
  // load, or only the invoices made on it for an unload.
  bool lecteur(const std::string& factures = {}) {
    const std::string profil = (factures.empty() ? korva::test::read_text(FACTURATION_PROFIL) + "\n" : std::string()) +
                               "block 32\n" + factures;
    if (sim.BillingReaderText("LEC1", profil.c_str()) != 0) return false;
    return sim.BillingShare("CPS1", "LEC1") == 0 && sim.BillingShare("ZRM", "LEC1") == 0;
  }
};

Banc& banc() {
  static Banc b;
  return b;
}

struct Sortie {
  int16_t nb = 4;
  unsigned char* blocs[4] = {};
  uint32_t tailles[4] = {};
  ~Sortie() {
    for (int16_t i = 0; i < nb && i < 4; ++i) NKL_LibererZoneMem(blocs[i]);
  }
};

void par_facture(benchmark::State& state, double secondes, int64_t n) {
  state.counters["par_facture"] = benchmark::Counter(secondes * 1e6 / static_cast<double>(n * state.iterations()));
}

void BM_ChargerFactures(benchmark::State& state) {
  Banc& b = banc();
  const auto n = static_cast<size_t>(state.range(0));
  Bytes zone;
  for (size_t i = 0; i < n; ++i) {
    const Bytes g = groupe(152, {octets("P" + std::to_string(i)), facture(i)});
    zone.insert(zone.end(), g.begin(), g.end());
  }
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.pret || !b.lecteur()) {
      state.SkipWithError("banc");
      break;
    }
    void* tz[1] = {zone.data()};
    uint32_t tt[1] = {static_cast<uint32_t>(zone.size())};
    Sortie s;
    state.ResumeTiming();
    const auto debut = std::chrono::steady_clock::now();
    const uint16_t r = NKL_ChargerFacturesPdT("LEC1", "ID1", 1, tz, tt, &s.nb, s.blocs, s.tailles);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    if (r != 0) {
      state.SkipWithError(("NKL_ChargerFacturesPdT " + std::to_string(r)).c_str());
      break;
    }
  }
  par_facture(state, total, static_cast<int64_t>(n));
}

void BM_DechargerFSETLA(benchmark::State& state) {
  Banc& b = banc();
  const auto n = static_cast<size_t>(state.range(0));
  std::string factures;
  // Identifiers of 8 characters: the rule tables copy their first 8 bytes.
  for (size_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    id = "FSE" + std::string(5 - id.size(), '0') + id;
    factures += "tla-invoice " + id + " : " + en_hex(facture(i)) + "\n";
  }
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.pret || !b.lecteur(factures)) {
      state.SkipWithError("banc");
      break;
    }
    Sortie s;
    state.ResumeTiming();
    const auto debut = std::chrono::steady_clock::now();
    const uint16_t r = NKL_DechargerFSETLA("CPS1", "LEC1", "1234", "ID1", &s.nb, s.blocs, s.tailles);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    if (r != 0) {
      state.SkipWithError(("NKL_DechargerFSETLA " + std::to_string(r)).c_str());
      break;
    }
  }
  par_facture(state, total, static_cast<int64_t>(n));
}

BENCHMARK(BM_ChargerFactures)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DechargerFSETLA)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
