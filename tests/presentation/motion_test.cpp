/*
 * Checks how a point in time becomes an animated value: MotionClock turns seconds into a percent,
 * MotionTrack finds the keys around a percent, and MotionEase shapes the way between them. The
 * three are tested apart, at their ends, beyond them and at points with a known result.
 */
#include "presentation/motion.hpp"

#include <gtest/gtest.h>

namespace {

using presentation::MotionClock;
using presentation::MotionEase;
using presentation::MotionTrack;

TEST(MotionEase, CurvesAtTheirKnownPoints) {
  const auto inOut = MotionEase::easeInOut();
  EXPECT_NEAR(inOut.progress(0.5), 0.5, 1e-6);
  EXPECT_NEAR(inOut.progress(0.25), 0.1292, 1e-4);
  // The curve is symmetric about its middle, so 0.1292 and 0.8708 add up to 1.
  EXPECT_NEAR(inOut.progress(0.75), 0.8708, 1e-4);
  for (double x : {0.0, -0.5}) EXPECT_EQ(inOut.progress(x), 0);
  for (double x : {1.0, 1.7}) EXPECT_EQ(inOut.progress(x), 1);
  // Unlike the curve above, linear is not clamped at 1.
  EXPECT_EQ(MotionEase::linear().progress(1.3), 1.3);
  EXPECT_EQ(MotionEase::hold().progress(0.99), 0);
  // A curve whose slope vanishes at the start still answers through bisection.
  EXPECT_NEAR(MotionEase::bezier(0, 0, 1, 1).progress(0.5), 0.5, 1e-4);
  EXPECT_EQ(MotionEase::bezier(0.2, 0.8, 0.2, 1), MotionEase::bezier(0.2, 0.8, 0.2, 1));
  EXPECT_NE(MotionEase::bezier(0.2, 0.8, 0.2, 1), MotionEase::easeOut());
}

TEST(MotionTrack, SegmentsEdgesAndSharedPercents) {
  EXPECT_EQ(MotionTrack{}.value(40), 0);
  const MotionTrack one{{10, 3, MotionEase::linear()}};
  for (double p : {0.0, 10.0, 90.0}) EXPECT_EQ(one.value(p), 3);

  const MotionTrack pulse{{0, 1.0, MotionEase::easeInOut()}, {50, 1.08, MotionEase::easeInOut()}, {100, 1.0, MotionEase::linear()}};
  EXPECT_EQ(pulse.value(-5), 1.0);
  EXPECT_EQ(pulse.value(50), 1.08);  // an inner key gives exactly its value
  // Halfway through the eased segment gives 1 + 0.08 × 0.5 = 1.04.
  EXPECT_NEAR(pulse.value(25), 1.04, 1e-6);
  EXPECT_EQ(pulse.value(100), 1.0);
  EXPECT_EQ(pulse.value(130), 1.0);

  // Keys sharing a percent: the last of them holds there, with no division by zero.
  const MotionTrack jump{{0, 0, MotionEase::linear()}, {50, 1, MotionEase::linear()}, {50, 5, MotionEase::linear()},
                         {100, 6, MotionEase::linear()}};
  EXPECT_EQ(jump.value(50), 5);
  // The segment starts from the later key at 50, so this is halfway from 5 to 6, not from 1 to 6.
  EXPECT_NEAR(jump.value(75), 5.5, 1e-9);
  const MotionTrack hold{{0, 2, MotionEase::hold()}, {100, 9, MotionEase::linear()}};
  // A key's ease governs the segment that begins at it, so 9 is not approached before 100.
  EXPECT_EQ(hold.value(99), 2);
}

TEST(MotionClock, LoopingAndOnce) {
  const MotionClock lane{2.4, true};
  EXPECT_EQ(lane.percentAfter(-3), 0);
  EXPECT_NEAR(lane.percentAfter(1.2), 50, 1e-9);
  // 3.6 s is one and a half laps of 2.4 s, so it lands where 1.2 s did.
  EXPECT_NEAR(lane.percentAfter(3.6), 50, 1e-6);
  const MotionClock intro{2.8, false};
  EXPECT_NEAR(intro.percentAfter(1.4), 50, 1e-9);
  EXPECT_EQ(intro.percentAfter(2.8), 100);
  EXPECT_EQ(intro.percentAfter(60), 100);
}

}  // namespace
