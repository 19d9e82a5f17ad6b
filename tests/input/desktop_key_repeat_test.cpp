/*
 * Checks on virtual time when a held key repeats and when it stops. The fixture's repeater
 * schedules on a ManualScheduler, and its callback logs the virtual time and modifiers of each
 * post. A test presses or releases keys, advances the clock and then compares the log.
 */
#include <gtest/gtest.h>

#include "desktop_test_doubles.hpp"
#include "input/key_repeat.hpp"

namespace {

using input::KeyModifiers;
using input::SpecialKey;

struct RepeaterFixture : ::testing::Test {
  desktop_test::ManualScheduler scheduler;
  std::vector<std::pair<std::uint64_t, KeyModifiers>> posts;
  // Declared after scheduler and posts, which it uses, so it is built last and destroyed first.
  input::KeyRepeater repeater{scheduler, [this](SpecialKey, KeyModifiers m) { posts.emplace_back(scheduler.now, m); }};
  static constexpr std::uint64_t ms = 1'000'000;
};

TEST_F(RepeaterFixture, HeldKeyRepeatsAfterTheDelayAtTheInterval) {
  repeater.press(SpecialKey::delete_, KeyModifiers::shift);
  scheduler.advance(999 * ms);
  // The first post comes at 400 ms, then one per 50 ms: 400 + 11 * 50 = 950, so twelve fit into
  // 999 ms.
  ASSERT_EQ(posts.size(), 12u);
  EXPECT_EQ(posts.front().first, 400 * ms);
  EXPECT_EQ(posts.back().first, 950 * ms);
  EXPECT_EQ(posts.back().second, KeyModifiers::shift);
  repeater.release(SpecialKey::delete_);
  scheduler.advance(1000 * ms);
  EXPECT_EQ(posts.size(), 12u);
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(RepeaterFixture, PressesAndReleasesEndOrKeepTheRepeat) {
  repeater.press(SpecialKey::leftArrow, {});
  scheduler.advance(300 * ms);
  repeater.release(SpecialKey::leftArrow);
  scheduler.advance(1000 * ms);
  EXPECT_TRUE(posts.empty());

  repeater.press(SpecialKey::delete_, {});
  repeater.release(SpecialKey::upArrow);  // another key: keeps repeating
  scheduler.advance(450 * ms);
  // Pressed at 1300 ms of virtual time, so the posts fall at 1700 and 1750; a call due exactly at
  // the end still runs.
  EXPECT_EQ(posts.size(), 2u);
  repeater.press(SpecialKey::return_, {});  // not repeatable: ends it, starts none
  scheduler.advance(1000 * ms);
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_EQ(repeater.heldKey(), std::nullopt);
}

TEST_F(RepeaterFixture, ALostReleaseStopsAtTheLimit) {
  repeater.press(SpecialKey::downArrow, {});
  scheduler.advance(60'000 * ms);
  // (29950 - 400) / 50 + 1 = 592 posts. Repeating ends before 30 s, yet heldKey still reports the
  // key.
  EXPECT_EQ(posts.size(), 592u);
  EXPECT_EQ(posts.back().first, 29'950 * ms);
  EXPECT_EQ(repeater.heldKey(), SpecialKey::downArrow);
  repeater.cancel();
  EXPECT_EQ(scheduler.pending(), 0u);
}

TEST(DesktopKeyRepeat, OnlyDeletesAndArrowsRepeat) {
  int repeatable = 0;
  for (int b = 0; b < 256; ++b)
    if (auto key = protocol::specialKeyFromWireByte(static_cast<std::uint8_t>(b)))
      repeatable += input::KeyRepeater::isRepeatable(*key);
  EXPECT_EQ(repeatable, 6);
}

}  // namespace
