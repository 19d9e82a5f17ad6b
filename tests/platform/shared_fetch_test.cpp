#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <vector>

#include "platform/shared_fetch.hpp"
#include "support/virtual_time.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

enum class FetchError { failed };

struct SharedFetchTest : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  platform::SharedFetch<int, FetchError> fetch{io.get_executor()};
  int started = 0;
  bool failNext = false;
  std::vector<std::expected<int, FetchError>> results;

  asio::awaitable<std::expected<int, FetchError>> slowFetch() {
    int run = ++started;
    bool fail = failNext;
    co_await timers.sleepFor(1s);
    if (fail) co_return std::unexpected(FetchError::failed);
    co_return run * 10;
  }
  asio::awaitable<void> caller() { results.push_back(co_await fetch.run([this] { return slowFetch(); })); }
  void call() { asio::co_spawn(io, caller(), asio::detached); }
};

TEST_F(SharedFetchTest, CallersDuringAFetchShareItAndALaterCallStartsANewOne) {
  call();
  timers.advance(100ms);
  call();
  call();
  call();
  timers.advance(2s);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(results, (std::vector<std::expected<int, FetchError>>(4, 10)));
  call();
  timers.advance(2s);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(results.back(), 20);
}

TEST_F(SharedFetchTest, AFailedFetchFailsEveryWaiterAndTheNextCallTriesAgain) {
  failNext = true;
  call();
  call();
  timers.advance(2s);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], std::unexpected(FetchError::failed));
  EXPECT_EQ(results[1], std::unexpected(FetchError::failed));
  failNext = false;
  call();
  timers.advance(2s);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(results.back(), 20);
}

}  // namespace
