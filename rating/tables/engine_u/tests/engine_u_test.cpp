// Engine U through its exported operations, loaded by name like the front.
#include <dlfcn.h>

#include <korva/test_rewrites.h>

#include "support.h"
#include "trqgen.h"

namespace {

// Loads the engine's shared library once and drives it through function pointers, as a caller
// outside the engine would. The builders make input zones of numbered groups, and the fixture
// writes an ini file, starts the engine, rates a zone and turns the answer into text to compare.
// The library holds the running state, so the tests share one engine: a start must precede rating,
// a second start is refused, and each test ends with a stop. Zones handed out by the engine are
// copied first, then released through the engine's own call.
struct Api {
  void* lib = nullptr;
  uint16_t (*InitLIB)(const char*);
  uint16_t (*TermLIB)();
  uint16_t (*InitTrace)(const char*, const char*, uint16_t, uint8_t);
  uint16_t (*Tarification)(char, void*, int, void**, int*);
  uint16_t (*Assistance)(char, uint16_t, void*, int, void**, int*);
  uint16_t (*LireVersion)(void**, int*);
  uint16_t (*AllouerZoneMem)(void**, int);
  void (*LibererZoneMem)(void*);

  // Takes the pointer type from the member passed in, so the declared signature alone decides how
  // the symbol is called; dlsym checks no types. A missing symbol throws with its name instead of
  // leaving a null pointer to crash later.
  template <typename F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) throw std::runtime_error(name);
  }
  Api() {
    // The handle must be set before the first bind, which searches it. It is kept in the object
    // because one trace test looks up further symbols through it.
    lib = korva::test::load_library("librateu.so");
    if (!lib) throw std::runtime_error(dlerror());
    bind(InitLIB, "TRQU_InitLIB");
    bind(TermLIB, "TRQU_TermLIB");
    bind(InitTrace, "TRQU_InitTrace");
    bind(Tarification, "TRQU_Tarification");
    bind(Assistance, "TRQU_Assistance");
    bind(LireVersion, "TRQU_LireVersion");
    bind(AllouerZoneMem, "TRQU_AllouerZoneMem");
    bind(LibererZoneMem, "TRQU_LibererZoneMem");
  }
};

// The library is loaded on the first call and stays loaded for all tests. If loading throws, the
// static remains unbuilt and the next call tries again.
Api& api() {
  static Api a;
  return a;
}

// The groups of a zone as "id/count(n=value,...)" with the non-empty fields.
std::string describe(const Bytes& z) { return rating_test::describe(z, true); }

// Amounts are strings so that a case can pass an empty or non-numeric value. In the expected
// answers the rated amount comes back in the field that holds amc here: index 14 of group 1610 is
// field 15 in the described text, index 9 of groups 1620 and 1630 is field 10.
Bytes act(uint16_t id, const std::string& num, const std::string& dr, const std::string& tr, const std::string& mro,
          const std::string& amc = "") {
  size_t n = id == 1610 ? 15 : 10;
  std::vector<std::string> f(n);
  f[0] = num;
  // The same five values sit at different positions in each group. Groups 1620 and 1630 differ
  // only in the place of dr, index 3 against 4. Another id would carry the number alone.
  if (id == 1610) f[5] = dr, f[11] = tr, f[13] = mro, f[14] = amc;
  if (id == 1620) f[3] = dr, f[6] = tr, f[8] = mro, f[9] = amc;
  if (id == 1630) f[4] = dr, f[6] = tr, f[8] = mro, f[9] = amc;
  return group(id, f);
}

// A non-empty count replaces the true number of pairs, which lets a case announce more parameters
// than it supplies. For example, count "2" with one pair gives a group that lacks two fields.
Bytes formula(const std::string& code, const std::vector<std::pair<std::string, std::string>>& params = {},
              std::string count = "") {
  std::vector<std::string> f{"", code, count.empty() ? std::to_string(params.size()) : count};
  for (const auto& [n, v] : params) f.push_back(n), f.push_back(v);
  return group(3710, f);
}

// Field 1 of group 1410 at "0" lets an invoice be rated as direct payment; the cases with "1" or
// "2" get diagnostic 0100 instead.
const Bytes kTP = group(1410, {"0"});

