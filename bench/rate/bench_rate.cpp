// The rating front beside the engines it calls, in one run. Each invoice is
// rated through the front (TRQ_Tarification) and given straight to its engine
// (TRQU_, TRQ4_, TRQR_Tarification, started by the front); the ratio front /
// engine is what the front's checks, filtering and marking cost. Engine 4 is
// also timed per act on invoices of 16 and 99 acts: a ratio near 1 means its
// time grows linearly with the acts.
#include <fcntl.h>
#include <time.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "trq.h"
#include "trq4.h"
#include "trqr.h"
#include "trqu.h"
#include "zonetexte.h"

namespace fs = std::filesystem;

namespace {

std::string lire(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls in a round of about 0.2 s; 0 when a call fails.
int calibrer(const std::function<bool()>& appel) {
  int n = 1;
  for (;;) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
      if (!appel()) return 0;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(20)) break;
    n *= 2;
  }
  return n * 10;
}

// Nanoseconds of one call in a round of n calls, by the wall clock and by
// the thread's processor time (what a loaded machine leaves out).
struct Temps {
  double mur = 1e30, processeur = 1e30;
  void garder_meilleur(const Temps& t) {
    mur = std::min(mur, t.mur);
    processeur = std::min(processeur, t.processeur);
  }
};
double processeur_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}
Temps tour(const std::function<bool()>& appel, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = processeur_ns();
  for (int i = 0; i < n; ++i) appel();
  const double c1 = processeur_ns();
  return {std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n, (c1 - c0) / n};
}

// Nanoseconds of one call: the best of five rounds of about 0.2 s each.
double mesurer(const std::function<bool()>& appel) {
  const int n = calibrer(appel);
  if (n == 0) return -1;
  Temps meilleur;
  for (int r = 0; r < 5; ++r) meilleur.garder_meilleur(tour(appel, n));
  return meilleur.mur;
}

// Two ways of the same call timed in alternate rounds, so that both meet the
// same load of a shared machine: the best of seven rounds each (false when a
// call fails).
bool mesurer_paire(const std::function<bool()>& a, const std::function<bool()>& b, Temps& ta, Temps& tb) {
  const int na = calibrer(a), nb = calibrer(b);
  if (na == 0 || nb == 0) return false;
  for (int r = 0; r < 7; ++r) {
    ta.garder_meilleur(tour(a, na));
    tb.garder_meilleur(tour(b, nb));
  }
  return true;
}

using Moteur = uint16_t (*)(char, void*, int, void**, int*);

bool par_le_front(zonetexte::Octets& z) {
  void* out = nullptr;
  uint32_t n = 0;
  const uint16_t cr = TRQ_Tarification('P', z.data(), static_cast<uint32_t>(z.size()), &out, &n);
  TRQ_LibererZoneMem(out);
  return cr == 0;
}

bool en_direct(Moteur m, void (*liberer)(void*), zonetexte::Octets& z) {
  void* out = nullptr;
  int n = 0;
  const uint16_t cr = m('P', z.data(), static_cast<int>(z.size()), &out, &n);
  liberer(out);
  return cr == 0;
}

// Engine 4's worked invoice with n acts.
zonetexte::Octets facture4(const std::string& modele, int n) {
  std::string t = modele.substr(0, modele.find("1610/16"));
  for (int a = 1; a <= n; ++a) t += "1610/16 1=" + std::to_string(a) + " 4=C 6=5000 12=4000 14=3000\n";
  return zonetexte::zone(t);
}

}  // namespace

