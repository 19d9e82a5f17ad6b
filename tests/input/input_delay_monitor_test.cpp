/*
 * Checks how late input is measured and what is done with it. The monitor keeps the smallest
 * arrival-minus-send value as its baseline, since the two clocks share no origin, and lateness is
 * the excess over that baseline. admitStamped turns lateness into a verdict, recent lateness moves
 * the limit for motion, and takeSummary reports and resets the counters of a period. Motion merged
 * during a drag is sent on by flushStaleDrag.
 */
#include "input/input_delay_monitor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gate_fixtures.hpp"

namespace input::testing {
namespace {

using Monitor = InputDelayMonitor;
using V = Monitor::Verdict;

ProtocolMessage stampedClick(std::uint64_t sent) {
  return ProtocolMessage::mouseClick({{0.5, 0.5}, MouseButton::left, 1, sent});
}
ProtocolMessage stampedScroll(std::uint64_t sent) { return ProtocolMessage::scroll({0, 1, sent}); }
ProtocolMessage stampedMove(std::uint64_t sent, float dx = 5) { return relMove(dx, 0, sent); }

// A monitor whose fastest arrival-minus-send value is 0 (phone and host
// clocks read the same at the first input).
Monitor primed() {
  // The priming scroll has lateness 0 and is removed from recent, so it cannot influence the
  // motion limit. It still counts in the current period, which the summary test has to include.
  Monitor m;
  m.admitStamped(stampedScroll(0), 0, false);
  m.recent.clear();
  return m;
}

TEST(InputDelayMonitor, FirstStampedInputSetsTheBaseline) {
  Monitor m;
  EXPECT_EQ(m.admitStamped(stampedClick(100), 5 * sec, false), std::pair(std::uint64_t{0}, V::admit));
  // The stamp is 100 ns and the arrival 5 s, so the difference is mostly clock offset. It says
  // nothing about delay until a later input is compared with it.
  EXPECT_EQ(m.fastest, std::int64_t(5 * sec - 100));
  EXPECT_EQ(m.pendingDelay, 0u);
  // A faster input lowers the baseline and is not late.
  EXPECT_EQ(m.admitStamped(stampedClick(4 * sec), 6 * sec, false), std::pair(std::uint64_t{0}, V::admit));
  EXPECT_EQ(m.fastest, std::int64_t(2 * sec));
}

TEST(InputDelayMonitor, VerdictsByLateness) {
  struct Case {
    const char* name;
    ProtocolMessage message;
    std::uint64_t lateness;
    bool holdsButton;
    V verdict;
  };
  const ProtocolMessage buttonDown = ProtocolMessage::mouseButtonCurrent({MouseButton::left, true, 0});
  const ProtocolMessage buttonUp = ProtocolMessage::mouseButtonCurrent({MouseButton::left, false, 0});
  const Case cases[] = {
      {"click exactly 2 s late", stampedClick(0), 2 * sec, false, V::admit},
      {"click 2 s + 1 ns late", stampedClick(0), 2 * sec + 1, false, V::refuseStaleClick},
      {"button press counts as click", buttonDown, 2 * sec + 1, false, V::refuseStaleClick},
      {"button release is never stale", buttonUp, 10 * sec, true, V::admit},
      {"scroll 1.4 s late", stampedScroll(0), 1400 * ms, false, V::admit},
      {"scroll 1.6 s late", stampedScroll(0), 1600 * ms, false, V::dropStaleMotion},
      {"scroll during a drag", stampedScroll(0), 1600 * ms, true, V::dropStaleMotion},
      {"move 1.6 s late", stampedMove(0), 1600 * ms, false, V::dropStaleMotion},
      {"move 1.6 s late during a drag", stampedMove(0), 1600 * ms, true, V::mergeStaleDrag},
      {"unstamped click", click(), 10 * sec, false, V::admit},
  };
  for (const auto& c : cases) {
    Monitor m = primed();
    // With a baseline of 0 and a stamp of 0, the arrival time passed here is itself the lateness.
    // An admitted message reports 0 even when it was late but within its limit.
    const auto [lateness, verdict] = m.admitStamped(c.message, c.lateness, c.holdsButton);
    EXPECT_EQ(verdict, c.verdict) << c.name;
    EXPECT_EQ(lateness, verdict == V::admit ? 0 : c.lateness) << c.name;
    if (verdict != V::admit) {
      EXPECT_EQ(m.period.lateMaxMs, std::int64_t(c.lateness / ms)) << c.name;
    }
  }
}

// The limit is the 95th percentile of recent plus 500 ms, kept between 1500 and 2000 ms. For
// twenty values the nearest rank is 19, which is index 18: 1800 + 500 is capped to 2000, 10 + 500
// is raised to 1500, and 1200 + 500 gives 1700.
TEST(InputDelayMonitor, MotionThresholdFollowsRecentLatenessWithinBounds) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> recent;
    std::uint64_t threshold;
  };
  std::vector<std::uint64_t> twenty(20, 100 * ms);
  twenty[18] = 1800 * ms;  // sorted element 18 once the last is larger still
  twenty[19] = 1900 * ms;
  std::vector<std::uint64_t> middling(20, 10 * ms);
  middling[19] = 1200 * ms;
  middling[18] = 1200 * ms;
  const Case cases[] = {
      {"none yet", {}, 1500 * ms},
      {"p95 1.8 s: capped", twenty, 2000 * ms},
      {"all 10 ms: raised", std::vector<std::uint64_t>(20, 10 * ms), 1500 * ms},
      {"p95 1.2 s", middling, 1700 * ms},
      {"single value", {1100 * ms}, 1600 * ms},
  };
  for (const auto& c : cases) {
    Monitor m;
    m.recent = c.recent;
    EXPECT_EQ(m.staleMotionThreshold(), c.threshold) << c.name;
  }
}

