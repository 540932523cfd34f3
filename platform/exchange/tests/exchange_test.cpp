/*
 * Exercises a session from both of its ends: SIM_MBZ_ calls open it, deposit the input and read
 * the output back, while MBZ_ calls read that input and write the output. Output blocks are handed
 * over together with liberer, which counts each release in g_freed. A test sets g_freed to 0
 * before the writes whose releases it counts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exchange.h"

namespace {

int g_freed = 0;
void liberer(void* p) {
  ++g_freed;
  std::free(p);
}

// The copy carries no terminating NUL, so its length travels separately: "abc" goes with 3, "defg"
// with 4.
void* copie(const char* s) {
  void* p = std::malloc(std::strlen(s));
  std::memcpy(p, s, std::strlen(s));
  return p;
}

TEST(Exchange, RoundTripOfOneSession) {
  uint16_t s = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&s), 0);
  ASSERT_NE(s, 0);
  const unsigned char in[] = {0x00, 0x64, 0x02, 0x01, 0x31};
  ASSERT_EQ(SIM_MBZ_DeposerZoneIn(s, in, sizeof in), 0);

  void* z = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(MBZ_LireZoneIn(s, &z, &n), 0);
  ASSERT_EQ(n, sizeof in);
  EXPECT_EQ(std::memcmp(z, in, n), 0);

  const uint32_t before = SIM_MBZ_NombreLiberations();
  g_freed = 0;
  ASSERT_EQ(MBZ_EcrireZoneOut(s, copie("abc"), 3, liberer), 0);
  // A second output replaces the first, which is released once.
  ASSERT_EQ(MBZ_EcrireZoneOut(s, copie("defg"), 4, liberer), 0);
  EXPECT_EQ(g_freed, 1);
  const void* out = nullptr;
  ASSERT_EQ(SIM_MBZ_LireZoneOut(s, &out, &n), 0);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(out, "defg", 4), 0);
  ASSERT_EQ(SIM_MBZ_FermerSession(s), 0);
  // One release at the replacement and one at the close make 2.
  EXPECT_EQ(g_freed, 2);
  EXPECT_EQ(SIM_MBZ_NombreLiberations() - before, 2u);
}

TEST(Exchange, StatusesOfBadSessions) {
  // z and n start as 1 and 7 so that the null and 0 expected below can only come from the failing
  // call.
  void* z = reinterpret_cast<void*>(1);
  uint32_t n = 7;
  EXPECT_EQ(MBZ_LireZoneIn(999, &z, &n), 0xF807);
  EXPECT_EQ(z, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(MBZ_EcrireZoneOut(999, nullptr, 0, liberer), 0xF807);
  EXPECT_EQ(MBZ_LireZoneIn(1, nullptr, &n), 0xF801);

  uint16_t s = 0;
  ASSERT_EQ(SIM_MBZ_OuvrirSession(&s), 0);
  // Open but nothing deposited: no input zone.
  EXPECT_EQ(MBZ_LireZoneIn(s, &z, &n), 0xF807);
  // A failed service may hand over a null zone of length 0.
  g_freed = 0;
  EXPECT_EQ(MBZ_EcrireZoneOut(s, nullptr, 0, liberer), 0);
  const void* out = reinterpret_cast<void*>(1);
  ASSERT_EQ(SIM_MBZ_LireZoneOut(s, &out, &n), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SIM_MBZ_FermerSession(s), 0);
  EXPECT_EQ(g_freed, 0);
  EXPECT_EQ(SIM_MBZ_FermerSession(s), 0xF807);
}

}  // namespace
