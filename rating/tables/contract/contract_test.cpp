// One rating engine against the engine contract, driven as the rating front
// drives it: the library loaded by bare name, its eight operations found
// under its prefix, started from an ini file, its zones read and released.
// The engine is chosen by the environment that korva_rating_contract() sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <korva/rating_engine.h>
#include <korva/test_support.h>

#include "pieges.h"

namespace {

namespace fs = std::filesystem;
using korva::test::Bytes;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Engine {
  std::string library = env("KORVA_CONTRACT_LIBRARY");
  std::string prefix = env("KORVA_CONTRACT_PREFIX");
  uint16_t number = static_cast<uint16_t>(std::atoi(env("KORVA_CONTRACT_NUMBER").c_str()));
  std::string letter = env("KORVA_CONTRACT_LETTER");
  std::string packages = env("KORVA_CONTRACT_PACKAGES");
  std::string invoice = env("KORVA_CONTRACT_INVOICE");
  bool protected_ini = env("KORVA_CONTRACT_PROTECTED_INI") == "TRUE";
  std::vector<std::string> version_files;
  korva::test::Library lib{library.c_str()};
  TRQ_MoteurTarification m{};

  Engine() {
    std::stringstream files(env("KORVA_CONTRACT_VERSION_FILES"));
    for (std::string f; std::getline(files, f, ',');)
      if (!f.empty()) version_files.push_back(f + ".adm");
    m.usNumero = number;
    m.pcPrefixe = prefix.c_str();
    m.InitLIB = get<TRQ_FnInitLIB>("InitLIB");
    m.TermLIB = get<TRQ_FnTermLIB>("TermLIB");
    m.InitTrace = get<TRQ_FnInitTrace>("InitTrace");
    m.Tarification = get<TRQ_FnTarification>("Tarification");
    m.Assistance = get<TRQ_FnAssistance>("Assistance");
    m.LireVersion = get<TRQ_FnLireVersion>("LireVersion");
    m.AllouerZoneMem = get<TRQ_FnAllouerZoneMem>("AllouerZoneMem");
    m.LibererZoneMem = get<TRQ_FnLibererZoneMem>("LibererZoneMem");
  }
  template <class F>
  F get(const char* op) {
    return lib.get<F>((prefix + op).c_str());
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

// The groups of a zone as (identifier, fields), decoded here independently of
// the rating table library; false when the bytes are not a well-formed zone.
struct Group {
  uint16_t id;
  std::vector<std::string> fields;
};

bool decode_length(const Bytes& z, size_t& p, size_t end, size_t& n) {
  if (p >= end) return false;
  const unsigned m = z[p++];
  if (m < 0x80) return (n = m), true;
  if (m > 0x84 || end - p < (m & 0x7Fu)) return false;
  n = 0;
  for (unsigned i = 0; i < (m & 0x7Fu); ++i) n = (n << 8) | z[p++];
  return true;
}

bool decode(const Bytes& z, std::vector<Group>& out) {
  size_t p = 0;
  while (p < z.size()) {
    if (z.size() - p < 3) return false;
    Group g{static_cast<uint16_t>(z[p] << 8 | z[p + 1]), {}};
    p += 2;
    size_t len = 0;
    if (!decode_length(z, p, z.size(), len) || z.size() - p < len) return false;
    const size_t end = p + len;
    while (p < end) {
      size_t n = 0;
      if (!decode_length(z, p, end, n) || end - p < n) return false;
      g.fields.emplace_back(reinterpret_cast<const char*>(z.data() + p), n);
      p += n;
    }
    out.push_back(std::move(g));
  }
  return true;
}

class Contract : public ::testing::Test {
 protected:
  korva::test::TempDir dir{"contract"};
  std::string ini = dir / "korva.ini";
  std::string work = dir / "work";
  TRQ_MoteurTarification& m = engine().m;

  void SetUp() override {
    ASSERT_TRUE(engine().lib) << "cannot load " << engine().library;
    ASSERT_TRUE(m.InitLIB && m.TermLIB && m.InitTrace && m.Tarification && m.Assistance && m.LireVersion &&
                m.AllouerZoneMem && m.LibererZoneMem)
        << engine().prefix << " operation missing";
    fs::create_directories(work);
    const std::string tables = engine().packages.empty() ? dir / "tables" : engine().packages;
    fs::create_directories(tables);
    korva::test::write_text(ini, "[commun]\nrepertoiretravail=" + work + "\n[trq]\nrepertoiretable=" + tables + "\n");
    fs::permissions(ini,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override { m.TermLIB(); }

  void start() { ASSERT_EQ(m.InitLIB(ini.c_str()), 0); }

  // Takes an engine zone, checks it and releases it with the engine.
  std::vector<Group> take(void* zone, int size) {
    std::vector<Group> groups;
    EXPECT_NE(zone, nullptr);
    EXPECT_GT(size, 0);
    if (zone && size > 0) {
      const auto* b = static_cast<const unsigned char*>(zone);
      EXPECT_TRUE(decode(Bytes(b, b + size), groups)) << "malformed zone";
    }
    m.LibererZoneMem(zone);
    return groups;
  }
};

TEST_F(Contract, StartsOnceAndStopsWithItsCodes) {
  EXPECT_EQ(m.TermLIB(), 0xD600);  // not started
  start();
  for (const auto& f : engine().version_files) {  // each begins with a version "%02u%02u"
    const std::string v = korva::test::read_text(fs::path(work) / f);
    EXPECT_TRUE(v.size() >= 4 && v.find_first_not_of("0123456789") >= 4) << f << ": " << v;
  }
  EXPECT_EQ(m.InitLIB(ini.c_str()), 0xD670);  // already started: a warning
  EXPECT_EQ(m.TermLIB(), 0);
  EXPECT_EQ(m.TermLIB(), 0xD600);
  // Started again after a stop.
  start();
}

TEST_F(Contract, MissingIniFileIsReported) {
  EXPECT_EQ(m.InitLIB((dir / "none.ini").c_str()), 0xD680);
  EXPECT_EQ(m.TermLIB(), 0xD600);
}

// The ini file names the directories an engine of the system reads and writes. A FIFO,
// /dev/zero or a link in its place answers 0xD680 at once; a file that
// another user than root or the running user owns, or that its group or
// others may write, is refused with 0xD690. Either way the engine stays
// stopped.
TEST_F(Contract, IniFileIsReadOnlyWhenNoOneElseCouldHaveWrittenIt) {
  if (!engine().protected_ini) GTEST_SKIP() << "a stand-in engine reads its ini file its own way";
  const std::string copie = dir / "copie.ini";
  fs::copy_file(ini, copie);
  for (pieges::Piege p : pieges::kPieges) {
    SCOPED_TRACE(pieges::nom(p));
    ASSERT_TRUE(pieges::planter(p, ini, copie));
    EXPECT_EQ(pieges::dans_un_enfant([&] {
                const uint16_t cr = m.InitLIB(ini.c_str());
                return m.TermLIB() == 0xD600 ? cr : uint16_t{0xEEEE};
              }),
              std::optional<uint16_t>(0xD680));
  }
  fs::remove(ini);
  fs::copy_file(copie, ini);
  for (mode_t mode : {0666, 0646, 0620}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
    EXPECT_EQ(m.InitLIB(ini.c_str()), 0xD690);
    EXPECT_EQ(m.TermLIB(), 0xD600);
  }
  ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
  start();
  EXPECT_EQ(m.TermLIB(), 0);
  if (!pieges::root()) GTEST_SKIP() << "planting another user's file needs root";
  ASSERT_EQ(::chown(ini.c_str(), pieges::kAutreUtilisateur, pieges::kAutreUtilisateur), 0);
  EXPECT_EQ(m.InitLIB(ini.c_str()), 0xD690);
  EXPECT_EQ(m.TermLIB(), 0xD600);
}

TEST_F(Contract, VersionZoneHoldsGroup3780) {
  void* out = nullptr;
  int size = 0;
  EXPECT_EQ(m.LireVersion(&out, &size), 0xD600);
  EXPECT_EQ(out, nullptr);
  start();
  EXPECT_EQ(m.LireVersion(nullptr, &size), 0xF800);
  EXPECT_EQ(m.LireVersion(&out, nullptr), 0xF800);
  ASSERT_EQ(m.LireVersion(&out, &size), 0);
  const auto groups = take(out, size);
  ASSERT_FALSE(groups.empty());
  for (const auto& g : groups) {
    EXPECT_EQ(g.id, 3780);
    ASSERT_EQ(g.fields.size(), 5u);
    if (!engine().letter.empty()) {
      EXPECT_EQ(g.fields[0], engine().letter);
    }
    for (const auto& v : {g.fields[1], g.fields[2]}) {
      EXPECT_EQ(v.size(), 4u) << v;
      EXPECT_EQ(v.find_first_not_of("0123456789"), std::string::npos) << v;
    }
  }
}

TEST_F(Contract, AllocatorGrowsKeepingTheContentsAndReleases) {
  void* z = nullptr;
  EXPECT_EQ(m.AllouerZoneMem(nullptr, 16), 0xF800);
  EXPECT_EQ(m.AllouerZoneMem(&z, 0), 0xF800);
  EXPECT_EQ(z, nullptr);
  ASSERT_EQ(m.AllouerZoneMem(&z, 16), 0);
  ASSERT_NE(z, nullptr);
  std::memcpy(z, "0123456789ABCDEF", 16);
  ASSERT_EQ(m.AllouerZoneMem(&z, 1 << 20), 0);
  EXPECT_EQ(std::memcmp(z, "0123456789ABCDEF", 16), 0);
  static_cast<char*>(z)[(1 << 20) - 1] = 'x';  // the whole block is ours
  void* kept = z;
  EXPECT_EQ(m.AllouerZoneMem(&z, 0), 0xF800);
  EXPECT_EQ(z, kept);  // a refused growth leaves the block
  m.LibererZoneMem(z);
  m.LibererZoneMem(nullptr);  // ignored
}

TEST_F(Contract, TraceLevelsWriteIntoTheSharedFile) {
  const std::string trace = dir / "trace.log";
  const uint16_t n = engine().number;
  EXPECT_EQ(m.InitTrace("", "w", n, 1), 0xF802);
  EXPECT_EQ(m.InitTrace(trace.c_str(), "q", n, 1), 0xF802);
  ASSERT_EQ(m.InitTrace(trace.c_str(), "w", n, 1), 0);
  start();
  EXPECT_EQ(m.InitTrace(trace.c_str(), "a", n, 2), 0);
  void* out = nullptr;
  int size = 0;
  ASSERT_EQ(m.LireVersion(&out, &size), 0);
  take(out, size);
  EXPECT_EQ(m.InitTrace(trace.c_str(), "a", n, 0), 0);
  // Level 0 closes the shared file the engine was tracing into.
  const std::string text = korva::test::read_text(trace);
  EXPECT_EQ(text.rfind("### DEBUT TRACES ###", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("### FIN TRACES ###\n")) << text;
  const size_t closed = text.size();
  EXPECT_EQ(m.InitTrace(trace.c_str(), "a", n, 0), 0);  // already off
  EXPECT_EQ(korva::test::read_text(trace).size(), closed);
}

TEST_F(Contract, RatingOutputBelongsToTheCallerOnlyOnSuccess) {
  start();
  // A failing call leaves no output.
  void* out = reinterpret_cast<void*>(1);
  int size = -1;
  EXPECT_NE(m.Tarification('P', nullptr, 0, &out, &size), 0);
  EXPECT_TRUE(out == nullptr || out == reinterpret_cast<void*>(1));
  if (engine().invoice.empty()) GTEST_SKIP() << "no invoice given for this engine";
  Bytes in = korva::test::hex([] {
    std::string s, line;
    std::stringstream f(korva::test::read_text(engine().invoice));
    while (std::getline(f, line)) s += line.substr(0, line.find('#')) + "\n";
    return s;
  }());
  ASSERT_FALSE(in.empty());
  // The input zone comes from the engine's allocator, as the front builds it,
  // and goes back to the engine whatever the call answered.
  void* zin = nullptr;
  ASSERT_EQ(m.AllouerZoneMem(&zin, static_cast<int>(in.size())), 0);
  std::memcpy(zin, in.data(), in.size());
  out = nullptr;
  size = 0;
  ASSERT_EQ(m.Tarification('P', zin, static_cast<int>(in.size()), &out, &size), 0);
  m.LibererZoneMem(zin);
  EXPECT_FALSE(take(out, size).empty());
}

}  // namespace
