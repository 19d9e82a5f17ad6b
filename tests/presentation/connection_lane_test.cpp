#include "presentation/connection_lane.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace presentation;

TEST(ConnectionLane, GeometryEndsAndSizes) {
  struct Case {
    LaneSize size;
    LanePoint from, to;
    double width, height;
  };
  const Case cases[] = {
      {LaneSize::inlineGlyph, {1.5, 9.0}, {23.5, 6.8}, 30, 14},
      {LaneSize::cardPhone, {54.6, 75.4}, {247, 65}, 338, 120},
      {LaneSize::cardMac, {283.4, 75.4}, {91, 65}, 338, 120},
  };
  for (const auto& c : cases) {
    const auto curve = laneCurve(c.size, 1);
    EXPECT_NEAR(curve.p0.x, c.from.x, 1e-9);
    EXPECT_NEAR(curve.p0.y, c.from.y, 1e-9);
    EXPECT_NEAR(curve.p3.x, c.to.x, 1e-9);
    EXPECT_NEAR(curve.p3.y, c.to.y, 1e-9);
    EXPECT_EQ(laneGeometry(c.size).canvasWidth, c.width);
    EXPECT_EQ(laneGeometry(c.size).canvasHeight, c.height);
  }
  // The inline fin box's centre is the lane's end.
  const auto& g = laneGeometry(LaneSize::inlineGlyph);
  EXPECT_NEAR(g.finX + g.finWidth / 2, 23.5, 1e-9);
  EXPECT_NEAR(g.finY + g.finHeight / 2, 6.8, 1e-9);
  // At 0.72 the card lane's points and line widths scale together.
  EXPECT_NEAR(laneCurve(LaneSize::cardMac, 0.72).p0.x, 283.4 * 0.72, 1e-9);
  EXPECT_NEAR(laneGeometry(LaneSize::cardMac).trackWidth * 0.72, 3.024, 1e-9);
  EXPECT_NEAR(laneGeometry(LaneSize::cardMac).highlightWidth * 0.72, 3.456, 1e-9);
}

TEST(ConnectionLane, TrimmingCutsByArcLength) {
  const auto curve = laneCurve(LaneSize::cardPhone, 1);
  EXPECT_EQ(trimCubic(curve, 0, 1), curve);
  // Half the arc length: both pieces are equally long, and meet.
  auto length = [](const LaneCubic& c) {
    double total = 0;
    LanePoint last = c.p0;
    for (int i = 1; i <= 400; ++i) {
      const auto p = cubicPoint(c, i / 400.0);
      total += std::hypot(p.x - last.x, p.y - last.y);
      last = p;
    }
    return total;
  };
  const auto first = trimCubic(curve, 0, 0.5), second = trimCubic(curve, 0.5, 1);
  EXPECT_NEAR(length(first), length(second), length(curve) * 0.01);
  EXPECT_NEAR(first.p3.x, second.p0.x, 1e-6);
  EXPECT_NEAR(first.p3.y, second.p0.y, 1e-6);
  const auto middle = trimCubic(curve, 0.74, 0.99);
  EXPECT_NEAR(length(middle), 0.25 * length(curve), length(curve) * 0.01);
  // Out-of-range and empty cuts stay on the curve.
  const auto none = trimCubic(curve, 0, 0);
  EXPECT_EQ(none.p0, curve.p0);
  EXPECT_EQ(none.p3, curve.p0);
  EXPECT_EQ(trimCubic(curve, -1, 2), curve);
}

TEST(ConnectionLane, ConnectingLoopTracksAtTheirKeys) {
  const LaneInputs card{LaneSize::cardMac, LaneDirection::toMac, true, false, false};
  const LaneInputs glyph{LaneSize::inlineGlyph, LaneDirection::toMac, true, false, false};
  const LaneClock clock{100, std::nullopt};
  // Fin turns at the wiggle's keys, for cards and for the inline glyph.
  struct Turn {
    double seconds, card, glyph;
  };
  for (const auto& t : {Turn{0, 0, 0}, Turn{0.6, 0.157, 0.209}, Turn{1.2, -0.157, -0.209}, Turn{1.8, 0.157, 0.209}}) {
    EXPECT_NEAR(laneFrame(card, clock, 100 + t.seconds).finTurn, t.card, 1e-3) << t.seconds;
    EXPECT_NEAR(laneFrame(glyph, clock, 100 + t.seconds).finTurn, t.glyph, 1e-3) << t.seconds;
  }
  // The highlight: none at each half's start or once it has run off.
  struct Light {
    double seconds;
    std::optional<LaneHighlight> highlight;
  };
  for (const auto& l : {Light{0, std::nullopt}, Light{0.25, LaneHighlight{0, 0.18}}, Light{1.1, std::nullopt},
                        Light{1.2, std::nullopt}, Light{2.05, LaneHighlight{0.607, 0.3863}},
                        Light{2.3, LaneHighlight{0.7402, 0.2531}}}) {
    const auto f = laneFrame(card, clock, 100 + l.seconds);
    ASSERT_EQ(f.highlight.has_value(), l.highlight.has_value()) << l.seconds;
    if (l.highlight) {
      EXPECT_NEAR(f.highlight->start, l.highlight->start, 1e-3) << l.seconds;
      EXPECT_NEAR(f.highlight->length, l.highlight->length, 1e-3) << l.seconds;
    }
    EXPECT_EQ(f.drawnTo, 1);
    EXPECT_NEAR(f.trackOpacity, 0.35, 1e-12);
  }
  // At the loop's boundary the turn steps back from 0.121 to 0, and the
  // loop counts from the last appearance.
  EXPECT_NEAR(laneFrame(card, clock, 100 + 2.3999).finTurn, 0.121, 1e-3);
  EXPECT_NEAR(laneFrame(card, clock, 100 + 2.4).finTurn, 0, 1e-9);
  EXPECT_NEAR(laneFrame(card, clock, 100 + 0.6).finTurn, laneFrame(card, clock, 100 + 4.8 + 0.6).finTurn, 1e-9);
  EXPECT_NEAR(laneFrame(glyph, clock, 100).trackOpacity, 0.45, 1e-12);
}

