/*
 * Pins the design kit's fixed values and small rules: colours, fonts, buttons, focus, layout,
 * animation curves and accessibility choices. The checks pass plain values to kit functions and
 * compare what comes back, so no window is needed. Where a rule has a threshold, cases sit on both
 * sides of it, such as 759 and 760 wide, to hold the exact point of change. Computed positions and
 * curves get a small tolerance, while fixed tokens must match exactly.
 */
#include "presentation/kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// "#AARRGGBB", the form QML colours take, so the tokens read as designed.
std::string argbHex(const kit::Color& c) {
  // Clamping before scaling keeps a component within 0 to 255, so it never prints more than two
  // digits; an opacity of 0.05 becomes lround(12.75) = 13, printed as 0D.
  auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  // Room for exactly one '#', eight digits and the terminating zero; snprintf would cut a longer
  // format short.
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c.opacity), byte(c.red), byte(c.green), byte(c.blue));
  return text;
}

TEST(KitTokens, ValuesAndSharedTokens) {
  // Read before any brand token: the kit token takes the brand card's value.
  EXPECT_EQ(argbHex(kit::mac::cardFill()), "#FF282E45");
  EXPECT_EQ(argbHex(kit::mac::windowBackground()), "#FF1B1E2C");
  EXPECT_EQ(argbHex(kit::mac::dialogFill()), "#FF262B3D");
  EXPECT_EQ(kit::mac::hairline(), kit::macWhite(0.05));
  EXPECT_EQ(kit::mac::textSecondary(), kit::mac::panelText());
  // Equal in value but separate objects, so one can change later without moving the other.
  EXPECT_NE(&kit::mac::textSecondary(), &kit::mac::panelText());
  EXPECT_EQ(kit::brand::foreground(), kit::brand::foregroundAlt());
  EXPECT_EQ(kit::mac::accent(), kit::brand::accent());
  EXPECT_EQ(argbHex(kit::mac::switchOn()), "#FF34C759");
  EXPECT_EQ(kit::mac::blueGradient()[0], kit::brand::accentDeep());
  const auto& stops = kit::mac::spectrumStops();
  // The first stop sits at 0.35, not 0, which leaves the inner third of the gradient in its dark
  // colour.
  EXPECT_EQ(stops.front().location, 0.35);
  EXPECT_EQ(argbHex(stops.front().color), "#FF0A0A0A");
  EXPECT_EQ(argbHex(stops.back().color), "#FF3D5AFE");
  EXPECT_EQ(kit::allColorTokens().size(), 34u);  // 14 brand + 20 kit colours
}

TEST(KitFonts, BrandThresholdFacesAndKitWeights) {
  const kit::FontFamilies families{"Google Sans Flex", "Inter"};
  using kit::Weight;
  struct Case {
    Weight weight;
    double size;
    std::string family;
    Weight drawn;
    bool fixed;
  };
  // The brand family starts at 20 points, that size included: 19.5 already falls back to Inter.
  // Brand weights end at regular and bold, so heavy draws as bold and thin as regular. NaN
  // compares false with every number, so it must land on the fallback side.
  for (const auto& c : {Case{Weight::semibold, 20, "Google Sans Flex", Weight::semibold, true},
                        Case{Weight::semibold, 19.5, "Inter", Weight::semibold, false},
                        Case{Weight::heavy, 34, "Google Sans Flex", Weight::bold, true},
                        Case{Weight::heavy, 12, "Inter", Weight::bold, false},
                        Case{Weight::thin, 24, "Google Sans Flex", Weight::regular, true},
                        Case{Weight::light, std::numeric_limits<double>::quiet_NaN(), "Inter", Weight::regular, false}}) {
    const auto font = kit::brandFont(kit::brandFace(c.weight), c.size, families);
    EXPECT_EQ(font.family, c.family) << c.size;
    EXPECT_EQ(font.weight, c.drawn) << c.size;
    EXPECT_EQ(font.fixedSize, c.fixed) << c.size;
  }
  // Kit weights are held between light and semibold, a lower top than the brand's bold; light and
  // medium lie within and pass unchanged.
  EXPECT_EQ(kit::kitFont(13, Weight::bold, families).weight, Weight::semibold);
  EXPECT_EQ(kit::kitFont(13, Weight::ultraLight, families).weight, Weight::light);
  EXPECT_EQ(kit::kitFont(13, Weight::light, families).weight, Weight::light);
  EXPECT_EQ(kit::kitFont(13, Weight::medium, families), (kit::FontSpec{"Inter", Weight::medium, 13, false}));
}

