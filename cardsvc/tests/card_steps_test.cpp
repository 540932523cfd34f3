// The step word (StatusService word 5) each built operation leaves when its
// frame fails at one stage: the context buffer, its file or answer buffer,
// the reader exclusivity (another process holds it), the end of exclusivity.
#include "card_support.h"

namespace {

using namespace cardtest;

enum class Stage { ContextBuffer, WorkBuffer, Exclusivity, EndOfExclusivity };

struct Case {
  const char* op;
  Stage stage;
  uint16_t code, step;
};

class Steps : public CardTest, public ::testing::WithParamInterface<Case> {
 public:
  uint16_t run(const char* op, uint16_t s) {
    char rec[1921];
    uint16_t a = 0, b = 0, c = 0;
    uint16_t dir[16];
    uint8_t buf[256] = {};
    const std::string name = op;
    if (name == "InformationsCarte") return ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat);
    if (name == "InformationsPorteur") return ZRM(ZRM_InformationsPorteur)(s, rec, &st, &etat);
    if (name == "InformationsPS") return ZRM(ZRM_InformationsPS)(s, rec, &st, &etat);
    if (name == "InformationsPS2") return ZRM(ZRM_InformationsPS2)(s, rec, &st, &etat);
    if (name == "DirSituationPS") return ZRM(ZRM_DirSituationPS)(s, &a, dir, &st, &etat);
    if (name == "LecSituationPS") return ZRM(ZRM_LecSituationPS)(s, 0x4010, &a, rec, &st, &etat);
    if (name == "LecSitFacturation") return ZRM(ZRM_LecSitFacturation)(s, 0, rec, &a, &b, &c, &st, &etat);
    if (name == "Genere_Alea_ZRM") return ZRM(ZRM_Genere_Alea_ZRM)(s, 8, buf, &st, &etat);
    if (name == "Calcul_RSA_Prive_ZRM") return ZRM(ZRM_Calcul_RSA_Prive_ZRM)(s, 'A', 128, buf, buf, &st, &etat);
    if (name == "PresCodePorteur") return ZRM(ZRM_PresCodePorteur)(s, "1234", &st, &etat);
    ADD_FAILURE() << op;
    return 0;
  }
};

TEST_P(Steps, FailureLeavesTheStepOfItsStage) {
  const Case& c = GetParam();
  uint16_t s = ready("zrm-rev4.card");
  switch (c.stage) {
    case Stage::ContextBuffer:
      SIM_PlatFailAlloc(1);
      break;
    case Stage::WorkBuffer:
      SIM_PlatFailAlloc(2);
      break;
    case Stage::Exclusivity:
      SIM_TremoBusy("ZRM", 0xFFFFFFFF);
      break;
    case Stage::EndOfExclusivity:
      SIM_TremoInjectStatus("FinExclusivite", 0x0200, 0, 1);
      break;
  }
  EXPECT_EQ(run(c.op, s), c.code);
  EXPECT_EQ(st.usStatusInterne, c.step);
  SIM_PlatFailAlloc(0);
  SIM_TremoBusy("ZRM", 0);
}

std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  static const char* const stages[] = {"ContextBuffer", "WorkBuffer", "Exclusivity", "EndOfExclusivity"};
  return std::string(i.param.op) + "_" + stages[static_cast<int>(i.param.stage)];
}