TEST(ConnectionLane, ReachDrawsOutSlidesAndWiggles) {
  const LaneInputs reach{LaneSize::inlineGlyph, LaneDirection::reach, true, false, false};
  const LaneClock clock{0, std::nullopt};
  const auto start = laneFrame(reach, clock, 0);
  EXPECT_FALSE(start.highlight);
  EXPECT_NEAR(start.drawnTo, 0.35, 1e-9);
  EXPECT_NEAR(start.finShift, -14, 1e-9);
  const auto drawn = laneFrame(reach, clock, 1.4);
  EXPECT_NEAR(drawn.drawnTo, 1, 1e-9);
  EXPECT_NEAR(drawn.finShift, 0, 1e-9);
  EXPECT_NEAR(laneFrame(reach, clock, 1.58).finTurn, -0.279, 1e-3);
  EXPECT_NEAR(laneFrame(reach, clock, 1.78).finTurn, 0.14, 1e-3);
  EXPECT_NEAR(laneFrame(reach, clock, 2.2).finTurn, 0, 1e-9);
}

TEST(ConnectionLane, SettleFlourishAndStillness) {
  LaneInputs lane{LaneSize::cardMac, LaneDirection::toMac, true, false, false};
  auto clock = LaneClock::appear(lane, 10);
  EXPECT_FALSE(clock.connectedAt);
  EXPECT_TRUE(laneAnimates(lane, clock, 10));
  // Connected at 12: the solid lane settles over 0.8 s, still from 0.6 s on.
  lane.connecting = false;
  clock.connectingChanged(false, 12);
  EXPECT_EQ(laneFrame(lane, clock, 12.1).trackOpacity, 1);
  EXPECT_NEAR(laneFrame(lane, clock, 12.2).finTurn, -0.454, 1e-3);
  EXPECT_NEAR(laneFrame(lane, clock, 12.4).finTurn, 0.209, 1e-3);
  EXPECT_NEAR(laneFrame(lane, clock, 12.6).finTurn, 0, 1e-9);
  EXPECT_TRUE(laneAnimates(lane, clock, 12.6));
  EXPECT_FALSE(laneAnimates(lane, clock, 12.61));
  // Connecting again leaves connectedAt alone; the loop runs from the appearance.
  lane.connecting = true;
  clock.connectingChanged(true, 13);
  EXPECT_EQ(clock.connectedAt, 12);

  // Shown settled without a flourish: at rest, never animating.
  const LaneInputs still{LaneSize::cardMac, LaneDirection::toMac, false, false, false};
  const auto quiet = LaneClock::appear(still, 0);
  EXPECT_FALSE(laneAnimates(still, quiet, 0));
  EXPECT_EQ(laneFrame(still, quiet, 0.3), (LaneFrame{std::nullopt, 0, 1, 0, 1}));

  // Shown settled with a flourish: still for 0.35 s, then the 0.6 s flourish.
  const LaneInputs flourish{LaneSize::cardPhone, LaneDirection::toMac, false, true, false};
  const auto shown = LaneClock::appear(flourish, 0);
  EXPECT_EQ(shown.connectedAt, 0.35);
  EXPECT_TRUE(laneAnimates(flourish, shown, 0));
  EXPECT_EQ(laneFrame(flourish, shown, 0.2).finTurn, 0);
  EXPECT_NEAR(laneFrame(flourish, shown, 0.35 + 0.18).finTurn, 0.419, 1e-3);
  EXPECT_NEAR(laneFrame(flourish, shown, 0.35 + 0.38).finTurn, -0.175, 1e-3);
  EXPECT_FALSE(laneAnimates(flourish, shown, 0.96));

  // Reduce motion: one still frame in every state; only the track's colour moves.
  for (bool connecting : {true, false}) {
    const LaneInputs reduced{LaneSize::inlineGlyph, LaneDirection::reach, connecting, true, true};
    const auto c = LaneClock::appear(reduced, 0);
    EXPECT_FALSE(laneAnimates(reduced, c, 0.5));
    const auto f = laneFrame(reduced, c, 0.5);
    EXPECT_FALSE(f.highlight);
    EXPECT_EQ(f.finTurn, 0);
    EXPECT_EQ(f.drawnTo, 1);
    EXPECT_EQ(f.trackOpacity, connecting ? 0.45 : 1);
  }
}

TEST(ConnectionLane, OnlyTheInlineReturningLaneTurnsHalf) {
  EXPECT_TRUE(laneTurnedHalf({LaneSize::inlineGlyph, LaneDirection::returning, true, false, false}));
  EXPECT_FALSE(laneTurnedHalf({LaneSize::cardPhone, LaneDirection::returning, true, false, false}));
  EXPECT_FALSE(laneTurnedHalf({LaneSize::inlineGlyph, LaneDirection::toMac, true, false, false}));
}

}  // namespace
