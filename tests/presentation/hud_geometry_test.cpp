// The HUD's measure of a screen and the panel placed from it, on screens
// with and without a camera housing, menu bars shown and hidden, and a
// secondary screen away from the origin; the pixels of its outline that a
// window shows where nothing composites it.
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

// The rows of pixels an outline covers: from, to (exclusive) and whether
// each row is covered at all.
struct Row {
  int from = 0, to = 0;
};
std::vector<Row> rowsOf(const std::vector<presentation::PixelRect>& rects, int height) {
  std::vector<Row> rows(static_cast<std::size_t>(height));
  for (const auto& r : rects)
    for (int y = r.y; y < r.y + r.height; ++y) {
      EXPECT_EQ(rows[std::size_t(y)].to, 0) << "row " << y << " given twice";
      rows[std::size_t(y)] = {r.x, r.x + r.width};
    }
  return rows;
}

TEST(HUDGeometry, OutlinePixelsFollowTheBodyAndItsEars) {
  using presentation::hudOutlinePixels;
  struct Case {
    const char* name;
    presentation::HUDOutline outline;
  };
  // The standard panel (318 wide, body 230 × 56), a wider one, and the same
  // on a screen of two pixels a point.
  const Case cases[] = {
      {"standard", {318, 230, 56, 1}},
      {"wider words", {400, 290, 56, 1}},
      {"two pixels a point", {318, 230, 56, 2}},
  };
  for (const auto& c : cases) {
    const double s = c.outline.scale;
    const int width = int(c.outline.windowWidth * s), height = int(c.outline.bodyHeight * s);
    const auto rects = hudOutlinePixels(c.outline);
    const auto rows = rowsOf(rects, height + 10);
    const int left = int((c.outline.windowWidth - c.outline.bodyWidth) / 2 * s);
    const int right = left + int(c.outline.bodyWidth * s);
    const int ear = int(14 * s);
    // The top row: the body and most of both ears, whose curves meet the
    // top edge along it.
    EXPECT_LT(rows[0].from, left - ear * 2 / 3) << c.name;
    EXPECT_GE(rows[0].from, left - ear) << c.name;
    EXPECT_EQ(rows[0].to, width - rows[0].from) << c.name;
    EXPECT_GT(rows[0].to, right) << c.name;
    // Each row is as wide on the left of the middle as on the right.
    for (int y = 0; y < height; ++y) {
      EXPECT_EQ(rows[std::size_t(y)].from, width - rows[std::size_t(y)].to) << c.name << " row " << y;
      EXPECT_GE(rows[std::size_t(y)].from, 0) << c.name << " row " << y;
    }
    // The ears narrow down to the body's side at their foot, every row no
    // wider than the one above.
    for (int y = 1; y < ear; ++y) EXPECT_GE(rows[std::size_t(y)].from, rows[std::size_t(y - 1)].from) << c.name;
    EXPECT_GT(rows[std::size_t(ear / 2)].from, left - ear) << c.name << ": the ear's curve";
    EXPECT_LT(rows[std::size_t(ear / 2)].from, left) << c.name << ": the ear's curve";
    // Between the ears and the rounding the body alone, square.
    EXPECT_EQ(rows[std::size_t(ear)].from, left) << c.name;
    EXPECT_EQ(rows[std::size_t(height - int(20 * s) - 1)].from, left) << c.name;
    // The bottom row, rounded by 20 points: inset by some 16 points.
    EXPECT_NEAR(rows[std::size_t(height - 1)].from - left, 16 * s, 2 * s) << c.name;
    // Nothing below the body: the glow and the shadow are not drawn there.
    for (int y = height; y < height + 10; ++y) EXPECT_EQ(rows[std::size_t(y)].to, 0) << c.name;
  }
  EXPECT_TRUE(hudOutlinePixels({318, 0, 56, 1}).empty()) << "no body";
  // A window narrower than the ears cuts them at its edges.
  const auto narrow = rowsOf(hudOutlinePixels({240, 230, 56, 1}), 56);
  EXPECT_EQ(narrow[0].from, 0);
  EXPECT_EQ(narrow[0].to, 240);
  EXPECT_EQ(narrow[30].from, 5);
}

}  // namespace