TEST(InputDelayMonitor, RecentKeepsTheLast64FreshValues) {
  Monitor m = primed();
  for (std::uint64_t i = 1; i <= 70; ++i) m.admitStamped(stampedScroll(0), i * ms, false);
  ASSERT_EQ(m.recent.size(), 64u);
  EXPECT_EQ(m.recent.front(), 7 * ms);
  EXPECT_EQ(m.recent.back(), 70 * ms);
  // Stale input stays out of it.
  m.admitStamped(stampedScroll(0), 5 * sec, false);
  EXPECT_EQ(m.recent.back(), 70 * ms);
}

TEST(InputDelayMonitor, LatenessBeyondTheSignedRangeCountsAsUnstamped) {
  Monitor m;
  m.admitStamped(stampedClick(0), 0, false);  // fastest 0
  m.admitStamped(stampedClick(1), 0, false);  // fastest -1
  ASSERT_EQ(m.fastest, -1);
  // now - sent wraps to INT64_MAX: INT64_MAX - (-1) leaves the range.
  const std::uint64_t maxSigned = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(m.admitStamped(stampedClick(0), maxSigned, false), std::pair(std::uint64_t{0}, V::admit));
  EXPECT_EQ(m.period.stamped, 2);
  EXPECT_EQ(m.period.clicks, 3);
  EXPECT_EQ(m.fastest, -1);
  // One ns less is still in range, and very late.
  EXPECT_EQ(m.admitStamped(stampedClick(1), maxSigned, false).second, V::refuseStaleClick);
  // A stamp ahead of the host's clock wraps to a negative value: merely fast.
  EXPECT_EQ(m.admitStamped(stampedClick(5), 0, false).second, V::admit);
  EXPECT_EQ(m.fastest, -5);
}