class EngineU : public ::testing::Test {
 protected:
  TempDir dir;
  std::string ini = dir / "korva.ini";

  // The ini file, writable by its owner alone whatever the umask, as the
  // engine requires.
  void write_ini_text(const std::string& text) {
    write_text(ini, text);
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  // An empty work directory still lets the engine start, but InitLIB then answers 0xF6F1 instead
  // of 0.
  void write_ini(const std::string& tables, const std::string& work) {
    write_ini_text("[commun]\nrepertoiretravail=" + work + "\n[trq]\nrepertoiretable=" + tables + "\n");
  }
  // Expects a completely clean start. The work directory is created first because InitLIB answers
  // 0xF6F2 when it cannot write the version files there.
  void start(const std::string& which) {
    std::filesystem::create_directories(dir / "work");
    // The ini names a directory, not a package, hence the parent path of the fixture.
    write_ini(std::filesystem::path(fixture(which)).parent_path().string(), dir / "work");
    ASSERT_EQ(api().InitLIB(ini.c_str()), 0);
  }
  // Stops the shared engine so that the next test can start it. The code is ignored because a test
  // that never started the engine, or stopped it itself, gets 0xD600 here.
  void TearDown() override { api().TermLIB(); }

  // Rates the invoice; gives the code and the described output.
  std::pair<uint16_t, std::string> rate(const Bytes& in, Bytes* raw = nullptr) {
    // Deliberately wrong starting values: on failure the engine has to write null and 0 itself,
    // which the checks below could not tell from untouched variables otherwise.
    void* out = reinterpret_cast<void*>(1);
    int size = -1;
    // The call takes a non-const pointer, so it gets a copy and the caller's zone stays constant.
    Bytes copy = in;
    uint16_t cr = api().Tarification('P', copy.data(), static_cast<int>(copy.size()), &out, &size);
    std::string text;
    if (cr == 0) {
      // Copied before the release, since the zone belongs to the engine's allocator and is gone
      // after LibererZoneMem.
      Bytes b(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size);
      if (raw) *raw = b;
      text = describe(b);
      api().LibererZoneMem(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0);
    }
    return {cr, text};
  }
};

// Pins the raw encoding that the text comparisons elsewhere hide. The amount is 10000 - 7000 =
// 3000.
TEST_F(EngineU, WorkedExampleRatesToTheExactOutputBytes) {
  start("base");
  // Each group is a two-byte id with the high byte first, a length byte, then fields each led by
  // their own length. 05 82 is 1410 and its 02 covers 01 30, the one-character field "0". An empty
  // field is a single 00.
  Bytes in =
      hex("05 82 02 01 30"
          "06 4A 1E 01 31 00 00 00 00 05 31 30 30 30 30"
          "00 00 00 00 00 05 31 30 30 30 30 00 04 37 30 30 30 00"
          "0E 7E 07 00 03 46 30 31 01 30");
  Bytes out;
  ASSERT_EQ(rate(in, &out).first, 0);
  // Group 1610 (06 4A) has length 14, that is 20 bytes: 2 for the number, 13 empty fields and 5
  // for "3000".
  EXPECT_EQ(out, hex("05 AA 07 01 55 04 30 31 30 32"
                     "06 4A 14 01 31 00 00 00 00 00 00 00 00 00 00 00 00 00 04 33 30 30 30"
                     "07 DA 03 01 31 00"
                     "07 76 0E 00 00 00 00 04 33 30 30 30 04 33 30 30 30"));
}

// One row of the invoice table. When cr is not 0 the expected text is not compared; rate() checks
// that no zone came back.
struct Invoice {
  const char* name;
  Bytes in;
  uint16_t cr;
  const char* out;  // described output (without group 1450) when cr is 0
};

// All rows run against a single start, so an invoice must leave nothing behind that changes the
// next one.
TEST_F(EngineU, InvoicesCoverEachFormulaPathAndDiagnostic) {
  // Needs the "full" fixture, whose tables hold the formulas F01 to F09 that the rows name.
  start("full");
  // The standard act: 10000 - 7000 leaves 3000, the amount expected wherever F01 rates it.
  const Bytes a1 = act(1610, "1", "10000", "10000", "7000");
  // Percentages are in hundredths: 1000 means 10%, so 12345 gives 1234.5 and rounds to 1235, while
  // 12344 gives 1234.4 and rounds to 1234. In group 3750, field 1 joins the digit from TDIAGCOM,
  // "U" and the code; field 3 names the act when the diagnostic concerns one. An act with its own
  // AMC amount and no formula adds to group 1910 without being listed. One dropped act removes
  // that total, though the rated acts stay.
  const Invoice cases[] = {
      // Formula paths.
      {"patient's share from the table", cat({kTP, a1, formula("F01")}), 0,
       "1610/15(1=1,15=3000) 2010/2(1=1) 1910/6(5=3000,6=3000)"},
      {"ceiling from the group", cat({kTP, act(1610, "1", "10000", "", "0"), formula("F03", {{"1", "5000"}})}), 0,
       "1610/15(1=1,15=5000) 2010/2(1=1) 1910/6(5=5000,6=5000)"},
      {"ceiling from the table", cat({kTP, act(1610, "1", "10000", "", "0"), formula("F06")}), 0,
       "1610/15(1=1,15=500) 2010/2(1=1) 1910/6(5=500,6=500)"},
      {"flat amount and convention tariff",
       cat({kTP, act(1610, "1", "10000", "", "0"), group(2020, {"", "4000"}), formula("F07")}), 0,
       "1610/15(1=1,15=2250) 2010/2(1=1) 1910/6(5=2250,6=2250)"},
      {"flat amount from the group", cat({kTP, act(1610, "1", "10000", "", "0"), formula("F09", {{"7", "-120"}})}), 0,
       "3750/3(1=2U0111,2=Diagnostic 0111,3=1)"},
      {"percentage of the PMSS", cat({kTP, group(3730, {"300000"}), act(1610, "1", "100000", "", "0"), formula("F04")}),
       0, "1610/15(1=1,15=30000) 2010/2(1=1) 1910/6(5=30000,6=30000)"},
      {"rounding up at 5", cat({kTP, act(1610, "1", "12345", "", "0"), formula("F02", {{"2", "1000"}})}), 0,
       "1610/15(1=1,15=1235) 2010/2(1=1) 1910/6(5=1235,6=1235)"},
      {"rounding down below 5", cat({kTP, act(1610, "1", "12344", "", "0"), formula("F02", {{"2", "1000"}})}), 0,
       "1610/15(1=1,15=1234) 2010/2(1=1) 1910/6(5=1234,6=1234)"},
      {"acts of groups 1620 and 1630",
       cat({kTP, act(1620, "1", "10000", "10000", "7000"), formula("F01"), act(1630, "2", "2000", "2000", "1000"),
            formula("F01")}),
       0, "1620/11(1=1,10=3000) 2010/2(1=1) 1630/11(1=2,10=1000) 2010/2(1=2) 1910/6(5=4000,6=4000)"},
      {"AMC amount without formula", cat({kTP, act(1610, "1", "10000", "10000", "7000", "1500")}), 0,
       "1910/6(5=1500,6=1500)"},
      // Diagnostics of TDIAGCOM.
      {"0100 outside direct payment (1410)", cat({group(1410, {"1"}), a1, formula("F01")}), 0,
       "3750/3(1=2U0100,2=Diagnostic 0100)"},
      {"0100 outside direct payment (1321)", cat({group(1321, {"", "", "", "", "ABH"}), a1, formula("F01")}), 0,
       "3750/3(1=2U0100,2=Diagnostic 0100)"},
      {"1321 decides before 1410", cat({group(1321, {"", "", "", "", "ABC"}), group(1410, {"1"}), a1, formula("F01")}),
       0, "1610/15(1=1,15=3000) 2010/2(1=1) 1910/6(5=3000,6=3000)"},
      {"0101 no direct payment information", cat({a1, formula("F01")}), 0, "3750/3(1=2U0101,2=Diagnostic 0101)"},
      {"0102 group 3720", cat({kTP, a1, formula("F01"), group(3720, {"X"})}), 0,
       "1610/15(1=1,15=3000) 2010/2(1=1) 1910/6(5=3000,6=3000) 3750/3(1=1U0102,2=Diagnostic 0102)"},
      {"0103 neither formula nor AMC amount", cat({kTP, a1}), 0, "3750/3(1=2U0103,2=Diagnostic 0103,3=1)"},
      {"0104 parameter given by nobody", cat({kTP, a1, formula("F02")}), 0,
       "3750/3(1=2U0104,2=Diagnostic 0104 Pourcentage DR,3=1)"},
      {"0105 real expenditure not a number", cat({kTP, act(1610, "1", "", "10000", "7000"), formula("F01")}), 0,
       "3750/3(1=2U0105,2=Diagnostic 0105 Dépense réelle,3=1)"},
      {"0105 AMO amount not a number", cat({kTP, act(1610, "1", "10000", "10000", "7a"), formula("F01")}), 0,
       "3750/3(1=2U0105,2=Diagnostic 0105 Montant remboursable par l'AMO,3=1)"},
      {"0105 convention tariff missing", cat({kTP, act(1610, "1", "10000", "", "0"), formula("F07")}), 0,
       "3750/3(1=2U0105,2=Diagnostic 0105 Tarif de convention,3=1)"},
      {"0105 patient's share without base", cat({kTP, act(1610, "1", "10000", "", "7000"), formula("F01")}), 0,
       "3750/3(1=2U0105,2=Diagnostic 0105 Tarif de responsabilité,3=1)"},
      {"0106 formula not in TFORM", cat({kTP, a1, formula("F99")}), 0, "3750/3(1=2U0106,2=Diagnostic 0106,3=1)"},
      {"0106 formula group without number", cat({kTP, a1, formula("")}), 0, "3750/3(1=2U0106,2=Diagnostic 0106,3=1)"},
      {"0107 formula and AMC amount", cat({kTP, act(1610, "1", "10000", "10000", "7000", "99"), formula("F01")}), 0,
       "1610/15(1=1,15=3000) 2010/2(1=1) 3750/3(1=1U0107,2=Diagnostic 0107,3=1) 1910/6(5=3000,6=3000)"},
      {"0108 PMSS from the table missing: the act stops",
       cat({kTP, act(1610, "1", "100000", "", "0"), formula("F04"), group(3720, {"X"})}), 0,
       "3750/3(1=2U0108,2=Diagnostic 0108)"},
      {"0108 PMSS from the group missing: the act is rated without it",
       cat({kTP, act(1610, "1", "10000", "10000", "7000"), formula("F05", {{"5", "1000"}})}), 0,
       "1610/15(1=1,15=3000) 2010/2(1=1) 1910/6(5=3000,6=3000) 3750/3(1=2U0108,2=Diagnostic 0108)"},
      {"0110 expenditure below the AMO amount", cat({kTP, act(1610, "1", "5000", "10000", "7000"), formula("F01")}), 0,
       "3750/3(1=2U0110,2=Diagnostic 0110,3=1)"},
      {"0111 negative amount", cat({kTP, act(1610, "1", "1000", "1000", "700"), formula("F08")}), 0,
       "3750/3(1=2U0111,2=Diagnostic 0111,3=1)"},
      {"0112 parameter given twice", cat({kTP, a1, formula("F02", {{"1", "10"}, {"1", "20"}})}), 0,
       "3750/3(1=2U0112,2=Diagnostic 0112 Plafond,3=1)"},
      {"0112 parameter number out of range", cat({kTP, a1, formula("F02", {{"9", "10"}})}), 0,
       "3750/3(1=2U0112,2=Diagnostic 0112 n\xB0 9,3=1)"},
      {"0112 parameter given by the table and the group", cat({kTP, a1, formula("F01", {{"6", "5000"}})}), 0,
       "3750/3(1=2U0112,2=Diagnostic 0112 Pourcentage TM,3=1)"},
      {"a dropped act removes group 1910",
       cat({kTP, a1, formula("F01"), act(1610, "2", "10000", "10000", "7000"), formula("F99")}), 0,
       "1610/15(1=1,15=3000) 2010/2(1=1) 3750/3(1=2U0106,2=Diagnostic 0106,3=2)"},
      // Internal errors.
      {"total reaching 10000000",
       cat({kTP, act(1610, "1", "9999999", "", "0", "9999999"), act(1610, "2", "1", "", "0", "1")}), 0xDFE1, ""},
      {"act without number", cat({kTP, act(1610, "", "10000", "10000", "7000"), formula("F01")}), 0xDFE1, ""},
      {"base not a number", cat({kTP, act(1610, "1", "10000", "1x", "7000"), formula("F01")}), 0xDFE1, ""},
      {"expenditure longer than 7", cat({kTP, act(1610, "1", "12345678", "", "0"), formula("F01")}), 0xDFE1, ""},
      {"parameter count above 8", cat({kTP, a1, formula("F01", {}, "9")}), 0xDFE1, ""},
      {"parameter fields missing for the count", cat({kTP, a1, formula("F02", {{"2", "1000"}}, "2")}), 0xDFE1, ""},
      {"PMSS not a number", cat({kTP, group(3730, {"12a"}), a1, formula("F01")}), 0xDFE1, ""},
      {"malformed input zone", hex("05 82 05 01 30"), 0xF810, ""},
  };
  // Rows worth knowing before a change: an empty expenditure is a diagnostic but a malformed base
  // is an internal error; group 3730 is checked even for F01, which rates without it; 9999999 + 1
  // fails because the total needs an eighth digit. When F04 finds no PMSS, rating ends there, so
  // the later group 3720 does not raise 0102.
  for (const Invoice& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cr, out] = rate(c.in);
    EXPECT_EQ(cr, c.cr);
    if (c.cr == 0) {
      // Every successful rating opens with group 1450, so it is added here rather than repeated in
      // each row. The blank is added only when more groups follow.
      EXPECT_EQ(out, std::string("1450/2(1=U,2=0102)") + (*c.out ? " " : "") + c.out);
    }
  }
}

