#include "video/delivery_pacer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nanos.hpp"
#include "support/virtual_time.hpp"

namespace video {
namespace {

using namespace std::chrono_literals;

using testing::ms;
using testing::sec;

// An active window whose acknowledgements measured `delays` (ms), all at `at`.
DeliveryWindow windowWithDelays(std::vector<std::uint64_t> delaysMs, Nanos at, bool quick = false) {
  DeliveryWindow w(10'000'000, std::nullopt, quick);
  w.isActive = true;
  w.firstAckAt = 0;
  for (auto d : delaysMs) w.ackDelays.push_back({d * ms, at});
  return w;
}

TEST(DeliveryWindowTest, InitClampsCeilingAndStartRate) {
  struct Case {
    std::int64_t ceiling;
    std::optional<std::int64_t> start;
    std::int64_t maximum;
    std::optional<std::int64_t> startKept;
    std::int64_t target;
  };
  const Case cases[] = {
      {10'000'000, std::nullopt, 10'000'000, std::nullopt, 10'000'000},
      {100'000, std::nullopt, 500'000, std::nullopt, 500'000},
      {2'000'000, 1'000'000, 2'000'000, 1'000'000, 1'000'000},
      {2'000'000, 3'000'000, 2'000'000, 3'000'000, 2'000'000},
      {2'000'000, 100'000, 2'000'000, 500'000, 500'000},
  };
  for (const auto& c : cases) {
    DeliveryWindow w(c.ceiling, c.start, false);
    EXPECT_EQ(w.maximumBitRate, c.maximum);
    EXPECT_EQ(w.startBitRate, c.startKept);
    EXPECT_EQ(w.targetBitRate, c.target);
    EXPECT_FALSE(w.isActive);
  }
}

TEST(DeliveryWindowTest, NewWindowAdmitsEverythingAndHoldsItsRateUntilTheFirstAck) {
  DeliveryWindow w(10'000'000, 2'000'000, true);
  for (std::uint32_t i = 1; i <= 50; ++i) {
    w.recordSent(i, 50'000, i * 10 * ms);
    EXPECT_TRUE(w.admit(i * 10 * ms + 5 * sec));
    EXPECT_EQ(w.adjust(i * 10 * ms + 5 * sec), std::nullopt);
  }
  EXPECT_EQ(w.targetBitRate, 2'000'000);
}

TEST(DeliveryWindowTest, DerivedDelays) {
  EXPECT_EQ(windowWithDelays({}, 0).baseDelay(), std::nullopt);
  EXPECT_EQ(windowWithDelays({30, 12, 40}, 0).baseDelay(), 12 * ms);

  EXPECT_EQ(windowWithDelays({10, 50, 90, 400}, 0).jitterAllowance(), 0u);
  EXPECT_EQ(windowWithDelays({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 0).jitterAllowance(), 9 * ms);
  // Arrival order does not matter for the allowance.
  EXPECT_EQ(windowWithDelays({20, 14, 10, 19, 11, 18, 12, 17, 13, 16, 15}, 0).jitterAllowance(), 9 * ms);
  // Capped at one second.
  EXPECT_EQ(windowWithDelays({10, 10, 10, 10, 5000, 5000}, 0).jitterAllowance(), sec);

  EXPECT_EQ(windowWithDelays({10, 20, 30, 40}, 0).recentMedianDelay(), std::nullopt);
  // The last five in arrival order: 90, 10, 70, 30, 50 → 50.
  EXPECT_EQ(windowWithDelays({1, 1, 90, 10, 70, 30, 50}, 0).recentMedianDelay(), 50 * ms);
}

TEST(DeliveryWindowTest, AcknowledgementsAcrossTheSequenceWrap) {
  DeliveryWindow w(10'000'000, std::nullopt, false);
  w.recordSent(4'294'967'295u, 1000, 1 * sec);
  w.recordSent(0, 2000, 1 * sec + 10 * ms);
  w.recordSent(1, 3000, 1 * sec + 20 * ms);
  w.recordSent(2, 4000, 1 * sec + 30 * ms);
  w.acknowledge(1, 1 * sec + 70 * ms);

  ASSERT_EQ(w.inFlight.size(), 1u);
  EXPECT_EQ(w.inFlight.front().sequence, 2u);
  ASSERT_EQ(w.ackDelays.size(), 1u);
  EXPECT_EQ(w.ackDelays.front().delay, 50 * ms);
  EXPECT_EQ(w.lastAckDelay, 50 * ms);
  std::int64_t delivered = 0;
  for (const auto& d : w.delivered) delivered += d.bytes;
  EXPECT_EQ(delivered, 6000);
}

TEST(DeliveryWindowTest, ImplicitAcknowledgementsMeasureNoDelay) {
  for (bool quick : {false, true}) {
    DeliveryWindow w(10'000'000, 1'000'000, quick);
    Nanos now = 10 * sec;
    std::int64_t previous = w.targetBitRate;
    for (std::uint32_t seq = 1; seq < 400; seq += 2) {
      // Two frames go out, the phone acknowledges only the later one's
      // predecessor range by a number that was never sent exactly.
      w.recordSent(seq * 2, 20'000, now);
      w.recordSent(seq * 2 + 2, 20'000, now + 1 * ms);
      now += 300 * ms;
      EXPECT_TRUE(w.admit(now));
      w.acknowledge(seq * 2 + 3, now);
      EXPECT_TRUE(w.inFlight.empty());
      const auto step = w.adjust(now);
      if (step) {
        const double expected = quick ? 1.25 : 1.05;
        EXPECT_EQ(*step, std::min<std::int64_t>(std::llround(previous * expected), 10'000'000));
        previous = *step;
      }
    }
    EXPECT_TRUE(w.isActive);
    EXPECT_TRUE(w.ackDelays.empty());
    EXPECT_FALSE(w.lastBehindAt);
    EXPECT_EQ(w.targetBitRate, 10'000'000);
  }
}

TEST(DeliveryWindowTest, AcknowledgementOlderThanEveryFrameOnlyActivates) {
  DeliveryWindow w(10'000'000, std::nullopt, false);
  w.recordSent(100, 1000, 1 * sec);
  w.recordSent(101, 1000, 1 * sec);
  w.acknowledge(99, 2 * sec);
  EXPECT_TRUE(w.isActive);
  EXPECT_EQ(w.firstAckAt, 2 * sec);
  EXPECT_EQ(w.inFlight.size(), 2u);
  EXPECT_TRUE(w.ackDelays.empty());
  EXPECT_TRUE(w.delivered.empty());
}

TEST(DeliveryWindowTest, OldDelaysArePrunedButTheNewestStays) {
  auto w = windowWithDelays({30, 40}, 1 * sec);
  w.acknowledge(5, 20 * sec);  // measures nothing; both entries are 19 s old
  ASSERT_EQ(w.ackDelays.size(), 1u);
  EXPECT_EQ(w.ackDelays.front().delay, 40 * ms);
}

TEST(DeliveryWindowTest, InFlightKeepsTheNewest1024) {
  DeliveryWindow w(10'000'000, std::nullopt, false);
  for (std::uint32_t i = 0; i < 1100; ++i) w.recordSent(i, 10, 1 * sec);
  ASSERT_EQ(w.inFlight.size(), 1024u);
  EXPECT_EQ(w.inFlight.front().sequence, 76u);
}

TEST(DeliveryWindowTest, SentLogKeepsBaseDelayPlusSlack) {
  auto w = windowWithDelays({100}, 10 * sec);
  w.recordSent(1, 10, 10 * sec);
  w.recordSent(2, 10, 10 * sec + 3250 * ms);  // exactly 100 ms + 3.15 s later: kept
  EXPECT_EQ(w.sentLog.size(), 2u);
  w.recordSent(3, 10, 10 * sec + 3250 * ms + 1);
  EXPECT_EQ(w.sentLog.size(), 2u);
  EXPECT_EQ(w.sentLog.front().at, 10 * sec + 3250 * ms);
}

TEST(DeliveryWindowTest, MayProceedAgainstTheTimeWindow) {
  // Base 20 ms, jitter 0 (fewer than 5 delays): room while the oldest frame
  // is at most 170 ms old.
  auto w = windowWithDelays({20}, 10 * sec);
  w.inFlight.push_back({7, 10 * sec, 1000});
  EXPECT_TRUE(w.admit(10 * sec + 170 * ms));
  EXPECT_FALSE(w.admit(10 * sec + 171 * ms));
  EXPECT_EQ(w.inFlight.size(), 1u);
  ASSERT_EQ(w.asks.size(), 2u);
  EXPECT_FALSE(w.asks[0].held);
  EXPECT_TRUE(w.asks[1].held);
  // Past 3 s the frames are taken as lost; asks older than 2 s are forgotten.
  EXPECT_TRUE(w.admit(10 * sec + 3200 * ms));
  EXPECT_TRUE(w.inFlight.empty());
  EXPECT_EQ(w.asks.size(), 1u);
}

TEST(DeliveryWindowTest, CarriedTimeOnlyWhileRunning) {
  DeliveryWindow w(10'000'000, std::nullopt, true);
  w.sentLog.push_back({30'000, 10 * sec});
  w.admit(10 * sec);
  w.admit(10 * sec + 100 * ms);       // running, 30,000 bytes: carried, but below 10 Mbit/s ÷ 16
  w.admit(10 * sec + 600 * ms);       // a pause: gap above 250 ms
  EXPECT_EQ(w.carried, 100 * ms);
  EXPECT_EQ(w.carriedNearTarget, 0u);

  w.targetBitRate = 400'000;          // half the rate in bytes is 25,000; 24,000 floor
  w.admit(10 * sec + 700 * ms);
  EXPECT_EQ(w.carried, 200 * ms);
  EXPECT_EQ(w.carriedNearTarget, 100 * ms);

  DeliveryWindow slow(10'000'000, std::nullopt, false);
  slow.sentLog.push_back({30'000, 10 * sec});
  slow.admit(10 * sec);
  slow.admit(10 * sec + 100 * ms);
  EXPECT_EQ(slow.carried, 0u);
}

TEST(DeliveryWindowTest, CutSteps) {
  struct Case {
    const char* name;
    std::int64_t current;
    std::int64_t deliveredBytes;
    std::int64_t target;
    std::optional<std::int64_t> result;
    std::optional<std::int64_t> capacityBits;
  };
  const Case cases[] = {
      {"at the floor", 500'000, 40'000, 500'000, std::nullopt, std::nullopt},
      {"to the floor", 600'000, 40'000, 500'000, 500'000, 320'000},
      {"to 85% of delivered", 4'000'000, 500'000, 3'400'000, 3'400'000, 4'000'000},
      {"at most 30% per step", 4'000'000, 100'000, 2'800'000, 2'800'000, 800'000},
      {"delivered above target", 4'000'000, 1'000'000, 4'000'000, std::nullopt, std::nullopt},
      {"nothing delivered", 4'000'000, 0, 2'800'000, 2'800'000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryWindow w(10'000'000, std::nullopt, false);
    w.isActive = true;
    w.targetBitRate = c.current;
    const Nanos now = 20 * sec;
    if (c.deliveredBytes > 0) w.delivered.push_back({c.deliveredBytes, now - 500 * ms});
    w.lastBehindAt = now - 499 * ms;
    EXPECT_EQ(w.adjust(now), c.result);
    EXPECT_EQ(w.targetBitRate, c.target);
    EXPECT_EQ(w.capacity ? std::optional(w.capacity->bits) : std::nullopt, c.capacityBits);
  }
}

TEST(DeliveryWindowTest, CutSoonAfterARiseRecordsTheLimit) {
  DeliveryWindow w(10'000'000, std::nullopt, true);
  w.isActive = true;
  w.targetBitRate = 4'000'000;
  w.carried = 12 * sec;
  w.carriedNearTarget = 9 * sec;
  w.lastRiseAtCarried = 8 * sec;  // 4 s of carrying ago
  w.delivered.push_back({300'000, 20 * sec});
  w.lastBehindAt = 20 * sec;
  ASSERT_TRUE(w.adjust(20 * sec));
  EXPECT_EQ(w.limitAtCarried, 9 * sec);

  w.lastRiseAtCarried = 7 * sec;  // 5 s ago: not soon
  w.limitAtCarried.reset();
  w.targetBitRate = 4'000'000;
  w.lastBehindAt = 21 * sec;
  ASSERT_TRUE(w.adjust(21 * sec));
  EXPECT_EQ(w.limitAtCarried, std::nullopt);
}

TEST(DeliveryWindowTest, RiseStepsOnALanLink) {
  DeliveryWindow w(10'000'000, 2'000'000, true);
  w.isActive = true;
  const std::int64_t expected[] = {2'500'000, 3'125'000, 3'906'250, 4'882'813, 6'103'516, 7'629'395, 9'536'744,
                                   10'000'000};
  Nanos now = 30 * sec;
  for (auto rate : expected) {
    EXPECT_EQ(w.adjust(now), rate);
    EXPECT_EQ(w.adjust(now + 100 * ms), std::nullopt);  // one step per 250 ms
    now += 250 * ms;
  }
  EXPECT_EQ(w.adjust(now), std::nullopt);  // at the ceiling
  EXPECT_EQ(w.targetBitRate, 10'000'000);
}

TEST(DeliveryWindowTest, RiseHoldsAndFactors) {
  struct Case {
    const char* name;
    bool quick;
    std::optional<Nanos> sinceBehind;
    std::optional<Nanos> limit;  // limitAtCarried, with carriedNearTarget = 40 s
    std::optional<DeliveryWindow::Capacity> capacity;  // at is relative to now (subtracted)
    std::optional<std::int64_t> result;                // from 4,000,000
  };
  using C = DeliveryWindow::Capacity;
  const Case cases[] = {
      {"remote, no capacity", false, std::nullopt, std::nullopt, std::nullopt, 4'200'000},
      {"remote, held 2 s after behind", false, 1999 * ms, std::nullopt, std::nullopt, std::nullopt},
      {"remote, free after 2 s", false, 2000 * ms, std::nullopt, std::nullopt, 4'200'000},
      {"remote, near a fresh capacity", false, std::nullopt, std::nullopt, C{4'200'000, 1 * sec}, 4'040'000},
      {"remote, well below capacity", false, std::nullopt, std::nullopt, C{5'000'000, 1 * sec}, 4'200'000},
      {"remote, capacity 5 s old", false, std::nullopt, std::nullopt, C{4'200'000, 5 * sec}, 4'200'000},
      {"lan, held 1 s after behind", true, 999 * ms, std::nullopt, std::nullopt, std::nullopt},
      {"lan, quick after 1 s", true, 1000 * ms, std::nullopt, std::nullopt, 5'000'000},
      {"lan, limit 30 s carried ago", true, 1000 * ms, 10 * sec, std::nullopt, 5'000'000},
      {"lan, limit recent, held 2 s", true, 1500 * ms, 11 * sec, std::nullopt, std::nullopt},
      {"lan, limit recent, slow step", true, 2000 * ms, 11 * sec, C{4'200'000, 1 * sec}, 4'040'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Nanos now = 60 * sec;
    DeliveryWindow w(10'000'000, std::nullopt, c.quick);
    w.isActive = true;
    w.targetBitRate = 4'000'000;
    w.carriedNearTarget = 40 * sec;
    w.limitAtCarried = c.limit;
    if (c.sinceBehind) w.lastBehindAt = now - *c.sinceBehind;
    if (c.capacity) w.capacity = C{c.capacity->bits, now - c.capacity->at};
    EXPECT_EQ(w.adjust(now), c.result);
    EXPECT_EQ(w.lastAdjustAt, now);
    if (c.result) {
      EXPECT_EQ(w.lastRiseAtCarried, w.carried);
    }
  }
}

TEST(DeliveryWindowTest, SetMaximumBitRate) {
  DeliveryWindow inactive(2'000'000, 1'000'000, false);
  inactive.setMaximumBitRate(16'000'000);
  EXPECT_EQ(inactive.targetBitRate, 1'000'000);  // back to the start rate
  inactive.setMaximumBitRate(100);
  EXPECT_EQ(inactive.maximumBitRate, 500'000);
  EXPECT_EQ(inactive.targetBitRate, 500'000);

  DeliveryWindow noStart(2'000'000, std::nullopt, false);
  noStart.setMaximumBitRate(16'000'000);
  EXPECT_EQ(noStart.targetBitRate, 16'000'000);

  DeliveryWindow active(10'000'000, std::nullopt, false);
  active.isActive = true;
  active.targetBitRate = 6'000'000;
  active.setMaximumBitRate(2'000'000);
  EXPECT_EQ(active.targetBitRate, 2'000'000);
  active.setMaximumBitRate(16'000'000);
  EXPECT_EQ(active.targetBitRate, 2'000'000);
  EXPECT_EQ(active.maximumBitRate, 16'000'000);
}

// A steady link with 30 ms acknowledgements, then a frame stuck in flight.
struct BehindFixture : ::testing::Test {
  DeliveryWindow w{10'000'000, std::nullopt, false};
  Nanos now = 10 * sec;
  std::uint32_t seq = 0;

  void steady(Nanos duration) {
    const Nanos end = now + duration;
    while (now < end) {
      w.admit(now);
      w.recordSent(++seq, 10'000, now);
      now += 30 * ms;
      w.acknowledge(seq, now);
    }
  }
};

TEST_F(BehindFixture, AFrameStuckWhileTheWindowThrottlesIsBehind) {
  steady(4 * sec);
  EXPECT_FALSE(w.lastBehindAt);
  // Two frames go out; the first is acknowledged late, the second not yet,
  // while most admission questions are refused.
  w.recordSent(++seq, 10'000, now);
  w.recordSent(++seq, 10'000, now + 1 * ms);
  for (int i = 0; i < 30; ++i) w.admit(now + 200 * ms + i * ms);
  now += 400 * ms;
  w.acknowledge(seq - 1, now);
  EXPECT_EQ(w.lastBehindAt, now);
}

TEST_F(BehindFixture, ABehindSignalIsIgnoredWhenTheLinkDeliveredWhatWasSent) {
  steady(4 * sec);
  w.recordSent(++seq, 10'000, now);
  w.recordSent(++seq, 10'000, now + 1 * ms);
  now += 400 * ms;  // no admission questions in between: nothing held
  w.acknowledge(seq - 1, now);
  EXPECT_FALSE(w.lastBehindAt);
}

TEST_F(BehindFixture, NoBehindDuringTheFirstSeconds) {
  steady(1 * sec);
  w.recordSent(++seq, 10'000, now);
  w.recordSent(++seq, 10'000, now + 1 * ms);
  for (int i = 0; i < 20; ++i) w.admit(now + 200 * ms + i * ms);
  now += 400 * ms;
  w.acknowledge(seq - 1, now);
  EXPECT_FALSE(w.lastBehindAt);
}

struct PacerFixture : ::testing::Test {
  support::VirtualClock clock{10s};
  DeliveryPacer pacer{DeliveryWindow(10'000'000, std::nullopt, false), clock};

  // Makes the window active with a 20 ms base and a frame stuck in flight.
  void congest() {
    pacer.recordSent(1, 1000);
    clock.advance(20ms);
    pacer.acknowledge(1);
    pacer.recordSent(2, 1000);
    clock.advance(200ms);
  }
};

TEST_F(PacerFixture, SkippedPicturesAreCountedAndNeverReset) {
  congest();
  EXPECT_FALSE(pacer.admitPicture());
  EXPECT_FALSE(pacer.admitPicture());
  EXPECT_EQ(pacer.skipped(), 2);
  pacer.acknowledge(2);
  EXPECT_TRUE(pacer.admitPicture());
  EXPECT_EQ(pacer.skipped(), 2);
}

TEST_F(PacerFixture, AnAcknowledgementWithRoomReleasesTheHeldPicture) {
  congest();
  EXPECT_FALSE(pacer.admitPicture());
  const auto outcome = pacer.acknowledge(2);
  EXPECT_FALSE(outcome.sendKeyFrame);
  EXPECT_TRUE(outcome.sendPicture);
  EXPECT_EQ(pacer.acknowledge(2), DeliveryPacer::AckOutcome{});
}

TEST_F(PacerFixture, ADeferredKeyFrameIsOwedUntilDelivered) {
  congest();
  EXPECT_FALSE(pacer.admitKeyFrame());
  EXPECT_FALSE(pacer.admitPicture());
  const auto outcome = pacer.acknowledge(2);
  EXPECT_TRUE(outcome.sendKeyFrame);
  EXPECT_FALSE(outcome.sendPicture);
  EXPECT_FALSE(pacer.takeDeferredKeyFrame());

  congest();
  EXPECT_FALSE(pacer.admitKeyFrame());
  clock.advance(3s);  // frames taken as lost: room again
  EXPECT_TRUE(pacer.admitKeyFrame());   // an admitted request keeps the deferral
  EXPECT_TRUE(pacer.takeDeferredKeyFrame());
  EXPECT_FALSE(pacer.takeDeferredKeyFrame());
}

TEST_F(PacerFixture, AckPeriodCountsMeasuredDelays) {
  EXPECT_EQ(pacer.takeAckPeriod(), (DeliveryPacer::AckPeriod{0, 0}));
  pacer.recordSent(1, 1000);
  pacer.recordSent(2, 1000);
  clock.advance(35ms);
  pacer.acknowledge(2);  // frame 1 implicit: one delay
  pacer.recordSent(3, 1000);
  clock.advance(12ms);
  pacer.acknowledge(3);
  EXPECT_EQ(pacer.takeAckPeriod(), (DeliveryPacer::AckPeriod{2, 35 * ms}));
  EXPECT_EQ(pacer.takeAckPeriod(), (DeliveryPacer::AckPeriod{0, 0}));
  EXPECT_EQ(pacer.baseDelay(), 12 * ms);
}

TEST(DeliveryPacerTest, TwoAcknowledgementsCloseTogetherStepOnce) {
  support::VirtualClock clock{10s};
  DeliveryPacer pacer{DeliveryWindow(10'000'000, 2'000'000, false), clock};
  pacer.recordSent(1, 1000);
  pacer.recordSent(2, 1000);
  clock.advance(20ms);
  const auto first = pacer.acknowledge(1);
  clock.advance(100ms);
  const auto second = pacer.acknowledge(2);
  EXPECT_EQ(first.bitRate, 2'100'000);
  EXPECT_EQ(second.bitRate, std::nullopt);
}

TEST_F(PacerFixture, ActiveTargetOnlyOnceAcknowledged) {
  EXPECT_EQ(pacer.activeTarget(), std::nullopt);
  pacer.acknowledge(0);
  ASSERT_TRUE(pacer.activeTarget().has_value());
  EXPECT_EQ(pacer.activeTarget(), pacer.targetBitRate());
}

}  // namespace
}  // namespace video
