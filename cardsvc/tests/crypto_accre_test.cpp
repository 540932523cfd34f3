// The authorities' key table read from its file: exactly four rows of 134
// bytes whose key lengths fit their rows; anything else leaves no key, so
// that the verifications answer their unknown-key code.
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include "accre_table.h"

namespace {

using korva::test::Bytes;

Bytes table_bytes() {
  Bytes t(4 * 134, 0);
  for (int i = 0; i < 4; ++i) {
    t[i * 134 + 1] = static_cast<uint8_t>(i);
    t[i * 134 + 2] = 99;  // 96-byte modulus and a 3-byte exponent
  }
  return t;
}

TEST(AccreditationKeys, OnlyAWellFormedFileGivesRows) {
  korva::test::TempDir dir("cardsvc_accre");
  struct Case {
    const char* what;
    Bytes content;
    size_t rows;
  };
  Bytes longer = table_bytes(), shorter = table_bytes(), zero_len = table_bytes(), too_long = table_bytes();
  longer.push_back(0);
  shorter.pop_back();
  zero_len[134 + 2] = 0;
  too_long[2 * 134 + 2] = 132;
  const Case cases[] = {{"sound", table_bytes(), 4},
                        {"a byte more", longer, 0},
                        {"a byte less", shorter, 0},
                        {"a key length of 0", zero_len, 0},
                        {"a key length beyond its row", too_long, 0}};
  for (const Case& c : cases) {
    korva::test::write_file(dir / "zrmaccre.bin", c.content);
    cardsvc::accre::Table t;
    EXPECT_EQ(t.load((dir / "zrmaccre.bin").c_str()), c.rows == 4) << c.what;
    EXPECT_EQ(t.size(), c.rows) << c.what;
  }
  cardsvc::accre::Table t;
  EXPECT_FALSE(t.load((dir / "missing.bin").c_str()));
  EXPECT_EQ(t.size(), 0u);
  korva::test::write_file(dir / "zrmaccre.bin", table_bytes());
  ASSERT_TRUE(t.load((dir / "zrmaccre.bin").c_str()));
  EXPECT_EQ(t.row(3).id[1], 3);
  EXPECT_EQ(t.row(3).len, 99);
}

}  // namespace
