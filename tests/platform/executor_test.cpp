#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "platform/executor.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> sleepLong(bool& ended) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  ended = true;
}

// A task's handle knows whether its context is still there, also for a
// context made where one just went (a new io_context usually lands at the
// freed one's address): its tasks can be cancelled, and those of the one
// gone are left alone.
TEST(SpawnTask, CancellingReachesTasksOfAContextMadeWhereOneWent) {
  for (int round = 0; round < 3; ++round) {
    auto first = std::make_unique<asio::io_context>();
    bool firstEnded = false;
    auto gone = platform::spawnTask(first->get_executor(), sleepLong(firstEnded));
    first->poll();
    first.reset();
    EXPECT_TRUE(gone.isFinished());
    gone.cancel();  // nowhere to go: does nothing

    auto second = std::make_unique<asio::io_context>();
    bool ended = false;
    auto task = platform::spawnTask(second->get_executor(), sleepLong(ended));
    second->poll();
    EXPECT_FALSE(task.isFinished());
    task.cancel();
    second->run_for(5s);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(task.isFinished());
  }
}

}  // namespace
