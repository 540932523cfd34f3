// trq4gen against bytes worked out by hand: the reserved zone of the worked
// invoice 4 and the 6-bit encodings of entries, identifiers and values.
#include "unit_support.h"

namespace {

using namespace rate4test;

TEST(Engine4Generator, ReservedZones) {
  const struct {
    const char* source;
    std::string text;  // before the padding blanks
  } cases[] = {
      // Version '0', N = 1 ('!'), DPC 1 (' ' '!'), display '2', criterion 2
      // met ('(' = 8), criteria 6 to 8 absent (' '), category 1 ('!');
      // L1 and L2 are 0 (blanks).
      {"dpc 1 display 2 cond 2=1 category 1", "0! !2( !"},
      {"dpc 4080 display 4 cond 1=1 cond 5=1 cond 6=0 cond 7=1 cond 8=0 category 63", "0!_P4QN_"},
      {"contract 0\ncontract 14", "0\"_Q__"},
      // Identifiers: index 1 ('!'), rate 5 ('E'); values of 18 bits.
      {"id index 1\nid rate 5\nvalue 262143\nvalue 4097", "0 \"!E\"___! !"},
      {"", "0"},
  };
  for (const auto& c : cases) {
    std::string attendu = c.text;
    attendu.resize(115, ' ');
    EXPECT_EQ(trq4gen::ruf(c.source), attendu) << c.source;
  }
  for (const char* refuse : {"dpc 4081 display 2 category 1", "contract 15", "id index 16", "value 262144",
                             "dpc 1 display 2 cond 9=1 category 1", "dpc 1 display 2 category 64", "entry 1"})
    EXPECT_THROW(trq4gen::ruf(refuse), trq4gen::Error) << refuse;
}

TEST(Engine4Generator, Zones) {
  EXPECT_EQ(zone("group 1450 2 1=4 2=\"01\\x300\"\ngroup 3710 3 1=1 2=001"),
            korva::test::hex("05 AA 07 01 34 04 30 31 30 30 | 0E 7E 07 01 31 03 30 30 31 00"));
  // A field of 200 bytes takes a long coded length, and so does its group.
  const Bytes z = zone("group 1 1 1=" + std::string(200, 'A'));
  EXPECT_EQ(Bytes(z.begin(), z.begin() + 6), korva::test::hex("00 01 81 CA 81 C8"));
  for (const char* refuse : {"group 0 1", "group 1 0", "group 1 2 3=x", "group 1 2 1=x 1=y", "grup 1 1"})
    EXPECT_THROW(zone(refuse), trq4gen::Error) << refuse;
}

}  // namespace
