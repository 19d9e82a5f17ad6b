/*
 * Drives the availability keeper with doubles of the platform and an io_context that the test runs
 * itself. A notification therefore passes in two steps: the double calls the keeper's observer,
 * and the keeper acts on it once the context runs. start() takes one power activity and the
 * observers, and destroying the keeper gives them back. The last test covers the feature switches,
 * which are read from a JSON file that another process may rewrite.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "app/availability_keeper.hpp"
#include "app_doubles.hpp"
#include "platform/user_defaults.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/settled_file.hpp"

namespace {

using app::SystemNotification;

// The keeper's tokens reach into the doubles when they are destroyed, so the keeper is declared
// after them and goes first.
struct KeeperFixture : ::testing::Test {
  boost::asio::io_context io;
  app_test::FakeActivities activities;
  app_test::FakeNotifications notifications;
  app::SystemAvailabilityKeeper keeper{io.get_executor(), activities, notifications};
  int wakes = 0;
  int displaySleeps = 0;

  void SetUp() override {
    keeper.onWake = [this] { ++wakes; };
    keeper.onDisplaySleep = [this] { ++displaySleeps; };
    keeper.start();
  }
  void post(SystemNotification kind) {
    notifications.post(kind);
    // The observer only queues its work on io. run() returns when the queue is empty and leaves
    // the context stopped, so without restart() a second post would not be handled.
    io.restart();
    io.run();
  }
};

// SetUp() has already called start(), so the call here is the second one and must add neither an
// activity nor observers.
TEST_F(KeeperFixture, StartHoldsOneActivityAndFourObserversHoweverOftenCalled) {
  keeper.start();
  EXPECT_EQ(activities.begun, 1);
  EXPECT_EQ(activities.held, 1);
  EXPECT_EQ(activities.reason, "Sorvell is available for incoming connections");
  EXPECT_EQ(notifications.added, 4);
}

// The two directions differ on purpose of the checks below: a repeated displaysSlept is dropped,
// while each displaysWoke calls onWake, even with the display already awake.
TEST_F(KeeperFixture, DisplaySleepOnceThenEveryWakeCounts) {
  post(SystemNotification::displaysSlept);
  post(SystemNotification::displaysSlept);
  EXPECT_TRUE(keeper.displayIsAsleep());
  EXPECT_EQ(displaySleeps, 1);

  post(SystemNotification::displaysWoke);
  post(SystemNotification::displaysWoke);
  EXPECT_FALSE(keeper.displayIsAsleep());
  EXPECT_EQ(wakes, 2) << "display wake always calls back";
}

// A didWake with no willSleep before it is ignored. After a real sleep it clears the display flag
// too, without waiting for displaysWoke; the displaysWoke that follows still counts, which takes
// wakes from 1 to 2.
TEST_F(KeeperFixture, SystemWakeCountsOnlyAfterSleepAndClearsBothFlags) {
  post(SystemNotification::didWake);
  EXPECT_EQ(wakes, 0);

  post(SystemNotification::displaysSlept);
  post(SystemNotification::willSleep);
  EXPECT_TRUE(keeper.systemIsAsleep());
  post(SystemNotification::didWake);
  EXPECT_FALSE(keeper.systemIsAsleep());
  EXPECT_FALSE(keeper.displayIsAsleep());
  EXPECT_EQ(wakes, 1);
  post(SystemNotification::displaysWoke);
  EXPECT_EQ(wakes, 2);
}

// Four notifications give three lines, since the repeated displaysSlept is no change and logs
// nothing.
TEST_F(KeeperFixture, LogsInThePowerCategory) {
  support::CapturingLogSink sink;
  post(SystemNotification::displaysSlept);
  post(SystemNotification::displaysSlept);
  post(SystemNotification::willSleep);
  post(SystemNotification::didWake);
  const auto lines = sink.messages(platform::Logger::power().category());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Displays asleep — staying reachable");
  EXPECT_EQ(lines[1], "System going to sleep (explicit sleep or lid close)");
  EXPECT_EQ(lines[2], "System woke up");
}

TEST(SystemAvailabilityKeeper, EndingReleasesTheActivityAndDropsLateNotifications) {
  boost::asio::io_context io;
  app_test::FakeActivities activities;
  app_test::FakeNotifications notifications;
  auto keeper = std::make_unique<app::SystemAvailabilityKeeper>(io.get_executor(), activities, notifications);
  int wakes = 0;
  keeper->onWake = [&] { ++wakes; };
  keeper->start();
  notifications.post(SystemNotification::displaysWoke);  // queued, not yet handled
  // Removing the observers cannot take back work that is already queued on io, so that work must
  // itself find the keeper gone when run() reaches it.
  keeper.reset();
  io.run();
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(activities.held, 0);
  EXPECT_TRUE(notifications.observers.empty());
}

// Holding an activity is no proof that start() has run: after a refusal there is none, and a
// second start() judging by it would add four more observers.
TEST(SystemAvailabilityKeeper, ARefusedActivityStillObservesOnce) {
  boost::asio::io_context io;
  app_test::FakeActivities activities;
  activities.refuse = true;
  app_test::FakeNotifications notifications;
  app::SystemAvailabilityKeeper keeper(io.get_executor(), activities, notifications);
  keeper.start();
  keeper.start();
  EXPECT_FALSE(keeper.holdsActivity());
  EXPECT_EQ(notifications.added, 4);
}

TEST(FeatureSwitches, OnUntilTheOwnerStoresOffAndReadAfreshEachTime) {
  const auto file = std::filesystem::path(::testing::TempDir()) / ("switches-" + std::to_string(::getpid()) + ".json");
  std::filesystem::remove(file);
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
  EXPECT_TRUE(app::lockScreenSignInEnabled(file));

  // Written by another process: the host's reader must see it without a restart.
  const struct {
    // Numbers and words are read as switches too: 0 and "no" turn it off, "YES" leaves it on. A
    // file without the key gives the default, on.
    const char* json;
    bool clipboard;
  } cases[] = {
      {R"({"clipboardSyncEnabled": false})", false},
      {R"({"clipboardSyncEnabled": true})", true},
      {R"({"clipboardSyncEnabled": 0})", false},
      {R"({"clipboardSyncEnabled": "YES"})", true},
      {R"({"clipboardSyncEnabled": "no"})", false},
      {R"({"other": false})", true},
  };
  for (const auto& c : cases) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(file) << c.json;
    EXPECT_EQ(app::clipboardSyncEnabled(file), c.clipboard) << c.json;
    EXPECT_TRUE(app::lockScreenSignInEnabled(file)) << c.json;
  }
  // A settled file is remembered; rewritten in place to the same size, it is
  // read again.
  std::ofstream(file) << R"({"clipboardSyncEnabled":false})";
  ASSERT_TRUE(testsupport::settledFile(file));
  EXPECT_FALSE(app::clipboardSyncEnabled(file));
  // The call before may have stored its reading, and this one may be answered from it; the rewrite
  // below must not be.
  EXPECT_FALSE(app::clipboardSyncEnabled(file));
  // The blank makes up for the shorter word: ":false" and ": true" are six characters each, so the
  // file's size does not give the change away.
  std::ofstream(file) << R"({"clipboardSyncEnabled": true})";
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
  std::filesystem::remove(file);
  // With the file gone the default applies again, not the last value read.
  EXPECT_TRUE(app::clipboardSyncEnabled(file));
}

}  // namespace