// The first two calls come before start() on purpose: a stopped engine answers 0xD600 even to a
// valid zone. Once started, a null or empty input gives 0xF803 and a null output pointer gives
// 0xF800.
TEST_F(EngineU, CallChecksAndHelpCall) {
  Bytes in = cat({kTP, act(1610, "1", "10000", "10000", "7000"), formula("F01")});
  void* out = nullptr;
  int size = 0;
  EXPECT_EQ(api().Tarification('P', in.data(), static_cast<int>(in.size()), &out, &size), 0xD600);
  EXPECT_EQ(api().LireVersion(&out, &size), 0xD600);
  start("base");
  EXPECT_EQ(api().Tarification('P', nullptr, 5, &out, &size), 0xF803);
  EXPECT_EQ(api().Tarification('P', in.data(), 0, &out, &size), 0xF803);
  EXPECT_EQ(api().Tarification('P', in.data(), static_cast<int>(in.size()), nullptr, &size), 0xF800);
  EXPECT_EQ(api().Tarification('P', in.data(), static_cast<int>(in.size()), &out, nullptr), 0xF800);

  // Assistance answers with a diagnostic alone, without group 1450. Direct payment gives 0109,
  // another value of group 1410 gives 0100, and a zone without that information gives 0101.
  struct {
    Bytes in;
    const char* out;
  } help[] = {{kTP, "3750/3(1=1U0109,2=Diagnostic 0109)"},
              {group(1410, {"2"}), "3750/3(1=2U0100,2=Diagnostic 0100)"},
              {group(1, {"x"}), "3750/3(1=2U0101,2=Diagnostic 0101)"}};
  for (auto& h : help) {
    ASSERT_EQ(api().Assistance('P', 7, h.in.data(), static_cast<int>(h.in.size()), &out, &size), 0);
    EXPECT_EQ(describe(Bytes(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size)), h.out);
    api().LibererZoneMem(out);
  }
}