int main(int argc, char** argv) {
  // "profil [direct] [N] [U|4|R]": only one engine's invoice (U's by
  // default), N times (200000 by default) through the front, or straight to
  // the engine with "direct", for a profiler (callgrind's instructions per
  // call: the difference of two runs over the difference of their N).
  const bool profil = argc > 1 && std::string(argv[1]) == "profil";
  const bool profil_direct = profil && argc > 2 && std::string(argv[2]) == "direct";
  const int profil_n = argc > 2 + int{profil_direct} ? std::atoi(argv[2 + int{profil_direct}]) : 200000;
  const std::string profil_moteur = argc > 3 + int{profil_direct} ? argv[3 + int{profil_direct}] : "U";
  // The packages of the front's tests and of the sample host, and a
  // "korva.ini" naming them (the one there before is put back at the end).
  char modele[] = "/tmp/rate-bench-XXXXXX";
  if (!::mkdtemp(modele)) return 1;
  const fs::path dir = modele, tables = dir / "tables";
  fs::create_directories(tables);
  fs::create_directories(dir / "travail");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(BENCH_HOST, ec))
    if (e.path().extension() == ".trq") fs::copy_file(e.path(), tables / e.path().filename(), ec);
  for (const auto& e : fs::directory_iterator(BENCH_TABLES, ec))
    fs::copy_file(e.path(), tables / e.path().filename(), fs::copy_options::overwrite_existing, ec);
  fs::create_directories(KORVA_ETC_DIR);
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  const int verrou =
      ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (verrou >= 0) ::flock(verrou, LOCK_EX);
  const bool ancien = fs::exists(ini);
  const std::string texte_ancien = ancien ? lire(ini) : "";
  std::ofstream(ini) << "[commun]\nrepertoiretravail=" << (dir / "travail").string()
                     << "\n[trq]\nrepertoiretable=" << tables.string() << "\n";
  // Writable by its owner alone whatever the umask, as the front requires.
  fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  int sortie = 0;
  if (const uint16_t cr = TRQ_InitLIB(); cr != 0 && cr != 0xF6F1) {
    std::fprintf(stderr, "TRQ_InitLIB: 0x%04X\n", unsigned{cr});
    sortie = 1;
  } else {
    const auto factures = zonetexte::zones(lire(BENCH_FACTURES));
    struct Cas {
      const char* nom;
      zonetexte::Octets zone;
      Moteur moteur;
      void (*liberer)(void*);
    };
    std::vector<Cas> cas = {{"U, 1 act", factures.at("facture_u"), TRQU_Tarification, TRQU_LibererZoneMem},
                            {"4, 1 act", factures.at("facture_4"), TRQ4_Tarification, TRQ4_LibererZoneMem},
                            {"R, 1 act", factures.at("facture_r"), TRQR_Tarification, TRQR_LibererZoneMem}};
    if (profil) {
      Cas& c = cas[profil_moteur == "4" ? 1 : profil_moteur == "R" ? 2 : 0];
      for (int i = 0; i < profil_n; ++i)
        if (profil_direct)
          en_direct(c.moteur, c.liberer, c.zone);
        else
          par_le_front(c.zone);
      cas.clear();
    }
    // Wall-clock times and their ratio, then the ratio of the thread's
    // processor times (steadier on a loaded machine).
    std::printf("%-10s %12s %12s %8s %10s\n", "engine", "front ns", "direct ns", "ratio", "cpu ratio");
    for (Cas& c : cas) {
      Temps front, direct;
      if (!mesurer_paire([&] { return par_le_front(c.zone); }, [&] { return en_direct(c.moteur, c.liberer, c.zone); },
                         front, direct)) {
        std::printf("%-10s failed\n", c.nom);
        sortie = 1;
        continue;
      }
      std::printf("%-10s %12.0f %12.0f %8.2f %10.2f\n", c.nom, front.mur, direct.mur, front.mur / direct.mur,
                  front.processeur / direct.processeur);
    }
    // Engine 4, per act.
    std::string source4;
    {
      const std::string tout = lire(BENCH_FACTURES);
      const size_t d = tout.find("[facture_4]");
      source4 = tout.substr(d + 12, tout.find("\n\n", d) - d - 12) + "\n";
    }
    double par_acte[2] = {};
    const int actes[2] = {16, 99};
    for (int i = 0; i < (profil ? 0 : 2); ++i) {
      zonetexte::Octets z = facture4(source4, actes[i]);
      const double ns = mesurer([&] { return en_direct(TRQ4_Tarification, TRQ4_LibererZoneMem, z); });
      if (ns < 0) {
        std::printf("engine 4, %d acts: failed\n", actes[i]);
        sortie = 1;
      }
      par_acte[i] = ns / actes[i];
      std::printf("engine 4 direct, %2d acts: %10.0f ns, %8.0f ns per act\n", actes[i], ns, par_acte[i]);
    }
    std::printf("engine 4 per-act time, 99 acts / 16 acts: %.2f\n", par_acte[1] / par_acte[0]);
    TRQ_TermLIB();
  }
  if (ancien)
    std::ofstream(ini) << texte_ancien;
  else
    fs::remove(ini, ec);
  if (verrou >= 0) ::close(verrou);
  fs::remove_all(dir, ec);
  return sortie;
}
