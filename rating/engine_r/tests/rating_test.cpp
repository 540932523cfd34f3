// Engine R's rating and help calls on invoice zones, with packages made
// from the fixture sources.
#include <sys/resource.h>

#include <atomic>
#include <sstream>

#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header does not come with g++).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

using namespace rater_test;
namespace fs = std::filesystem;

// Each test builds its packages in a temporary directory, starts the engine on them with start()
// and compares described output zones. The engine is shared state, so TearDown shuts it down
// before the next test begins.
class Rating : public ::testing::Test {
 protected:
  korva::test::TempDir dir{"rater"};
  // dir must stay declared above ini, which is initialised from it.
  std::string ini = dir / "korva.ini";

  // Rebuilds both packages and the ini file, then restarts the engine, so a test may call it again
  // for every row with other sources. The ASSERT leaves only this method: a failed start is
  // recorded, but the calling test goes on.
  void start(const std::string& common = source("tablesr"), const std::string& family = source("tablesrm")) {
    const std::string tables = dir / "tables";
    fs::remove_all(tables);
    fs::create_directories(tables);
    korva::test::write_file(fs::path(tables) / "tablesr.trq", trqgen::build(common));
    korva::test::write_file(fs::path(tables) / "tablesrm.trq", trqgen::build(family));
    korva::test::write_text(ini, "[trq]\nrepertoiretable=" + tables + "\n");
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);  // as the engine requires, whatever the umask
    engine().TermLIB();
    ASSERT_EQ(engine().InitLIB(ini.c_str()), 0xF6F1);  // no working directory in these tests
  }
  void TearDown() override { engine().TermLIB(); }

  struct Result {
    uint16_t cr;
    std::string out;
  };
  // Runs the rating call, or the help call when help is set, and turns the returned zone into text
  // such as 1610(1=1,15=1000): the group, then field numbers and values, with empty fields left
  // out.
  Result call(const Bytes& in, char reason = 'P', bool help = false) {
    // A marker address that is neither null nor a real zone: after a failed call, a value other
    // than this or null means an output was handed out.
    void* out = reinterpret_cast<void*>(1);
    int size = -1;
    // The engine gets a writable pointer, so it works on a copy and the caller's constant bytes
    // can be reused for another call.
    Bytes copy = in;
    const uint16_t cr = help ? engine().Assistance(reason, 1, copy.data(), static_cast<int>(copy.size()), &out, &size)
                             : engine().Tarification(reason, copy.data(), static_cast<int>(copy.size()), &out, &size);
    if (cr != 0) {
      EXPECT_TRUE(out == nullptr || out == reinterpret_cast<void*>(1));  // no output when the call fails
      return {cr, ""};
    }
    const auto* b = static_cast<unsigned char*>(out);
    std::string text = describe(Bytes(b, b + size));
    engine().LibererZoneMem(out);
    return {cr, text};
  }
};

// The invoice-level groups of the worked invoice: family M (speciality 1),
// regime 1 (RG1, table logic), group 107 with the mutual identification 4567.
Bytes g2(const std::string& ps = "1") { return group(2, 14, {{4, "1"}, {14, ps}}); }
// Regime, fund and centre steer the rating path: the tests use regime 4 for the controls, 3 for
// the link code from T8, 6 for the card and 7 as a regime absent from T3.
Bytes g101(const std::string& regime = "1", const std::string& fund = "123", const std::string& centre = "1") {
  return group(101, 12, {{10, regime}, {11, fund}, {12, centre}});
}
Bytes g107(const std::string& mutual = "4567") { return group(107, 6, {{1, mutual}, {6, "R"}}); }
Bytes g1120(const std::string& speciality = "1") { return group(1120, 6, {{5, "1"}, {6, speciality}}); }
Bytes g3700() { return group(3700, 2, {{1, "0"}, {2, "N"}}); }
// The act that gives 1000: field 12 less field 14, 4000 - 3000, at TM 100 %. Entries of more
// replace the defaults, and an empty text blanks one: {6, ""} leaves the act without DR, hence
// 0105.
Bytes act(const std::string& n = "1", const std::map<size_t, std::string>& more = {}) {
  std::map<size_t, std::string> f{{1, n}, {2, "20240115"}, {4, "C"}, {6, "5000"}, {12, "4000"}, {14, "3000"}};
  for (const auto& [k, v] : more) f[k] = v;
  return group(1610, 15, f);
}
Bytes head() { return cat({g2(), g101(), g107(), g1120(), g3700()}); }
// Field 3 counts the parameters and the pairs start at field 4: two parameters fill fields 4 to 7
// of 3 + 2 * 2 = 7. A vector rather than a map keeps the order and lets a number be given twice,
// which the 0112 row needs.
Bytes formula(const std::string& number, const std::vector<std::pair<std::string, std::string>>& params) {
  std::map<size_t, std::string> f{{2, number}, {3, std::to_string(params.size())}};
  size_t i = 4;
  // The comma operator finishes the first assignment before the second, so the number lands in the
  // field before its value.
  for (const auto& [k, v] : params) f[i++] = k, f[i++] = v;
  return group(3710, static_cast<uint8_t>(3 + 2 * params.size()), f);
}

TEST_F(Rating, WorkedInvoiceGivesItsOutputGroups) {
  start();
  const Bytes in = cat({head(), act()});
  const Result r = call(in);
  ASSERT_EQ(r.cr, 0);
  // 2=0200 marks table logic; the total 1910 repeats the single act's amount in both fields.
  EXPECT_EQ(r.out, "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)");
}

