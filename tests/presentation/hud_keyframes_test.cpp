// The HUD's keyframe values as functions of time: the edges of a loop and
// of a single run, and the surface's tracks at their keys.
#include "presentation/hud_keyframes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using presentation::HUDKeyframes;

TEST(HUDKeyframes, TimeEdges) {
  const auto& pulse = HUDKeyframes::glowPulse();
  const auto& pop = HUDKeyframes::iconPop();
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
      {"run before its start", pop, -1, 0.4},
      {"run held before it grows", pop, 2 * 0.02, 0.4},
      {"run at its peak", pop, 2 * 0.19, 1.08},
      {"run at its end", pop, 2, 1},
      {"run long after", pop, 100, 1},
      {"drift low", HUDKeyframes::glowDrift(), 3, -0.22},
      {"drift high", HUDKeyframes::glowDrift(), 6, 0.18},
      {"calm pulse", HUDKeyframes::glowPulseCalm(), 6, 0.92},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.keys.value(c.seconds), c.expected, 1e-9) << c.name;
}

}  // namespace
