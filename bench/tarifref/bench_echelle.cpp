// The referential at the sizes of a practice's years of use, each figure a
// ratio measured in the same run:
//  - open of referentials of 20,000, 80,000 and 320,000 acts, against
//    streaming the same file's bytes ("ratio_octets");
//  - consulting acts (their first read included) with 42,000 recorded unit
//    prices against none ("ratio_sans");
//  - one modification and the save with 1,000 recorded modifications against
//    100 ("ratio_100");
//  - the complete control of a ten-line invoice, in invoices a second.
// The files are generated at start-up by refgen (the sizes of tools/refgen's
// --actes and prix=N options) in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <korva/bloc_aligne.h>
#include <korva/paths.h>
#include <korva/test_support.h>

#include "interapp/Bibliotheque.h"
#include "referent/LectureDonnees.h"
#include "referent/ModificationDonnees.h"
#include "referent/Referentiel.h"
#include "refgen.h"

namespace {

using namespace tarifref;
namespace fs = std::filesystem;
// The thread's CPU time: the machine may be shared, and every figure here
// is work done by one thread (reading the file included).
struct Horloge {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

const std::string FIXTURES = TARIFREF_FIXTURES;

const fs::path& racine() {
  static const fs::path chemin = [] {
    std::string modele = (fs::temp_directory_path() / "tarifref-echelle-XXXXXX").string();
    if (mkdtemp(modele.data()) == nullptr) std::abort();
    return fs::path(modele);
  }();
  return chemin;
}

void ecrire(const fs::path& chemin, const std::vector<std::uint8_t>& octets) {
  fs::create_directories(chemin.parent_path());
  std::FILE* f = std::fopen(chemin.c_str(), "wb");
  if (f == nullptr || std::fwrite(octets.data(), 1, octets.size(), f) != octets.size()) std::abort();
  std::fclose(f);
}

// The directory of a referential of n acts ("ref-n/tablebin.vkd").
std::string referentiel(unsigned actes) {
  static std::map<unsigned, std::string> faits;
  auto& d = faits[actes];
  if (d.empty()) {
    d = (racine() / ("ref-" + std::to_string(actes))).string();
    ecrire(fs::path(d) / "tablebin.vkd",
           refgen::generer(refgen::lireSource(FIXTURES + "/referentiel.txt"), {}, actes).octets);
  }
  return d;
}

// The directory of a modifications file of n recorded unit prices.
std::string modifications(unsigned prix) {
  static std::map<unsigned, std::string> faits;
  auto& d = faits[prix];
  if (d.empty()) {
    d = (racine() / ("modif-" + std::to_string(prix))).string();
    ecrire(
        fs::path(d) / "modifref.vkd",
        refgen::generer(refgen::lireSource(FIXTURES + "/modifications.txt"), {"prix=" + std::to_string(prix)}).octets);
  }
  return d;
}

// Streams the file's bytes through one buffer, as a reader of the whole file
// must at the least; the count read. (Reading into a fresh buffer the size of
// the file would time the page faults of that buffer, not the reading.) The
// buffer is aligned on a page: the system's copy into a buffer aligned on 16
// bytes only can be several times slower.
std::size_t lireEnFlux(const std::string& fichier) {
  static const korva::BlocAligne tampon(256 * 1024);
  if (tampon.size() == 0) std::abort();
  std::size_t total = 0;
  if (std::FILE* f = std::fopen(fichier.c_str(), "rb")) {
    for (std::size_t n; (n = std::fread(tampon.data(), 1, tampon.size(), f)) > 0;) total += n;
    std::fclose(f);
  }
  return total;
}

double secondes(Horloge::time_point t0) { return Horloge::now() - t0; }

// Best time of a few runs of f, in seconds.
template <class F>
double meilleur(int fois, F f) {
  double m = 1e9;
  for (int i = 0; i < fois; ++i) {
    const auto t0 = Horloge::now();
    f();
    m = std::min(m, secondes(t0));
  }
  return m;
}

// The median of the figures of the rounds.
double mediane(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ratios of the run, printed together at the end.
std::map<std::string, double>& resultats() {
  static std::map<std::string, double> r;
  return r;
}

// The figures are CPU times of this thread (see Horloge).

// ---- open

void BM_Ouverture(benchmark::State& state) {
  const unsigned actes = static_cast<unsigned>(state.range(0));
  const std::string ref = referentiel(actes);
  const std::string modif = modifications(0);
  const std::string fichier = ref + "/tablebin.vkd";
  // Each round streams the bytes then opens the file, so that both figures
  // of a ratio see the same load of the machine; the median of the rounds.
  std::vector<double> ratios;
  for (auto _ : state) {
    const double octets = meilleur(3, [&] { benchmark::DoNotOptimize(lireEnFlux(fichier)); });
    const auto t0 = Horloge::now();
    Referentiel r;
    if (r.chargerReferentiel(ref.c_str(), modif.c_str(), "0113", "0121") != CR_OK) {
      state.SkipWithError("chargerReferentiel failed");
      break;
    }
    ratios.push_back(secondes(t0) / octets);
  }
  state.counters["ratio_octets"] = mediane(ratios);
  resultats()["ouverture " + std::to_string(actes) + " actes / lecture des octets"] = mediane(ratios);
}
BENCHMARK(BM_Ouverture)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Iterations(9);

// ---- consult with many recorded modifications

// Acts 0, 3, 6... (copies of the first act, with a recorded price each when
// there are modifications), each read then asked its price, whether it was
// modified and when.
double consulter(unsigned prix) {
  Referentiel r;
  if (r.chargerReferentiel(referentiel(320000).c_str(), modifications(prix).c_str(), "0113", "0121") != CR_OK)
    std::abort();
  LectureDonnees l(&r);
  if (l.verrouillerLecture() != CR_OK) std::abort();
  static_cast<void>(l.activerVerificationModification(true));
  const Date reference(2007, 6, 1);
  // refgen's generated codes: four letters from i / 1000, three digits.
  std::vector<Code> codes;
  for (unsigned i = 0; i < 3 * 4000; i += 3) {
    char code[8];
    unsigned n = i / 1000;
    for (int k = 3; k >= 0; --k, n /= 26) code[k] = static_cast<char>('A' + n % 26);
    std::snprintf(code + 4, 4, "%03u", i % 1000);
    codes.emplace_back(code);
  }
  const auto t0 = Horloge::now();
  for (int tour = 0; tour < 3; ++tour) {  // the first reads the acts
    for (const Code& code : codes) {
      Montant m;
      Date d;
      if (l.rechercherPrixUnitaire(code, Code("1"), Code("0"), reference, m) != CR_OK) std::abort();
      static_cast<void>(l.rechercherDateModificationPrixUnitaire(code, Code("1"), Code("0"), reference, d));
    }
  }
  const double t = secondes(t0);
  l.libererAcces();
  return t;
}

// Rounds of a consult without modifications then one with 42,000: the
// median of their ratios, and of each figure.
void BM_Consulter(benchmark::State& state) {
  std::vector<double> sans, avec, ratios;
  for (auto _ : state) {
    sans.push_back(consulter(0));
    avec.push_back(consulter(42000));
    ratios.push_back(avec.back() / sans.back());
  }
  state.counters["ratio_sans"] = mediane(ratios);
  resultats()["consultation, 0 modifications (s)"] = mediane(sans);
  resultats()["consultation, 42000 modifications (s)"] = mediane(avec);
  resultats()["consultation 42000 / 0 modifications (mediane des tours)"] = mediane(ratios);
}
BENCHMARK(BM_Consulter)->Unit(benchmark::kMillisecond)->Iterations(9);

// ---- one modification and the save

void BM_ModifierSauvegarder(benchmark::State& state) {
  const unsigned prix = static_cast<unsigned>(state.range(0));
  const std::string modif = (racine() / ("sauvegarde-" + std::to_string(prix))).string();
  fs::create_directories(modif);
  fs::copy_file(modifications(prix) + "/modifref.vkd", modif + "/modifref.vkd", fs::copy_options::overwrite_existing);
  Referentiel r;
  if (r.chargerReferentiel(referentiel(20000).c_str(), modif.c_str(), "0113", "0121") != CR_OK) {
    state.SkipWithError("chargerReferentiel failed");
    return;
  }
  double best = 1e9;
  std::uint16_t annee = 2008;
  for (auto _ : state) {
    const auto t0 = Horloge::now();
    ModificationDonnees m(&r);
    const Date effet(annee++, 1, 1);
    static_cast<void>(
        m.modifierPrixUnitaire(Code("AAAA000"), Code("1"), Code("0"), effet, Montant(160.0), true, nullptr));
    if (r.sauvegarderModifications() != CR_OK) state.SkipWithError("sauvegarderModifications failed");
    best = std::min(best, secondes(t0));
  }
  state.counters["s"] = best;
  resultats()["modification + sauvegarde, " + std::to_string(prix) + " enregistrees (s)"] = best;
}
BENCHMARK(BM_ModifierSauvegarder)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(50);

// ---- the complete control of a ten-line invoice

// A zone: groups of fields, coded lengths in one byte up to 127.
struct GroupeZone {
  std::uint16_t identifiant;
  std::vector<std::string> champs;
};

std::vector<std::uint8_t> zoneDe(const std::vector<GroupeZone>& groupes) {
  std::vector<std::uint8_t> z;
  auto longueur = [](std::vector<std::uint8_t>& b, std::size_t n) {
    if (n < 128) {
      b.push_back(static_cast<std::uint8_t>(n));
    } else {
      b.push_back(0x82);
      b.push_back(static_cast<std::uint8_t>(n >> 8));
      b.push_back(static_cast<std::uint8_t>(n));
    }
  };
  for (const auto& g : groupes) {
    std::vector<std::uint8_t> contenu;
    for (const auto& c : g.champs) {
      longueur(contenu, c.size());
      contenu.insert(contenu.end(), c.begin(), c.end());
    }
    z.push_back(static_cast<std::uint8_t>(g.identifiant >> 8));
    z.push_back(static_cast<std::uint8_t>(g.identifiant));
    longueur(z, contenu.size());
    z.insert(z.end(), contenu.begin(), contenu.end());
  }
  return z;
}

std::vector<GroupeZone> factureDixLignes() {
  const char* const jour = "20060600";
  std::vector<GroupeZone> z = {{1000, {"1234567", "8", "", "", "1", "01", "", "", "1", "", "", "", "19700101"}},
                               {1512, {"MA"}}};
  const char* const actes[] = {"HAAA001", "HAAA001", "HAAA001", "HAAA001", "HAAA001",
                               "HAAA001", "HAAA001", "HAAA001", "HAAA001", "HAAA001"};
  for (int n = 1; n <= 10; ++n) {
    const std::string s = std::to_string(n);
    // One date a line: ten sessions of one act each.
    const std::string date = std::string(jour).substr(0, 6) + (n < 10 ? "0" : "") + std::to_string(n);
    z.push_back({1610, {s, date, "1", "ADC", "", "", "", "", "", "", "10000", "10000", "070"}});
    z.push_back({2020, {s, "10000"}});
    z.push_back({2100, {s, actes[n - 1], "", "1", "0", "", "", "", "", "", "", "", ""}});
  }
  z.push_back({1900, {"751"}});
  return z;
}

void BM_ControleComplet(benchmark::State& state) {
  const fs::path d = racine() / "regles";
  ecrire(d / "ref/tablebin.vkd", refgen::generer(refgen::lireSource(FIXTURES + "/services_regles.txt")).octets);
  ecrire(d / "modif/modifref.vkd", refgen::generer(refgen::lireSource(FIXTURES + "/regles_modifications.txt")).octets);
  fs::create_directories(d / "travail");
  const std::string ini = "[COMMUN]\nrepertoiretravail = " + (d / "travail").string() +
                          "\n[VKD]\nrepertoiretable = " + (d / "ref").string() +
                          "\nrepertoireModification = " + (d / "modif").string() + "\n";
  // The build's configuration directory, whose "korva.ini" is put back after.
  const fs::path config = fs::path(KORVA_ETC_DIR) / "korva.ini";
  fs::create_directories(config.parent_path());
  std::string ancien;
  const bool avait = fs::exists(config);
  if (avait) ancien = korva::test::read_text(config);
  ecrire(config, std::vector<std::uint8_t>(ini.begin(), ini.end()));
  Statut cr = interapp::InitLIB();
  if (avait)
    ecrire(config, std::vector<std::uint8_t>(ancien.begin(), ancien.end()));
  else
    fs::remove(config);
  if (cr != CR_OK) {
    state.SkipWithError("InitLIB failed");
    return;
  }
  const auto z = zoneDe(factureDixLignes());
  const auto t0 = Horloge::now();
  for (auto _ : state) {
    void* out = nullptr;
    std::uint32_t taille = 0;
    cr = interapp::ControleComplet(z.data(), static_cast<std::uint32_t>(z.size()), &out, &taille);
    interapp::LibererZoneMem(out);
    if (cr != CR_OK && cr != 0xD121 && cr != 0xD122) {
      char message[64];
      std::snprintf(message, sizeof message, "ControleComplet: 0x%04X", unsigned{cr});
      state.SkipWithError(message);
      break;
    }
  }
  const double parSeconde = static_cast<double>(state.iterations()) / secondes(t0);
  static_cast<void>(interapp::TermLIB());  // the measure is taken
  state.counters["factures_s"] = parSeconde;
  resultats()["controle complet, factures de 10 lignes par seconde"] = parSeconde;
}
BENCHMARK(BM_ControleComplet)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = resultats();
  std::printf("\n");
  for (const auto& [nom, valeur] : r) std::printf("%-60s %12.4f\n", nom.c_str(), valeur);
  auto ratio = [&](const std::string& a, const std::string& b) {
    return r.count(a) && r.count(b) && r[b] > 0 ? r[a] / r[b] : 0.0;
  };
  std::printf("%-60s %12.2f\n", "consultation 42000 / 0 modifications",
              ratio("consultation, 42000 modifications (s)", "consultation, 0 modifications (s)"));
  std::printf(
      "%-60s %12.2f\n", "modification + sauvegarde 1000 / 100",
      ratio("modification + sauvegarde, 1000 enregistrees (s)", "modification + sauvegarde, 100 enregistrees (s)"));
  std::error_code ec;
  fs::remove_all(racine(), ec);
  return 0;
}