using S = Stage;
INSTANTIATE_TEST_SUITE_P(
    Operations, Steps,
    ::testing::Values(
        Case{"InformationsCarte", S::ContextBuffer, 14, 20}, Case{"InformationsCarte", S::WorkBuffer, 14, 21},
        Case{"InformationsCarte", S::Exclusivity, 13, 30}, Case{"InformationsCarte", S::EndOfExclusivity, 6, 110},
        Case{"InformationsPorteur", S::WorkBuffer, 14, 21}, Case{"InformationsPorteur", S::EndOfExclusivity, 6, 170},
        Case{"InformationsPS", S::WorkBuffer, 14, 21}, Case{"InformationsPS", S::EndOfExclusivity, 6, 180},
        Case{"InformationsPS2", S::WorkBuffer, 14, 21}, Case{"InformationsPS2", S::EndOfExclusivity, 6, 180},
        Case{"DirSituationPS", S::ContextBuffer, 14, 20}, Case{"DirSituationPS", S::WorkBuffer, 14, 21},
        Case{"DirSituationPS", S::Exclusivity, 13, 30}, Case{"DirSituationPS", S::EndOfExclusivity, 6, 100},
        Case{"LecSituationPS", S::WorkBuffer, 14, 21}, Case{"LecSituationPS", S::EndOfExclusivity, 6, 110},
        Case{"LecSitFacturation", S::ContextBuffer, 14, 20}, Case{"LecSitFacturation", S::WorkBuffer, 14, 30},
        Case{"LecSitFacturation", S::Exclusivity, 13, 40}, Case{"LecSitFacturation", S::EndOfExclusivity, 6, 280},
        Case{"Genere_Alea_ZRM", S::ContextBuffer, 14, 20}, Case{"Genere_Alea_ZRM", S::WorkBuffer, 14, 30},
        Case{"Genere_Alea_ZRM", S::Exclusivity, 13, 30}, Case{"Genere_Alea_ZRM", S::EndOfExclusivity, 6, 60},
        Case{"Calcul_RSA_Prive_ZRM", S::ContextBuffer, 14, 20}, Case{"Calcul_RSA_Prive_ZRM", S::WorkBuffer, 14, 21},
        Case{"Calcul_RSA_Prive_ZRM", S::Exclusivity, 13, 30}, Case{"Calcul_RSA_Prive_ZRM", S::EndOfExclusivity, 6, 150},
        Case{"PresCodePorteur", S::ContextBuffer, 14, 20}, Case{"PresCodePorteur", S::Exclusivity, 13, 30},
        Case{"PresCodePorteur", S::EndOfExclusivity, 6, 60}),
    case_name);

// A context that fails its check (none stored: the manager's 0x0020, 16)
// leaves step 40, and 50 in the billing situations whose steps run one ten
// later.
TEST_F(CardTest, ContextCheckFailureSteps) {
  uint16_t s = ready();
  char rec[208];
  uint16_t a = 0, b = 0, c = 0;
  ASSERT_EQ(SIM_TremoDropContext(1, s), 0);
  EXPECT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &a, &b, &c, &st, &etat), 16);
  EXPECT_EQ(st.usStatusInterne, 50);
  ASSERT_EQ(SIM_TremoDropContext(1, s), 0);
  EXPECT_EQ(ZRM(ZRM_InformationsCarte)(s, rec, &st, &etat), 16);
  EXPECT_EQ(st.usStatusInterne, 40);
}

// A file that cannot be read after its selection answer came leaves the
// step that follows the answer: 80 for a situation file (its status byte
// looked at), 165 for the billing application's own directory.
TEST_F(CardTest, FileReadFailureAfterTheSelectionAnswerSteps) {
  uint16_t s = ready();
  char rec[208];
  uint16_t a = 0, b = 0, c = 0;
  // SELECT 3F00, SELECT 4010, GET RESPONSE, then the READ BINARY fails.
  SIM_TremoInjectStatus("Echange", 0x0200, 3, 1);
  EXPECT_EQ(ZRM(ZRM_LecSituationPS)(s, 0x4010, &a, rec, &st, &etat), 6);
  EXPECT_EQ(st.usStatusInterne, 80);
  // SELECT 3F00, 2F00, GET RESPONSE, READ, SELECT 7F10, 2F00, GET RESPONSE,
  // then the READ BINARY fails.
  SIM_TremoInjectStatus("Echange", 0x0200, 7, 1);
  EXPECT_EQ(ZRM(ZRM_LecSitFacturation)(s, 0, rec, &a, &b, &c, &st, &etat), 6);
  EXPECT_EQ(st.usStatusInterne, 165);
}

}  // namespace
