// The pairing success scene's geometry, tail measure and timeline.
#include "presentation/pair_success.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using presentation::PairSuccessLayout;
using presentation::PairSuccessTail;
using presentation::PairSuccessTimeline;

TEST(PairSuccessTail, MeasuresBothPlatformsTails) {
  struct Case {
    PairSuccessLayout::Platform platform;
    double length, heading;
  };
  for (const auto& c : {Case{PairSuccessLayout::Platform::mac, 165.37, -0.8317},
                        Case{PairSuccessLayout::Platform::iPhone, 88.85, -0.9844}}) {
    const auto tail = PairSuccessLayout::forPlatform(c.platform).tail;
    // 97 running lengths bound 96 pieces, the first being 0 for the start. Changing the sampling
    // changes this count and may shift the measured totals below.
    ASSERT_EQ(tail.lengths.size(), 97u);
    EXPECT_EQ(tail.lengths.front(), 0.0);
    EXPECT_NEAR(tail.total(), c.length, 0.01);
    // The heading is an angle in radians, as atan2 gives it, so it gets a tighter tolerance than
    // the length.
    EXPECT_NEAR(tail.endHeading(), c.heading, 0.0005);
  }
}

TEST(PairSuccessTail, ParameterAndPointClampAtTheEnds) {
  const auto tail = PairSuccessLayout::forPlatform(PairSuccessLayout::Platform::mac).tail;
  // parameter() turns a distance along the tail into a curve parameter, so its limits are 0 and
  // total(); a distance outside them stays at the nearest end.
  EXPECT_EQ(tail.parameter(0), 0.0);
  EXPECT_EQ(tail.parameter(-5), 0.0);
  EXPECT_EQ(tail.parameter(tail.total()), 1.0);
  EXPECT_EQ(tail.parameter(tail.total() + 1), 1.0);
  // point() clamps as well, and it must return the end points exactly, with no rounding left over
  // from the curve.
  EXPECT_EQ(tail.point(1.5), tail.to);
  EXPECT_EQ(tail.point(-0.3), tail.from);
  const auto middle = tail.point(0.5);
  EXPECT_NEAR(middle.x, 568.7, 0.05);
  EXPECT_NEAR(middle.y, 167.9, 0.05);

  // A default-built tail given just its two ends: point() answers with from even at 0.7, and the
  // heading is atan2(1, 1), a quarter of pi.
  PairSuccessTail empty;
  empty.from = {1, 1};
  empty.to = {2, 2};
  EXPECT_EQ(empty.point(0.7), empty.from);
  EXPECT_NEAR(empty.endHeading(), std::atan2(1.0, 1.0), 1e-12);
}

TEST(PairSuccessLayout, HalosSitOnTheirDevicesCentreLines) {
  for (auto platform : {PairSuccessLayout::Platform::mac, PairSuccessLayout::Platform::iPhone}) {
    const auto layout = PairSuccessLayout::forPlatform(platform);
    // One rule covers sender and receiver on both platforms: a device that is moved or resized in
    // the layout must take its halo along, or this exact comparison fails.
    for (const auto& device : {layout.sender, layout.receiver})
      EXPECT_EQ(device.haloCenter.x, device.x + device.width / 2);
  }
  EXPECT_EQ(PairSuccessLayout::forPlatform(PairSuccessLayout::Platform::mac).sender.kind,
            PairSuccessLayout::Device::Kind::macBook);
}

