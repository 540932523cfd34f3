#pragma once
// The engine's inside started on the fixture package, for the unit tests.
#include "interne.h"
#include "support4.h"

namespace rate4test {

class Started : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(trq4::usTRQ4_InitLIB(dir_.ini.c_str()), 0); }
  void TearDown() override {
    EXPECT_EQ(trq4::usTRQ4_TermLIB(), 0);
    // Everything the engine allocated went back.
    EXPECT_EQ(trq4::g.ulG4NbAlloc, 0u);
    EXPECT_EQ(trq4::g.ulG4NbAllocErr, 0u);
  }
  Workdir dir_;
};

// Diagnostic codes of a list, "code" or "code complement".
inline std::vector<std::string> codes(const trq4::ListeDiagnostics& l) {
  std::vector<std::string> out;
  for (const auto& d : l.entrees) out.push_back(d.acCode);
  return out;
}

}  // namespace rate4test
