#include "presentation/sea.hpp"

#include "presentation/decoration.hpp"
#include "presentation/sea_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace presentation;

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

TEST(Sea, SoftwarePictureHasATexelForEveryFewPixels) {
  struct Case {
    const char* name;
    double width, height;
    SeaImageSize size;
  } cases[] = {
      {"the main window", 1200, 780, {150, 98}},
      {"a side between two texels rounds", 1204, 772, {151, 97}},
      {"never below one texel", 1, 0, {1, 1}},
      {"a place not yet laid out", std::nan(""), -5, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(seaImageSize(c.width, c.height), c.size) << c.name;
  // The picture leaves out only the layers finer than its texels show.
  EXPECT_EQ(seaPictureOctaves(7), 6);
  EXPECT_EQ(seaPictureOctaves(6), 6);
  EXPECT_EQ(seaPictureOctaves(4), 4);
}

// The software rasteriser's picture of a window-sized sea over navy, scaled
// up smoothly as the rasteriser does (between the centres of the four
// nearest texels), against the per-pixel sea over navy at the same points:
// the texels are the sea at their centres (of the layers the picture
// computes), opaque, and between them the scaled picture is off by no more
// than a few of 255 (the finest layers of noise are what the texels, eight
// pixels apart, smooth over). Under a veil each texel is the veil of its
// column over the sea there.
TEST(Sea, SoftwarePictureFollowsThePerPixelSea) {
  const std::array<float, 3> navy{29 / 255.f, 33 / 255.f, 51 / 255.f};
  const auto overNavy = [&](const SeaPixel& p) {
    return std::array<int, 4>{255, int(std::lround((p.r + navy[0] * (1 - p.a)) * 255)),
                              int(std::lround((p.g + navy[1] * (1 - p.a)) * 255)),
                              int(std::lround((p.b + navy[2] * (1 - p.a)) * 255))};
  };
  for (const int octaves : {7, 4}) {
    SCOPED_TRACE(octaves);
    const SeaUniforms frame{1200, 780, 14 * 0.8f, 0.3f, 0.9f, 1, octaves};
    const auto size = seaImageSize(frame.width, frame.height);
    std::vector<std::uint32_t> picture(std::size_t(size.width) * std::size_t(size.height));
    seaImage(frame, size, navy, picture.data());
    const auto texel = [&](int i, int j) {
      i = std::clamp(i, 0, size.width - 1);
      j = std::clamp(j, 0, size.height - 1);
      const auto argb = picture[std::size_t(j * size.width + i)];
      return std::array<int, 4>{int(argb >> 24), int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255)};
    };
    auto pictured = frame;
    pictured.octaves = seaPictureOctaves(octaves);
    const auto centre = [&](int i, int j) {
      return seaPixel(pictured, (float(i) + 0.5f) / float(size.width), (float(j) + 0.5f) / float(size.height));
    };
    const std::pair<int, int> centres[] = {{0, 0}, {size.width - 1, size.height - 1}, {61, 37}};
    for (const auto& [i, j] : centres) EXPECT_EQ(texel(i, j), overNavy(centre(i, j))) << i << ", " << j;
    // A veil darkening towards the right, clear at the left edge.
    std::vector<SeaPixel> veil(std::size_t(size.width));
    for (int i = 0; i < size.width; ++i) {
      const float a = 0.85f * float(i) / float(size.width - 1);
      veil[std::size_t(i)] = {0.1f * a, 0.12f * a, 0.2f * a, a};
    }
    std::vector<std::uint32_t> veiled(picture.size());
    seaImage(frame, size, navy, veiled.data(), veil);
    for (const auto& [i, j] : centres) {
      const auto p = centre(i, j);
      const auto& v = veil[std::size_t(i)];
      const float over[3] = {p.r + navy[0] * (1 - p.a), p.g + navy[1] * (1 - p.a), p.b + navy[2] * (1 - p.a)};
      const auto argb = veiled[std::size_t(j * size.width + i)];
      EXPECT_EQ(int(argb >> 16 & 255), int(std::lround((v.r + over[0] * (1 - v.a)) * 255))) << i << ", " << j;
      EXPECT_EQ(int(argb >> 8 & 255), int(std::lround((v.g + over[1] * (1 - v.a)) * 255))) << i << ", " << j;
      EXPECT_EQ(int(argb & 255), int(std::lround((v.b + over[2] * (1 - v.a)) * 255))) << i << ", " << j;
      EXPECT_EQ(argb >> 24, 255u);
    }
    EXPECT_EQ(veiled[0], picture[0]) << "clear at the left edge";
    int worst = 0;
    double sum = 0;
    int compared = 0;
    for (int y = 1; y < 780; y += 17) {
      for (int x = 2; x < 1200; x += 23) {
        const double tx = (x + 0.5) / 1200 * size.width - 0.5, ty = (y + 0.5) / 780 * size.height - 0.5;
        const int i = int(std::floor(tx)), j = int(std::floor(ty));
        const double fx = tx - i, fy = ty - j;
        const auto a = texel(i, j), b = texel(i + 1, j), c = texel(i, j + 1), d = texel(i + 1, j + 1);
        const auto expected = overNavy(seaPixel(frame, float((x + 0.5) / 1200), float((y + 0.5) / 780)));
        for (std::size_t k = 0; k < 4; ++k) {
          const double scaled = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
          const int off = int(std::abs(std::lround(scaled) - expected[k]));
          worst = std::max(worst, off);
          sum += off;
          ++compared;
        }
      }
    }
    EXPECT_LE(worst, 6);
    EXPECT_LT(sum / compared, 0.5);
  }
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
