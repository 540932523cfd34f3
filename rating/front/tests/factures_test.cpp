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

// Engine R's worked invoice: family M, regime 1, formula 001 of the family's
// T5 line: TM = 40.00 - 30.00 at 100 %, labelled in group 3715.
TEST_F(Factures, MoteurR) {
  EXPECT_EQ(tarifer(facture("facture_r")),
            (Reponse{0,
                     "1450{R|0200} 3790{1450|O |O } "
                     "1610{1||||||||||||||1000} 3790{1610|O ||FF|O |O |O |O |O |O |O |O |O |O |O |ON} "
                     "3715{1|TM 100 %} 3790{3715|O |O } "
                     "1910{||||1000|1000} 3790{1910|O |O |O |O |O |O }"}));
}

// Engine 4's worked invoice: DPC 1 of the card's reserved zone, calculation
// 001, diagnostic 0503 on the act; the act group has one field more than
// engines U and R write, and each group gets the tops of its own fields.
TEST_F(Factures, Moteur4) {
  EXPECT_EQ(tarifer(facture("facture_4")),
            (Reponse{0,
                     "1321{||||4 T0||||||||} 3790{1321|O |O |O |O |O |O |O |O |O |O |O |O |O } "
                     "1450{4|0100} 3790{1450|O |O } "
                     "1610{1||||||||||||||1000|} 3790{1610|O ||FF|O |O |O |O |O |O |O |O |O |O |O |ON|O } "
                     "3710{1|001|0} 3790{3710|O |O |O } "
                     "3750{140503|Montant calcule|1} 3790{3750|O |O |O } "
                     "1910{||||1000|1000} 3790{1910|O |O |O |O |O |O }"}));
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
