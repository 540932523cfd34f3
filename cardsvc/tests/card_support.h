#pragma once
// End-to-end support: libcardsvc loaded by name, as hosts load it, over the
// reader-manager and platform stand-ins with the simulated reader and card.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <korva/test_support.h>

#include <cstring>
#include <string>
#include <vector>

#include "cardsvc.h"
#include "platsvc.h"
#include "tremo.h"

namespace cardtest {

inline std::string profile(const std::string& name) {
  std::string here = __FILE__;  // .../cardsvc/tests/card_support.h
  std::string root = here.substr(0, here.rfind("/cardsvc/tests/"));
  return root + "/platform/readersim/profiles/" + name;
}

// The library as a host sees it.
struct Lib {
  void* h = korva::test::load_library("libcardsvc.so");
  template <typename F>
  F* get(const char* name) const {
    void* p = h ? dlsym(h, name) : nullptr;
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F*>(p);
  }
};
inline const Lib& lib() {
  static Lib l;
  return l;
}
#define ZRM(name) (*cardtest::lib().get<decltype(::name)>(#name))

using korva::test::Bytes;

inline Bytes log_entry(uint32_t i) {
  Bytes b(SIM_TremoLogEntry(i, nullptr, 0));
  SIM_TremoLogEntry(i, b.data(), static_cast<uint32_t>(b.size()));
  return b;
}

// Card commands (reader messages of direction 0 or 1) sent since the log was
// cleared: the APDU part of each.
inline std::vector<Bytes> card_commands() {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < SIM_TremoLogCount(); ++i) {
    Bytes m = log_entry(i);
    if (m.size() >= 9 && m[2] <= 1) out.emplace_back(m.begin() + 4, m.end());
  }
  return out;
}
inline size_t reader_messages(uint8_t command) {
  size_t n = 0;
  for (uint32_t i = 0; i < SIM_TremoLogCount(); ++i) {
    Bytes m = log_entry(i);
    if (m.size() >= 3 && m[2] == command) ++n;
  }
  return n;
}

inline std::string text(const char* p, size_t n) { return std::string(p, n); }

class CardTest : public ::testing::Test {
 public:
  void SetUp() override {
    static uint32_t base = 1000000;
    base += 1000000;  // far from the previous test's presence cache
    SIM_PlatReset();
    SIM_PlatSetClock(base);
    SIM_TremoReset();
    live_ = SIM_PlatLiveBlocks();
  }
  void TearDown() override { EXPECT_EQ(SIM_PlatLiveBlocks(), live_) << "blocks of CAS_MEM_ALLOC left"; }

  void insert(const char* name, uint32_t at = 0) {
    ASSERT_EQ(SIM_TremoInsertCard("ZRM", profile(name).c_str(), at), 0) << name;
  }
  void insert_text(const std::string& text) { ASSERT_EQ(SIM_TremoInsertCardText("ZRM", text.c_str(), 0), 0); }

  uint16_t open(const char* app = "TEST") {
    uint16_t s = 0;
    uint8_t fu = 0;
    EXPECT_EQ(ZRM(ZRM_OuvertureSession)("ZRM", app, &st, &s, &fu), 0);
    return s;
  }
  uint16_t intro(uint16_t s, uint16_t delay = 0) {
    atr_len = sizeof atr;
    return ZRM(ZRM_IntroductionCarte)(s, delay, &st, &etat, &atr_len, atr);
  }
  // Session with the given card introduced.
  uint16_t ready(const char* card = "zrm-rev1.card") {
    insert(card);
    uint16_t s = open();
    EXPECT_EQ(intro(s), 0) << card;
    SIM_TremoLogClear();
    return s;
  }

  StatusService st{};
  uint16_t etat = 0;
  uint8_t atr[64] = {};
  uint16_t atr_len = 0;
  int32_t live_ = 0;
};

}  // namespace cardtest
