// Start-up, version files, version zone, trace switch and allocator of
// librate4, through its exported operations.
#include <sys/stat.h>

#include <cstring>

#include <korva/test_rewrites.h>

#include "engine_api.h"

namespace {

using namespace rate4test;
namespace fs = std::filesystem;

// Checks return codes and side effects of the engine's start-up, shutdown, version, trace and
// memory calls, made mostly on its function table directly. A test that expects a non-zero
// start-up code builds Engine with nullptr, because the constructor throws on one, and then calls
// InitLIB itself; the destructor stops only an engine that the constructor started. Variant
// packages are the text from base() with a passage replaced, and a Workdir supplies the ini path
// and directories for the start-up.
std::string base() { return source("tables4.trqsrc"); }

struct StartCase {
  const char* what;
  std::string package;  // source; empty: no package file
  uint16_t expected;
};

// The first two cases bracket the engine's own version, 0107: a package that asks for 0107 starts,
// one that asks for 0108 gives 0xD622. The TD4 case puts a TDX header after TD4's column
// definitions, so the lines that follow belong to TDX and TD4 is left empty, which gives the same
// 0xD652 as a missing table.
TEST(Engine4Frame, StartUpCodesOfThePackage) {
  // Each package is the fixture with one change.
  const StartCase cases[] = {
      {"minimum version 0107 accepted", base(), 0},
      {"minimum version 0108 refused", replace(base(), "minversion 0107", "minversion 0108"), 0xD622},
      {"package version 0099 refused", replace(base(), "version 0100", "version 0099"), 0xD622},
      {"TD4 without lines",
       replace(base(), "table TD4\n# code | level | label\nfixed A4 U1\nvariable E80\n",
               "table TD4\nfixed A4 U1\nvariable E80\ntable TDX\nfixed A4 U1\nvariable E80\n"),
       0xD652},
      {"T7 missing", replace(base(), "table T7\n", "table T7X\n"), 0xD652},
      {"T3 missing (preloaded)", replace(base(), "table T3\n", "table T3X\n"), 0xD652},
      {"bad CRC", replace(base(), "crc auto", "crc 0000"), 0xD632},
      {"header names another package", replace(base(), "package tables4.trq", "package tablesz.trq"), 0xD662},
      {"no package file", "", 0xD612},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workdir w(c.package);
    Engine e(nullptr);
    EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), c.expected);
    // A failed start-up leaves the engine stopped.
    EXPECT_EQ(e.api().TermLIB(), c.expected ? 0xD600 : 0);
  }
}

TEST(Engine4Frame, StartUpCodesOfTheIniFile) {
  Workdir w;
  Engine e(nullptr);
  EXPECT_EQ(e.api().InitLIB(nullptr), 0xF802);
  EXPECT_EQ(e.api().InitLIB(""), 0xF802);
  EXPECT_EQ(e.api().InitLIB((w.dir / "absent.ini").c_str()), 0xD680);
  // A key with an empty value gives the same code as a missing key or an absent ini file.
  korva::test::write_text(w.ini, "[trq]\nrepertoiretable=\n");
  EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xD680);
  korva::test::write_text(w.ini, "[trq]\nautre=" + w.tables + "\n");
  EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xD680);
  // Lines are read 511 characters at a time; a longer one is cut there.
  korva::test::write_text(w.ini, "[trq]\nrepertoiretable=/" + std::string(600, 'x'));
  // The line has 617 characters, so 494 of the 600 x's survive the cut. The shortened path still
  // counts as a directory, hence the code for a missing package and not 0xD680.
  EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xD612);
  EXPECT_EQ(e.api().TermLIB(), 0xD600);
}

TEST(Engine4Frame, TableDirectoryWithOrWithoutItsSlash) {
  for (const char* sep : {"", "/"}) {
    Workdir w;
    // Letter case, blanks around the equals sign and the trailing tab must not matter; a tab kept
    // in the path would hide the package.
    korva::test::write_text(
        w.ini, "[TRQ]\n  RepertoireTable = " + w.tables + sep + "\t\n[commun]\nrepertoiretravail=" + w.work + "\n");
    Engine e(nullptr);
    EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0) << sep;
    EXPECT_EQ(e.api().TermLIB(), 0);
  }
}

