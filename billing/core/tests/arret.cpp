// Every test of a billing program ends with the library stopped, as a host
// that starts and stops it many times in one process would leave it: a test
// that leaves it started fails, and the library is stopped so that the tests
// after it start from a stopped library whatever the order they run in. The
// reader-manager stand-in, which keeps its readers for the process, is
// emptied too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "billsvc.h"

namespace {

class ArretEnFinDeTest : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const uint16_t r = NKL_TermLIB();
    if (r != NKL_ERR_TABLES_NON_CHARGEES)
      ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " leaves the library started (NKL_TermLIB: 0x"
                    << std::hex << r << ")";
    if (auto vider = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "SIM_TremoReset"))) vider();
  }
};

// Ours runs before the result printer, so that the failure is printed with
// the test it belongs to.
const bool kInscrit = [] {
  testing::TestEventListeners& l = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* imprimante = l.Release(l.default_result_printer());
  l.Append(new ArretEnFinDeTest);
  if (imprimante) l.Append(imprimante);
  return true;
}();

}  // namespace
