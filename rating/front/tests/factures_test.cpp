// Invoices rated end to end through the front: each engine's answer, marked.
#include "support.h"

namespace ratetest {
namespace {

class Factures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TRQ_InitLIB(), 0); }
  Installation inst_;
};

// Engine U's worked example: R = (100.00 - 70.00) x 10, C = R, S = 100 % of
// the patient's share: 30.00, written in field 15 of the act and in 1910.
TEST_F(Factures, MoteurU) {
  EXPECT_EQ(tarifer(facture("facture_u")),
            (Reponse{0,
                     "1450{U|0102} 3790{1450|O |O } "
                     "1610{1||||||||||||||3000} 3790{1610|O ||FF|O |O |O |O |O |O |O |O |O |O |O |ON} "
                     "2010{1|} 3790{2010|O |O } "
                     "1910{||||3000|3000} 3790{1910|O |O |O |O |O |O }"}));
}

TEST_F(Factures, MoteursSimules) {
  for (const auto& [nom, prefixe, lettre] :
       {std::tuple{"facture_8", "TRQ8_", '8'}, std::tuple{"facture_m", "TRQM_", 'M'}}) {
    SCOPED_TRACE(nom);
    Simule s(prefixe);
    ASSERT_TRUE(s.present());
    const uint32_t appels = s.appels();
    EXPECT_EQ(tarifer(facture(nom)), (Reponse{0, std::string("1450{") + lettre + "|0100} 3790{1450|O |O }"}));
    EXPECT_EQ(s.appels(), appels + 1);
  }
}

}  // namespace
}  // namespace ratetest
