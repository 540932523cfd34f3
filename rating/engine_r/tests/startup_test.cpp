// Engine R's start-up: packages present or absent, their checks and
// versions, the version files and the version zone.
#include <korva/test_rewrites.h>

#include "support.h"

namespace {

using namespace rater_test;
namespace fs = std::filesystem;

// Each test gets a fresh directory with an ini file, a tables directory and a work directory,
// writes packages built from text sources into the tables directory, then starts the engine on
// that ini and checks return codes and written files. Packages and ini must be in place before
// InitLIB, which loads and checks them. The engine is one static object for the whole process, so
// a start-up would carry over into the next test if TearDown did not stop it.
class StartUp : public ::testing::Test {
 protected:
  korva::test::TempDir dir{"rater"};
  std::string ini = dir / "korva.ini";
  std::string tables = dir / "tables";
  std::string work = dir / "work";

  void SetUp() override {
    fs::create_directories(tables);
    fs::create_directories(work);
    korva::test::write_text(ini, "[commun]\nrepertoiretravail=" + work + "\n[trq]\nrepertoiretable=" + tables + "\n");
    // Writable by its owner alone whatever the umask, as the engine requires
    // (rewriting the file keeps its mode).
    fs::permissions(ini,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  // The return code is ignored because a test may have stopped the engine already or never started
  // it, and TermLIB then returns 0xD600.
  void TearDown() override { engine().TermLIB(); }
  void put(const std::string& file, const std::string& src) {
    korva::test::write_file(fs::path(tables) / file, trqgen::build(src));
  }
};

TEST_F(StartUp, CommonAndFamilyPackagesWriteTheirVersions) {
  put("tablesr.trq", source("tablesr"));
  put("tablesrm.trq", source("tablesrm"));
  ASSERT_EQ(engine().InitLIB(ini.c_str()), 0);
  // 36.adm holds the value found in field 2 of both version groups below; 37.adm holds the common
  // package's version, then the family's letter and version: 0200, M, 0200.
  EXPECT_EQ(korva::test::read_text(fs::path(work) / "36.adm"), "0206");
  EXPECT_EQ(korva::test::read_text(fs::path(work) / "37.adm"), "0200M0200");
  void* out = nullptr;
  int size = 0;
  ASSERT_EQ(engine().LireVersion(&out, &size), 0);
  const auto* b = static_cast<unsigned char*>(out);
  // The zone is delimited by its returned size, so it is copied by length before the engine's
  // buffer is released.
  EXPECT_EQ(describe(Bytes(b, b + size)),
            "3780(1=R,2=0206,3=0200,4=COMMUN,5=FIXTURE ENGINE R) 3780(1=R,2=0206,3=0200,4=M,5=FIXTURE FAMILLE M)");
  engine().LibererZoneMem(out);
  // A second start without a stop is refused but leaves the running engine alone: the first
  // TermLIB still returns 0, and only the next one finds nothing to stop.
  EXPECT_EQ(engine().InitLIB(ini.c_str()), 0xD670);
  EXPECT_EQ(engine().TermLIB(), 0);
  EXPECT_EQ(engine().TermLIB(), 0xD600);
}

// Rewrites of the version files killed mid-way leave their temporaries; the
// next start-up removes them, and leaves those of rewrites still running.
TEST_F(StartUp, StartRemovesTheTemporariesOfKilledVersionFileRewrites) {
  put("tablesr.trq", source("tablesr"));
  put("tablesrm.trq", source("tablesrm"));
  // Must exist before InitLIB, since the clean-up being tested happens during start-up.
  korva::test::RewritesLeft left({work + "/36.adm", work + "/37.adm"});
  ASSERT_TRUE(left.ready());
  ASSERT_EQ(engine().InitLIB(ini.c_str()), 0);
  EXPECT_EQ(left.fault(), "");
  EXPECT_TRUE(left.finish());
}

TEST_F(StartUp, VersionFileListsEveryFamilyInIndexOrder) {
  // The three packages get different versions, so each part of the expected string points to one
  // package: 0205 common, A0204, T0206.
  const std::string common = replace(source("tablesr"), "version 0200", "version 0205");
  put("tablesr.trq", common);
  // Families without automatic rating (empty T3) need no tables of their own.
  const std::string m = table_lines(source("tablesrm"), "T3", "");
  std::string a = replace(replace(m, "package tablesrm.trq", "package tablesra.trq"), "version 0200", "version 0204");
  put("tablesra.trq", replace(a, "variant M", "variant ALPHA"));
  std::string t = replace(replace(m, "package tablesrm.trq", "package tablesrt.trq"), "version 0200", "version 0206");
  put("tablesrt.trq", replace(t, "variant M", "variant TAU"));
  ASSERT_EQ(engine().InitLIB(ini.c_str()), 0);
  EXPECT_EQ(korva::test::read_text(fs::path(work) / "37.adm"), "0205A0204T0206");
}

struct Case {
  const char* name;
  std::string common, family;  // package sources; empty: file absent
  // Expected return of InitLIB; it also decides what TermLIB must return afterwards.
  uint16_t cr;
};

TEST_F(StartUp, PackagesAndTablesAreChecked) {
  const std::string c = source("tablesr"), m = source("tablesrm");
  const std::string both_none = table_lines(m, "T3", "line RG1 | 1 | 65535 | 65535 | 65535 | 65535 |\n");
  // The new fund gets its own filled T5, so that T9 and T10 are the only tables whose absence can
  // fail the rows using it.
  const std::string fund_2 =
      m + "\ntable T5MKTV\nfixed D4 U1 A3 8*I4\nvariable A20 20*B40\n" + t5("00000000", 0, "001", "X");
  const std::string with_ktv =
      replace(fund_2, "line RG1 | 1 |", "line KTV | 2 | 12 | 65535 | 512 | 65535 |\nline RG1 | 1 |");
  // Each failing row spoils one thing in an otherwise accepted pair. Renaming a table, as T4 to
  // T4X, makes it missing while the package stays readable. Version rows step just past a limit:
  // minversion 0207 fails against engine 0206, and reserved2 0201 fails against a package at 0200.
  const Case cases[] = {
      {"no family package", c, "", 0},
      {"family with an empty T3 needs no T5", c, table_lines(m, "T3", ""), 0},
      {"common package missing", "", m, 0xD615},
      {"T4 missing", replace(c, "table T4\n", "table T4X\n"), m, 0xD655},
      {"T11 empty", table_lines(c, "T11", ""), m, 0xD655},
      {"T7 may be empty", table_lines(c, "T7", ""), m, 0},
      {"T1 missing once a family rates", replace(c, "table T1\n", "table T1X\n"), m, 0xD655},
      {"T5 of a T3 line missing", c, replace(m, "table T5MRG1\n", "table T5MRGX\n"), 0xD655},
      {"T5 of a T3 line empty", c, table_lines(m, "T5MRG1", ""), 0xD655},
      {"TC of a T3 line missing", c, replace(m, "table TCMGRC\n", "table TCMGRD\n"), 0xD655},
      {"T8 of a regime 3 line missing", replace(c, "table T8RG3\n", "table T8RG9\n"), m, 0xD655},
      {"T3 line without T5 nor TC", c, both_none, 0xDFE5},
      {"regime 2 with a fund ending in 2 needs T9", replace(c, "table T9\n", "table T9X\n"), with_ktv, 0xD655},
      {"regime 2 with a fund ending in 2 needs T10", replace(c, "table T10\n", "table T10X\n"), with_ktv, 0xD655},
      {"regime 2 with T9 and T10", c, with_ktv, 0},
      {"family package CRC wrong", c, replace(m, "package tablesrm.trq", "package tablesrm.trq\ncrc 0000"), 0xD635},
      {"common package too old", replace(c, "version 0200", "version 0105"), m, 0xD625},
      {"common package needs a newer engine", replace(c, "minversion 0200", "minversion 0207"), m, 0xD625},
      {"family older than the common package accepts", replace(c, "reserved2 0200", "reserved2 0201"), m, 0xD625},
      {"family needs a newer common package", c, replace(m, "reserved2 0200", "reserved2 0201"), 0xD625},
      {"common reserved field not a version", replace(c, "reserved2 0200", "reserved2 02X0"), m, 0xD645},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this, a package from the previous row would remain and a row meant to have none
    // would find it.
    fs::remove_all(tables);
    fs::create_directories(tables);
    if (!k.common.empty()) put("tablesr.trq", k.common);
    if (!k.family.empty()) put("tablesrm.trq", k.family);
    EXPECT_EQ(engine().InitLIB(ini.c_str()), k.cr);
    // After a success this also frees the engine for the next row, which would otherwise get
    // 0xD670.
    EXPECT_EQ(engine().TermLIB(), k.cr == 0 ? 0 : 0xD600);  // a failed start-up leaves nothing started
  }
}

TEST_F(StartUp, IniAndWorkingDirectory) {
  put("tablesr.trq", source("tablesr"));
  EXPECT_EQ(engine().InitLIB(""), 0xF802);
  EXPECT_EQ(engine().InitLIB(nullptr), 0xF802);
  korva::test::write_text(ini, "[trq]\nrepertoiretable=\n");
  EXPECT_EQ(engine().InitLIB(ini.c_str()), 0xD680);
  // Upper case in the section, mixed case in the key and blanks around the equals sign must still
  // be understood.
  korva::test::write_text(ini, "[TRQ]\nRepertoireTable = " + tables + "\n");
  EXPECT_EQ(engine().InitLIB(ini.c_str()), 0xF6F1);  // no working directory: a warning
  // Returning 0 rather than 0xD600 shows that the engine did start despite the non-zero code.
  EXPECT_EQ(engine().TermLIB(), 0);
  // The trailing slash on the tables path must not hide the package, or the result would be 0xD615
  // instead.
  korva::test::write_text(
      ini, "[trq]\nrepertoiretable=" + tables + "/\n[commun]\nrepertoiretravail=" + (dir / "missing") + "\n");
  EXPECT_EQ(engine().InitLIB(ini.c_str()), 0xF6F2);  // version files cannot be written
}

TEST_F(StartUp, TraceLevelZeroWhileOffTouchesNothing) {
  const std::string trace = dir / "t.log";
  EXPECT_EQ(engine().InitTrace(trace.c_str(), "w", 5, 0), 0);
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(engine().InitTrace(trace.c_str(), "w", 5, 1), 0);
  put("tablesr.trq", source("tablesr"));
  // An ini file that does not exist gives the same code as an empty tables path, and supplies the
  // error line looked for in the trace.
  EXPECT_EQ(engine().InitLIB((dir / "none.ini").c_str()), 0xD680);
  // Level 0 now closes an active trace, and the log is read only after that; the earlier lines
  // must survive this call.
  EXPECT_EQ(engine().InitTrace(trace.c_str(), "a", 5, 0), 0);
  const std::string t = korva::test::read_text(trace);
  EXPECT_NE(t.find("Activation TRACE niveau 1"), std::string::npos) << t;
  EXPECT_NE(t.find("ERREUR TRQR_InitLIB cr=0xD680"), std::string::npos) << t;
  EXPECT_NE(t.find("Arret TRACE"), std::string::npos) << t;
}

}  // namespace