TEST(KitButtons, SizesAndStyles) {
  using kit::ButtonSize;
  // The first three sizes differ in one number, 36, 32 and 30; mini shares 30 with dialog but
  // drops the other two to 12.
  EXPECT_EQ(kit::buttonMetrics(ButtonSize::large), (kit::ButtonMetrics{36, 14, 13}));
  EXPECT_EQ(kit::buttonMetrics(ButtonSize::card), (kit::ButtonMetrics{32, 14, 13}));
  EXPECT_EQ(kit::buttonMetrics(ButtonSize::dialog), (kit::ButtonMetrics{30, 14, 13}));
  EXPECT_EQ(kit::buttonMetrics(ButtonSize::mini), (kit::ButtonMetrics{30, 12, 12}));

  const auto plain = kit::buttonLook(kit::ButtonStyle::plain, std::nullopt);
  EXPECT_EQ(plain.text, kit::mac::accent());
  // A plain button has a fill of zero opacity, not an absent one, so it can be dereferenced here;
  // solidBlue returns none and reports the primary press instead.
  EXPECT_EQ(plain.fill->opacity, 0);
  // A colour passed by the caller takes the place of the accent.
  EXPECT_EQ(kit::buttonLook(kit::ButtonStyle::plain, kit::mac::coral()).text, kit::mac::coral());
  EXPECT_TRUE(kit::buttonLook(kit::ButtonStyle::solidBlue, std::nullopt).primaryPress);
  EXPECT_FALSE(kit::buttonLook(kit::ButtonStyle::solidBlue, std::nullopt).fill);
  EXPECT_EQ(kit::buttonLook(kit::ButtonStyle::destructive, std::nullopt).fill, kit::mac::destructive());
}