TEST(PairSuccessTimeline, KeyMoments) {
  // At 0.1 s the devices are still invisible and 40 away from their places, on opposite sides,
  // ready to slide towards each other.
  const auto start = PairSuccessTimeline{0.1, false}.frame();
  EXPECT_EQ(start.deviceOpacity, 0.0);
  EXPECT_EQ(start.senderOffsetX, -40.0);
  EXPECT_EQ(start.receiverOffsetX, 40.0);
  // Drawing has not begun at 0.79 s, so both the drawn share and the head's brightness are exactly
  // zero.
  EXPECT_EQ(PairSuccessTimeline({0.79, false}).drawn(), 0.0);
  EXPECT_EQ(PairSuccessTimeline({0.79, false}).head().opacity, 0.0);

  const PairSuccessTimeline half{1.35, false};
  // The head rides on the tip of the stroke: with half of the tail drawn, its position is 0.5 too,
  // so the two must keep the same progress.
  EXPECT_NEAR(half.drawn(), 0.5, 1e-12);
  EXPECT_NEAR(half.head().position, 0.5, 1e-12);
  EXPECT_EQ(half.head().opacity, 1.0);

  // Between drawing and gliding the head rests hidden at the end.
  EXPECT_EQ(PairSuccessTimeline({2.0, false}).head(), (presentation::PairSuccessHead{1.0, 0.0}));
  // The glide: halfway at full brightness 0.8 s in, hidden 2.0 s in, every 2.6 s.
  for (double cycle : {0.0, 2.6, 5.2}) {
    // Glides begin at 2.6 s. In the second cycle this is 2.6 + 2.6 + 0.8 = 6.0 s, which must match
    // 3.4 s in the first; it would not if the time were not wrapped.
    const auto glide = PairSuccessTimeline{2.6 + cycle + 0.8, false}.head();
    EXPECT_NEAR(glide.position, 0.5, 1e-9) << cycle;
    EXPECT_NEAR(glide.opacity, 1.0, 1e-9) << cycle;
    EXPECT_EQ(PairSuccessTimeline({2.6 + cycle + 2.0, false}).head().opacity, 0.0) << cycle;
  }

  // The glow rises, holds, then falls.
  EXPECT_NEAR(PairSuccessTimeline({2.3, false}).frame().receiverGlowRadius, 13.0, 1e-9);
  EXPECT_EQ(PairSuccessTimeline({3.5, false}).frame().receiverGlowRadius, 0.0);
  // The fin overshoots but never past 1.2.
  double peak = 0;
  // Samples every 10 ms from 1.75 s to 2.2 s, since the moment of the peak is not fixed here. The
  // lower limit of 1.05 proves that an overshoot happens at all.
  for (double t = 1.75; t <= 2.2; t += 0.01) peak = std::max(peak, PairSuccessTimeline{t, false}.frame().finScale);
  EXPECT_GT(peak, 1.05);
  EXPECT_LE(peak, 1.2);
}

TEST(PairSuccessTimeline, StillFrameShowsEverythingAtRest) {
  const auto still = PairSuccessTimeline::reduceMotion();
  // The flag takes part in equality: 3.0 s without it is a different timeline, because that one is
  // still in motion.
  EXPECT_EQ(still, (PairSuccessTimeline{3.0, true}));
  EXPECT_NE(still, (PairSuccessTimeline{3.0, false}));
  const auto f = still.frame();
  // Passing effects such as the rings, the glow, the travelling head and the fin's swing read
  // zero, while whatever belongs to the finished picture reads one. A field added to the frame
  // needs its resting value checked here too.
  EXPECT_EQ(f.senderRingOpacity, 0.0);
  EXPECT_EQ(f.receiverRingOpacity, 0.0);
  EXPECT_EQ(f.receiverGlowRadius, 0.0);
  EXPECT_EQ(f.head.opacity, 0.0);
  EXPECT_EQ(f.finSwimDegrees, 0.0);
  EXPECT_EQ(f.finScale, 1.0);
  EXPECT_EQ(f.finOpacity, 1.0);
  EXPECT_EQ(f.checkScale, 1.0);
  EXPECT_EQ(f.titleOpacity, 1.0);
  EXPECT_EQ(f.subtitleOpacity, 1.0);
  EXPECT_EQ(f.drawn, 1.0);
  EXPECT_EQ(f.deviceOpacity, 1.0);
  EXPECT_EQ(f.seaOpacity, 1.0);
  // The same instant in motion still swims and glides.
  EXPECT_NE(PairSuccessTimeline({3.0, false}).frame().finSwimDegrees, 0.0);
}

}  // namespace

namespace {

// The vignette is half of a 1.8 w × 1.3 h frame centred at (0.5 w, 0.42 h):
// its clear middle sits above the view's centre.
TEST(PairSuccessVignette, SitsAboveTheMiddleAndReachesPastTheEdges) {
  struct Case {
    double width, height;
    presentation::PairSuccessVignette expected;
  };
  // For 1000 by 700 the centre is 0.5 × 1000 = 500 and 0.42 × 700 = 294; half of 1.8 and of 1.3
  // gives radii of 900 and 455.
  const Case cases[] = {
      {1000, 700, {500, 294, 900, 455}},
      {600, 400, {300, 168, 540, 260}},
  };
  for (const auto& c : cases) {
    const auto v = presentation::pairSuccessVignette(c.width, c.height);
    EXPECT_NEAR(v.centerX, c.expected.centerX, 1e-9) << c.width;
    EXPECT_NEAR(v.centerY, c.expected.centerY, 1e-9) << c.width;
    EXPECT_NEAR(v.radiusX, c.expected.radiusX, 1e-9) << c.width;
    EXPECT_NEAR(v.radiusY, c.expected.radiusY, 1e-9) << c.width;
    // The centre stays above the middle at both sizes, yet the lower edge is still passed: 294 +
    // 455 = 749, beyond 700.
    EXPECT_LT(v.centerY, c.height / 2);
  }
}

}  // namespace