TEST_F(Rating, CallChecks) {
  void* out = nullptr;
  int size = 0;
  Bytes in = cat({head(), act()});
  engine().TermLIB();
  EXPECT_EQ(engine().Tarification('P', nullptr, 0, &out, &size), 0xD600);  // whatever the arguments
  start();
  // A null or empty input gives 0xF803, a missing output pointer 0xF800. The input is good in the
  // latter two calls, so that one argument at a time is wrong.
  EXPECT_EQ(engine().Tarification('P', nullptr, 10, &out, &size), 0xF803);
  EXPECT_EQ(engine().Tarification('P', in.data(), 0, &out, &size), 0xF803);
  EXPECT_EQ(engine().Tarification('P', in.data(), static_cast<int>(in.size()), nullptr, &size), 0xF800);
  EXPECT_EQ(engine().Tarification('P', in.data(), static_cast<int>(in.size()), &out, nullptr), 0xF800);
  EXPECT_EQ(engine().Assistance('X', 0, in.data(), static_cast<int>(in.size()), &out, &size), 0xF802);
  Bytes bad = in;
  bad[2] = 0x7F;  // group length past the end
  EXPECT_EQ(call(bad).cr, 0xF810);
}

// The defaults sit after the expected text, so a row that expects a non-zero cr must also spell
// out both packages, family first.
struct Invoice {
  const char* name;
  Bytes in;
  std::string out;  // described output
  std::string family = source("tablesrm");
  std::string common = source("tablesr");
  uint16_t cr = 0;
};

// Family source with the lines of one table given by the test; T5MRG1 is the table the regime 1
// invoices search.
std::string withT5(const std::string& lines, const std::string& table = "T5MRG1") {
  return table_lines(source("tablesrm"), table, lines);
}