// Escape cancels and Return confirms, but Return never runs a destructive
// button even where a caller asks for it.
TEST(KitButtons, DialogKeysByStyleAndRole) {
  using kit::ButtonStyle;
  using kit::DialogKey;
  using kit::DialogRole;
  // The key depends on both parts: a primary style with no role gets none, and a destructive one
  // can still cancel.
  const struct {
    ButtonStyle style;
    DialogRole role;
    DialogKey key;
  } cases[] = {
      {ButtonStyle::primary, DialogRole::confirms, DialogKey::defaultAction},
      {ButtonStyle::solidBlue, DialogRole::confirms, DialogKey::defaultAction},
      {ButtonStyle::secondary, DialogRole::cancels, DialogKey::cancelAction},
      {ButtonStyle::destructive, DialogRole::confirms, DialogKey::none},
      {ButtonStyle::destructive, DialogRole::cancels, DialogKey::cancelAction},
      {ButtonStyle::primary, DialogRole::none, DialogKey::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kit::dialogKey(c.style, c.role), c.key) << int(c.style) << " " << int(c.role);
  // Focused, too: Space presses a destructive button, Return does not.
  EXPECT_FALSE(kit::focusedAnswersReturn(ButtonStyle::destructive));
  EXPECT_TRUE(kit::focusedAnswersReturn(ButtonStyle::secondary));
  EXPECT_TRUE(kit::focusedAnswersReturn(ButtonStyle::primary));
}

// The ring stands clear of the control and is opaque enough to be seen.
TEST(KitFocus, RingSitsOutsideTheControl) {
  // Limits instead of exact values, so the ring can be restyled as long as it stays outside the
  // control, at least 2 wide and half opaque. In the window's background colour it would not be
  // seen, hence the last check.
  const auto& ring = kit::focusRing();
  EXPECT_GT(ring.outset, 0);
  EXPECT_GE(ring.width, 2);
  EXPECT_GE(ring.color.opacity, 0.5);
  EXPECT_NE(ring.color, kit::mac::windowBackground());
}

TEST(KitSymbols, AssetNamesAndPointSizes) {
  EXPECT_EQ(kit::iconAssetName("chevron-right"), "icon-chevron-right");
  // No single ratio covers both symbols: 14 becomes 13, but 20 becomes 17.
  EXPECT_EQ(kit::symbolPointSize("chevron.right", 14), 13);
  EXPECT_EQ(kit::symbolPointSize("gearshape.fill", 20), 17);
}

TEST(KitLayout, ScaffoldInsetsAndColumn) {
  // 760 is the first wide layout: the side inset steps from 32 to 56 there, while the other two
  // stay put. Setting the flag raises the top from 44 to 56.
  EXPECT_EQ(kit::scaffoldInsets(759, false), (kit::ScaffoldInsets{44, 32, 40}));
  EXPECT_EQ(kit::scaffoldInsets(760, false), (kit::ScaffoldInsets{44, 56, 40}));
  EXPECT_EQ(kit::scaffoldInsets(760, true).top, 56);
  // 1200 wide: an 860 column centred, 170 on each side of which 56 is inset.
  EXPECT_EQ(kit::scaffoldColumn(1200, false), (kit::ScaffoldColumn{170, 860}));
  // Narrower than the 860 cap, so the column fills what the insets leave: 700 - 2 × 32 = 636.
  EXPECT_EQ(kit::scaffoldColumn(700, false), (kit::ScaffoldColumn{32, 636}));
  // With the flag set the frame rests at its base even at 12345.6 s; in motion, a quarter period
  // moves the centre 0.12 to the right of 0.5.
  EXPECT_EQ(kit::gradientCardFrame(12345.6, true), (kit::GradientFrame{0.5, 0.2, 1.25}));
  const auto moving = kit::gradientCardFrame(3.5, false);  // a quarter of the 14 s period
  EXPECT_NEAR(moving.centerX, 0.62, 1e-9);
}

// The radius fractions are of the card's whole width and height: the last
// stop lies 1.25 widths from the centre, so the first, dark stops fill the
// band where the card's name and status sit.
TEST(KitLayout, GradientEllipseSpansTheWholeCard) {
  struct Case {
    kit::GradientFrame frame;
    double width, height;
    kit::GradientEllipse ellipse;
  };
  // The default frame is 0.5, 0.2, 1.25, so 400 by 120 gives a centre of 200, 24 and radii of 500,
  // 150. The second case shows that the vertical radius scales with the height: 1.31 × 83 =
  // 108.73. An empty card collapses to zeros.
  const Case cases[] = {
      {{}, 400, 120, {200, 24, 500, 150}},
      {{0.62, 0.23, 1.31}, 600, 83, {372, 19.09, 786, 108.73}},
      {{}, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto e = kit::gradientCardEllipse(c.frame, c.width, c.height);
    EXPECT_NEAR(e.centerX, c.ellipse.centerX, 1e-9) << c.width;
    EXPECT_NEAR(e.centerY, c.ellipse.centerY, 1e-9) << c.width;
    EXPECT_NEAR(e.radiusX, c.ellipse.radiusX, 1e-9) << c.width;
    EXPECT_NEAR(e.radiusY, c.ellipse.radiusY, 1e-9) << c.width;
  }
}

TEST(KitMotion, PopAndShakeEndStates) {
  const auto& pop = kit::successPopScale();
  EXPECT_NEAR(pop.totalDuration(), 0.351, 1e-9);
  EXPECT_EQ(pop.value(0), 1.0);
  // The pop drops from 1 to 0.6 in the first millisecond, swells to 1.15 over the next 0.18 s and
  // settles in the last 0.17 s, which adds up to 0.351.
  EXPECT_NEAR(pop.value(0.001), 0.6, 1e-9);
  EXPECT_NEAR(pop.value(0.181), 1.15, 1e-9);
  EXPECT_EQ(pop.value(0.5), 1.0);
  const auto& shake = kit::wrongCodeShakeOffset();
  EXPECT_NEAR(shake.totalDuration(), 0.4, 1e-9);
  // The swings shrink from 10 to 4 before coming to rest. A time past the 0.4 s end holds the
  // final zero, so nothing is left displaced.
  EXPECT_NEAR(shake.value(0.06), -10, 1e-9);
  EXPECT_NEAR(shake.value(0.12), 10, 1e-9);
  EXPECT_NEAR(shake.value(0.30), -4, 1e-9);
  EXPECT_EQ(shake.value(1), 0);

  // The arguments are the old value, the new value and reduced motion. A change from false to true
  // pops unless motion is reduced; a value that stays true does not replay it.
  EXPECT_TRUE(kit::popOnChange(false, true, false));
  EXPECT_FALSE(kit::popOnChange(false, true, true));
  EXPECT_FALSE(kit::popOnChange(true, false, false));
  EXPECT_FALSE(kit::popOnChange(true, true, false));
}

TEST(KitHeroLine, CandidatesAndFit) {
  // Candidates run in whole steps from 34 down to the minimum: 22 gives 13 sizes, and 22.5 stops
  // at 23, which leaves 12. A minimum above 34 leaves none, so nothing can be chosen.
  EXPECT_EQ(kit::heroCandidateSizes(22).size(), 13u);
  EXPECT_EQ(kit::heroCandidateSizes(22.5).size(), 12u);
  EXPECT_EQ(kit::heroCandidateSizes(22.5).back(), 23);
  EXPECT_TRUE(kit::heroCandidateSizes(35).empty());
  EXPECT_EQ(kit::heroChosenSize(35, 1000, [](double s) { return s; }), std::nullopt);
  auto width = [](double s) { return s * 15; };  // wider with every point
  EXPECT_EQ(kit::heroChosenSize(20, 1000, width), 34);
  // An exact fit counts: 30 × 15 is 450, while 31 would need 465.
  EXPECT_EQ(kit::heroChosenSize(20, 450, width), 30);
  EXPECT_EQ(kit::heroChosenSize(20, 10, width), 20);  // nothing fits: the smallest
}

TEST(KitReduceMotion, OverrideThenDesktopThenOn) {
  EXPECT_TRUE(kit::reduceMotion(true, true));
  EXPECT_FALSE(kit::reduceMotion(false, false));
  // Without an override the desktop's animation setting decides, inverted: animations off means
  // reduce. With neither known, motion stays on.
  EXPECT_TRUE(kit::reduceMotion(std::nullopt, false));
  EXPECT_FALSE(kit::reduceMotion(std::nullopt, true));
  EXPECT_FALSE(kit::reduceMotion(std::nullopt, std::nullopt));
  EXPECT_EQ(kit::parseFlag("1"), true);
  EXPECT_EQ(kit::parseFlag("false"), false);
  // An unknown word gives no value, so a caller can tell it from an explicit false.
  EXPECT_EQ(kit::parseFlag("maybe"), std::nullopt);
}

}  // namespace
