// Session variants through the data-exchange stand-in: the input comes from
// the session, the output (null after a failure) goes back to it and is
// released through the front when the session closes.
#include "exchange.h"
#include "support.h"

namespace ratetest {
namespace {

// Runs the session entry points of the front end to end, each test with a fresh installation, a
// started front and an open session. A test deposits an invoice, calls a service with the session
// number, then reads the output zone back as text. Result codes and outputs are checked on
// success, on bad arguments or input, and after the front is stopped.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TRQ_InitLIB(), 0);
    ASSERT_EQ(SIM_MBZ_OuvrirSession(&session_), 0);
  }
  // Runs before inst_ is destroyed, so the session closes before the installation's own
  // TRQ_TermLIB; the code is ignored because a test may have closed the session already.
  void TearDown() override { SIM_MBZ_FermerSession(session_); }
  void deposer(const Bytes& z) {
    ASSERT_EQ(SIM_MBZ_DeposerZoneIn(session_, z.data(), static_cast<uint32_t>(z.size())), 0);
  }
  std::string sortie() const {
    const void* z = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(SIM_MBZ_LireZoneOut(session_, &z, &n), 0);
    // Keeps a null output distinct from an empty zone, which decrire renders as an empty string.
    return z ? zonetexte::decrire(static_cast<const unsigned char*>(z), n) : "<null>";
  }
  Installation inst_;
  uint16_t session_ = 0;
};

TEST_F(Session, Tarification) {
  deposer(facture("facture_8"));
  ASSERT_EQ(TRQ_Tarification_S('P', session_), 0);
  EXPECT_EQ(sortie(), "1450{8|0100} 3790{1450|O |O }");
  const uint32_t liberations = SIM_MBZ_NombreLiberations();
  EXPECT_EQ(SIM_MBZ_FermerSession(session_), 0);
  EXPECT_EQ(SIM_MBZ_NombreLiberations(), liberations + 1) << "the service released the output through the front";
}

TEST_F(Session, Assistance) {
  Simule huit("TRQ8_");
  ASSERT_TRUE(huit.present());
  deposer(facture("facture_8"));
  ASSERT_EQ(TRQ_Assistance_S('E', 77, session_), 0);
  EXPECT_EQ(sortie(), "1450{8|0100} 3790{1450|O |O }");
  char motif = 0;
  uint16_t portee = 0;
  huit.derniere_entree(nullptr, nullptr, &motif, &portee);
  EXPECT_EQ(motif, 'E');
  EXPECT_EQ(portee, 77);
  EXPECT_EQ(TRQ_Assistance_S('E', 10000, session_), 0xF802);
  EXPECT_EQ(sortie(), "<null>") << "a failed service hands over a null output";
}

TEST_F(Session, LireVersion) {
  ASSERT_EQ(TRQ_LireVersion_S(session_), 0);
  // rfind from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(sortie().rfind("3780{I|0105|0102|STANDARD|FIXTURE RATING FRONT} 3780{U|", 0), 0u);
  EXPECT_EQ(TRQ_LireVersion_S(static_cast<uint16_t>(session_ + 100)), 0xF807)
      << "the session refuses the output: the front releases it";
}

TEST_F(Session, EntreeAbsenteOuInvalide) {
  Simule huit("TRQ8_");
  // Baseline count: the two refused calls below must not reach the engine.
  const uint32_t appels = huit.present() ? huit.appels() : 0;
  EXPECT_EQ(TRQ_Tarification_S('P', session_), 0xF807) << "no input deposited";
  EXPECT_EQ(TRQ_Assistance_S('P', 0, static_cast<uint16_t>(session_ + 100)), 0xF807);
  if (huit.present()) {
    EXPECT_EQ(huit.appels(), appels);
  }
  // Truncated group: identifier 0, then a length of 1 with no byte after it.
  deposer(korva::test::hex("00 00 01"));
  EXPECT_EQ(TRQ_Tarification_S('P', session_), 0xF810);
  EXPECT_EQ(sortie(), "<null>");
  ASSERT_EQ(TRQ_TermLIB(), 0);
  deposer(facture("facture_8"));
  EXPECT_EQ(TRQ_Tarification_S('P', session_), 0xD600);
  EXPECT_EQ(TRQ_LireVersion_S(session_), 0xD600);
}

}  // namespace
}  // namespace ratetest
