// Engine R against engine U on the same machine in one run:
//  - invoices rated per second, packages opened once;
//  - the cost of opening the packages (start-up and shutdown).
// Engine R rates by table logic on a family package of 20 regimes with 500
// T5 lines each (link codes indexed) and a catalogue of 300 formulas; engine
// U on its full test package. Prints each figure and R's ratio to U's.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../rateu/invoices_u.h"
#include "trqgen.h"
#include "trqr.h"
#include "trqu.h"

namespace {

namespace fs = std::filesystem;
using bench_rating::add_group;
using bench_rating::Zone;
// The tables and the invoices share these bounds: 100 link codes times the five act codes make the
// 500 T5 lines of a regime, and invoices_r takes its regime and link numbers modulo the same
// constants, so they stay among the lines written.
constexpr int kRegimes = 20, kMutuelles = 100;
// The T5 loop and invoices_r both count these entries with a literal 5, so a change in their
// number must reach both places.
const char* const kCodes[] = {"C", "CS", "V", "K", "Z"};

std::string regime(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "RG%02d", i);
  return b;
}

// Fills a row up to its declared columns. A bar closes a cell, so n bars leave one more empty cell
// behind the last one: a T4 row has 11 written cells, 8 from here and that final one, which makes
// the 20 of A3, 8*I4 and 11*E40.
std::string empty_cells(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " |";
  return s;
}

