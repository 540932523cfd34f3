// The code-table stand-in as the console uses it: labels by table, key and
// qualifier from a text file, keys through the caller's TABCODECHAR, bounded
// labels and the printable form of card text.
#include <gtest/gtest.h>

#include <korva/codetab.h>
#include <korva/export.h>
#include <korva/test_support.h>

#include <array>
#include <string>

#include "codetab_sim.h"

// The table the console exports; here one key character is moved so that the
// test sees the library apply it.
unsigned char TABCODECHAR[256] = {};

namespace {

// One look-up and its outcome; `result` is expected both as return value and as detail, and a null
// `label` marks a look-up that finds nothing.
struct Lookup {
  const char* table;
  const char* key;
  const char* qualifier;
  uint16_t result;
  const char* label;
};

class Codetab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Identity for every byte except 0xD9, so only a key holding that byte can show whether the
    // table was applied.
    for (int i = 0; i < 256; ++i) TABCODECHAR[i] = static_cast<unsigned char>(i);
    TABCODECHAR[0xD9] = 0xDA;
    // The lines also cover the parser's edge cases: a comment, a CR before the line feed, a line
    // without semicolons, and a 300-character label longer than any buffer used here.
    korva::test::write_text(dir / "t.txt",
                            "# comment\n"
                            "G03;21;;Docteur\r\n"
                            "G102;10;1;Tiers payant qualifié\n"
                            "G102;10;;Sans qualificatif\n"
                            "NOM_CHAMP;G12;;Spécialités\n"
                            "G07;\xC3\x9A;;Clé Ú\n"
                            "not a table line\n"
                            "G20;99;;" +
                                std::string(300, 'x') + "\n");
    // The library's tables are shared by the whole process, so each test loads its own file to
    // replace what the previous one left.
    ASSERT_EQ(SIM_CodetabLoad((dir / "t.txt").c_str()), 0);
  }
  korva::test::TempDir dir{"codetab"};
};

TEST_F(Codetab, LabelsByTableKeyAndQualifier) {
  const Lookup cases[] = {
      {"G03", "21", "", 0, "Docteur"},
      {"G102", "10", "1", 0, "Tiers payant qualifi\xE9"},
      {"G102", "10", "", 0, "Sans qualificatif"},
      {"G102", "10", "2", 1, nullptr},
      {"NOM_CHAMP", "G12", "", 0,
       "Sp\xE9"
       "cialit\xE9s"},
      {"G07", "\xD9", "", 0, "Cl\xE9 \xDA"},  // key moved by TABCODECHAR
      {"G03", "22", "", 1, nullptr},
      {"G99", "21", "", 1, nullptr},
  };
  EXPECT_EQ(SIM_CodetabBound(), 1);
  for (const Lookup& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "/" + c.key + "/" + c.qualifier);
    std::array<char, 256> label{};
    // 77 is no expected result, so a detail left unwritten would fail the comparison.
    uint16_t detail = 77, length = 256;
    ASSERT_EQ(WOQTAB_LectureLibelle(&detail, c.table, c.key, c.qualifier, "", &length, label.data()), c.result);
    EXPECT_EQ(detail, c.result);
    // An absent label leaves `length` and the buffer untouched, so they are checked only when one
    // is found.
    if (c.label) {
      EXPECT_STREQ(label.data(), c.label);
      EXPECT_EQ(length, std::string(c.label).size());
    }
  }
}

TEST_F(Codetab, LabelCutToTheCallersCapacity) {
  std::array<char, 256> label{};
  uint16_t detail = 0, length = 0;  // 0: the usual 256 bytes
  ASSERT_EQ(WOQTAB_LectureLibelle(&detail, "G20", "99", "", "", &length, label.data()), 0);
  EXPECT_EQ(length, 255);
  EXPECT_EQ(label[255], '\0');
  char small[8];
  // The previous call left 255 here; the size must be set again or the library would write past
  // the 8 bytes.
  length = sizeof small;
  ASSERT_EQ(WOQTAB_LectureLibelle(&detail, "G20", "99", "", "", &length, small), 0);
  EXPECT_EQ(length, 7);
  EXPECT_STREQ(small, "xxxxxxx");
  EXPECT_EQ(WOQTAB_LectureLibelle(nullptr, "G20", "99", "", "", &length, small), 3);
}

TEST_F(Codetab, PrintableFormBlanksControlBytesOnly) {
  // The bytes sit at or near the edges of the blanked ranges: 0x1F is the last low control, 0xA0
  // the first byte kept after the upper ones.
  char text[] = {'A', '\0', '\x1F', '\xE9', '\x7F', '\x85', '\xA0', 'z'};
  // Input and output are the same buffer, which checks conversion in place.
  ASSERT_EQ(WOQTAB_ISO8859EnEditable(text, sizeof text, text), 0);
  EXPECT_EQ(std::string(text, sizeof text), std::string("A  \xE9  \xA0z", 8));
}

TEST_F(Codetab, MissingFileGivesEmptyTables) {
  EXPECT_EQ(SIM_CodetabLoad((dir / "none.txt").c_str()), 1);
  char label[16];
  uint16_t detail = 0, length = sizeof label;
  // SetUp had loaded this very key, so its absence shows that the failed load emptied the tables.
  EXPECT_EQ(WOQTAB_LectureLibelle(&detail, "G03", "21", "", "", &length, label), 1);
}

}  // namespace
