// The card's complementary zone: the encoder of the tests against the golden
// text, and the decoder on good and damaged texts.
#include <gtest/gtest.h>

#include <string>

#include "card_zone.h"
#include "trqgen.h"

namespace {

using trqr::LigneContrat;
using trqr::ResultatZone;

// The contract lines as "class/code/formula(p,...)".
std::string lines(const std::vector<LigneContrat>& ls) {
  // The class keeps its padding inside the brackets, so a blank class shows as four spaces.
  // Parameters below nb_parametres are dereferenced, so the decoder must have set them.
  std::string out;
  for (const auto& l : ls) {
    if (!out.empty()) out += " ";
    out += "[" + l.classe + "]/" + std::to_string(l.code) + "/" + l.formule + "(";
    for (unsigned i = 0; i < l.nb_parametres; ++i) out += (i ? "," : "") + std::to_string(*l.parametres[i]);
    out += ")";
  }
  return out;
}

TEST(CardZone, GoldenTextDecodesToItsContractLine) {
  // 11 + 101 + 3 characters make the full 115.
  const std::string golden = std::string("H;$L%0#\"  X") + std::string(101, ' ') + ".;N";
  EXPECT_EQ(trqgen::card_zone_text("A1B12C1500C2000E0"), golden);
  // The decoder reads the fixed text rather than the encoder's output, so the two can't agree on a
  // shared mistake.
  EXPECT_TRUE(trqr::crc_zone_correct(golden));
  std::vector<LigneContrat> ls;
  ASSERT_EQ(trqr::decoder_zone(golden, ls), ResultatZone::ok);
  EXPECT_EQ(lines(ls), "[0001]/0/012(1500,2000)");
}

// In the accepted rows D gives a blank class and A a class padded to four digits. C straight after
// the class is a treatment code, while C after a formula is a parameter, where one digit or seven
// are refused and eight parameters are the most.
TEST(CardZone, GrammarCases) {
  struct Case {
    const char* symbols;
    ResultatZone r;
    const char* lines;
  };
  const Case cases[] = {
      {"A1B12C1500C2000E0", ResultatZone::ok, "[0001]/0/012(1500,2000)"},
      {"D7A2C3E0", ResultatZone::ok, "[    ]/0/007() [0002]/3/()"},
      {"D7E0", ResultatZone::ok, "[    ]/0/007()"},
      {"D123C10A1234C5A12B1E0", ResultatZone::ok, "[    ]/0/123(10) [1234]/5/() [0012]/0/001()"},
      {"A1B1C11C22C33C44C55C66C77C88E0", ResultatZone::ok, "[0001]/0/001(11,22,33,44,55,66,77,88)"},
      {"A1B1C11C22C33C44C55C66C77C88C99E0", ResultatZone::syntaxe, ""},  // a ninth parameter
      {"A1C4E0", ResultatZone::syntaxe, ""},                             // treatment 4 refused
      {"A1C0E0", ResultatZone::syntaxe, ""},
      {"A1B1C5E0", ResultatZone::syntaxe, ""},        // parameter of one digit
      {"A1B1C1234567E0", ResultatZone::syntaxe, ""},  // parameter of seven digits
      {"A12345B1E0", ResultatZone::syntaxe, ""},      // class of five digits
      {"A1B1234E0", ResultatZone::syntaxe, ""},       // formula of four digits
      {"A1BFE0", ResultatZone::syntaxe, ""},          // 'F' is no digit
      {"A5C1A05C2E0", ResultatZone::doublon, ""},     // both 0005
      {"A1C1E1", ResultatZone::syntaxe, ""},          // 'E' followed by other than '0'
      {"E0", ResultatZone::syntaxe, ""},
      {"AE0", ResultatZone::syntaxe, ""},
      {"A1C1", ResultatZone::syntaxe, ""},  // no 'E' before the end
      {"", ResultatZone::syntaxe, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbols);
    const std::string text = trqgen::card_zone_text(c.symbols);
    // A right CRC in all rows leaves the grammar as the sole cause of a refusal; the refused rows
    // also expect an empty ls.
    EXPECT_TRUE(trqr::crc_zone_correct(text));
    std::vector<LigneContrat> ls;
    EXPECT_EQ(trqr::decoder_zone(text, ls), c.r);
    EXPECT_EQ(lines(ls), c.lines);
  }
}

// The two checks are independent: a wrong CRC still decodes, and an empty or too long text or a
// character out of range passes the CRC check, so that the decoder reports it. A caller needs
// both.
TEST(CardZone, DamagedTexts) {
  const std::string good = trqgen::card_zone_text("A1B12C1500C2000E0");
  struct Case {
    const char* name;
    std::string text;
    bool crc;
    ResultatZone r;
  };
  std::string crc = good;
  // Picks whichever of two characters differs from the stored one, so the text surely changes and
  // can still be decoded.
  crc[114] = crc[114] == '!' ? '"' : '!';
  std::string bit = good;
  // '.' is 0x2E and becomes 0x3E, '>', still a character the decoder accepts.
  bit[112] = static_cast<char>(bit[112] ^ 0x10);  // one of the two data bits of x113
  const Case cases[] = {
      {"stored CRC changed", crc, false, ResultatZone::ok},
      {"data bit of the 113th character changed", bit, false, ResultatZone::ok},
      {"truncated to 60 characters", good.substr(0, 60), false, ResultatZone::ok},
      {"empty", "", true, ResultatZone::syntaxe},
      {"lower-case letter", "a" + good.substr(1), true, ResultatZone::syntaxe},
      {"control character", std::string(1, '\x01') + good.substr(1), true, ResultatZone::syntaxe},
      {"byte above 0x7F", std::string(1, '\xE9') + good.substr(1), true, ResultatZone::syntaxe},
      {"longer than 115", good + "!", true, ResultatZone::syntaxe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trqr::crc_zone_correct(c.text), c.crc);
    std::vector<LigneContrat> ls;
    EXPECT_EQ(trqr::decoder_zone(c.text, ls), c.r);
  }
}

}  // namespace
