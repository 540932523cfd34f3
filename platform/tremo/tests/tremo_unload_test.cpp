// The reader-manager stand-in loaded and unloaded at run time, as the billing
// library does at each start and stop: everything it holds (sessions,
// contexts, resources, the card in the reader, injections, the exchange log)
// goes with its mapping, so that LeakSanitizer finds nothing at exit, and a
// new load starts afresh. This program is not linked with the stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstdint>
#include <vector>

namespace {

template <typename Fn>
Fn sym(void* h, const char* name) {
  return reinterpret_cast<Fn>(dlsym(h, name));
}

TEST(TremoUnload, StateGoesWithTheMappingAndANewLoadStartsAfresh) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void* h = korva::test::load_library("libtremocl.so", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto open = sym<uint16_t (*)(const char*, const char*, uint16_t*, uint8_t*)>(h, "OuvrirSession");
    auto write = sym<uint16_t (*)(uint16_t, uint16_t, const void*, uint16_t*)>(h, "EcritContexte");
    auto insert = sym<int (*)(const char*, const char*, uint32_t)>(h, "SIM_TremoInsertCard");
    auto add = sym<int (*)(const char*, uint8_t)>(h, "SIM_TremoAddResource");
    auto inject = sym<void (*)(const char*, uint16_t, uint32_t, uint32_t)>(h, "SIM_TremoInjectStatus");
    ASSERT_TRUE(open && write && insert && add && inject);

    // A fresh mapping knows no session: the same application opens again.
    uint16_t session = 0;
    uint8_t fu = 0;
    ASSERT_EQ(open("HOST", "ZRM", &session, &fu), 0);
    EXPECT_EQ(open("HOST", "ZRM", &session, &fu), 0x0800);
    std::vector<uint8_t> context(1076, 0x5A);
    uint16_t len = 1076;
    EXPECT_EQ(write(1, session, context.data(), &len), 0);
    len = 1076;
    EXPECT_EQ(write(2, session, context.data(), &len), 0);
    EXPECT_EQ(insert("ZRM", KORVA_TEST_CARD, 0), 0);
    EXPECT_GE(add("LECT2", 2), 1);
    inject("Echange", 0x0100, 5, 1);

    ASSERT_EQ(dlclose(h), 0);
    EXPECT_EQ(korva::test::load_library("libtremocl.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
  }
}

}  // namespace
