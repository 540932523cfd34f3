// The referential of 5000 acts: loading it (tables and index), loading every
// act tree, and looking acts up once loaded, each as a ratio to reading the
// file's bytes once ("ratio_octets").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "referent/ArbreActe.h"
#include "referent/Referentiel.h"
#include "tables/Lignes.h"

namespace {

using namespace tarifref;
using Horloge = std::chrono::steady_clock;

const std::string REPERTOIRE = BENCH_REFERENTIEL;
// Built from REPERTOIRE, so it must stay below it: globals of one source file are initialised in
// the order of their definition.
const std::string FICHIER = REPERTOIRE + "/tablebin.vkd";

// An empty directory for the modifications (none).
const std::string& repertoireModifications() {
  static const std::string chemin = [] {
    std::string modele = (std::filesystem::temp_directory_path() / "tarifref-bench-XXXXXX").string();
    if (mkdtemp(modele.data()) == nullptr) std::abort();
    return modele;
  }();
  return chemin;
}

// Reads the whole file into a fresh buffer sized from its end position, so a timing of this call
// includes the open, the allocation and its zero fill. A short read gives an empty vector.
std::vector<char> lireOctets() {
  std::vector<char> octets;
  if (std::FILE* f = std::fopen(FICHIER.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    octets.resize(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(octets.data(), 1, octets.size(), f) != octets.size()) octets.clear();
    std::fclose(f);
  }
  return octets;
}

// Reading the file's bytes once, in seconds: the best of a few reads.
double tempsOctets() {
  // Computed on the first call and kept, so all the ratios of a run share one divisor. The minimum
  // of 50 reads leaves out those slowed by other load.
  static const double temps = [] {
    double meilleur = 1e9;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = Horloge::now();
      benchmark::DoNotOptimize(lireOctets());
      meilleur = std::min(meilleur, std::chrono::duration<double>(Horloge::now() - t0).count());
    }
    return meilleur;
  }();
  return temps;
}

// Divides the total by the iterations, then by the time of one read: 2 s over 100 iterations is
// 0.02 s, and against a read of 0.004 s the ratio is 5. Callers work out their elapsed time before
// the call, so the 50 reference reads never count in it.
void rapport(benchmark::State& state, double secondes) {
  state.counters["ratio_octets"] = secondes / static_cast<double>(state.iterations()) / tempsOctets();
}

// Each call builds a new referential, owned by the caller, with no act tree read by this code yet;
// null means the load failed.
std::unique_ptr<Referentiel> charger() {
  auto r = std::make_unique<Referentiel>();
  if (r->chargerReferentiel(REPERTOIRE.c_str(), repertoireModifications().c_str(), "0113", "0121") != CR_OK)
    return nullptr;
  return r;
}

// The act of the index row, read on first use.
NiveauActe* acte(Referentiel& r, Index& ligne) {
  // The row caches its tree: a loaded row costs only this test. The row owns the tree, and the
  // pointer returned is a borrowed one.
  if (ligne.etatActe != EtatActe::Charge) {
    auto nouveau = std::make_unique<NiveauActe>();
    // The row changes only after a successful read, so a failed act keeps its state and is tried
    // again at the next call.
    if (r.chargerActe(ligne.positionActe, nouveau.get(), ligne.codeActe.c) != CR_OK) return nullptr;
    ligne.acte = std::move(nouveau);
    ligne.etatActe = EtatActe::Charge;
  }
  return ligne.acte.get();
}

// Binary search of the index on the 13-byte key.
Index* chercherIndex(const Table& index, const CodeFixe<13>& cle) {
  // Searches the half-open range from bas to haut, which needs rows in ascending order of
  // comparer. With 5000 rows the first probe is row 2500 and at most 13 are made; an empty index
  // returns null at once.
  std::uint32_t bas = 0;
  std::uint32_t haut = index.lireNombreLignes();
  while (bas < haut) {
    const std::uint32_t milieu = bas + (haut - bas) / 2;
    Index* ligne = index.ligneDe<Index>(milieu);
    const int c = ligne->codeActe.comparer(cle);
    if (c == 0) return ligne;
    if (c < 0)
      bas = milieu + 1;
    else
      haut = milieu;
  }
  return nullptr;
}

void BM_LireOctets(benchmark::State& state) {
  // Mean of the same read whose best time is the divisor, so the ratio shows how far an average
  // read lies from the best one.
  const auto t0 = Horloge::now();
  for (auto _ : state) benchmark::DoNotOptimize(lireOctets());
  rapport(state, std::chrono::duration<double>(Horloge::now() - t0).count());
}
BENCHMARK(BM_LireOctets)->Unit(benchmark::kMicrosecond);

void BM_ChargerReferentiel(benchmark::State& state) {
  const auto t0 = Horloge::now();
  for (auto _ : state) {
    // The referential is destroyed at the end of the iteration, so its release is part of the
    // time.
    auto r = charger();
    if (!r) state.SkipWithError("chargerReferentiel failed");
    benchmark::DoNotOptimize(r);
  }
  rapport(state, std::chrono::duration<double>(Horloge::now() - t0).count());
}
BENCHMARK(BM_ChargerReferentiel)->Unit(benchmark::kMicrosecond);

// The load, then every act's tree read from the file.
void BM_ChargerTousLesActes(benchmark::State& state) {
  const auto t0 = Horloge::now();
  for (auto _ : state) {
    // A fresh load in each iteration is required: in a referential already walked, acte would find
    // the trees in their rows and read nothing.
    auto r = charger();
    if (!r) {
      state.SkipWithError("chargerReferentiel failed");
      break;
    }
    Table& index = *r->lireTable(0);
    for (std::uint32_t i = 0; i < index.lireNombreLignes(); ++i)
      if (acte(*r, *index.ligneDe<Index>(i)) == nullptr) state.SkipWithError("chargerActe failed");
  }
  rapport(state, std::chrono::duration<double>(Horloge::now() - t0).count());
  state.counters["actes"] = 5000;
}
BENCHMARK(BM_ChargerTousLesActes)->Unit(benchmark::kMillisecond);

// Every act looked up once by code down to its phase's price in force, in a
// loaded referential whose trees are in memory.
void BM_RechercherActes(benchmark::State& state) {
  auto r = charger();
  if (!r) {
    state.SkipWithError("chargerReferentiel failed");
    return;
  }
  Table& index = *r->lireTable(0);
  std::vector<CodeFixe<13>> codes;
  for (std::uint32_t i = 0; i < index.lireNombreLignes(); ++i) {
    // Reads the trees before the clock starts, so the loop below measures searches in memory only.
    acte(*r, *index.ligneDe<Index>(i));
    codes.push_back(index.ligneDe<Index>(i)->codeActe);
  }
  // Looks the acts up from the last row to the first, the reverse of the order in which their
  // trees were read.
  std::reverse(codes.begin(), codes.end());
  const Date reference(2006, 6, 1);
  // Set before the clock starts; whatever is written to this device is discarded.
  Trace::activer("/dev/null", "w", TR_CONSULTATION, 0);
  const auto t0 = Horloge::now();
  for (auto _ : state) {
    // The sum is handed to DoNotOptimize, which keeps the compiler from dropping the searches as
    // unused.
    double total = 0;
    for (const auto& code : codes) {
      Index* ligne = chercherIndex(index, code);
      NiveauActivite* activite = nullptr;
      NiveauPhase* phase = nullptr;
      HistoriqueNiveauPhase* historique = nullptr;
      // The chain stops at the first level not found, so such an act adds nothing to the sum and
      // raises no error.
      if (ligne != nullptr && ligne->acte->chercherActivite('1', &activite) == CR_OK &&
          activite->chercherNiveauPhase('0', &phase) == CR_OK &&
          phase->chercherHistorique(&historique, reference) == CR_OK)
        total += historique->prixUnitaire;
    }
    benchmark::DoNotOptimize(total);
  }
  // The ratio is for one pass over all the codes; divide it by the "recherches" counter for a
  // single lookup.
  rapport(state, std::chrono::duration<double>(Horloge::now() - t0).count());
  state.counters["recherches"] = static_cast<double>(codes.size());
}
BENCHMARK(BM_RechercherActes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
