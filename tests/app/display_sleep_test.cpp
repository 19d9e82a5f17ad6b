// Display sleep on a private Xvfb, driven with xset.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/linux/system_dbus/x11_display_sleep.hpp"
#include "private_xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app::SystemNotification;
namespace sd = platform::system_dbus;

template <typename P>
bool waitFor(P p, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return p();
}

// `xset -display <display> args...`; its exit status, its output in `out`.
int xset(const std::string& display, std::vector<std::string> args, std::string* out = nullptr) {
  int fds[2] = {-1, -1};
  if (out && ::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(out ? fds[1] : devnull, 1);
    ::dup2(devnull, 2);
    std::vector<std::string> all{"xset", "-display", display};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("xset", argv.data());
    ::_exit(127);
  }
  if (out) {
    ::close(fds[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out->append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Heard {
  std::mutex lock;
  std::vector<SystemNotification> kinds;
  void operator()(SystemNotification kind) {
    std::lock_guard guard(lock);
    kinds.push_back(kind);
  }
  std::vector<SystemNotification> snapshot() {
    std::lock_guard guard(lock);
    return kinds;
  }
};

struct DisplaySleep : ::testing::Test {
  PrivateXvfb xvfb;
  void SetUp() override {
    if (xvfb.name.empty()) GTEST_SKIP() << "Xvfb is not available";
    if (xset(xvfb.name, {"q"}) == 127) GTEST_SKIP() << "xset is not available";
  }
};

TEST_F(DisplaySleep, BlankingAndWakingAreDeliveredOncePerChange) {
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name, std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(heard.snapshot().empty()) << "the state at connection is no change";

  ASSERT_EQ(xset(xvfb.name, {"s", "activate"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 1; }));
  ASSERT_EQ(xset(xvfb.name, {"s", "activate"}), 0);
  ASSERT_EQ(xset(xvfb.name, {"s", "reset"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() >= 2; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(heard.snapshot(), (std::vector{SystemNotification::displaysSlept, SystemNotification::displaysWoke}));
}

TEST_F(DisplaySleep, DpmsPowerLevelsCountAsSleep) {
  std::string query;
  xset(xvfb.name, {"q"}, &query);
  if (query.find("does not have the DPMS") != std::string::npos) GTEST_SKIP() << "this X server has no DPMS";
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name, std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  ASSERT_EQ(xset(xvfb.name, {"dpms", "force", "off"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 1; }));
  ASSERT_EQ(xset(xvfb.name, {"dpms", "force", "on"}), 0);
  ASSERT_TRUE(waitFor([&] { return heard.snapshot().size() == 2; }));
  EXPECT_EQ(heard.snapshot(), (std::vector{SystemNotification::displaysSlept, SystemNotification::displaysWoke}));
}

TEST_F(DisplaySleep, ALostServerEndsTheWatchNotTheProcess) {
  Heard heard;
  sd::X11DisplaySleepWatch watch(xvfb.name, std::ref(heard), 50ms);
  ASSERT_TRUE(waitFor([&] { return watch.watching(); }));
  xvfb.stop();
  EXPECT_TRUE(waitFor([&] { return !watch.watching(); }));
  EXPECT_TRUE(heard.snapshot().empty());
}

TEST_F(DisplaySleep, TheSystemWatchPassesDisplaySleepToItsObservers) {
  // No bus at these addresses: only the display side is in play.
  sd::BusAddresses nowhere{"unix:path=/nonexistent/system", "unix:path=/nonexistent/session", "auto"};
  sd::SystemBusWatch watch(nowhere, xvfb.name);
  std::atomic<int> slept{0};
  auto token = watch.addObserver(SystemNotification::displaysSlept, [&] { ++slept; });
  ASSERT_TRUE(waitFor([&] { return watch.watchingDisplays(); }));
  ASSERT_EQ(xset(xvfb.name, {"s", "activate"}), 0);
  EXPECT_TRUE(waitFor([&] { return slept == 1; }));
}

}  // namespace
