#pragma once
// The families of billing services run by the reader-dialogue fuzz targets,
// shared with their seed generator (dialogue_seeds.cpp), which records the
// simulated reader's own answers to the same runs.
//
// The library is started once, on the rule tables, scripts and installed-base
// settings of the sample host's main road (billing-data-route, made by the
// build from billing/services/tests/fixtures/route), with the simulated reader
// of that road: card slot "CPS1" and reader slot "LEC1" of one reader, the
// reader manager's own resource "ZRM" on it too. A run puts a fresh billing
// side from the road's profile behind them (answering from its profile, or
// from a stream set afterwards) with no card context kept by the reader
// manager, then calls the family's public services one after the other with
// fixed inputs, and ends any lot series left open.
//
// Beyond the sanitizers, a run aborts when a service hands over more output
// zones than the caller made room for, an output zone that cannot be read
// whole (its size beyond its block shows under the sanitizer), a date longer
// than its buffer, or, in a run whose answers do not hold the cardholder
// code's block (a watched run), when the code, as the requests carry it, is
// left in clear in an output zone or in a block released while a service
// runs.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <dlfcn.h>

#include <korva/paths.h>
#include <korva/test_support.h>
#include <korva/tremo.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "billsvc.h"
#include "lots.h"

extern "C" int SIM_TremoBillingReaderText(const char* resource, const char* profile_text);
extern "C" int SIM_TremoBillingShare(const char* resource, const char* from);
extern "C" int SIM_TremoAddResource(const char* name, uint8_t fu);
extern "C" int SIM_TremoSetChannel(const char* resource, uint8_t pad, uint8_t type, uint8_t index);
extern "C" void SIM_TremoLogClear(void);
extern "C" int SIM_TremoBillingAnswerStream(const char* resource, const uint8_t* bytes, uint32_t len);
extern "C" uint32_t SIM_TremoBillingAnswersGiven(const char* resource, uint8_t* buf, uint32_t cap);
extern "C" int SIM_TremoDropContext(uint16_t kind, uint16_t session);

// The sanitizer's allocator hooks; absent from a build without sanitizers,
// where the released blocks are not searched.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) int __sanitizer_get_ownership(const volatile void*);
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void*);
}

