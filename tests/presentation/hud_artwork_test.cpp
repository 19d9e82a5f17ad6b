// The HUD's artwork as functions of time: the status badge's arrival at its
// key moments, where its marks sit, the orb's turn and breath, the word's
// sweep of light and the glow under the body.
#include "presentation/hud_artwork.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

using namespace presentation;

// Samples the arrival at chosen seconds instead of comparing whole curves, so easing between two
// keys stays free while the values at the keys are fixed. Negative and not-a-number times must
// give the same pose as time 0.
TEST(HUDStatusIcon, ArrivalAtItsKeyMoments) {
  struct Case {
    const char* name;
    HUDStatusKind kind;
    double elapsed;
    bool still;
    // Expected values, in the order in which the checks below read them. -1 means that the row
    // makes no claim about that value, except for rotation, where negative angles are real
    // results.
    double badge, haloScale, haloOpacity, rotation, check, stop, glyph;
  };
  const Case cases[] = {
      // At 0 the badge is at 40 %, the halo and the marks invisible.
      {"done at arrival", HUDStatusKind::done, 0, false, 0.4, 1, 0, 0, 0, 1, 0},
      {"clock set back", HUDStatusKind::done, -5, false, 0.4, 1, 0, 0, 0, 1, 0},
      {"not a number", HUDStatusKind::paused, std::numeric_limits<double>::quiet_NaN(), false, 0.4, 1, 0, 0, 1, 1, 0},
      {"held at 40 % until 0.08 s", HUDStatusKind::done, 0.08, false, 0.4, 1, -1, 0, 0, 1, 0},
      {"overshoot at 0.38 s", HUDStatusKind::done, 0.38, false, 1.08, -1, -1, 0, -1, 1, -1},
      {"halo full at 0.3 s", HUDStatusKind::stopped, 0.3, false, -1, 1, 0.9, 0, 1, -1, 0},
      {"settled at 0.6 s", HUDStatusKind::stopped, 0.6, false, 1, -1, -1, 0, 1, -1, 1},
      {"halo gone at 0.9 s", HUDStatusKind::paused, 0.9, false, 1, 1.9, 0, 0, 1, 1, 1},
      {"check starts at 0.3 s", HUDStatusKind::done, 0.3, false, -1, 1, 0.9, 0, 0, 1, 0},
      {"check complete at 0.62 s", HUDStatusKind::done, 0.62, false, 1, -1, -1, 0, 1, 1, 1},
      {"stop square appears at 0.25 s", HUDStatusKind::stopped, 0.25, false, -1, -1, -1, 0, 1, 0, -1},
      {"stop square overshoots at 0.5 s", HUDStatusKind::stopped, 0.5, false, -1, -1, -1, 0, 1, 1.15, 1},
      {"marks visible at 0.45 s", HUDStatusKind::partial, 0.45, false, -1, -1, -1, 0, 1, 1, 1},
      {"shake at its first swing", HUDStatusKind::blocked, 0.68, false, 1, -1, -1, 10, 1, 1, 1},
      {"shake back", HUDStatusKind::blocked, 0.76, false, 1, -1, -1, -8, 1, 1, 1},
      {"shake over", HUDStatusKind::blocked, 0.92, false, 1, 1.9, 0, 0, 1, 1, 1},
      {"only blocked shakes", HUDStatusKind::paused, 0.68, false, 1, -1, -1, 0, 1, 1, 1},
      // Still (and reduce motion) shows the end at once.
      {"still", HUDStatusKind::done, 0, true, 1, 1.9, 0, 0, 1, 1, 1},
      {"still blocked", HUDStatusKind::blocked, 0.68, true, 1, 1.9, 0, 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto m = hudStatusMotion(c.kind, c.elapsed, c.still);
    // -1 leaves a value unchecked at that moment.
    auto check = [&](const char* what, double got, double want) {
      // Rotation skips the -1 convention because the shake swings both ways: the row at 0.76 s
      // expects -8. Every row must therefore state its true rotation, 0 when the badge doesn't
      // shake.
      if (want >= 0 || what == std::string_view("rotation")) {
        EXPECT_NEAR(got, want, 1e-6) << c.name << ": " << what;
      }
    };
    check("badge", m.badgeScale, c.badge);
    check("halo scale", m.haloScale, c.haloScale);
    check("halo opacity", m.haloOpacity, c.haloOpacity);
    check("rotation", m.rotationDegrees, c.rotation);
    check("check", m.checkTrim, c.check);
    check("stop", m.stopScale, c.stop);
    check("glyph", m.glyphOpacity, c.glyph);
  }
}

// The arrival lasts 2 s with the end excluded: 1.9 s still counts as moving, exactly 2 s doesn't.
// A still badge isn't moving even at 0.
TEST(HUDStatusIcon, MovesOnlyDuringItsArrival) {
  EXPECT_TRUE(hudStatusMotion(HUDStatusKind::done, 1.9, false).moving);
  EXPECT_FALSE(hudStatusMotion(HUDStatusKind::done, 2, false).moving);
  EXPECT_FALSE(hudStatusMotion(HUDStatusKind::done, 0, true).moving);
  // Before 0.3 s nothing of the check shows; a little after, a part of it.
  EXPECT_EQ(hudStatusMotion(HUDStatusKind::done, 0.29, false).checkTrim, 0);
  // 0.4 s lies between the check's start at 0.3 s and its completion at 0.62 s. The strict bounds
  // ask for a partly drawn check without fixing its easing.
  const double part = hudStatusMotion(HUDStatusKind::done, 0.4, false).checkTrim;
  EXPECT_GT(part, 0);
  EXPECT_LT(part, 1);
}

// A failed task has no badge style, so callers must test the optional before using it. Its motion
// still carries a scale, which follows the icon's pop curve.
TEST(HUDStatusIcon, FailedShowsOnlyTheMascotPopping) {
  EXPECT_FALSE(hudStatusStyle(HUDStatusKind::failed));
  const auto m = hudStatusMotion(HUDStatusKind::failed, 0.3, false);
  // At this same moment a stopped badge has its halo at 0.9, so the zero here comes from the kind
  // and not from the time.
  EXPECT_EQ(m.haloOpacity, 0);
  EXPECT_NEAR(m.badgeScale, HUDKeyframes::iconPop().value(0.3), 1e-12);
  // The pop holds 0.4 until 0.08 s and peaks at 0.38 s, so by 0.3 s it must have grown. This
  // guards against a curve that stays at its first key, which the comparison above would accept.
  EXPECT_GT(m.badgeScale, 0.4);
}

// Done and partial share the greens, needsAction and paused the blues; blocked alone asks for a
// triangle as its backdrop. Failed isn't in the table because it has no style.
TEST(HUDStatusIcon, ColoursByKind) {
  struct Case {
    HUDStatusKind kind;
    HUDColor tint, top, bottom;
    bool triangle;
  };
  const Case cases[] = {
      {HUDStatusKind::done, {34, 197, 94, 1}, {34, 197, 94, 1}, {3, 166, 63, 1}, false},
      {HUDStatusKind::stopped, {239, 68, 68, 1}, {248, 113, 113, 1}, {220, 38, 38, 1}, false},
      {HUDStatusKind::blocked, {245, 158, 11, 1}, {245, 158, 11, 1}, {214, 127, 0, 1}, true},
      {HUDStatusKind::partial, {34, 197, 94, 1}, {34, 197, 94, 1}, {3, 166, 63, 1}, false},
      {HUDStatusKind::needsAction, {37, 99, 235, 1}, {59, 130, 246, 1}, {37, 99, 235, 1}, false},
      {HUDStatusKind::paused, {37, 99, 235, 1}, {59, 130, 246, 1}, {37, 99, 235, 1}, false},
  };
  for (const auto& c : cases) {
    const auto style = hudStatusStyle(c.kind);
    // ASSERT leaves the test on an empty style, which keeps the next line from dereferencing an
    // empty optional.
    ASSERT_TRUE(style) << rawValue(c.kind);
    EXPECT_EQ(*style, (HUDStatusStyle{c.tint, c.top, c.bottom, c.triangle})) << rawValue(c.kind);
  }
}

// Marks are laid out on a grid 22 units wide and scaled by size / 22, so the first half can read
// units directly as points and the second half checks the scaling.
TEST(HUDStatusIcon, MarksOnTheGrid) {
  // At 22 points one unit is one point.
  const auto l = hudStatusLayout(HUDStatusKind::done, 22);
  EXPECT_EQ(l.unit, 1);
  // The size is asserted first because the lines below index the points without a bounds check.
  ASSERT_EQ(l.check.size(), 3u);
  // The check's 9 × 6.2 frame centred at (11.1, 11.3).
  EXPECT_NEAR(l.check[0].x, 6.6, 1e-9);
  // The frame's top is 11.3 - 6.2 / 2 = 8.2 and its left edge 11.1 - 9 / 2 = 6.6. The stroke
  // starts on the left edge, 3.2 units down.
  EXPECT_NEAR(l.check[0].y, 8.2 + 3.2, 1e-9);
  EXPECT_NEAR(l.check[1].x, 6.6 + 3.1, 1e-9);
  // The low point touches the frame's bottom, 8.2 + 6.2 = 14.4; the stroke then rises to the top
  // right corner at (15.6, 8.2).
  EXPECT_NEAR(l.check[1].y, 14.4, 1e-9);
  EXPECT_NEAR(l.check[2].x, 15.6, 1e-9);
  EXPECT_NEAR(l.check[2].y, 8.2, 1e-9);
  EXPECT_NEAR(l.checkWidth, 2.3, 1e-9);
  // The square, bar and dot are all centred on x = 11, for example 7.25 + 7.5 / 2 and 9.7 + 2.6 /
  // 2. The bar ends at 14.4 and the dot begins at 15.4, which leaves one unit between them.
  EXPECT_EQ(l.stopSquare, (ScreenRect{7.25, 7.25, 7.5, 7.5}));
  EXPECT_EQ(l.bar, (ScreenRect{9.7, 7.4, 2.6, 7}));
  EXPECT_EQ(l.dot, (ScreenRect{9.6, 15.4, 2.8, 2.8}));
  ASSERT_EQ(l.pauseBars.size(), 2u);
  EXPECT_NEAR(l.pauseBars[1].x - l.pauseBars[0].maxX(), 2.6, 1e-9);
  // The outer edges of the pair are averaged, so the two bars together must be centred at 11
  // whatever their own widths.
  EXPECT_NEAR((l.pauseBars[0].x + l.pauseBars[1].maxX()) / 2, 11, 1e-9);
  // At 44 points everything doubles.
  const auto big = hudStatusLayout(HUDStatusKind::blocked, 44);
  EXPECT_EQ(big.unit, 2);
  EXPECT_NEAR(big.backdrop.x + big.backdrop.width / 2, 22, 1e-9);
  // The triangle's backdrop sits slightly above the middle: 21.5 points is 10.75 units, while the
  // grid's centre is at 11.
  EXPECT_NEAR(big.backdrop.y + big.backdrop.height / 2, 21.5, 1e-9);
  EXPECT_NEAR(big.backdrop.width, 39.68, 1e-9);
  EXPECT_NEAR(big.handSize, 24, 1e-9);
  EXPECT_FALSE(big.backdropPath.empty());
  EXPECT_TRUE(l.backdropPath.empty()) << "a circle needs no path";
}

TEST(HUDStatusIcon, Shapes) {
  // The triangle starts and ends at its apex, centred on the grid's width.
  const auto triangle = hudWarningTriangle({10, 20, 19.838, 18.3});
  // Nine commands, with the close last. The fixed indices below depend on this count and order.
  ASSERT_EQ(triangle.size(), 9u);
  EXPECT_NEAR(triangle.front().to.x, 10 + 9.919, 1e-9);
  EXPECT_NEAR(triangle.front().to.y, 20, 1e-9);
  // The last drawn command already returns to the apex, 10 + 19.838 / 2, so the close adds no
  // visible edge.
  EXPECT_NEAR(triangle[7].to.x, 10 + 9.919, 1e-9);
  EXPECT_EQ(triangle.back().kind, HUDPathCommand::Kind::close);
  // Its bottom edge lies at the frame's bottom.
  EXPECT_NEAR(triangle[4].to.y, 38.3, 1e-9);

  // The half disc is the left half: nothing of it right of the centre.
  const auto half = hudHalfDisc({0, 0, 10, 10});
  for (const auto& c : half) {
    // End points and control points are both bounded by the centre at 5. A Bézier curve stays
    // within the hull of its points, so the whole outline is then left of the centre too.
    EXPECT_LE(c.to.x, 5 + 1e-9);
    EXPECT_LE(c.control1.x, 5 + 1e-9);
    EXPECT_LE(c.control2.x, 5 + 1e-9);
  }
  EXPECT_NEAR(half[2].to.x, 0, 1e-9) << "through the leftmost point";
  // Coordinates are written with four decimals, and a close writes its letter without any points.
  EXPECT_EQ(svgPathData({{HUDPathCommand::Kind::move, {1, 2}, {}, {}}, {HUDPathCommand::Kind::close, {}, {}, {}}}),
            "M 1.0000 2.0000 Z");
}

// The fraction is measured along the length of the line and not by its number of points. The total
// here is 10, so 0.25 means 2.5 units from the start.
TEST(HUDStatusIcon, TrimmedCheck) {
  const std::vector<HUDPoint> line{{0, 0}, {3, 4}, {3, 9}};  // lengths 5 and 5
  EXPECT_TRUE(trimmedPolyline(line, 0).empty());
  EXPECT_EQ(trimmedPolyline(line, 1), line);
  // Half the length ends exactly on the corner, which must appear once and not be followed by a
  // segment of no length.
  EXPECT_EQ(trimmedPolyline(line, 0.5), (std::vector<HUDPoint>{{0, 0}, {3, 4}}));
  const auto quarter = trimmedPolyline(line, 0.25);
  ASSERT_EQ(quarter.size(), 2u);
  // 2.5 units is half of the first segment, so the cut falls halfway between (0, 0) and (3, 4).
  EXPECT_NEAR(quarter[1].x, 1.5, 1e-9);
  EXPECT_NEAR(quarter[1].y, 2, 1e-9);
  const auto most = trimmedPolyline(line, 0.8);
  ASSERT_EQ(most.size(), 3u);
  // 0.8 is 8 units: the first segment uses 5, the other 3 go down the second, giving y = 4 + 3 =
  // 7.
  EXPECT_NEAR(most[2].y, 7, 1e-9);
}

// The pose depends on the clock alone, without a start time. Slow turns 45 degrees a second and
// fast 90; the breath peaks at 1.08 after 1 s or 0.5 s. Since 1.8e9 is a whole number of 8 s
// turns, 1.8e9 + 2 must match the pose angle at 2 s.
TEST(HUDOrb, TurnsAndBreathesOnTheAbsoluteClock) {
  struct Case {
    const char* name;
    bool fast, breathes, still;
    double t, angle, scale;
  };
  const Case cases[] = {
      {"slow at 0", false, true, false, 0, 0, 1},
      {"slow a second on", false, true, false, 1, 45, 1.08},
      {"slow two seconds on", false, true, false, 2, 90, 1},
      {"fast half a second on", true, true, false, 0.5, 45, 1.08},
      {"fast a second on", true, true, false, 1, 90, 1},
      {"whole turns every 8 s", true, true, false, 8, 0, 1},
      {"slow wraps at 8 s", false, true, false, 9, 45, 1.08},
      {"absolute time", false, false, false, 1.8e9 + 2, 90, 1},
      {"no breath", false, false, false, 1, 45, 1},
      {"still", true, true, true, 12345.5, 0, 1},
  };
  for (const auto& c : cases) {
    const auto pose = hudOrbPose(c.fast, c.breathes, c.still, c.t);
    // Angles are compared as plain numbers, so a full turn has to come back as 0 and not as 360.
    // Near 1.8e9 s a double has steps of about 2.4e-7 s, or 1e-5 degrees when slow, which this
    // tolerance allows for.
    EXPECT_NEAR(pose.angleDegrees, c.angle, 1e-4) << c.name;
    EXPECT_NEAR(pose.scale, c.scale, 1e-9) << c.name;
  }
  EXPECT_EQ(hudOrbImage(ProductState::thinking), "ReplyOrbThinking");
  EXPECT_EQ(hudOrbImage(ProductState::researching), "ReplyOrbResearching");
  EXPECT_EQ(hudOrbImage(ProductState::working), "ReplyOrbWorking");
  EXPECT_EQ(hudOrbImage(ProductState::waiting), "ReplyOrbWaiting");
}

// The band is 0.6 of the word's width and travels from -60 to 100 for a word of 100. Halfway it
// starts at 20, so its centre is at 50.
TEST(HUDShiningWord, TheBandSweepsFromLeftToRight) {
  const auto before = hudShineBand(100, 0);
  EXPECT_NEAR(before.x + before.width, 0, 1e-9) << "entirely left of the word";
  const auto after = hudShineBand(100, 1);
  EXPECT_NEAR(after.x, 100, 1e-9) << "entirely right of the word";
  const auto middle = hudShineBand(100, 0.5);
  EXPECT_NEAR(middle.x + middle.width / 2, 50, 1e-9);
  EXPECT_NEAR(middle.width, 60, 1e-9);

  // An end state sweeps once in 4 s and rests; the others sweep every 2 s.
  EXPECT_NEAR(hudShine(HUDState::done).value(1.6), 1, 1e-9);
  // The sweep is over at 1.6 s and the value stays at 1, which parks the band beyond the word. At
  // exactly 4 s the loop starts over at 0.
  EXPECT_NEAR(hudShine(HUDState::done).value(3), 1, 1e-9);
  EXPECT_NEAR(hudShine(HUDState::done).value(4), 0, 1e-9);
  EXPECT_NEAR(hudShine(HUDState::cooking).value(1), 0.5, 1e-9);
  EXPECT_NEAR(hudShine(HUDState::cooking).value(2), 0, 1e-9);
  // The end states are these six; each other state has the quick sweep.
  const std::set<HUDState> ends{HUDState::done,    HUDState::stopped,     HUDState::failed,
                                HUDState::partial, HUDState::needsAction, HUDState::usagePaused};
  // Going through all states makes a newly added one fail here unless it has the 2 s sweep or is
  // listed among the ends.
  for (auto state : allHUDStates)
    EXPECT_EQ(hudShine(state).duration, ends.contains(state) ? 4 : 2) << rawValue(state);

  EXPECT_EQ(hudCappedWidth(160, 100), 100);
  EXPECT_EQ(hudCappedWidth(80, 100), 80);
  // Without a cap the width passes through unchanged.
  EXPECT_EQ(hudCappedWidth(160, std::nullopt), 160);
}

// The time is optional: no value stands for reduced motion. The first flag chooses the calmer
// pulse and the second dims the glow.
TEST(HUDGlow, ByTimeMotionAndDimming) {
  const auto& measures = HUDSpec::standard();
  // Reduce motion: still, centred, at its rest opacity.
  const auto still = hudGlow(measures, false, false, 0, 300, 52, std::nullopt);
  EXPECT_EQ(still.bandOpacity, 0.55);
  EXPECT_EQ(still.bandCenterX, 150);
  // The band's top lies 6 points above the body's bottom at 52, and its centre half its height of
  // 26 further down, at 59.
  EXPECT_EQ(still.bandCenterY, 52 - 6 + 13);
  EXPECT_EQ(still.bandWidth, 480);
  EXPECT_EQ(still.bandHeight, 26);
  EXPECT_EQ(still.bandRadius, 13);
  EXPECT_EQ(still.underGlowOpacity, 0.75);
  EXPECT_EQ(still.underBottomRadius, 16);
  EXPECT_EQ(still.underTopRadius, 0) << "never a negative radius";
  // Moving: the pulse and the drift at their keys.
  const auto moving = hudGlow(measures, false, false, 10, 300, 52, 3);
  // At 3 s the drift is at -0.22 of the width, so the centre moves 66 points left, from 150 to 84.
  EXPECT_NEAR(moving.bandCenterX, 150 - 0.22 * 300, 1e-9);
  EXPECT_NEAR(moving.underTopRadius, 6, 1e-9);
  EXPECT_NEAR(hudGlow(measures, false, false, 0, 300, 52, 2).bandOpacity, 0.943, 1e-9);
  // Same moment as the line above, with the calm flag set: the peak drops from 0.943 to 0.92.
  EXPECT_NEAR(hudGlow(measures, true, false, 0, 300, 52, 2).bandOpacity, 0.92, 1e-9);
  // Dimmed: faint whatever the time.
  for (double t : {0.0, 2.0, 5.5}) {
    // The calm flag is set as well, and 2 s is a peak of the pulse, so equal results show that
    // dimming overrides both.
    const auto dim = hudGlow(measures, true, true, 0, 300, 52, t);
    EXPECT_EQ(dim.bandOpacity, 0.2);
    EXPECT_EQ(dim.underGlowOpacity, 0.2);
  }
}

}  // namespace
