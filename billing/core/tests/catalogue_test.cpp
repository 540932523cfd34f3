// The rule-table catalogue as data: every number once, every added index
// pointing at a count field before it.
#include <gtest/gtest.h>

#include <set>

#include "catalogue.h"

namespace nkl {
namespace {

TEST(RuleTableCatalogue, HoldsTheHundredAndFiveTablesOnce) {
  std::set<uint16_t> numeros;
  for (const DefTable& d : catalogue()) numeros.insert(d.numero);
  EXPECT_EQ(numeros.size(), kNombreTables);
  EXPECT_EQ(indice_table(100), 0);
  EXPECT_EQ(indice_table(970), static_cast<int>(kNombreTables) - 1);
  EXPECT_EQ(indice_table(999), -1);
  EXPECT_EQ(indice_table(0), -1);
  for (size_t i = 0; i < kNombreTables; ++i) {
    const auto defs = champs(static_cast<int>(i));
    ASSERT_FALSE(defs.empty()) << catalogue()[i].numero;
    for (size_t f = 0; f < defs.size(); ++f) {
      if (defs[f].genre != Genre::Index) continue;
      ASSERT_GE(defs[f].compte, 0);
      ASSERT_LT(static_cast<size_t>(defs[f].compte), f) << catalogue()[i].numero;
      const Genre g = defs[static_cast<size_t>(defs[f].compte)].genre;
      EXPECT_TRUE(g == Genre::U8 || g == Genre::S8 || g == Genre::U16) << catalogue()[i].numero;
    }
  }
  // Layout samples: fixed bytes of a row, a text counting one byte at least.
  EXPECT_EQ(taille_min_ligne(indice_table(100)), 5u);
  EXPECT_EQ(taille_min_ligne(indice_table(280)), 14u);
  EXPECT_EQ(taille_min_ligne(indice_table(970)), 4u);
  EXPECT_EQ(taille_min_ligne(indice_table(615)), 13u);
  // Only table 322 has no release of its own: 321 frees it.
  for (const DefTable& d : catalogue()) EXPECT_EQ(d.liberation == nullptr, d.numero == 322);
}

TEST(RuleTableCatalogue, ReleasingTwiceGivesZeroThenOne) {
  Table& t = table_par_indice(indice_table(321));
  t.chargee = true;
  EXPECT_EQ(usGTLibererTable(indice_table(321)), 0);
  EXPECT_EQ(usGTLibererTable(indice_table(321)), 1);
  // Table 322 is released with 321.
  table_par_indice(indice_table(322)).chargee = true;
  EXPECT_EQ(usGTLibererTable(indice_table(321)), 0);
  EXPECT_FALSE(table(322)->chargee);
  EXPECT_EQ(usGTSupprTables(), 1);
}

}  // namespace
}  // namespace nkl