// Checks the version zone, then the allocator that callers share with the engine.
TEST_F(EngineU, VersionZoneAndAllocator) {
  start("base");
  void* out = nullptr;
  int size = 0;
  EXPECT_EQ(api().LireVersion(nullptr, &size), 0xF800);
  ASSERT_EQ(api().LireVersion(&out, &size), 0);
  EXPECT_EQ(describe(Bytes(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size)),
            "3780/5(1=U,2=0103,3=0102,4=STANDARD,5=FIXTURE ENGINE U)");
  api().LibererZoneMem(out);

  // Starts null because the call also reads this pointer: null asks for a new block, anything else
  // for that block to be resized.
  void* block = nullptr;
  EXPECT_EQ(api().AllouerZoneMem(&block, 0), 0xF800);
  EXPECT_EQ(api().AllouerZoneMem(nullptr, 16), 0xF800);
  ASSERT_EQ(api().AllouerZoneMem(&block, 4), 0);
  std::memcpy(block, "abcd", 4);
  ASSERT_EQ(api().AllouerZoneMem(&block, 4096), 0);  // grows, keeping the contents
  EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
  void* same = block;
  // Size 0 is refused and the block is kept, unlike realloc, which may free it. The pointer is
  // therefore still valid for the release below.
  EXPECT_EQ(api().AllouerZoneMem(&block, 0), 0xF800);
  EXPECT_EQ(block, same);
  api().LibererZoneMem(block);
  api().LibererZoneMem(nullptr);
}