void write_packages(const fs::path& dir) {
  std::string common =
      "package tablesr.trq\nversion 0200\nminversion 0200\nreserved2 0200\nvariant BENCH\ncomment BENCH ENGINE R\n\n"
      "table T1\nfixed A5 U1\n";
  for (int r = 0; r < kRegimes; ++r) common += "line " + regime(r) + " | 0\n";
  common += "\ntable T2\nfixed A4 U1\nline C | 1\n\ntable T4\nfixed A3 8*I4\nvariable 11*E40\nindex 1\n";
  for (int f = 1; f <= 300; ++f) {
    char n[16];
    std::snprintf(n, sizeof n, "%03d", f);
    // The third cell varies with the formula: f = 7 gives 2 * 7 * 100 = 1400, the highest value is
    // 9800, and multiples of 50 give 0.
    common += std::string("line ") + n + " | 0 | " + std::to_string(2 * (f % 50) * 100) +
              " | 0 | 0 | 0 | 20000 | 0 | 0 | Formule " + n + " | TM $6 % DR $2 |" + empty_cells(8) + "\n";
  }
  common += "\ntable T6\nfixed A5 A4\nline RG00 | C\n\ntable T7\nfixed U1 A1\n";
  for (int s = 1; s <= 60; ++s) common += "line " + std::to_string(s) + " | M\n";
  common += "\ntable T11\nfixed A4 U1\nvariable E60\nindex 1\n";
  for (const char* c : {"0100", "0101", "0102", "0103", "0104", "0105", "0106", "0107", "0108", "0109", "0110",
                        "0111", "0112", "0200", "0201", "0202", "0203", "0204", "0205", "0206", "0207", "0208",
                        "0209", "0210", "0211", "0212", "0213", "0214", "0216", "0217", "0218"})
    common += std::string("line ") + c + " | 2 | Diagnostic " + c + "\n";
  std::string family =
      "package tablesrm.trq\nversion 0200\nminversion 0200\nreserved2 0200\nvariant M\ncomment BENCH FAMILY M\n\n"
      "table T3\nfixed A5 U1 U2 U2 U2 U2 A5\n";
  // The second cell, 10 to 29, is the number that invoices_r puts in the tenth field of group 101;
  // the two formulas must change together.
  for (int r = 0; r < kRegimes; ++r)
    family += "line " + regime(r) + " | " + std::to_string(10 + r) + " | 65535 | 65535 | 512 | 65535 |\n";
  for (int r = 0; r < kRegimes; ++r) {
    // Index 12 is the link cell, since D4, U1, A3 and 8*I4 take the first eleven. A row needs 32
    // cells in all.
    family += "\ntable T5M" + regime(r) + "\nfixed D4 U1 A3 8*I4\nvariable A20 20*B40\nindex 12\n";
    for (int m = 0; m < kMutuelles; ++m) {
      char link[16];
      std::snprintf(link, sizeof link, "%08d", 4000 + m);
      for (int c = 0; c < 5; ++c) {
        char f[16];
        // Wraps inside the 300 formulas of T4: m = 59, c = 4 gives 300, and m = 60, c = 0 starts
        // again at 001.
        std::snprintf(f, sizeof f, "%03d", 1 + (m * 5 + c) % 300);
        std::string code = kCodes[c];
        // Pads the code with blanks to four characters inside the quotes, so "CS" is written as
        // 'CS  '.
        code.resize(4, ' ');
        family += std::string("line 20200101 | 0 | ") + f + " | 0 | 0 | 0 | 0 | 0 | 0 | 0 | 0 | " + link + " | | = '" +
                  code + "' | | ) 1/4 |" + empty_cells(15) + "\n";
      }
    }
  }
  fs::create_directories(dir);
  // Compiles the source text to package bytes before opening the file; the stream is a temporary,
  // so the file is flushed and closed when the statement ends.
  auto write = [&](const char* name, const std::string& src) {
    const auto bytes = trqgen::build(src);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("tablesr.trq", common);
  write("tablesrm.trq", family);
}

// Builds the batch from i alone, so each run rates the same invoices. Act counts cycle through 1,
// 2, 3 and 4, which gives 2500 acts for n = 1000.
std::vector<Zone> invoices_r(size_t n) {
  std::vector<Zone> out;
  for (size_t i = 0; i < n; ++i) {
    Zone z;
    // The vector sizes fix how many fields each group carries; a field left unset still goes out,
    // as a zero length byte.
    std::vector<std::string> g2(14), g101(12), g107(6), g1120(6);
    g2[3] = "1", g2[13] = "1";
    g101[9] = std::to_string(10 + i % kRegimes), g101[10] = "123", g101[11] = "1";
    // 7 and 100 share no factor, so 100 successive invoices reach all the links: i = 15 gives 105
    // % 100 = 5, hence 4005.
    g107[0] = std::to_string(4000 + (i * 7) % kMutuelles);
    g1120[4] = "1", g1120[5] = std::to_string(1 + i % 60);
    add_group(z, 2, g2);
    add_group(z, 101, g101);
    add_group(z, 107, g107);
    add_group(z, 1120, g1120);
    add_group(z, 3700, {"0", "N"});
    for (size_t a = 0; a <= i % 4; ++a) {
      std::vector<std::string> act(15);
      act[0] = std::to_string(a + 1), act[1] = "20240115", act[3] = kCodes[(i + a) % 5];
      act[5] = std::to_string(5000 + i % 100), act[11] = "4000", act[13] = "3000";
      add_group(z, 1610, act);
    }
    out.push_back(std::move(z));
  }
  return out;
}

// One engine behind plain function pointers, so that both go through the same timing code. The
// invoices are not const because rate takes a mutable pointer.
struct Engine {
  const char* name;
  std::string ini;
  uint16_t (*init)(const char*);
  uint16_t (*term)();
  uint16_t (*rate)(char, void*, int, void**, int*);
  void (*release)(void*);
  std::vector<Zone> invoices;
};

// Seconds per call of f, over at least `budget` seconds.
double per_call(const std::function<bool()>& f, double budget) {
  using clock = std::chrono::steady_clock;
  // Runs f at least once and reads the clock after each call, so the total may pass the budget by
  // one call. A failed call gives -1, which no real time can equal.
  size_t n = 0;
  const auto t0 = clock::now();
  double elapsed = 0;
  do {
    if (!f()) return -1;
    ++n;
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  } while (elapsed < budget);
  return elapsed / static_cast<double>(n);
}

// Rates the batch once and releases each result before the next call. The first nonzero code ends
// the pass, and per_call turns that false into -1.
bool rate_all(Engine& e) {
  for (auto& z : e.invoices) {
    void* out = nullptr;
    int size = 0;
    if (e.rate('P', z.data(), static_cast<int>(z.size()), &out, &size) != 0) return false;
    e.release(out);
  }
  return true;
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "rater-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  write_packages(fs::path(dir) / "tables");
  Engine r{"R", dir + "/r.ini", TRQR_InitLIB, TRQR_TermLIB, TRQR_Tarification, TRQR_LibererZoneMem, invoices_r(1000)};
  Engine u{"U",
           dir + "/u.ini",
           TRQU_InitLIB,
           TRQU_TermLIB,
           TRQU_Tarification,
           TRQU_LibererZoneMem,
           bench_rating::invoices_u(1000)};
  std::ofstream(r.ini) << "[trq]\nrepertoiretable=" << dir << "/tables\n";
  std::ofstream(u.ini) << "[trq]\nrepertoiretable=" << BENCH_TABLES_U << "\n";
  // Writable by their owner alone whatever the umask, as the engines require.
  for (const std::string& ini : {r.ini, u.ini})
    fs::permissions(ini,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Index 0 is R and index 1 is U, the order the final ratios rely on.
  double open[2], rate[2];
  Engine* engines[2] = {&r, &u};
  for (int i = 0; i < 2; ++i) {
    Engine& e = *engines[i];
    // One measured call is a start-up and its shutdown together. Only 0xF6F1 counts as started
    // here; 0 is taken as a failure.
    open[i] = per_call([&] { return e.init(e.ini.c_str()) == 0xF6F1 && e.term() == 0; }, 1.0);
    // The measure above closed the packages after each start-up, so they are opened once more and
    // stay open for the rating.
    if (e.init(e.ini.c_str()) != 0xF6F1) {
      std::fprintf(stderr, "engine %s does not start\n", e.name);
      return 1;
    }
    // Seconds for the whole batch, not for one invoice: 0.05 s for 1000 invoices gives 20000
    // invoices/s below.
    const double batch = per_call([&] { return rate_all(e); }, 2.0);
    e.term();
    if (open[i] < 0 || batch < 0) {
      std::fprintf(stderr, "engine %s failed a call\n", e.name);
      return 1;
    }
    rate[i] = static_cast<double>(e.invoices.size()) / batch;
    std::printf("engine %s: %10.0f invoices/s   opening the packages %8.1f us\n", e.name, rate[i], open[i] * 1e6);
  }
  // The two ratios read in opposite directions: above 1, R rates faster than U, but takes longer
  // to open its packages.
  std::printf("ratio R/U: invoices/s %.3f   opening %.3f\n", rate[0] / rate[1], open[0] / open[1]);
  fs::remove_all(dir);
  return 0;
}