TEST(InputDelayMonitor, SummaryOverAPeriod) {
  Monitor m = primed();
  m.count(Monitor::Disposition::held);
  for (std::uint64_t d : {10, 20, 30, 40}) {
    m.admitStamped(stampedScroll(0), d * ms, false);
    m.count(Monitor::Disposition::applied);
  }
  m.admitStamped(stampedClick(0), 3 * sec, false);  // refused as stale
  m.admitStamped(click(), 3 * sec, false);
  m.count(Monitor::Disposition::refused);
  m.admitStamped(stampedMove(0), 4 * sec, true);  // merged

  EXPECT_FALSE(m.takeSummary(4900 * ms, false));
  const auto summary = m.takeSummary(5 * sec, false);
  ASSERT_TRUE(summary);
  // inputs=8 is the priming scroll, four scrolls, two clicks and a move. The admitted delays are
  // 0, 10, 20, 30 and 40 ms, so the median is rank 3, 20 ms. The stale click and the merged move
  // enter late_max_ms but not the delays.
  EXPECT_EQ(summary->logText(),
            "inputs=8 stamped=7 delay_p50_ms=20 delay_p95_ms=40 delay_max_ms=40 clicks=2 stale_clicks_refused=1 "
            "stale_motion_dropped=0 stale_drag_merged=1 applied=4 gate_refused=1 held=1 late_max_ms=4000");
  // A new period: counters reset, baseline and recent kept.
  EXPECT_FALSE(m.takeSummary(6 * sec, true));
  m.admitStamped(click(), 7 * sec, false);
  m.count(Monitor::Disposition::applied);
  // Passing true gives a summary 2 s into the period instead of waiting for 5 s. The call at 6 s
  // returned nothing even so, because that period had no input yet.
  const auto next = m.takeSummary(7 * sec, true);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->logText(),
            "inputs=1 stamped=0 delay_p50_ms=- delay_p95_ms=- delay_max_ms=- clicks=1 stale_clicks_refused=0 "
            "stale_motion_dropped=0 stale_drag_merged=0 applied=1 gate_refused=0 held=0 late_max_ms=-");
  EXPECT_EQ(m.fastest, 0);
  EXPECT_EQ(m.recent.size(), 4u);
}

TEST(InputDelayMonitor, ClockGoingBackwardsMakesTheSummaryDue) {
  Monitor m;
  m.admitStamped(click(), 10 * sec, false);
  // The period began at 10 s. A time before its start counts as due, so summaries do not stall
  // until the clock catches up.
  EXPECT_TRUE(m.takeSummary(9 * sec, false));
}

TEST(InputDelayMonitor, PercentileIsNearestRank) {
  const std::vector<std::uint64_t> one{7 * ms};
  EXPECT_EQ(Monitor::percentileMs(one, 0.5), 7);
  EXPECT_EQ(Monitor::percentileMs(one, 0.95), 7);
  std::vector<std::uint64_t> hundred;
  // The extra 999'999 ns shows that values are cut down to whole milliseconds, not rounded. Below,
  // a fraction of 0 and NaN both fall back to the first rank.
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * ms + 999'999);
  EXPECT_EQ(Monitor::percentileMs(hundred, 0.5), 50);
  EXPECT_EQ(Monitor::percentileMs(hundred, 0.95), 95);
  EXPECT_EQ(Monitor::percentileMs(hundred, 0), 1);
  EXPECT_EQ(Monitor::percentileMs(hundred, 1), 100);
  EXPECT_EQ(Monitor::percentileMs(hundred, std::nan("")), 1);
}

TEST(StaleDragFlush, MergedMotionReachesTheMacBeforeTheNextInput) {
  StaleDrag drag;
  EXPECT_EQ(Monitor::flushStaleDrag(click(), drag), std::vector{click()});

  drag = StaleDrag{15, -2, false};
  const auto release = buttonCurrent(MouseButton::left, false);
  // The merged motion has to go out before the button release, or the drag would end short of
  // where the pointer was moved.
  EXPECT_EQ(Monitor::flushStaleDrag(release, drag), (std::vector{relMove(15, -2), release}));
  EXPECT_EQ(drag, StaleDrag{});

  drag = StaleDrag{15, 0, false};
  // A relative move absorbs the waiting motion, 15 + 1 = 16, and keeps its own stamp, so one
  // message goes out instead of two.
  EXPECT_EQ(Monitor::flushStaleDrag(stampedMove(77, 1), drag), std::vector{relMove(16, 0, 77)});
  EXPECT_TRUE(drag.isEmpty);
}

}  // namespace
}  // namespace input::testing