// A level 2 diagnostic ends the text without the totals of 1910. Level 1 leaves them in for 0102,
// 0107 and 0207, but not for 0209, where formula 102 is returned instead of an amount.
TEST_F(Rating, InvoicesCoverTheFlowAndItsDiagnostics) {
  // The part shared by the rows where the default act is rated with formula 001: 4000 - 3000 =
  // 1000.
  const std::string rated = "1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)";
  // Some rows turn on one number. The default coefficient is 100, so ') 150/4' fails until the act
  // gives 200. A birth date of 19700231 and an act of 20240115 make 53 years, inside '[ 50/1
  // 60/1', even though that day does not exist. With lines dated 20050101 and 20050701, an act of
  // 20240115 takes the later one and an act of 20050302 the earlier one.
  const Invoice cases[] = {
      // Family and package.
      {"professional speciality missing", cat({group(2, 14, {}), g101(), g107(), g1120(), act()}),
       "1450(1=R) 3750(1=2R0212,2=Donnee de regime absente Code sp\xE9"
       "cialit\xE9 (ZRM)) "
       "3750(1=2R0101,2=Cadre de remboursement absent)"},
      {"invoice speciality missing", cat({g2(), g101(), g107(), group(1120, 6, {}), act()}),
       "1450(1=R) 3750(1=2R0212,2=Donnee de regime absente Code sp\xE9"
       "cialit\xE9 (facture)) "
       "3750(1=2R0101,2=Cadre de remboursement absent)"},
      {"speciality not in T7: semi-manual first pass",
       cat({g2(), g101(), g107(), g1120("9"), group(1410, 1, {{1, "0"}}), act()}),
       "1450(1=R) 3750(1=2R0200,2=Saisie des montants)"},
      {"semi-manual with an amount entered",
       cat({g2(), g101(), g107(), g1120("9"), group(1410, 1, {{1, "0"}}), act(), act("2", {{15, "700"}})}),
       "1450(1=R) 3750(1=2R0103,2=Acte sans formule,3=1)"},
      {"semi-manual with an amount field too long to read",
       cat({g2(), g101(), g107(), g1120("9"), group(1410, 1, {{1, "0"}}), act(), act("2", {{15, "12345678"}})}), "",
       source("tablesrm"), source("tablesr"), 0xDFE5},
      {"family package not loaded", cat({g2(), g101(), g107(), g1120("2"), act()}), "", source("tablesrm"),
       source("tablesr"), 0xD800},
      {"unknown family letter", cat({g2(), g101(), g107(), g1120("3"), act()}), "", source("tablesrm"),
       source("tablesr"), 0xDFE5},
      {"health centre, speciality 36: family D not loaded", cat({g2("99"), g101(), g107(), g1120("36"), act()}), "",
       source("tablesrm"), source("tablesr"), 0xD800},
      // Regime, direct payment, mode.
      {"regime code missing", cat({g2(), group(101, 12, {}), g107(), g1120(), act()}),
       "1450(1=R) 3750(1=2R0212,2=Donnee de regime absente Code r\xE9gime)"},
      {"regime not in T3: semi-manual", cat({g2(), g101("7"), g107(), g1120(), group(1410, 1, {{1, "0"}}), act()}),
       "1450(1=R) 3750(1=2R0200,2=Saisie des montants)"},
      {"direct payment refused by frame 1", cat({g2(), g101("5"), g107(), g1120(), group(1410, 1, {{1, "1"}}), act()}),
       "1450(1=R) 3750(1=2R0100,2=Tiers payant refuse)"},
      {"reimbursement frame missing", cat({g2(), g101("5"), g107(), g1120(), act()}),
       "1450(1=R) 3750(1=2R0101,2=Cadre de remboursement absent)"},
      {"direct payment refused by AMC data H",
       cat({g2(), g101("5"), g107(), g1120(), group(1321, 13, {{5, "12H4"}}), group(1410, 1, {{1, "0"}}), act()}),
       "1450(1=R) 3750(1=2R0100,2=Tiers payant refuse)"},
      {"AMC data decide before the frame",
       cat({g2(), g101("5"), g107(), g1120(), group(1321, 13, {{5, "12A4"}}), group(1410, 1, {{1, "1"}}), act()}),
       "1450(1=R,2=0200) " + rated},
      {"group 3720: invoice diagnostic 0102", cat({head(), act(), group(3720, 1, {{1, "X"}})}),
       "1450(1=R,2=0200) " + rated + " 3750(1=1R0102,2=Formule de niveau facture)"},
      {"group 109 with a text shorter than 2: semi-manual",
       cat({g2(), g101(), group(109, 12, {{11, "1"}, {12, "0"}}), g1120(), group(1410, 1, {{1, "0"}}), act()}),
       "1450(1=R) 3750(1=2R0200,2=Saisie des montants)"},
      // Amounts given in the invoice.
      {"amount given, no formula: kept", cat({head(), act("1", {{15, "700"}})}), "1450(1=R) 1910(5=700,6=700)"},
      {"negative amount given: a signed total", cat({head(), act("1", {{15, "-120"}})}),
       "1450(1=R) 1910(5=-120,6=-120)"},
      {"amount and formula: 0107, computed again", cat({head(), act("1", {{15, "700"}}), formula("001", {})}),
       "1450(1=R) 1610(1=1,15=1000) 2010(1=1,2=F) 3715(1=1,2=TM 100 %) 3750(1=1R0107,2=Montant et formule,3=1) "
       "1910(5=1000,6=1000)"},
      {"formula from the invoice unknown", cat({head(), act(), formula("999", {})}),
       "1450(1=R) 3750(1=2R0106,2=Formule inconnue,3=1)"},
      {"formula number empty", cat({head(), act(), formula("", {})}),
       "1450(1=R) 3750(1=2R0106,2=Formule inconnue,3=1)"},
      {"parameter given twice", cat({head(), act(), formula("002", {{"7", "100"}, {"7", "200"}})}),
       "1450(1=R) 3750(1=2R0112,2=Parametre en double Montant du forfait,3=1)"},
      {"parameter fixed by the formula given again", cat({head(), act(), formula("001", {{"6", "100"}})}),
       "1450(1=R) 3750(1=2R0112,2=Parametre en double Pourcentage TM,3=1)"},
      {"parameter missing", cat({head(), act(), formula("002", {{"1", "0"}})}),
       "1450(1=R) 3750(1=2R0104,2=Parametre absent Pourcentage DR,3=1)"},
      {"PMSS needed and missing",
       cat({head(), act(),
            formula(
                "002",
                {{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "0"}, {"5", "100"}, {"6", "0"}, {"7", "0"}, {"8", "0"}})}),
       "1450(1=R) 3750(1=2R0108,2=PMSS absent)"},
      {"DR missing", cat({head(), act("1", {{6, ""}})}),
       "1450(1=R) 3750(1=2R0105,2=Montant absent D\xE9pense r\xE9"
       "elle,3=1)"},
      {"DR below MRO", cat({head(), act("1", {{6, "2000"}})}), "1450(1=R) 3750(1=2R0110,2=DR inferieure au MRO,3=1)"},
      // Table logic: controls, link codes, T5 search.
      {"control R1: code not in T6", cat({g2(), g101("4"), g107(), g1120(), act("1", {{4, "Z"}})}),
       "1450(1=R) 3750(1=2R0201,2=Code absent de T6,3=1)"},
      {"control R1: code refused for the regime", cat({g2(), g101("4"), g107(), g1120(), act("1", {{4, "Y"}})}),
       "1450(1=R) 3750(1=2R0202,2=Code refuse pour le regime,3=1)"},
      {"control R1: code allowed", cat({g2(), g101("4"), g107(), g1120(), act("1", {{4, "K"}})}),
       "1450(1=R,2=0200) " + rated},
      {"control R2: guarantee excluded",
       cat({g2(), g101("4"), group(107, 6, {{1, "4567"}, {2, "OONO"}}), g1120(), act()}),
       "1450(1=R) 3750(1=2R0203,2=Garantie exclue,3=1)"},
      {"control R2: rank past the guarantees",
       cat({g2(), g101("4"), group(107, 6, {{1, "4567"}, {2, "OO"}}), g1120(), act()}), "", source("tablesrm"),
       source("tablesr"), 0xDFE5},
      {"mutual identification missing", cat({g2(), g101(), group(107, 6, {{6, "R"}}), g1120(), act()}),
       "1450(1=R) 3750(1=2R0212,2=Donnee de regime absente Identification Mutuelle)"},
      {"regime 3: link code from T8, pass 2", cat({g2(), g101("3", "999", "45"), g107(), g1120(), act()}),
       "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1) 1910(5=1000,6=1000)"},
      {"no T5 line for the link code", cat({g2(), g101(), g107("1111"), g1120(), act()}),
       "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)"},
      {"default line used", cat({g2(), g101(), g107("1111"), g1120(), act()}), "1450(1=R,2=0200) " + rated,
       withT5(t5("00000000", 0, "001", "00004567") + t5("00000000", 0, "001", "\"\""))},
      {"two dated lines: the later one", cat({head(), act()}),
       "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1) 1910(5=1000,6=1000)",
       withT5(t5("20050101", 0, "001", "00004567") + t5("20050701", 0, "003", "00004567"))},
      {"a line dated after the act fails", cat({head(), act("1", {{2, "20050302"}})}), "1450(1=R,2=0200) " + rated,
       withT5(t5("20050101", 0, "001", "00004567") + t5("20050701", 0, "003", "00004567"))},
      {"a dated and an undated line: ambiguous", cat({head(), act()}),
       "1450(1=R) 3750(1=2R0206,2=Lignes T5 ambigues,3=1)",
       withT5(t5("20050101", 0, "001", "00004567") + t5("00000000", 0, "003", "00004567"))},
      {"treatment 1: amount 0", cat({head(), act()}),
       "1450(1=R,2=0200) 1610(1=1,15=0) 3750(1=1R0207,2=Montant nul 1,3=1) 1910(5=0,6=0)",
       withT5(t5("00000000", 1, "001", "00004567"))},
      {"treatment 3: formula 102 returned", cat({head(), act()}),
       "1450(1=R) 3760(1=1,2=102,3=A saisir,5=1,6=1,7=Plafond,8=M) "
       "3750(1=1R0209,2=Formule 102 a saisir,3=1)",
       withT5(t5("00000000", 3, "001", "00004567"))},
      {"treatment 4: the line's formula returned", cat({head(), act()}),
       "1450(1=R) 3760(1=1,2=012,3=Carte,5=2,6=1,7=Plafond,8=M,10=7,11=Montant du forfait,12=M) "
       "3750(1=2R0210,2=Formule a saisir,3=1)",
       withT5(t5("00000000", 4, "012", "00004567"))},
      {"treatment 5: act refused", cat({head(), act()}), "1450(1=R) 3750(1=2R0211,2=Acte refuse,3=1)",
       withT5(t5("00000000", 5, "001", "00004567"))},
      {"treatment 9: internal error", cat({head(), act()}), "", withT5(t5("00000000", 9, "001", "00004567")),
       source("tablesr"), 0xDFE5},
      // Criteria and operators.
      {"criterion 4 ')' 150 fails for the default coefficient", cat({head(), act()}),
       "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{4, ") 150/4"}}))},
      {"criterion 4 ')' 150 holds for 200", cat({head(), act("1", {{8, "200"}})}), "1450(1=R,2=0200) " + rated,
       withT5(t5("00000000", 0, "001", "00004567", {{4, ") 150/4"}}))},
      {"criterion 13 '~' holds without a code", cat({head(), act()}), "1450(1=R,2=0200) " + rated,
       withT5(t5("00000000", 0, "001", "00004567", {{13, "~"}}))},
      {"criterion 13 '~' fails with a code", cat({head(), act(), group(1710, 2, {{2, "ABC"}})}),
       "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)", withT5(t5("00000000", 0, "001", "00004567", {{13, "~"}}))},
      {"criterion 1 not tested beside criterion 6", cat({head(), act()}), "1450(1=R,2=0200) " + rated,
       withT5(t5("00000000", 0, "001", "00004567", {{1, "= 9/1"}, {6, "~"}}))},
      {"criterion 2 '{' list", cat({head(), act()}), "1450(1=R,2=0200) " + rated,
       withT5(t5("00000000", 0, "001", "00004567", {{2, "{ 'X   ' 'C   '"}}))},
      {"criterion 2 '}' list", cat({head(), act()}), "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{2, "} 'X   ' 'C   '"}}))},
      {"criterion 11 '[' age range", cat({head(), group(104, 12, {{12, "19700231"}}), act()}),
       "1450(1=R,2=0200) " + rated, withT5(t5("00000000", 0, "001", "00004567", {{11, "[ 50/1 60/1"}}))},
      {"criterion 11 without a birth date", cat({head(), act()}),
       "1450(1=R) 3750(1=2R0204,2=Donnee absente Date de naissance du b\xE9n\xE9"
       "ficiaire,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{11, "> 1/1"}}))},
      {"criterion 14 rate missing", cat({head(), act()}),
       "1450(1=R) 3750(1=2R0204,2=Donnee absente Taux applicable \xE0 la prestation,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{14, "= 70/2"}}))},
      {"criterion 10 nature of insurance", cat({head(), group(1511, 1, {}), group(1513, 1, {}), act()}),
       "1450(1=R,2=0200) " + rated, withT5(t5("00000000", 0, "001", "00004567", {{10, "= 41/1"}}))},
      {"criterion 19 '#'", cat({head(), act()}), "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{19, "# 'N'"}}))},
      {"unknown operator fails the line", cat({head(), act()}), "1450(1=R) 3750(1=2R0205,2=Aucune ligne T5,3=1)",
       withT5(t5("00000000", 0, "001", "00004567", {{7, "2A01"}}))},
      // Acts.
      {"acts before the first 1610 are not rated",
       cat({head(), group(1620, 11, {{1, "9"}, {4, "5000"}, {9, "3000"}}), act()}), "1450(1=R,2=0200) " + rated},
      {"a blocking act stops the totals", cat({head(), act(), act("2", {{6, ""}})}),
       "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 3750(1=2R0105,2=Montant absent D\xE9pense r\xE9"
       "elle,3=2)"},
  };
  for (const Invoice& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine checks its packages at start-up, so a row with its own tables needs a new start.
    start(c.common, c.family);
    const Result r = call(c.in);
    EXPECT_EQ(r.cr, c.cr);
    EXPECT_EQ(r.out, c.out);
  }
}

// Each row puts one criterion cell on the T5 line the worked act meets. When the cell holds, the
// output is the usual rated text; otherwise the line cannot be used and the act is not rated.
TEST_F(Rating, CriteriaAndOperators) {
  struct Row {
    const char* name;
    int criterion;
    std::string cell;
    Bytes more;                              // groups after the invoice head
    std::map<size_t, std::string> act_more;  // fields of the act
    bool passes;
    Bytes child = {};  // groups after the act
  };
  // The cells hold limits, the rows the data to meet them: fund 123 lies in '[ 100/1 200/1' and
  // outside '[ 1/1 100/1'. Contract type -2 is compared by its low byte, 0xFE, hence 254. With
  // groups 2100 and 1720 both present the kind of code is 4, from 2100, while 1720 alone gives 2.
  const Row rows[] = {
      {"1 invoice speciality", 1, "= 1/1", {}, {}, true},
      {"1 act speciality first", 1, "= 5/1", {}, {}, true, group(1870, 4, {{2, "X"}, {4, "5"}})},
      {"2 act code", 2, "= 'C   '", {}, {}, true},
      {"3 complement", 3, "= 'A'", {}, {{5, "A"}}, true},
      {"3 no complement", 3, "= 'A'", {}, {}, false},
      {"4 coefficient 100 below 101", 4, "< 101/4", {}, {}, true},
      {"4 coefficient 100 not above 100", 4, "> 100/4", {}, {}, false},
      {"5 without PELVO has no value", 5, "~", {}, {}, true},
      {"7 agreement code at most 0", 7, "( 0/1", {}, {}, false},
      {"8 executing fund", 8, "= 77/2", group(3500, 1, {{1, "77"}}), {}, true},
      {"9 contract type, low byte", 9, "= 254/1", group(1321, 13, {{1, "-2"}}), {}, true},
      {"12 kind of code, the last in order",
       12,
       "= 4/1",
       {},
       {},
       true,
       cat({group(2100, 2, {{2, "Y"}}), group(1720, 2, {{2, "X"}})})},
      {"12 kind of code CIP", 12, "= 2/1", {}, {}, true, group(1720, 2, {{2, "X"}})},
      {"13 code blank-padded", 13, "= 'ABC          '", {}, {}, true, group(2100, 2, {{2, "ABC"}})},
      {"14 applicable rate", 14, "= 70/2", {}, {{13, "70"}}, true},
      {"15 MRO above 0", 15, "= 0/1", {}, {}, true},
      {"16 type of associated services", 16, "= '7'", {}, {}, false},
      {"17 services text", 17, "~", {}, {}, true},
      {"18 situation code", 18, "= 300/2", group(1130, 8, {{8, "300"}}), {}, true},
      {"18 no situation code", 18, "= 300/2", {}, {}, false},
      {"20 fund code", 20, "[ 100/1 200/1", {}, {}, true},
      {"20 fund code outside", 20, "[ 1/1 100/1", {}, {}, false},
  };
  const std::string rated = "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    start(source("tablesr"), withT5(t5("00000000", 0, "001", "00004567", {{r.criterion, r.cell}})));
    const Result res = call(cat({head(), r.more, act("1", r.act_more), r.child}));
    EXPECT_EQ(res.cr, 0);
    // A failing row is only required to differ from the rated text; the actual text is printed to
    // show which diagnostic it gave.
    EXPECT_EQ(res.out == rated, r.passes) << res.out;
  }
}

// Checks which logic is chosen when the invoice carries a card zone, fields of group 107 or both.
// In the expected texts, 0201 in group 1450 marks card logic and 0200 table logic; the semi-manual
// invoice has neither.
TEST_F(Rating, CardTypeAndModeTable) {
  auto zone = group(111, 1, {{1, trqgen::card_zone_text("A1B12C1500C2000E0")}});
  const Bytes frame = group(1410, 1, {{1, "0"}});
  struct Row {
    const char* name;
    Bytes in;
    std::string out;
  };
  // The second row adds the services text in field 5 of group 107, and the same regime and card go
  // from manual entry to card logic. The third gives field 3 but no group 111, so regime 1 is
  // rated from its T5 lines.
  const Row rows[] = {
      {"type 0, TC only: semi-manual", cat({g2(), g101("6"), g107(), g1120(), zone, frame, act()}),
       "1450(1=R) 3750(1=2R0200,2=Saisie des montants)"},
      {"type 1 from the services text: card logic",
       cat({g2(), g101("6"), group(107, 6, {{1, "4567"}, {5, "SERVICES"}}), g1120(), zone, frame, act()}),
       "1450(1=R,2=0201) 1610(1=1,15=1500) 3715(1=1,2=Forfait 20 plafond 15) 1910(5=1500,6=1500)"},
      {"type 1 with T5 and TC but no group 111: table logic",
       cat({g2(), g101(), group(107, 6, {{1, "4567"}, {3, "1"}}), g1120(), frame, act()}),
       "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    start();
    const Result res = call(r.in);
    EXPECT_EQ(res.cr, 0);
    EXPECT_EQ(res.out, r.out);
  }
}

// Formula 002 leaves all eight parameters to the invoice, so a row can isolate one term.
// Percentages are in hundredths of a percent, 10000 being 100 %, and amounts in cents.
TEST_F(Rating, FormulaArithmetic) {
  struct Row {
    const char* name;
    std::map<size_t, std::string> act;  // fields of 1610 over the worked act
    std::vector<std::pair<std::string, std::string>> params;
    std::string out;
    bool tc = true;  // group 2020 gives the TC
  };
  // Fills the parameters a row does not name with 0, because formula 002 refuses an absent one
  // with 0104. given is taken by value since operator[] needs a non-const map.
  auto all = [](std::map<std::string, std::string> given) {
    std::vector<std::pair<std::string, std::string>> p;
    for (int i = 1; i <= 8; ++i)
      p.push_back({std::to_string(i), given.count(std::to_string(i)) ? given[std::to_string(i)] : "0"});
    return p;
  };
  // DR is field 6, TR field 12, MRO field 14. Ceiling: 2500 at 100 % is cut to 500. Rounding goes
  // to the nearest cent: 1000 * 33.33 % = 333.3 gives 333, 1001 * 33.33 % = 333.63 gives 334.
  // PMSS: 380000 * 0.10 % = 380. TC: 2000 * 10 % = 200. The last row ends at DR - MRO = 99999999 -
  // 3000 = 99996999; its product, about 10^16, does not fit in 32 bits. Parameter 1 at 0 sets no
  // ceiling, or the other rows would pay 0.
  const Row rows[] = {
      {"nothing to pay",
       {{6, "2500"}, {14, "1750"}},
       all({}),
       "1610(1=1,15=0) 2010(1=1,2=F) 3715(1=1,2=Forfait de 0 euros)"},
      {"TM 100 %", {{6, "2500"}, {12, "2500"}, {14, "1750"}}, all({{"6", "10000"}}), "1610(1=1,15=750)"},
      {"ceiling", {{6, "2500"}, {14, "1750"}}, all({{"1", "500"}, {"2", "10000"}}), "1610(1=1,15=500)"},
      {"rounding down", {{12, "1000"}}, all({{"3", "3333"}}), "1610(1=1,15=333)"},
      {"rounding up", {{12, "1001"}}, all({{"3", "3333"}}), "1610(1=1,15=334)"},
      {"flat amount label",
       {},
       all({{"7", "1500"}}),
       "1610(1=1,15=1500) 2010(1=1,2=F) 3715(1=1,2=Forfait de 15 euros)"},
      {"flat amount label with cents",
       {},
       all({{"7", "1550"}}),
       "1610(1=1,15=1550) 2010(1=1,2=F) 3715(1=1,2=Forfait de 15.50 euros)"},
      {"PMSS percentage", {}, all({{"5", "10"}}), "1610(1=1,15=380)"},
      {"TC percentage without TC",
       {},
       all({{"8", "100"}}),
       "3750(1=2R0105,2=Montant absent Tarif de convention,3=1)",
       false},
      {"TC percentage", {}, all({{"8", "1000"}}), "1610(1=1,15=200)"},
      {"huge percentages stay bounded", {{6, "99999999"}}, all({{"2", "99999999"}}), "1610(1=1,15=99996999)"},
  };
  start();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Result res = call(cat({head(), group(3730, 1, {{1, "380000"}}), act("1", r.act), formula("002", r.params),
                                 r.tc ? group(2020, 2, {{2, "2000"}}) : Bytes{}}));
    ASSERT_EQ(res.cr, 0);
    // The closing bracket in the rows' texts matters: it keeps 15=333 from matching a longer
    // number.
    EXPECT_NE(res.out.find(r.out), std::string::npos) << res.out << "\n  " << r.out;
  }
}

// A label built with the host's number format would show a decimal comma under French settings.
// The label must hold a point whatever the locale, and this test fails if a comma slips in.
TEST_F(Rating, LabelAmountsIgnoreTheHostsLocale) {
  FrenchNumbers fr;
  if (!fr.active()) GTEST_SKIP() << "no French locale can be made here";
  start();
  auto params = [](const char* v) {
    std::vector<std::pair<std::string, std::string>> p;
    for (int i = 1; i <= 8; ++i) p.push_back({std::to_string(i), i == 7 ? v : "0"});
    return p;
  };
  // 5 cents check the leading zeros of the fraction, 0.05 rather than 0.5, and 1500 the form
  // without decimals. The first pair is named so that the list's type can be deduced for the
  // braced ones.
  for (const auto& [forfait, texte] :
       {std::pair{"1550", "Forfait de 15.50 euros"}, {"5", "Forfait de 0.05 euros"}, {"1500", "Forfait de 15 euros"}}) {
    SCOPED_TRACE(forfait);
    const Result res = call(cat({head(), group(3730, 1, {{1, "380000"}}), act("1", {}), formula("002", params(forfait)),
                                 group(2020, 2, {{2, "2000"}})}));
    ASSERT_EQ(res.cr, 0);
    EXPECT_NE(res.out.find(std::string("3715(1=1,2=") + texte + ")"), std::string::npos) << res.out;
  }
}

TEST_F(Rating, CardLogicRatesFromTheContractLines) {
  // Regime 6 (CRT): TC only, table TCMGRC with one class 0001.
  const Bytes base = cat({g2(), g101("6"), group(109, 12, {{11, "1"}, {12, "06123"}}), g1120(), g3700()});
  // Encodes the symbols with a right CRC and wraps them in group 111, so these rows get past the
  // CRC check to the decoding.
  auto zone = [](const std::string& symbols) { return group(111, 1, {{1, trqgen::card_zone_text(symbols)}}); };
  struct Row {
    const char* name;
    Bytes card;
    std::string out;
  };
  // Formula 012 takes parameter 1 as ceiling and 7 as flat amount, so 1500 and 2000 give min(2000,
  // 1500) = 1500. The generic line D7 pays 10 % of DR, 5000 * 10 % = 500. Class 2 is absent from
  // TCMGRC, which leaves 0216 when no D line exists. A third parameter exceeds the two of 012,
  // hence 0218, and A1 with A01 collide because both pad to 0001.
  const Row rows[] = {
      {"class 0001 with formula 012", zone("A1B12C1500C2000E0"),
       "1450(1=R,2=0201) 1610(1=1,15=1500) 3715(1=1,2=Forfait 20 plafond 15) 1910(5=1500,6=1500)"},
      {"no class: the generic line", zone("D7A2C3E0"),
       "1450(1=R,2=0201) 1610(1=1,15=500) 3715(1=1,2=DR 10) 1910(5=500,6=500)"},
      {"no class and no generic line", zone("A2C3E0"), "1450(1=R) 3750(1=2R0216,2=Aucune classe,3=1)"},
      {"treatment code of the class", zone("A1C2E0"),
       "1450(1=R,2=0201) 1610(1=1,15=0) 3750(1=1R0208,2=Montant nul 2,3=1) 1910(5=0,6=0)"},
      {"more card parameters than the formula takes", zone("A1B12C1500C2000C3000E0"),
       "1450(1=R) 3750(1=2R0218,2=Trop de parametres carte)"},
      {"two classes matching", zone("A1C2A2C1E0"), "1450(1=R) 3750(1=2R0217,2=Classes multiples 0201)"},
      {"a class given twice", zone("A1C2A01C1E0"),
       "1450(1=R) 3750(1=2R0214,2=Zone carte illisible Analyse Zone Commune KO => Classes de prestation en double)"},
      {"CRC wrong",
       [] {
         std::string t = trqgen::card_zone_text("A1B12C1500C2000E0");
         t[114] = t[114] == ' ' ? '!' : ' ';
         return group(111, 1, {{1, t}});
       }(),
       "1450(1=R) 3750(1=2R0213,2=CRC zone carte)"},
      {"syntax wrong", zone("A1C4E0"), "1450(1=R) 3750(1=2R0214,2=Zone carte illisible Analyse Zone Commune KO)"},
      {"character outside the six-bit range",
       group(111, 1, {{1, std::string("H;$L%0#\"  x") + std::string(101, ' ') + ".;N"}}),
       "1450(1=R) 3750(1=2R0214,2=Zone carte illisible Analyse Zone Commune KO)"},
      {"no group 111: semi-manual", Bytes{}, "1450(1=R) 3750(1=2R0200,2=Saisie des montants)"},
  };
  // Two lines without criteria, so classes 0001 and 0002 both match; the standard table has one
  // class and can't give 0217.
  const std::string tc2 = table_lines(
      source("tablesrm"), "TCMGRC",
      "line 0001 | | | | | | | | | | | | | | | | | | | |\nline 0002 | | | | | | | | | | | | | | | | | | | |\n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row is picked by its name, so renaming it means changing this text too.
    start(source("tablesr"), std::string(r.name) == std::string("two classes matching") ? tc2 : source("tablesrm"));
    const Result res = call(cat({base, r.card, group(1410, 1, {{1, "0"}}), act()}));
    EXPECT_EQ(res.cr, 0);
    EXPECT_EQ(res.out, r.out);
  }
}

// The reasons differ: 'E' lists the formulas even where automatic rating is possible, while 'P'
// then answers 0109 and lists them for the semi-manual invoice. A refused direct payment replaces
// the list even for 'E'.
TEST_F(Rating, HelpCallListsTheFormulas) {
  start();
  // Each parameter takes four fields from 6 on: number, name, type and value. Values are empty
  // here, so fields 9, 13, 17 and so on are missing. Field 5 counts the parameters left to enter:
  // 012 has two and starts them at 6 and 10.
  const std::string catalogue =
      "3760(2=001,3=Ticket moderateur,4=du TM,5=0) "
      "3760(2=002,3=Toutes valeurs,5=8,6=1,7=Plafond,8=M,10=2,11=Pourcentage DR,12=P,14=3,15=Pourcentage TR,16=P,"
      "18=4,19=Pourcentage montant RO,20=P,22=5,23=Pourcentage du PMSS,24=P,26=6,27=Pourcentage TM,28=P,30=7,"
      "31=Montant du forfait,32=M,34=8,35=Pourcentage TC,36=P) "
      "3760(2=003,3=Pourcentage fixe,5=0) 3760(2=007,3=Generique carte,5=0) "
      "3760(2=012,3=Carte,5=2,6=1,7=Plafond,8=M,10=7,11=Montant du forfait,12=M) "
      "3760(2=102,3=A saisir,5=1,6=1,7=Plafond,8=M)";
  const Bytes automatic = head();
  EXPECT_EQ(call(automatic, 'E', true).out, catalogue);
  EXPECT_EQ(call(automatic, 'P', true).out, "3750(1=1R0109,2=Tarification automatique possible)");
  EXPECT_EQ(call(cat({g2(), g101("7"), g107(), g1120()}), 'P', true).out, catalogue);
  EXPECT_EQ(call(cat({g2(), g101("5"), g107(), g1120(), group(1410, 1, {{1, "2"}})}), 'E', true).out,
            "3750(1=2R0100,2=Tiers payant refuse)");
}

// The packages start-up checked are the ones rated from until the shutdown.
// A package renamed over the common one in use changes nothing: here one
// whose CRC start-up refuses, with formula 001 at 50 % and its label
// changed. The common package changed in place since (another valid
// package, one diagnostic more) answers the file code, never an amount,
// with a trace line naming it.
TEST_F(Rating, RatesOnlyFromThePackagesStartUpChecked) {
  const Bytes in = cat({head(), act()});
  const std::string rated = "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)";
  const fs::path tables = dir / "tables";
  start();
  const std::string catalogue = call(in, 'E', true).out;
  ASSERT_EQ(call(in).out, rated);
  Bytes half =
      trqgen::build(replace(source("tablesr"), "line 001 | 0 | 0 | 0 | 0 | 0 | 20000 | 0 | 0 | Ticket moderateur",
                            "line 001 | 0 | 0 | 0 | 0 | 0 | 10000 | 0 | 0 | Ticket MODERATEUR"));
  half[0] = half[0] == 'F' ? 'E' : 'F';  // the CRC field no longer matches
  // Written under another name and then renamed: a rename gives the path a new file and leaves the
  // old one's content intact for whoever has it open, whereas writing to tablesr.trq would change
  // it in place.
  korva::test::write_file(tables / "nouveau.trq", half);
  fs::rename(tables / "nouveau.trq", tables / "tablesr.trq");
  // Twice, so that a reload put off to the next call would show too.
  for (int i = 0; i < 2; ++i) {
    const Result r = call(in);
    EXPECT_EQ(r.cr, 0);
    EXPECT_EQ(r.out, rated);
  }
  EXPECT_EQ(call(in, 'E', true).out, catalogue);

  // Builds the standard packages again and makes them the checked ones, so the second half starts
  // from a valid state.
  start();
  const std::string trace = dir / "trace.log";
  ASSERT_EQ(engine().InitTrace(trace.c_str(), "w", 5, 1), 0);
  // Same path, no rename: the file in use itself changes. The new package is valid, so the refusal
  // comes from the change and not from a bad CRC.
  korva::test::write_file(tables / "tablesr.trq", trqgen::build(source("tablesr") + "line 0219 | 2 | En plus\n"));
  EXPECT_EQ(call(in).cr, 0xD615);
  EXPECT_EQ(call(in, 'E', true).cr, 0xD615);
  EXPECT_EQ(engine().InitTrace(trace.c_str(), "a", 5, 0), 0);
  std::istringstream lines(korva::test::read_text(trace));
  bool named = false;
  // Path and code must stand on the same line; once one is found, named stays true. The traced
  // code, 0xD610, differs from the returned 0xD615.
  for (std::string l; std::getline(lines, l);)
    named = named ||
            (l.find((tables / "tablesr.trq").string()) != std::string::npos && l.find("0xD610") != std::string::npos);
  EXPECT_TRUE(named);
}

#if defined(__SANITIZE_ADDRESS__)
// Largest single block asked for while g_mesure is set. Atomic, as allocation hooks may run on any
// thread.
std::atomic<size_t> g_plus_grand{0};
std::atomic<bool> g_mesure{false};
// Called by the sanitizer at each allocation. It must not allocate itself, or it would call itself
// again.
void allocation_vue(const volatile void*, size_t n) {
  if (!g_mesure) return;
  size_t avant = g_plus_grand;
  // Raises the maximum: a failed exchange reloads avant with the current value, so the loop ends
  // once n is stored or another thread has stored at least n.
  while (n > avant && !g_plus_grand.compare_exchange_weak(avant, n)) {
  }
}
void liberation_vue(const volatile void*) {}
#endif

// A label column declared of 1 GiB, which only bounds each cell: every cell
// is read at its own length, so the same invoices rate the same within an
// address space of 256 MB. The address sanitizer reserves terabytes of
// address space: under it the largest block allocated while rating is
// measured instead.
TEST_F(Rating, CellsAreReadAtTheirOwnLength) {
  // 1073741824 is 2^30, one GiB; both label declarations get it, while the cells keep their short
  // texts.
  std::string common = replace(source("tablesr"), "variable 11*E40", "variable 11*E1073741824");
  start(replace(common, "variable E60", "variable E1073741824"));
  const struct {
    Bytes in;
    std::string out;
  } cases[] = {
      {cat({head(), act()}), "1450(1=R,2=0200) 1610(1=1,15=1000) 3715(1=1,2=TM 100 %) 1910(5=1000,6=1000)"},
      {cat({head(), act(), formula("999", {})}), "1450(1=R) 3750(1=2R0106,2=Formule inconnue,3=1)"},
      {cat({head(), act(), formula("001", {{"6", "100"}})}),
       "1450(1=R) 3750(1=2R0112,2=Parametre en double Pourcentage TM,3=1)"},
  };
  // 268435456 bytes, a quarter of the declared width, so a single buffer of that width breaks the
  // limit.
  constexpr size_t kLimite = size_t{256} << 20;
#if defined(__SANITIZE_ADDRESS__)
  // static, so that a repeated test does not install the hooks again; 0 means they could not be
  // installed.
  static const bool crochets = __sanitizer_install_malloc_and_free_hooks(&allocation_vue, &liberation_vue) != 0;
  ASSERT_TRUE(crochets);
  for (const auto& c : cases) {
    g_plus_grand = 0;
    // Measures the call alone: start() and the test's own comparisons stay out.
    g_mesure = true;
    const Result r = call(c.in);
    g_mesure = false;
    EXPECT_EQ(r.cr, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_LT(g_plus_grand.load(), kLimite);
  }
#else
  for (const auto& c : cases) {
    // An unprivileged process can't raise a lowered hard limit again, so the limit is set inside
    // status_within and not in the test itself. The status is what comes back, so results are
    // encoded in it rather than asserted.
    const auto cr = korva::test::status_within([&]() -> uint16_t {
      const rlimit l{kLimite, kLimite};
      // 0xEEEE tells a limit that could not be set from 0xEEEF, a wrong text.
      if (::setrlimit(RLIMIT_AS, &l) != 0) return 0xEEEE;
      const Result r = call(c.in);
      return r.cr ? r.cr : (r.out == c.out ? 0 : 0xEEEF);
    });
    EXPECT_EQ(cr, std::optional<uint16_t>(0)) << c.out;
  }
#endif
}

}  // namespace
