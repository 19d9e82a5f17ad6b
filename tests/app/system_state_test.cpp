/*
 * Checks how screen lock, power source and sleep state are settled from two sources, posted
 * notifications and timed polls. The first two tests drive the small trackers directly, where the
 * return value says whether the state changed. The fixture tests send the same kinds of input
 * through a whole watch, built on fake probes, fake notifications and virtual timers, so seconds
 * pass without waiting. After each event the timers run until idle, and only then are the watch's
 * state and the two counters read.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <boost/asio/io_context.hpp>

#include "app/system_probes.hpp"
#include "app_doubles.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::SystemNotification;

TEST(ScreenLockTracker, OneContradictingPollIsIgnoredTwoFlipAndNotificationsActAtOnce) {
  app::ScreenLockTracker lock;
  lock.start(false);
  EXPECT_FALSE(lock.notified(false));
  EXPECT_TRUE(lock.notified(true));
  // The count of disagreeing polls goes to 1 here, back to 0 on the agreeing poll, then to 1 and
  // 2, so only the last call flips the state.
  EXPECT_FALSE(lock.polled(false)) << "one disagreeing poll";
  EXPECT_TRUE(lock.screenLocked());
  EXPECT_FALSE(lock.polled(true)) << "an agreeing poll resets the count";
  EXPECT_FALSE(lock.polled(false));
  EXPECT_TRUE(lock.polled(false)) << "the second in a row flips";
  EXPECT_FALSE(lock.screenLocked());

  // Leaves a count of 1. The notification must clear it as well as flip the state, or one later
  // poll could undo it.
  EXPECT_FALSE(lock.polled(true));
  EXPECT_TRUE(lock.notified(true)) << "a notification wins at once";
  EXPECT_EQ(lock.state().disagreeing, 0);
}

TEST(PowerSourceTracker, KeepsTheLastAnswerWhileThePowerSourcesCannotBeRead) {
  app::PowerSourceTracker power;
  EXPECT_TRUE(power.read(true));
  EXPECT_FALSE(power.read(std::nullopt));
  EXPECT_TRUE(power.onBattery());
  EXPECT_TRUE(power.read(false));
  EXPECT_FALSE(power.onBattery());
}

// Members are destroyed in reverse order: the tokens go before the watch, and the watch before the
// timers, probes and notifications it was built with.
struct WatchFixture : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  app_test::FakeProbes probes;
  app_test::FakeNotifications notifications;
  std::unique_ptr<app::SystemStateWatch> watch;
  int announced = 0;
  int updates = 0;
  std::vector<app::ScopedToken> tokens;

  void start() {
    watch = std::make_unique<app::SystemStateWatch>(io.get_executor(), timers, probes, notifications);
    // Both hooks are set before the watch starts, so whatever it reports while starting is counted
    // too.
    tokens.push_back(watch->objectWillChange.subscribe([this] { ++announced; }));
    watch->onUpdate = [this] { ++updates; };
    watch->start();
    timers.runUntilIdle();
  }
  void post(SystemNotification kind) {
    notifications.post(kind);
    timers.runUntilIdle();
  }
};

TEST_F(WatchFixture, LockNotificationHoldsAgainstOnePollAndPollsFlipAfterTwo) {
  start();
  EXPECT_FALSE(watch->screenLocked());
  post(SystemNotification::screenLocked);
  EXPECT_TRUE(watch->screenLocked());
  EXPECT_EQ(announced, 1);

  timers.advance(5s);  // the probe still reads unlocked
  EXPECT_TRUE(watch->screenLocked());
  timers.advance(5s);
  EXPECT_FALSE(watch->screenLocked());
  EXPECT_EQ(announced, 2);

  post(SystemNotification::screenUnlocked);
  EXPECT_EQ(announced, 2) << "no change, no announcement";
  EXPECT_GE(updates, 3);
}

TEST_F(WatchFixture, SleepWakeAndBatteryReachTheWatch) {
  probes.battery = true;
  start();
  EXPECT_TRUE(watch->onBattery());

  post(SystemNotification::willSleep);
  EXPECT_TRUE(watch->goingToSleep());
  post(SystemNotification::didWake);
  EXPECT_FALSE(watch->goingToSleep());

  probes.battery = std::nullopt;
  timers.advance(20s);
  EXPECT_TRUE(watch->onBattery()) << "kept while unreadable";
  probes.battery = false;
  post(SystemNotification::powerSourceChanged);
  EXPECT_FALSE(watch->onBattery());
}

TEST_F(WatchFixture, EndingTheWatchRemovesItsObserversAndStopsPolling) {
  start();
  watch->start();
  EXPECT_EQ(notifications.added, 5) << "a second start adds nothing";
  // Posted directly rather than through post(), so the event is still pending when the watch is
  // destroyed and is handled only afterwards.
  notifications.post(SystemNotification::screenLocked);  // queued for the host
  watch.reset();
  timers.runUntilIdle();
  EXPECT_TRUE(notifications.observers.empty());
  const int reads = probes.lockReads;
  timers.advance(30s);
  EXPECT_EQ(probes.lockReads, reads);
}

}  // namespace