namespace billfuzz {

namespace fs = std::filesystem;

enum class Family { Config, Card, Invoices, Lots, Portable };
// Each family by the name of its target (billsvc_answers_<name>) and seeds.
struct Named {
  Family family;
  const char* name;
};
constexpr Named kFamilies[] = {{Family::Config, "config"},
                               {Family::Card, "card"},
                               {Family::Invoices, "invoices"},
                               {Family::Lots, "lots"},
                               {Family::Portable, "portable"}};

// A failed check is named on the standard error, then ends the run with
// SIGABRT, which the fuzzing engine reports with its stack while it keeps the
// input. Not a trap: the script engine installs its own SIGILL handler when
// the library starts (NKL_InitLIB), and a trap then ends the run with no
// report and no input kept. The signal is raised here rather than through
// abort(): the script engine's library exports an abort() of its own, which
// the call may bind to.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "billfuzz: check failed: %s\n", what);
  std::fflush(stderr);
  std::raise(SIGABRT);
  std::_Exit(134);
}
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}
#define BILLFUZZ_TEXT(x) #x
#define BILLFUZZ_LINE(x) BILLFUZZ_TEXT(x)
// A check named by its condition and its place.
#define BILLFUZZ_CHECK(condition) \
  ::billfuzz::check(static_cast<bool>(condition), #condition " (" __FILE__ ":" BILLFUZZ_LINE(__LINE__) ")")

// ---- the cardholder code, watched for ------------------------------------

// The code the runs present, and the 12-byte block the requests carry it in.
constexpr const char* kCode = "8642";
constexpr char kCodeBlock[] = "8642        ";
constexpr size_t kCodeBlockLen = sizeof kCodeBlock - 1;

// The searches are not traced by the fuzzing engine: it would learn the block
// from their comparisons (and spend its time on them).
#if defined(__clang__)
#define BILLFUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define BILLFUZZ_UNTRACED
#endif

// A plain search (no library call the fuzzing engine would learn the block
// from either).
BILLFUZZ_UNTRACED inline bool holds_code(const volatile uint8_t* p, size_t n) {
  for (size_t i = 0; i + kCodeBlockLen <= n; ++i) {
    size_t k = 0;
    while (k < kCodeBlockLen && p[i + k] == static_cast<uint8_t>(kCodeBlock[k])) ++k;
    if (k == kCodeBlockLen) return true;
  }
  return false;
}

struct Watch {
  std::atomic<bool> on{false};
  std::atomic<int> found{0};
  std::atomic<std::thread::id> thread{};  // the one that runs the services
};
inline Watch& watch() {
  static Watch w;
  return w;
}

// Every block a service releases while it runs is searched. What the script
// engine's own threads free meanwhile is left out: they sweep, when they
// choose, what the scripts of earlier runs held, whose answers may have held
// the block (a run that was not watched).
BILLFUZZ_UNTRACED inline void on_free(const volatile void* p) {
  Watch& w = watch();
  if (!p || !w.on.load(std::memory_order_relaxed) ||
      w.thread.load(std::memory_order_relaxed) != std::this_thread::get_id())
    return;
  if (__sanitizer_get_ownership(p) &&
      holds_code(static_cast<const volatile uint8_t*>(p), __sanitizer_get_allocated_size(p)))
    w.found.fetch_add(1);
}
inline void on_malloc(const volatile void*, size_t) {}

// ---- outputs as a caller holds them --------------------------------------

// Outputs are searched for the code in watched runs only: where the reader's
// answers hold its block, a service rightly hands back what the reader sent.
//
// A mono output, read whole and released.
struct Mono {
  void* block = nullptr;
  uint32_t size = 0;
  ~Mono() { take(); }
  void take() {
    if (block) {
      if (watch().on) BILLFUZZ_CHECK(!holds_code(static_cast<const uint8_t*>(block), size));
      NKL_LibererZoneMem(block);
    }
    block = nullptr;
    size = 0;
  }
};

// A multi output with room for `kRoom` zones (arrays of exactly that size on
// the heap), and the one input zone.
struct Multi {
  static constexpr int16_t kRoom = 4;
  explicit Multi(const std::string& input = "") : in(input.begin(), input.end()) {
    in_blocks[0] = in.data();
    in_sizes[0] = static_cast<uint32_t>(in.size());
  }
  ~Multi() { take(); }
  void take() {
    BILLFUZZ_CHECK(count >= 0 && count <= kRoom);
    for (int16_t i = 0; i < count; ++i) {
      if (blocks[i]) {
        if (watch().on) BILLFUZZ_CHECK(!holds_code(blocks[i], sizes[i]));
        NKL_LibererZoneMem(blocks[i]);
      }
      blocks[i] = nullptr;
    }
    count = kRoom;
  }
  std::vector<uint8_t> in;
  void* in_blocks[1];
  uint32_t in_sizes[1];
  int16_t count = kRoom;
  std::vector<unsigned char*> blocks = std::vector<unsigned char*>(kRoom, nullptr);
  std::vector<uint32_t> sizes = std::vector<uint32_t>(kRoom, 0);
};

// ---- zones ---------------------------------------------------------------

// A length as the zones code it: below 128 in one byte, otherwise 0x80 plus
// the count of bytes that follow, most significant first (a single byte
// holds up to 254).
inline void put_length(std::string& z, size_t n) {
  if (n <= 127) {
    z += static_cast<char>(n);
    return;
  }
  size_t k = n <= 254 ? 1 : 2;
  while (k < 4 && n >> (8 * k) != 0) ++k;
  z += static_cast<char>(0x80 + k);
  while (k-- > 0) z += static_cast<char>(n >> (8 * k));
}
inline std::string group(uint16_t id, const std::vector<std::string>& fields) {
  std::string content, z;
  for (const std::string& f : fields) {
    put_length(content, f.size());
    content += f;
  }
  z += static_cast<char>(id >> 8);
  z += static_cast<char>(id);
  put_length(z, content.size());
  return z + content;
}

// The physician's invoice of the invoice services' fixtures.
inline std::string invoice_input(const char* number) {
  return group(1100, {number, "202401150000"}) + group(1110, {"AB1234567", "01", "DUPONT JEAN", "1"}) +
         group(1120, {"1850578006084", "MARTIN PAUL", "198505170000"}) + group(1131, {"10"}) +
         group(1600, {"1", "202401150000", "C", "1", "2500"}) + group(1720, {"1", "K", "1000"}) +
         group(1720, {"1", "DEP", "350"}) + group(1600, {"2", "202401160000", "V", "1", "3000"}) +
         group(1720, {"2", "K", "500"}) + group(1730, {"2", "MN"}) + group(1900, {"7350", "2"});
}

// The B2 records of an invoice built without securing (made once, no reader
// work), up to its closing record.
inline const std::string& unsecured_records() {
  static const std::string records = [] {
    const std::string in = invoice_input("4218");
    Mono out;
    std::string r;
    if (NKL_FormaterFactures("CPS1", "LEC1", kCode, '1', '0', in.data(), static_cast<int32_t>(in.size()), &out.block,
                             &out.size) != NKL_OK)
      return r;
    // The first group's second field holds the records.
    const auto* d = static_cast<const uint8_t*>(out.block);
    size_t o = 2, n = 0;
    auto length = [&](size_t& v) {
      const uint8_t b = d[o++];
      if (b <= 0x80) {
        v = b;
        return;
      }
      v = 0;
      for (unsigned k = 0; k < b - 0x80u; ++k) v = v << 8 | d[o++];
    };
    length(n);
    length(n);
    o += n;
    length(n);
    const std::string field(reinterpret_cast<const char*>(d + o), n);
    for (size_t i = 0; i + 128 <= field.size(); i += 128)
      if (field[i] == '5') return field.substr(0, i + 128);
    return r;
  }();
  return records;
}

// A lot of the lots' fixtures: rank, secured, two one-record invoices and
// the type 6 record that takes the certificate.
inline std::string lot_input(int rank) {
  std::string records;
  for (int i = 1; i <= 2; ++i) {
    std::string r = "1FACTURE " + std::to_string(i);
    r.resize(128, ' ');
    records += r;
  }
  std::string t6 = "6LOT00042 TYPE 6";
  t6.resize(96, ' ');
  t6.resize(128, '\0');
  return group(200, {"LOTAPPLI", "42", "F", std::to_string(rank), "\x01", "1", "DUPONT ELODIE", "L"}) +
         group(210, {records + t6}) + group(220, {"2", "12345", "L", "HOMOL001"});
}

// ---- the families ----------------------------------------------------------

// The services that failed since the count was reset: on the road's own
// answers the seed generator wants none.
inline int& failures() {
  static int n = 0;
  return n;
}
inline uint16_t note(uint16_t r) {
  if (r != NKL_OK) ++failures();
  return r;
}

constexpr const char* kPS = "CPS1";
constexpr const char* kReader = "LEC1";

inline void config_services() {
  Mono m;
  note(NKL_LireConfig(&m.block, &m.size));
  m.take();
  note(NKL_IdentifierTLA(kReader, "0301", &m.block, &m.size));
  m.take();
  note(NKL_IdentifierTLA(nullptr, "0201", &m.block, &m.size));
  m.take();
  std::vector<char> date(13, '\x7F');
  if (note(NKL_LireDateLecteur(kReader, date.data())) == NKL_OK) BILLFUZZ_CHECK(date[12] == '\0');
  note(NKL_MajDateLecteur(kReader, "202402291745"));
}

inline void card_services() {
  Mono m;
  note(NKL_LireCartePS(kPS, kReader, kCode, &m.block, &m.size));
  m.take();
  note(NKL_LireDroitsBrenel(kPS, kReader, kCode, "20240601", &m.block, &m.size));
  m.take();
}

inline void invoice_services() {
  Mono m;
  const std::string in = invoice_input("4217");
  // Securing modes through the reader: certified, ciphered and certified.
  for (char mode : {'1', '3', '4', '5'}) {
    note(NKL_FormaterFactures(kPS, kReader, kCode, mode == '1' ? '3' : '1', mode, in.data(),
                              static_cast<int32_t>(in.size()), &m.block, &m.size));
    m.take();
  }
  const std::string secure = group(170, {"1", unsecured_records()});
  note(NKL_SecuriserFacture(kPS, kReader, kCode, '1', "000004218", secure.data(), static_cast<int32_t>(secure.size()),
                            &m.block, &m.size));
  m.take();
}

inline void lot_services() {
  // A single lot, then a series: first, current, last.
  for (int rank : {3, 1, 0, 2}) {
    Multi l(lot_input(rank));
    note(NKL_FormaterLot(kPS, kReader, kCode, 1, l.in_blocks, l.in_sizes, &l.count, l.blocks.data(), l.sizes.data()));
  }
}

inline void portable_services() {
  {
    Multi b;
    note(NKL_DechargerBeneficiaires(kPS, kReader, kCode, "TLA00042", &b.count, b.blocks.data(), b.sizes.data()));
  }
  note(NKL_EffacerTLA(kPS, kReader, kCode, "TLA00042", "BEN"));
  const std::string& records = unsecured_records();
  {
    Multi c(group(152, {"P1", records}) + group(162, {"P2", records}));
    note(NKL_ChargerFacturesPdT(kReader, "TLA00042", 1, c.in_blocks, c.in_sizes, &c.count, c.blocks.data(),
                                c.sizes.data()));
  }
  {
    Multi d(group(156, {"P1", records}) + group(166, {"P2", records}));
    note(NKL_DechargerFacturesPdT(kPS, kReader, kCode, "TLA00042", 1, d.in_blocks, d.in_sizes, &d.count,
                                  d.blocks.data(), d.sizes.data()));
  }
  {
    Multi f;
    note(NKL_DechargerFSETLA(kPS, kReader, kCode, "FSETLA01", &f.count, f.blocks.data(), f.sizes.data()));
  }
  std::string file(3000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  const Multi a(group(51, {"APPLI", "0301", file, "TLA"}));
  note(NKL_ChargerAppli(kReader, 1, a.in_blocks, a.in_sizes));
  const Multi d(group(52, {"DONNEES", file, "BEN"}));
  note(NKL_ChargerDonneesTLA(kReader, 1, d.in_blocks, d.in_sizes));
}

// ---- start-up and runs -------------------------------------------------------

// The card context the reader manager keeps for each resource dropped: it
// holds what an earlier run's answers wrote there (usLECEcritContexte), which
// a later run would find, and release, as if its own.
inline void drop_contexts() {
  for (const char* r : {kPS, kReader, "ZRM"}) {
    uint16_t session = 0, handle = 0;
    uint8_t unit = 0;
    if (OuvrirSession("BILLFUZZ", r, &session, &unit) != 0) continue;
    SIM_TremoDropContext(2, session);
    FermerSession(session, &handle);
  }
}

// A fresh billing side from the road's profile (with `extra` lines) behind
// the reader's resources, no card context kept; the reader manager's log
// forgotten. Every input starts from it.
inline void fresh_reader(const fs::path& data, const std::string& extra = "") {
  drop_contexts();
  std::ifstream f(data / "lots.lec", std::ios::binary);
  const std::string profile = std::string(std::istreambuf_iterator<char>(f), {}) + "\n" + extra;
  BILLFUZZ_CHECK(SIM_TremoBillingReaderText(kReader, profile.c_str()) == 0);
  BILLFUZZ_CHECK(SIM_TremoBillingShare(kPS, kReader) == 0);
  BILLFUZZ_CHECK(SIM_TremoBillingShare("ZRM", kReader) == 0);
  SIM_TremoLogClear();
}

// The library started on the road's data files (`data`), once per process:
// "korva.ini" and the verification key are put in the configuration
// directory for the start-up only, under the lock the tests hold for them.
inline bool start(const fs::path& data) {
  // The libraries the start-up loads by name stay mapped: the fuzzing
  // engine keeps counting in them after the library lets them go.
  for (const char* name : {"libtremoin.so", "libtremocl.so", "libqevapi.so", "libcardsvc.so"})
    korva::test::load_library(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  // The working directory in memory where there is one: the services write
  // and sync their reader states there at every run.
  std::string model =
      fs::is_directory("/dev/shm") ? "/dev/shm/korva-fuzz-billing-XXXXXX" : "/tmp/korva-fuzz-billing-XXXXXX";
  if (!::mkdtemp(model.data())) return false;
  static const fs::path work = model;
  std::error_code ec;
  fs::create_directories(KORVA_ETC_DIR, ec);
  SIM_TremoAddResource(kPS, 1);
  SIM_TremoAddResource(kReader, 0);
  for (const char* r : {kPS, kReader, "ZRM"}) SIM_TremoSetChannel(r, 1, 1, 0);
  const int lock =
      ::open((std::string(KORVA_ETC_DIR) + "/.korva.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  const fs::path ini = fs::path(KORVA_ETC_DIR) / "korva.ini";
  const fs::path key = fs::path(KORVA_ETC_DIR) / ("cle-fuzz-" + std::to_string(::getpid()) + ".pem");
  std::optional<std::string> old;
  if (std::ifstream f(ini, std::ios::binary); f) old = std::string(std::istreambuf_iterator<char>(f), {});
  fs::copy_file(data / "cle.pem", key, fs::copy_options::overwrite_existing, ec);
  fs::permissions(key, fs::perms(0644), ec);
  fs::remove(ini, ec);
  std::ofstream(ini, std::ios::trunc) << "[commun]\nrepertoiretravail=" << work.string()
                                      << "\nrepertoiretable=" << data.string()
                                      << "\nclepublique=" << key.filename().string()
                                      << "\n\n[nkl]\nrepertoiretable=" << data.string()
                                      << "\ntempoexclusivite=0\nrepetitionexclusivite=1\n";
  fs::permissions(ini, fs::perms(0644), ec);
  const uint16_t r = NKL_InitLIB();
  fs::remove(key, ec);
  if (old)
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << *old;
  else
    fs::remove(ini, ec);
  if (lock >= 0) ::close(lock);
  if (r != NKL_OK) {
    std::fprintf(stderr, "NKL_InitLIB: 0x%04X\n", r);
    return false;
  }
  fresh_reader(data);
  if (unsecured_records().empty()) return false;
  if (__sanitizer_install_malloc_and_free_hooks) __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  std::atexit([] {
    NKL_TermLIB();
    std::error_code e;
    fs::remove_all(work, e);
  });
  return true;
}

// One run of a family; `watched`: the released blocks are searched for the
// code (false when the answers themselves hold its block).
inline void run(Family f, bool watched) {
  watch().found = 0;
  watch().thread = std::this_thread::get_id();
  watch().on = watched;
  switch (f) {
    case Family::Config:
      config_services();
      break;
    case Family::Card:
      card_services();
      break;
    case Family::Invoices:
      invoice_services();
      break;
    case Family::Lots:
      lot_services();
      break;
    case Family::Portable:
      portable_services();
      break;
  }
  watch().on = false;
  nkl::vLOTTerminerSerie();
  BILLFUZZ_CHECK(watch().found == 0);
}

// Input of the targets: the billing side's answers in the stream format of
// SIM_TremoBillingAnswerStream.
inline int fuzz_one(Family f, const fs::path& data, const uint8_t* bytes, size_t size) {
  fresh_reader(data);
  BILLFUZZ_CHECK(SIM_TremoBillingAnswerStream(kReader, bytes, static_cast<uint32_t>(size)) == 0);
  run(f, !holds_code(bytes, size));
  return 0;
}

}  // namespace billfuzz
