// Script module: one environment at a time, again after its release, and
// the arguments it refuses.
#include <gtest/gtest.h>

#include "mscript.h"

namespace {

TEST(ScriptModule, EnvironmentComesAndGoesAgain) {
  for (int tour = 0; tour < 2; ++tour) {
    void *rt = nullptr, *cx = nullptr, *g = nullptr;
    ASSERT_EQ(MS_usInitialiserEnvironnement(512000, &rt, &cx, &g), 0) << tour;
    EXPECT_EQ(SIM_MS_EnvironnementActif(), 1);
    // One context at a time.
    void *rt2 = nullptr, *cx2 = nullptr, *g2 = nullptr;
    EXPECT_EQ(MS_usInitialiserEnvironnement(512000, &rt2, &cx2, &g2), 0xF802);
    void* s = nullptr;
    EXPECT_EQ(MS_usChargerScriptCommun(cx, g, "AUTRE", &s), 0xF805);
    EXPECT_EQ(MS_usChargerScriptCommun(cx, g, "CONSTANTES", &s), 0);
    void* p = nullptr;
    EXPECT_EQ(MS_usCreerParametresSortie(cx, g, "ParametresSortie", &p), 0);
    int32_t v = 0;
    EXPECT_EQ(MS_usLireParametreSortie(cx, p, 0, &v), 0xFFFF);  // nothing stored
    uint16_t zone = 0;
    void* z = nullptr;
    EXPECT_EQ(MS_usCreerZoneMemoire(cx, g, "ZoneSortie", 1, &z), 0);
    EXPECT_EQ(MS_usLireNumeroZoneMemoire(cx, z, &zone), 0xFFFF);  // the script made none
    EXPECT_EQ(SIM_MS_NombreRacines(), 3u);
    EXPECT_EQ(MS_usRetirerRacine(cx, p), 0);
    EXPECT_EQ(MS_usRetirerRacine(cx, p), 0xF802);
    // Whatever is left goes with the environment.
    EXPECT_EQ(MS_usLibererEnvironnement(rt, cx, g), 0);
    EXPECT_EQ(SIM_MS_NombreRacines(), 0u);
    EXPECT_EQ(SIM_MS_EnvironnementActif(), 0);
  }
  EXPECT_EQ(MS_usLibererEnvironnement(nullptr, nullptr, nullptr), 0);
}

}  // namespace
