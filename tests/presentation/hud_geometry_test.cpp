// The HUD's measure of a screen and the panel placed from it, on screens
// with and without a camera housing, menu bars shown and hidden, and a
// secondary screen away from the origin.
#include "presentation/hud_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using presentation::hudPanelFrame;
using presentation::HUDSpec;
using presentation::MacHUDGeometry;
using presentation::notchCenterX;
using presentation::ScreenInfo;
using presentation::ScreenRect;

// A 1512-wide laptop screen; the menu bar takes `bar` points at its top.
ScreenInfo laptop(double safeTop, double bar, std::optional<double> leftWidth, std::optional<double> rightWidth,
                  double originX = 0) {
  ScreenInfo s;
  s.frame = {originX, 0, 1512, 982};
  s.visibleFrame = {originX, 0, 1512, 982 - bar};
  s.safeTop = safeTop;
  if (leftWidth) s.auxLeft = ScreenRect{0, 982 - safeTop, *leftWidth, safeTop};
  if (rightWidth) s.auxRight = ScreenRect{1512 - *rightWidth, 982 - safeTop, *rightWidth, safeTop};
  return s;
}

TEST(HUDGeometry, MeasuresTheHousingAndTheMenuBar) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    ScreenInfo screen;
    MacHUDGeometry expected;
  };
  const Case cases[] = {
      {"housing with both strips", laptop(32, 37, 660, 660), {32, 192, 37}},
      {"no housing ignores the strips", laptop(0, 24, 660, 660), {0, 0, 24}},
      {"housing without strips", laptop(32, 37, std::nullopt, 660), {32, 0, 37}},
      {"strips wider than the screen", laptop(32, 37, 800, 800), {32, 0, 37}},
      {"negative inset", laptop(-5, 24, 660, 660), {0, 0, 24}},
      {"inset not a number", laptop(nan, 24, 660, 660), {0, 0, 24}},
      {"hidden menu bar", laptop(0, 0, std::nullopt, std::nullopt), {0, 0, 24}},
      {"thin bar keeps the thickness", laptop(0, 20, std::nullopt, std::nullopt), {0, 0, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(MacHUDGeometry::of(c.screen), c.expected) << c.name;
  EXPECT_EQ(MacHUDGeometry{}, (MacHUDGeometry{0, 0, 24}));
}

TEST(HUDGeometry, CentresOnTheHousingOrTheScreen) {
  EXPECT_DOUBLE_EQ(notchCenterX(laptop(32, 37, 600, 700)), (600.0 + 812.0) / 2);
  EXPECT_DOUBLE_EQ(notchCenterX(laptop(32, 37, 600, 700, -1512)), -1512 + (600.0 + 812.0) / 2);
  EXPECT_DOUBLE_EQ(notchCenterX(laptop(32, 37, 756, 756)), 756) << "touching strips";
  EXPECT_DOUBLE_EQ(notchCenterX(laptop(32, 37, 800, 800, 100)), 100 + 756) << "overlapping strips";
  EXPECT_DOUBLE_EQ(notchCenterX(laptop(0, 24, std::nullopt, std::nullopt, 1920)), 1920 + 756);
}

TEST(HUDGeometry, PlacesThePanel) {
  struct Case {
    const char* name;
    ScreenInfo screen;
    double fitting;
    ScreenRect expected;
  };
  // Body 230 + 2 × (14 + 30) = 318 on a screen without a wide housing.
  const Case cases[] = {
      {"plain screen", laptop(0, 24, std::nullopt, std::nullopt), 100, {756 - 159, 982 - 104, 318, 104}},
      {"content wider than the body", laptop(0, 24, std::nullopt, std::nullopt), 400, {756 - 200, 982 - 104, 400, 104}},
      {"wide housing", laptop(32, 37, 600, 600), 0, {756 - (352.0 + 88) / 2, 982 - 117, 352 + 88, 117}},
      {"narrow housing keeps the minimum", laptop(32, 37, 700, 700), 0, {756 - 159, 982 - 117, 318, 117}},
      {"housing taller than the bar", laptop(40, 30, 600, 600), 0, {756 - 220, 982 - 120, 440, 120}},
  };
  for (const auto& c : cases) EXPECT_EQ(hudPanelFrame(c.screen, c.fitting), c.expected) << c.name;
}

TEST(HUDGeometry, StandardSpec) {
  const auto& measures = HUDSpec::standard();
  EXPECT_EQ(&measures, &HUDSpec::standard());
  EXPECT_EQ(measures.fill, (presentation::HUDColor{10, 10, 10, 1}));
  EXPECT_EQ(measures.minBodyWidth, 230);
  EXPECT_EQ(measures.ear, 14);
  EXPECT_FALSE(measures.squishOnArrival);
}

}  // namespace