// With an empty comment the group still counts five fields; the fifth is empty, so describe()
// leaves it out.
TEST_F(EngineU, VersionZoneWithoutComment) {
  std::string src = replace(fixture_source("tablesu"), "comment FIXTURE ENGINE U", "comment");
  Bytes pkg = trqgen::build(src);
  write_file(dir / "tablesu.trq", pkg);
  write_ini(dir.str(), "");
  // 0xF6F1 comes from the empty work directory and still means started, as the successful
  // LireVersion shows.
  ASSERT_EQ(api().InitLIB(ini.c_str()), 0xF6F1);
  void* out = nullptr;
  int size = 0;
  ASSERT_EQ(api().LireVersion(&out, &size), 0);
  EXPECT_EQ(describe(Bytes(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size)),
            "3780/5(1=U,2=0103,3=0102,4=STANDARD)");
  api().LibererZoneMem(out);
}

// Rewrites of the version files killed mid-way leave their temporaries; the
// next start-up removes them, and leaves those of rewrites still running.
TEST_F(EngineU, StartRemovesTheTemporariesOfKilledVersionFileRewrites) {
  // Must exist before the interrupted rewrites are set up in it. start() creates it again without
  // harm, as create_directories accepts an existing directory.
  std::filesystem::create_directories(dir / "work");
  korva::test::RewritesLeft left({dir / "work/38.adm", dir / "work/39.adm"});
  ASSERT_TRUE(left.ready());
  start("base");
  EXPECT_EQ(left.fault(), "");
  EXPECT_TRUE(left.finish());
}