TEST(Engine4Frame, VersionFilesHoldTheVersionsAlone) {
  Workdir w(replace(base(), "version 0100", "version 0103"));
  Engine e(&w);
  EXPECT_EQ(korva::test::read_text(w.work + "/32.adm"), "0107");
  EXPECT_EQ(korva::test::read_text(w.work + "/33.adm"), "0103");
}

// Rewrites of the version files killed mid-way leave their temporaries; the
// next start-up removes them, and leaves those of rewrites still running.
TEST(Engine4Frame, StartRemovesTheTemporariesOfKilledVersionFileRewrites) {
  Workdir w;
  korva::test::RewritesLeft left({w.work + "/32.adm", w.work + "/33.adm"});
  ASSERT_TRUE(left.ready());
  // The leftovers must exist before this constructor runs the start-up that clears them.
  Engine e(&w);
  EXPECT_EQ(left.fault(), "");
  EXPECT_TRUE(left.finish());
}

TEST(Engine4Frame, VersionFileWarnings) {
  {
    Workdir w(base(), false);
    Engine e(nullptr);
    EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xF6F1);
    EXPECT_FALSE(fs::exists(w.work + "/32.adm"));
    EXPECT_EQ(e.api().TermLIB(), 0);  // started all the same
  }
  {
    Workdir w;
    korva::test::write_text(
        w.ini, "[trq]\nrepertoiretable=" + w.tables + "\n[commun]\nrepertoiretravail=" + w.work + "/absent\n");
    Engine e(nullptr);
    // Like 0xF6F1 above, this non-zero code is only a warning: the engine is running and still
    // needs its TermLIB, which returns 0.
    EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xF6F2);
    EXPECT_EQ(e.api().TermLIB(), 0);
  }
}

TEST(Engine4Frame, SecondStartUpIsAWarningAndKeepsThePackage) {
  Workdir w;
  Engine e(&w);
  fs::remove(w.tables + "/tables4.trq");
  // With the package file gone, a start-up that loaded it again would fail with 0xD612; 0xD670 and
  // the rating below show that the first load stays in use.
  EXPECT_EQ(e.api().InitLIB(w.ini.c_str()), 0xD670);
  EXPECT_EQ(e.rate(zone(source("facture4.zinsrc"))).cr, 0);
  EXPECT_EQ(e.api().TermLIB(), 0);
  // Starts are not counted: one TermLIB ends the engine even after two InitLIB calls.
  EXPECT_EQ(e.api().TermLIB(), 0xD600);
  // The shutdown is already done, so the destructor must not repeat it.
  e.stopped();
}

TEST(Engine4Frame, VersionZone) {
  Engine stopped(nullptr);
  EXPECT_EQ(stopped.version().cr, 0xD600);  // outputs untouched (checked by the helper)

  Engine e;
  const Output v = e.version();
  ASSERT_EQ(v.cr, 0);
  EXPECT_EQ(describe(v.groups), "3780{4|0107|0100|STANDARD|FIXTURE ENGINE 4}\n");
  int size = 0;
  void* out = nullptr;
  EXPECT_EQ(e.api().LireVersion(nullptr, &size), 0xF800);
  EXPECT_EQ(e.api().LireVersion(&out, nullptr), 0xF800);
}

