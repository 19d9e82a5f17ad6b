// The HUD's keyframe values as functions of time: the edges of a loop and
// of a single run, and the surface's tracks at their keys.
#include "presentation/hud_keyframes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using presentation::HUDKeyframes;

TEST(HUDKeyframes, TimeEdges) {
  const auto& pulse = HUDKeyframes::glowPulse();
  const auto& squish = HUDKeyframes::squishY();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const HUDKeyframes& keys;
    double seconds, expected;
  };
  const Case cases[] = {
      {"loop at 0", pulse, 0, 0.653},
      {"loop before its start", pulse, -3, 0.653},
      {"loop at not a number", pulse, nan, 0.653},
      {"loop at a quarter", pulse, 2, 0.943},
      {"loop at a half", pulse, 4, 0.85},
      {"loop at exactly its duration starts over", pulse, 8, 0.653},
      {"loop a cycle later", pulse, 8 + 2, 0.943},
      {"run before its start", squish, -1, 1},
      {"run held before the squish", squish, 0.37 * 0.405, 1},
      {"run at its peak", squish, 0.37 * 0.568, 1.05},
      {"run at its end", squish, 0.37, 1},
      {"run long after", squish, 100, 1},
      {"drift low", HUDKeyframes::glowDrift(), 3, -0.22},
      {"drift high", HUDKeyframes::glowDrift(), 6, 0.18},
      {"calm pulse", HUDKeyframes::glowPulseCalm(), 6, 0.92},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.keys.value(c.seconds), c.expected, 1e-9) << c.name;
}

TEST(HUDKeyframes, SquishPeaksAroundTwoTenthsOfASecond) {
  // 0.21 s is just short of 56.8 % of 0.37 s: close to the peak, not on it.
  EXPECT_NEAR(HUDKeyframes::squishX().value(0.21), 1.035, 1e-3);
  EXPECT_NEAR(HUDKeyframes::squishY().value(0.21), 1.05, 1e-3);
  EXPECT_LE(HUDKeyframes::squishY().value(0.21), 1.05);
  EXPECT_DOUBLE_EQ(HUDKeyframes::squishX().value(0.37), 1);
}

}  // namespace
