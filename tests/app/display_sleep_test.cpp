// Display sleep on a private Xvfb, driven with xset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_display_sleep.hpp"
#include "support/child_process.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app::SystemNotification;
namespace sd = platform::system_dbus;

using testsupport::waitFor;

// `xset -display <display> args...`; its exit status, its output in `out`.
int xset(const std::string& display, const std::vector<std::string>& args, std::string* out = nullptr) {
  // The display is passed as an option, so the command reaches the private server whatever DISPLAY
  // says.
  std::vector<std::string> argv{"xset", "-display", display};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run(argv, {}, std::nullopt, out);
}

// The watch reports from another thread while the test reads, hence the lock. The mutex makes this
// type uncopyable, so the watch is handed std::ref(heard), and heard must outlive the watch.
struct Heard {
  std::mutex lock;
  std::vector<SystemNotification> kinds;
  void operator()(SystemNotification kind) {
    std::lock_guard guard(lock);
    kinds.push_back(kind);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<SystemNotification> snapshot() {
    std::lock_guard guard(lock);
    return kinds;
  }
};

struct DisplaySleep : ::testing::Test {
  testsupport::Xvfb xvfb{{640, 480}};
  void SetUp() override {
    // A skip in SetUp() also keeps the test's body from running, so the tests may take the server
    // for granted.
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    // 127 is the customary exit status for a program that could not be found.
    if (xset(xvfb.name(), {"q"}) == 127) GTEST_SKIP() << "xset is not available";
  }
};

TEST_F(DisplaySleep, BlankingAndWakingAreDeliveredOncePerChange) {
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name(), std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  // Three times the 50 ms given to the watch, which leaves time for a wrong first report to show
  // up.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(heard.snapshot().empty()) << "the state at connection is no change";

  ASSERT_EQ(xset(xvfb.name(), {"s", "activate"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 1; }));
  // The display is already blanked, so this is no change. If it were reported, the final list
  // would hold two sleeps in a row.
  ASSERT_EQ(xset(xvfb.name(), {"s", "activate"}), 0);
  ASSERT_EQ(xset(xvfb.name(), {"s", "reset"}), 0);
  // Accepts more than two, so that a surplus report fails the comparison below with its contents
  // shown and does not end as a timeout here.
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() >= 2; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(heard.snapshot(), (std::vector{SystemNotification::displaysSlept, SystemNotification::displaysWoke}));
}

TEST_F(DisplaySleep, DpmsPowerLevelsCountAsSleep) {
  std::string query;
  xset(xvfb.name(), {"q"}, &query);
  // The query succeeds even on a server without the extension, so its text has to be searched.
  if (query.find("does not have the DPMS") != std::string::npos) GTEST_SKIP() << "this X server has no DPMS";
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name(), std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  ASSERT_EQ(xset(xvfb.name(), {"dpms", "force", "off"}), 0);
  // Waited for before the display is switched on again, because a change undone at once could pass
  // unseen.
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 1; }));
  ASSERT_EQ(xset(xvfb.name(), {"dpms", "force", "on"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 2; }));
  EXPECT_EQ(heard.snapshot(), (std::vector{SystemNotification::displaysSlept, SystemNotification::displaysWoke}));
}

// Xlib's default response to a lost connection is to exit the process, so reaching the lines after
// the kill is part of the check. The loss itself is reported neither as sleep nor as waking.
TEST_F(DisplaySleep, ALostServerEndsTheWatchNotTheProcess) {
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name(), std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  xvfb.kill();
  EXPECT_TRUE(waitFor([&] { return !watch.watching(); }));
  EXPECT_TRUE(heard.snapshot().empty());
}

TEST_F(DisplaySleep, TheSystemWatchPassesDisplaySleepToItsObservers) {
  // No bus at these addresses: only the display side is in play.
  sd::BusAddresses nowhere{"unix:path=/nonexistent/system", "unix:path=/nonexistent/session", "auto"};
  sd::SystemBusWatch watch(nowhere, xvfb.name());
  // Atomic because the observer runs on another thread than the waiting test.
  std::atomic<int> slept{0};
  // The observer lasts as long as its token. Declared last, the token goes before the counter and
  // the watch that its observer uses.
  auto token = watch.addObserver(SystemNotification::displaysSlept, [&] { ++slept; });
  // The state found at connection is no change, so blanking the display before the watch is
  // connected would never be reported.
  ASSERT_TRUE(waitFor([&] { return watch.watchingDisplays(); }));
  ASSERT_EQ(xset(xvfb.name(), {"s", "activate"}), 0);
  EXPECT_TRUE(waitFor([&] { return slept == 1; }));
}

}  // namespace
