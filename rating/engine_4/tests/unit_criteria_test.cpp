// Normal forms of criterion values, cleaning of table values and the
// condition operators.
#include "unit_support.h"

namespace {

using namespace trq4;

// `result` is the text expected after the call, also on refusal, when it must be empty.
struct FormCase {
  const char* text;
  size_t width;
  char format;
  bool valid;
  const char* result;
};

// Values end up left-aligned and filled with blanks to `width`. Format N drops leading zeros but
// keeps one for zero itself, and keeps a leading blank, so " 1" is unchanged. Format A drops
// leading blanks. Blank text, an all-zero date and anything longer than the width are refused.
TEST(Engine4Criteria, NormalForms) {
  const FormCase cases[] = {
      {"00012", 5, 'N', true, "12   "}, {"000", 3, 'N', true, "0  "},
      {"0 0", 3, 'N', true, "0  "},     {"1", 2, 'N', true, "1 "},
      {" 1", 2, 'N', true, " 1"},       {"20240115", 8, 'D', true, "20240115"},
      {"00000000", 8, 'D', false, ""},  {"2024", 8, 'D', true, "2024    "},
      {"  AB", 4, 'A', true, "AB  "},   {"   ", 3, 'A', false, ""},
      {"", 3, 'A', false, ""},          {"ABCD", 3, 'A', false, ""},
      {"12345", 4, 'N', false, ""},     {" x", 2, '?', true, "x "},
  };
  for (const auto& c : cases) {
    // The function rewrites its argument, so each case works on a fresh copy.
    std::string t = c.text;
    EXPECT_EQ(usTRQ4_FormaterDonneeCritere(t, c.width, c.format), c.valid) << c.text << " " << c.format;
    EXPECT_EQ(t, c.result) << c.text << " " << c.format;
  }
}

// Unlike the normal forms, cleaning adds no padding and an empty result is no refusal: the return
// value is just the new length. A date of eight zeros becomes empty, as does the nine-character
// text starting with them, and format X leaves even outer blanks alone.
TEST(Engine4Criteria, CleaningOfTableValues) {
  const struct {
    const char* text;
    char format;
    const char* result;
  } cases[] = {
      {"  AB  ", 'A', "AB"}, {"   ", 'A', ""},      {"0012", 'N', "12"},    {"000", 'N', "0"},
      {"", 'N', ""},         {"00000000", 'D', ""}, {"000000001", 'D', ""}, {"20240101", 'D', "20240101"},
      {" 01 ", 'X', " 01 "},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(usTRQ4_SuppressionDonneesSuperflues(t, c.format), std::string(c.result).size()) << c.text;
    EXPECT_EQ(t, c.result) << c.text << " " << c.format;
  }
}

// The first byte of `condition` is the operator and the rest its operands.
struct OpCase {
  std::string condition;
  std::string value;  // in normal form
  char format;
  bool holds;
};

// The value stands on the left: "(12" holds up to 12 and ")12" from 12 on. Lists are cut into
// pieces as long as the value, so "AABBCC" against "CC" gives AA, BB and CC. For "." and "/" the
// second byte is a position counted from 1.
TEST(Engine4Criteria, Operators) {
  // The position byte and the letter are separate literals because "\x02B" would be read as the
  // single byte 0x2B. The zero position needs an explicit length, or the string would end before
  // it.
  const OpCase cases[] = {
      // Operands are put into normal form before the comparison.
      {"=00012", "12   ", 'N', true},
      {"=12", "12", 'N', true},
      {"=13", "12", 'N', false},
      {"#13", "12", 'N', true},
      {"#12", "12", 'N', false},
      {"<13", "12", 'N', true},
      {"<12", "12", 'N', false},
      {">11", "12", 'N', true},
      {">12", "12", 'N', false},
      {"(12", "12", 'N', true},
      {"(11", "12", 'N', false},
      {")12", "12", 'N', true},
      {")13", "12", 'N', false},
      // Byte comparison: "9 " is above "10".
      {">10", "9 ", 'N', true},
      {"{AABBCC", "CC", 'A', true},
      {"{AABBCC", "DD", 'A', false},
      {"}AABBCC", "DD", 'A', true},
      {"}AABBCC", "BB", 'A', false},
      {"{AAB", "BB", 'A', false},  // a piece that does not fit whole is no operand
      {"}", "BB", 'A', true},
      {"=", "BB", 'A', false},  // no operand to compare with
      {std::string(".\x02") + "B", "AB", 'A', true},
      {std::string(".\x01") + "B", "AB", 'A', false},
      {std::string("/\x01") + "B", "AB", 'A', true},
      {std::string("/\x02") + "B", "AB", 'A', false},
      {std::string(".\x03") + "B", "AB", 'A', false},  // position beyond the value
      {std::string(".\x00", 2) + "A", "AB", 'A', false},
      {std::string(".\x02") + "BB", "AB", 'A', false},  // not three bytes
      {"*AB", "AB", 'A', false},
      {"", "AB", 'A', false},
  };
  for (const auto& c : cases) EXPECT_EQ(usTRQ4_EvaluerCritere(c.condition, c.value, c.format), c.holds) << c.condition;
}

}  // namespace