// The two files hold the same versions as fields 2 and 3 of the version zone.
TEST_F(EngineU, StartWritesVersionFilesAndRefusesASecondStart) {
  start("base");
  EXPECT_EQ(read_text(dir / "work/38.adm"), "0103");
  EXPECT_EQ(read_text(dir / "work/39.adm"), "0102");
  // A refused start must not disturb the running engine, which is why the first TermLIB still
  // succeeds and only the second finds it stopped.
  EXPECT_EQ(api().InitLIB(ini.c_str()), 0xD670);
  EXPECT_EQ(api().TermLIB(), 0);
  EXPECT_EQ(api().TermLIB(), 0xD600);
}

// Each row spoils one property of a valid package source and rebuilds it, so a single check is
// responsible for the code.
TEST_F(EngineU, StartUpFailuresGiveTheEngineCodes) {
  const std::string src = fixture_source("tablesu");
  // Eight columns are replaced by one plus seven, so the table's lines still fit and only the type
  // of column 2 is wrong.
  std::string tform_u = replace(src, "fixed A3 8*I4", "fixed A3 U4 7*I4");
  // TDIAGCOM with two variable columns (its lines filled accordingly).
  std::string diag2 = replace(src, "fixed A4 U1\nvariable E40", "fixed A4 U1\nvariable E40 E40");
  // Adds a value at the end of each diagnostic line. After an insertion the search resumes at the
  // inserted text, past the match, so no line is extended twice.
  for (size_t p = 0; (p = diag2.find("| Diagnostic 01", p)) != std::string::npos;) {
    p = diag2.find('\n', p);
    diag2.insert(p, " | x");
  }
  struct Case {
    const char* name;
    std::string source;  // empty: no package written
    uint16_t cr;
  } cases[] = {
      {"no package", "", 0xD611},
      {"version 0x00FF", replace(src, "version 0102", "version 0099"), 0xD621},
      {"minimum version 0x0104", replace(src, "minversion 0100", "minversion 0104"), 0xD621},
      {"TFORM column 2 of type U", tform_u, 0xD641},
      {"TFORM texts of type A", replace(src, "variable 11*E40", "variable 10*E40 A40"), 0xD641},
      {"TDIAGCOM with two variable columns", diag2, 0xD641},
      {"empty TDIAGCOM", src.substr(0, src.find("line 0100")), 0xD651},
      {"no TFORM", replace(src, "table TFORM", "table TFORMX"), 0xD651},
      {"package name", replace(src, "package tablesu.trq", "package tablesx.trq"), 0xD661},
      {"CRC", replace(src, "crc auto", "crc 0000"), 0xD631},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that no package from an earlier one can be picked up.
    TempDir d;
    if (!c.source.empty()) write_file(d / "tablesu.trq", trqgen::build(c.source));
    write_ini(d.str(), "");
    EXPECT_EQ(api().InitLIB(ini.c_str()), c.cr);
    EXPECT_EQ(api().TermLIB(), 0xD600);  // a failed start leaves the engine stopped
  }
}

