#include "presentation/sea.hpp"

#include "presentation/decoration.hpp"
#include "support/sea_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace presentation;
using namespace testsupport;

TEST(Sea, ClockFrameRateAndOctaves) {
  SeaParams animated;
  EXPECT_DOUBLE_EQ(seaShaderTime(animated, 2.5), 16.5);  // the still time is the phase offset
  animated.speed = 0.6;
  EXPECT_DOUBLE_EQ(seaShaderTime(animated, 6), 12);
  SeaParams still = animated;
  still.still = true;
  EXPECT_DOUBLE_EQ(seaShaderTime(still, 0), seaShaderTime(still, 100));
  EXPECT_DOUBLE_EQ(seaShaderTime(still, 3), 14 * 0.6);

  struct Case {
    bool still, paused, lowPower, software;
    double rate;
  } rates[] = {{false, false, false, false, 30}, {false, false, true, false, 15}, {true, false, false, false, 0},
               {false, true, true, false, 0},    {false, false, false, true, softwareDecorationRate},
               {false, false, true, true, softwareDecorationRate / 2},
               {true, false, false, true, 0}};
  for (const auto& c : rates) {
    SeaParams p;
    p.still = c.still;
    p.paused = c.paused;
    p.lowPower = c.lowPower;
    EXPECT_DOUBLE_EQ(seaFrameRate(p, c.software), c.rate);
  }
  EXPECT_EQ(seaOctaveCount(1), 4);
  EXPECT_EQ(seaOctaveCount(5), 4);
  EXPECT_EQ(seaOctaveCount(6), 7);
  EXPECT_EQ(seaOctaveCount(64), 7);
}

TEST(Sea, DrawnAtFewerPixelsOnlyOnASoftwareRasteriser) {
  struct Case {
    const char* name;
    double width, height;
    bool software;
    std::array<int, 2> pixels;
  } cases[] = {
      {"a GPU draws every pixel", 1200, 780, false, {1200, 780}},
      {"a software rasteriser a quarter of each side", 1200, 780, true, {300, 195}},
      {"a side between two pixels rounds", 1202, 782, true, {301, 196}},
      {"fractions of a pixel round", 1200.4, 779.6, false, {1200, 780}},
      {"never below one pixel", 1, 0, true, {1, 1}},
      {"a place not yet laid out", std::nan(""), -5, false, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(seaDrawPixels(c.width, c.height, c.software), c.pixels) << c.name;
}

TEST(Sea, ColourThresholdsAndPaletteEnds) {
  // Below 0.02 fully transparent; from 0.14 on, alpha is the opacity.
  EXPECT_EQ(seaColour(0.0f, 1, 1).a, 0);
  EXPECT_EQ(seaColour(0.019f, 1, 1).a, 0);
  EXPECT_GT(seaColour(0.05f, 1, 1).a, 0);
  EXPECT_LT(seaColour(0.05f, 1, 1).a, 1);
  EXPECT_FLOAT_EQ(seaColour(0.14f, 1, 0.5f).a, 0.5f);
  // The top of the palette, premultiplied; brightness clamps at 1.
  const auto top = seaColour(1.0f, 1, 1);
  EXPECT_FLOAT_EQ(top.r, 0.85f);
  EXPECT_FLOAT_EQ(top.g, 0.95f);
  EXPECT_FLOAT_EQ(top.b, 1.0f);
  EXPECT_FLOAT_EQ(seaColour(1.0f, 2, 1).b, 1.0f);
  EXPECT_FLOAT_EQ(seaColour(1.0f, 0.8f, 1).r, 0.85f * 0.8f);
  // Halfway between two entries mixes them: v = 9.5 / 19.
  const auto mid = seaColour(9.5f / 19, 1, 1);
  EXPECT_NEAR(mid.g, (0.35f + 0.4f) / 2, 1e-5);
  const auto premultiplied = seaColour(1.0f, 1, 0.25f);
  EXPECT_FLOAT_EQ(premultiplied.g, 0.95f * 0.25f);
}

TEST(Sea, NoiseAndFieldStayInRangeAndRepeat) {
  float low = 0, high = 0;
  for (int i = -40; i <= 40; ++i) {
    for (int j = -40; j <= 40; ++j) {
      const float n = seaNoise2d(i * 0.173f, j * 0.219f);
      low = std::min(low, n);
      high = std::max(high, n);
      // Smooth: a tiny step moves the value a little.
      EXPECT_LT(std::abs(seaNoise2d(i * 0.173f + 1e-3f, j * 0.219f) - n), 0.05f);
    }
  }
  EXPECT_GT(low, -1.05f);
  EXPECT_LT(high, 1.05f);
  EXPECT_LT(low, -0.5f);  // the field really varies
  EXPECT_GT(high, 0.5f);

  const SeaUniforms frame{800, 600, 14, 0.3f, 1, 1, 7};
  for (float u : {0.0f, 0.3f, 0.77f, 1.0f}) {
    const float v = seaField(frame, u, 0.4f);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
    EXPECT_EQ(seaField(frame, u, 0.4f), v);  // a still frame is the same picture every time
  }
  SeaUniforms later = frame;
  later.time = 15;
  EXPECT_NE(seaField(later, 0.3f, 0.4f), seaField(frame, 0.3f, 0.4f));
  SeaUniforms fewer = frame;
  fewer.octaves = 4;
  EXPECT_NE(seaField(fewer, 0.3f, 0.4f), seaField(frame, 0.3f, 0.4f));
}

}  // namespace
