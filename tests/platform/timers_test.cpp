#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "support/virtual_time.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::SleepResult;

namespace {

struct VirtualTimersTest : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::vector<std::string> fired;

  asio::awaitable<void> sleeper(std::string name, bool continuous, std::chrono::nanoseconds d) {
    auto r = continuous ? co_await timers.sleepFor(d) : co_await timers.sleepForUptime(d);
    fired.push_back(name + (r == SleepResult::elapsed ? "" : ":cancelled"));
  }
  void spawn(std::string name, bool continuous, std::chrono::nanoseconds d) {
    asio::co_spawn(io, sleeper(std::move(name), continuous, d), asio::detached);
  }
};

TEST_F(VirtualTimersTest, TimersOnBothClocksFireInDeadlineOrder) {
  spawn("c30", true, 30s);
  spawn("u10", false, 10s);
  spawn("c10", true, 10s);  // same deadline as u10, started later
  spawn("u20", false, 20s);
  timers.runUntilIdle();
  timers.advance(15s);
  EXPECT_EQ(fired, (std::vector<std::string>{"u10", "c10"}));
  timers.advance(15s);
  EXPECT_EQ(fired, (std::vector<std::string>{"u10", "c10", "u20", "c30"}));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(VirtualTimersTest, SleepStartedByAWokenCoroutineCountsFromItsWakeTime) {
  auto chain = [&]() -> asio::awaitable<void> {
    co_await timers.sleepFor(5s);
    fired.push_back("first@" + std::to_string((clock.continuousNow().time_since_epoch() / 1s)));
    co_await timers.sleepFor(5s);
    fired.push_back("second@" + std::to_string((clock.continuousNow().time_since_epoch() / 1s)));
  };
  asio::co_spawn(io, chain(), asio::detached);
  timers.advance(20s);
  EXPECT_EQ(fired, (std::vector<std::string>{"first@1005", "second@1010"}));
}

TEST_F(VirtualTimersTest, SuspendFiresContinuousTimersOnlyAndUptimeStandsStill) {
  spawn("continuous", true, 10s);
  spawn("uptime", false, 10s);
  timers.runUntilIdle();
  auto uptimeBefore = clock.uptimeNow();
  timers.suspend(1h);
  EXPECT_EQ(fired, (std::vector<std::string>{"continuous"}));
  EXPECT_EQ(clock.uptimeNow(), uptimeBefore);
  timers.advance(9s);
  EXPECT_EQ(fired, (std::vector<std::string>{"continuous"}));
  timers.advance(1s);
  EXPECT_EQ(fired, (std::vector<std::string>{"continuous", "uptime"}));
}

TEST_F(VirtualTimersTest, CancellingTheTaskEndsItsSleepEarly) {
  auto task = platform::spawnTask(io.get_executor(), sleeper("t", true, 10s));
  timers.advance(1s);
  task.cancel();
  timers.runUntilIdle();
  EXPECT_EQ(fired, (std::vector<std::string>{"t:cancelled"}));
  EXPECT_TRUE(task.isFinished());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(VirtualTimersTest, TheLosingSleepOfARaceIsCancelled) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<std::size_t> winner;
  auto race = [&]() -> asio::awaitable<void> {
    auto r = co_await (timers.sleepFor(5s) || timers.sleepForUptime(2s));
    winner = r.index();
  };
  asio::co_spawn(io, race(), asio::detached);
  timers.advance(3s);
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(SystemTimers, RealTimersFireInOrderAndCancel) {
  asio::io_context io;
  platform::SystemTimers timers;
  std::vector<std::string> fired;
  auto sleeper = [&](std::string name, bool continuous, std::chrono::milliseconds d) -> asio::awaitable<void> {
    auto r = continuous ? co_await timers.sleepFor(d) : co_await timers.sleepForUptime(d);
    fired.push_back(name + (r == SleepResult::elapsed ? "" : ":cancelled"));
  };
  asio::co_spawn(io, sleeper("c60", true, 60ms), asio::detached);
  asio::co_spawn(io, sleeper("c5", true, 5ms), asio::detached);
  asio::co_spawn(io, sleeper("u30", false, 30ms), asio::detached);
  auto cancelled = platform::spawnTask(io.get_executor(), sleeper("c-long", true, std::chrono::milliseconds(60'000)));
  asio::co_spawn(io, sleeper("c0", true, 0ms), asio::detached);
  auto canceller = [&]() -> asio::awaitable<void> {
    co_await timers.sleepForUptime(std::chrono::milliseconds(15));
    cancelled.cancel();
  };
  asio::co_spawn(io, canceller(), asio::detached);
  io.run();
  EXPECT_EQ(fired, (std::vector<std::string>{"c0", "c5", "c-long:cancelled", "u30", "c60"}));
}

}  // namespace

namespace {

asio::awaitable<void> waitLong() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);
}

// The context goes with the task still waiting, and its handle is cancelled
// later (as an object torn down after the runtime does): nothing is touched.
TEST(TaskHandle, CancellingATaskWhoseExecutorIsGoneDoesNothing) {
  platform::TaskHandle handle;
  {
    asio::io_context io;
    handle = platform::spawnTask(io.get_executor(), waitLong());
    io.run_for(10ms);
    EXPECT_FALSE(handle.isFinished());
  }
  EXPECT_TRUE(handle.isFinished());
  handle.cancel();
}

}  // namespace