// Covers the ini file from missing to unusual but accepted.
TEST_F(EngineU, IniFileAndDirectories) {
  EXPECT_EQ(api().InitLIB(nullptr), 0xF802);
  EXPECT_EQ(api().InitLIB(""), 0xF802);
  EXPECT_EQ(api().InitLIB((dir / "none.ini").c_str()), 0xD680);
  // Neither entry may count: the first key only begins like the right one, and the second is in
  // the wrong section. The result is the same 0xD680 as for a missing file.
  write_ini_text("[trq]\nrepertoiretablex=/tmp\n[commun]\nrepertoiretable=/tmp\n");
  EXPECT_EQ(api().InitLIB(ini.c_str()), 0xD680);

  // A directory ending with ':' is joined without '/'; keys in any case, blanks around '='.
  Bytes pkg = read_file(fixture("base"));
  // The colon is part of the file name: "x:" joined to "tablesu.trq" without a slash gives this
  // file, not one inside a directory "x:".
  write_file(dir / "x:tablesu.trq", pkg);
  write_ini_text("  [TRQ]  \n\tRepertoireTable = " + (dir / "x:") +
                 "\t\n[commun]\nrepertoiretravail=" + (dir / "missing/dir") + "\n");
  EXPECT_EQ(api().InitLIB(ini.c_str()), 0xF6F2);  // started, version files not written
  EXPECT_EQ(api().TermLIB(), 0);
}

