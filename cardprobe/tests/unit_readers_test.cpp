// The reader table: entries of the information library kept when both
// copies of their name agree, within the count, the buffer and the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame.h"
#include "menus.h"
#include "tremo.h"

namespace {

std::vector<unsigned char> Entries(const std::vector<std::pair<std::string, std::string>>& names) {
  std::vector<unsigned char> b(names.size() * 102, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(b.data() + 102 * i, names[i].first.data(), std::min<std::size_t>(names[i].first.size(), 80));
    std::memcpy(b.data() + 102 * i + 80, names[i].second.data(), std::min<std::size_t>(names[i].second.size(), 22));
  }
  return b;
}

std::vector<std::string> Table() {
  std::vector<std::string> out;
  for (int i = 0; i < cp::NbLAD; ++i) out.emplace_back(cp::TabLAD[i]);
  return out;
}

TEST(Readers, EntriesKeptWhenBothNamesAgree) {
  const auto b = Entries({{"ZRM", "ZRM"}, {"LECT2", "AUTRE"}, {"LECTEUR-LONG", "LECTEUR-LONG"}, {"L4", "L4"}});
  cp::LireTableLecteurs(b.data(), b.size(), 4);
  EXPECT_EQ(Table(), (std::vector<std::string>{"ZRM", "LECTEUR-", "L4"}));
  cp::LireTableLecteurs(b.data(), b.size(), 2000);  // a count beyond the buffer
  EXPECT_EQ(cp::NbLAD, 3);
  cp::LireTableLecteurs(b.data(), 150, 4);  // one whole entry only
  EXPECT_EQ(Table(), (std::vector<std::string>{"ZRM"}));
  // Names without their terminating zero stay within the entry.
  std::vector<unsigned char> full(102, 'N');
  cp::LireTableLecteurs(full.data(), full.size(), 1);
  EXPECT_EQ(cp::NbLAD, 0);
}

TEST(Readers, AtMostTheTablesEntries) {
  std::vector<std::pair<std::string, std::string>> names;
  for (int i = 0; i < 300; ++i) names.emplace_back("R" + std::to_string(i), "R" + std::to_string(i));
  const auto b = Entries(names);
  cp::LireTableLecteurs(b.data(), b.size(), 300);
  EXPECT_EQ(cp::NbLAD, 256);
  EXPECT_STREQ(cp::TabLAD[255], "R255");
}

TEST(Readers, FromTheInformationLibrary) {
  SIM_TremoReset();
  cp::InitTabLAD();
  EXPECT_EQ(Table(), (std::vector<std::string>{"ZRM"}));
  SIM_TremoAddResource("LECTEUR-DEUX", 2);
  cp::InitTabLAD();
  EXPECT_EQ(Table(), (std::vector<std::string>{"ZRM", "LECTEUR-"}));
  SIM_TremoReset();
}

}  // namespace