TEST(Engine4Frame, RatingAndHelpArgumentCodes) {
  const Bytes in = zone(source("facture4.zinsrc"));
  void* data = const_cast<uint8_t*>(in.data());
  const int n = static_cast<int>(in.size());
  {
    Engine stopped(nullptr);
    EXPECT_EQ(stopped.rate(in).cr, 0xD600);
    EXPECT_EQ(stopped.help(in).cr, 0xD600);
  }
  Engine e;
  void* out = nullptr;
  int size = 0;
  for (auto call : {e.api().Tarification}) {
    // One argument is bad in each call, so the test does not fix which check comes first: 0xF803
    // is for the input, 0xF800 for a null output pointer.
    EXPECT_EQ(call('P', nullptr, n, &out, &size), 0xF803);
    EXPECT_EQ(call('P', data, 0, &out, &size), 0xF803);
    EXPECT_EQ(call('P', data, -1, &out, &size), 0xF803);
    EXPECT_EQ(call('P', data, n, nullptr, &size), 0xF800);
    EXPECT_EQ(call('P', data, n, &out, nullptr), 0xF800);
  }
  EXPECT_EQ(e.api().Assistance('E', 0, nullptr, n, &out, &size), 0xF803);
  EXPECT_EQ(e.api().Assistance('E', 0, data, n, &out, nullptr), 0xF800);
  EXPECT_EQ(e.api().Assistance('E', 0, data, n, nullptr, &size), 0xF800);
  // A malformed zone: the last group's length runs past the buffer.
  Bytes bad = in;
  bad.pop_back();
  EXPECT_EQ(e.rate(bad).cr, 0xF810);
  EXPECT_EQ(e.help(bad).cr, 0xF810);
}

TEST(Engine4Frame, AllocatorIsARealloc) {
  Engine e(nullptr);
  const auto alloc = e.api().AllouerZoneMem;
  void* p = nullptr;
  EXPECT_EQ(alloc(nullptr, 10), 0xF800);
  EXPECT_EQ(alloc(&p, 0), 0xF800);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(alloc(&p, 4), 0);
  std::memcpy(p, "abcd", 4);
  // Growing may move the block, so its address comes back through p and the first four bytes must
  // survive.
  ASSERT_EQ(alloc(&p, 100000), 0);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  e.api().LibererZoneMem(p);
  e.api().LibererZoneMem(nullptr);
}

TEST(Engine4Frame, TraceSwitch) {
  Workdir w;
  const std::string file = w.dir / "t.log";
  Engine e(nullptr);
  const auto trace = e.api().InitTrace;
  EXPECT_EQ(trace(file.c_str(), "w", 2, 0), 0);  // not tracing: nothing happens
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(trace(std::string(81, 'x').c_str(), "w", 2, 1), 0xF802);
  EXPECT_EQ(trace(file.c_str(), "r", 2, 1), 0xF802);
  EXPECT_FALSE(fs::exists(file));

  // Tracing is switched on before InitLIB because start-up lines are looked for below.
  ASSERT_EQ(trace(file.c_str(), "w", 2, 2), 0);  // with the package and zone detail
  ASSERT_EQ(e.api().InitLIB(w.ini.c_str()), 0);
  void* out = nullptr;
  int size = 0;
  Bytes in = zone(source("facture4.zinsrc"));
  ASSERT_EQ(e.api().Tarification('P', in.data(), static_cast<int>(in.size()), &out, &size), 0);
  // The output block goes back before TermLIB, since the trace must show no allocation error.
  e.api().LibererZoneMem(out);
  ASSERT_EQ(e.api().TermLIB(), 0);
  EXPECT_EQ(trace(file.c_str(), "w", 2, 0), 0);
  const std::string t = korva::test::read_text(file);
  // rfind limited to position 0 matches only at the start of the text.
  EXPECT_EQ(t.rfind("### DEBUT TRACES ### version 0102", 0), 0u);
  for (const char* line :
       {"TRQ4_InitTrace", "usTRQ4_InitLIB pcCheminIni=", "vTRQSIpkg_DemarrerTrace", "TRQ4_Tarification",
        "DEBUT Traitement specifique AUTOMATIQUE", "Resultat du calcul de la formule = 1000",
        "usCr=0x0000 ulG4NbAlloc=1 ulG4NbAllocErr=0", "### FIN TRACES ###"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // Every block the engine allocated went back before the shutdown.
  EXPECT_EQ(t.find("ERREUR Allocation memoire"), std::string::npos);
}

}  // namespace