// The last argument of InitTrace is the level: 2 opens the trace here and 0 closes it. InitTrace
// refuses a null name or mode "r" when the level is not 0.
TEST_F(EngineU, TraceLevelsShareOneFile) {
  start("base");
  std::string trace = dir / "u.log";
  EXPECT_EQ(api().InitTrace(nullptr, "w", 1, 1), 0xF802);
  EXPECT_EQ(api().InitTrace(trace.c_str(), "r", 1, 1), 0xF802);
  EXPECT_EQ(api().InitTrace(nullptr, nullptr, 1, 0), 0);  // trace off: nothing to close
  ASSERT_EQ(api().InitTrace(trace.c_str(), "w", 1, 2), 0);
  Bytes in = cat({kTP, act(1610, "1", "10000", "10000", "7000"), formula("F01")});
  void* out = nullptr;
  int size = 0;
  ASSERT_EQ(api().Tarification('P', in.data(), static_cast<int>(in.size()), &out, &size), 0);
  api().LibererZoneMem(out);
  // Closing comes before reading, because it writes the end line that the last check looks for.
  ASSERT_EQ(api().InitTrace(trace.c_str(), "w", 1, 0), 0);
  std::string t = read_text(trace);
  EXPECT_EQ(t.rfind("### DEBUT TRACES ### version 0102\n", 0), 0u);
  EXPECT_NE(t.find("TRQU_Tarification\n"), std::string::npos);
  // The formula works in tenths: 10000 - 7000 appears as 30000 and becomes 3000 after rounding.
  // The extra digit is what lets a half round up.
  EXPECT_NE(t.find("Calcul formule terminee montant=MIN(30000,30000,30000)=3000"), std::string::npos);
  EXPECT_NE(t.find("Groupe 1450 ajout\xE9 avec succes"), std::string::npos);
  EXPECT_NE(t.find("vTRQSIzon_DemarrerTrace VERSION = 0103"), std::string::npos);
  EXPECT_NE(t.find("vTRQSIpkg_DemarrerTrace VERSION = 0106"), std::string::npos);
  // Pointers are traced whole, never cut to 32 bits.
  char p[32];
  // %08llX sets a minimum width, not a limit, so a 64-bit address prints all its digits. The
  // longest text, 18 characters and the terminator, fits the buffer.
  std::snprintf(p, sizeof p, "0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(in.data())));
  EXPECT_NE(t.find(std::string("pvZDonneesEntree=") + p), std::string::npos);
  // The end line is 19 characters long, newline included.
  EXPECT_EQ(t.substr(t.size() - 19), "### FIN TRACES ###\n");
}

// The trace file is shared by modules in one process. Turning off a trace that engine U never
// turned on must not close the file for whoever opened it.
TEST_F(EngineU, TraceOffLeavesTheSharedFileToTheOtherModules) {
  using Config = uint16_t (*)(const char*, const char*, uint8_t);
  using Tracer = uint16_t (*)(uint8_t, const char*, ...);
  // Looked up through the engine's handle, so that the test reaches the same trace state as the
  // engine does.
  auto config = reinterpret_cast<Config>(dlsym(api().lib, "usTRQSItrc_ConfigTrace"));
  auto tracer = reinterpret_cast<Tracer>(dlsym(api().lib, "usTRQSItrc_Tracer"));
  ASSERT_TRUE(config && tracer);
  std::string trace = dir / "front.log";
  ASSERT_EQ(config(trace.c_str(), "w", 8), 0);              // opened by another module of the family
  EXPECT_EQ(api().InitTrace(trace.c_str(), "a", 1, 0), 0);  // engine U was not tracing
  // Reaches the file only if the InitTrace call above left it open; the exact comparison below
  // would miss this line otherwise.
  tracer(0, "still open");
  ASSERT_EQ(config(nullptr, nullptr, 0), 0);
  EXPECT_EQ(read_text(trace), "### DEBUT TRACES ### version 0102\nstill open\n### FIN TRACES ###\n");
}

// The package itself is valid and starts; the gap shows only when an invoice or a help call raises
// the removed code.
TEST_F(EngineU, ACodeMissingFromTheDiagnosticTableIsAnInternalError) {
  std::string src = replace(fixture_source("tablesu"), "line 0101 | 2 | Diagnostic 0101\n", "");
  write_file(dir / "tablesu.trq", trqgen::build(src));
  write_ini(dir.str(), "");
  ASSERT_EQ(api().InitLIB(ini.c_str()), 0xF6F1);
  const Bytes a1 = act(1610, "1", "10000", "10000", "7000");
  EXPECT_EQ(rate(cat({a1, formula("F01")})).first, 0xDFE1);  // "0101" raised, not in the table
  Bytes none = group(1, {"x"});
  // Same wrong starting values as in rate(), to prove that Assistance also resets both outputs
  // when it fails.
  void* out = reinterpret_cast<void*>(1);
  int size = -1;
  EXPECT_EQ(api().Assistance('P', 0, none.data(), static_cast<int>(none.size()), &out, &size), 0xDFE1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
  // Codes the table holds still rate.
  EXPECT_EQ(rate(cat({kTP, a1, formula("F01")})).second,
            "1450/2(1=U,2=0102) 1610/15(1=1,15=3000) 2010/2(1=1) 1910/6(5=3000,6=3000)");
}

}  // namespace
