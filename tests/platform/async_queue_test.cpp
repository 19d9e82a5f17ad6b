#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "platform/async_queue.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

TEST(AsyncQueue, ItemsFromManyThreadsArriveOncePerProducerInOrderThenTheEnd) {
  asio::io_context io;
  platform::AsyncQueue<int> queue;
  std::vector<std::vector<int>> seen(4);
  bool ended = false;
  auto consumer = [&]() -> asio::awaitable<void> {
    while (auto item = co_await queue.pop()) seen[static_cast<std::size_t>(*item / 100000)].push_back(*item % 100000);
    ended = true;
  };
  asio::co_spawn(io, consumer(), asio::detached);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 5000; ++i) queue.push(p * 100000 + i);
    });
  std::thread runner([&] { io.run(); });
  for (auto& t : producers) t.join();
  queue.close();
  runner.join();
  EXPECT_TRUE(ended);
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(queue.push(1));
}

TEST(AsyncQueue, WaitingForAnItemInARaceTakesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  platform::AsyncQueue<int> queue;
  platform::AsyncQueue<int> ticks;
  std::vector<int> got;
  int tickCount = 0;
  auto consumer = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await (queue.waitForItem() || ticks.pop());
      if (r.index() == 1) {
        ++tickCount;
        continue;
      }
      auto item = queue.tryPop();
      if (!item) co_return;
      got.push_back(*item);
    }
  };
  asio::co_spawn(io, consumer(), asio::detached);
  io.poll();
  // The tick wins the race while an item is on its way to the other side.
  ticks.push(0);
  queue.push(1);
  io.restart();
  io.poll();
  queue.push(2);
  queue.close();
  io.restart();
  io.poll();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(tickCount, 1);
}

TEST(AsyncQueue, ABatchArrivesInOrderAndALongQueueStillLetsOtherWorkRun) {
  asio::io_context io;
  platform::AsyncQueue<int> queue;
  std::vector<int> got;
  std::optional<std::size_t> otherWorkRanAt;
  auto consumer = [&]() -> asio::awaitable<void> {
    while (auto item = co_await queue.pop()) {
      got.push_back(*item);
      if (got.size() == 1) asio::post(io, [&] { otherWorkRanAt = got.size(); });
    }
  };
  asio::co_spawn(io, consumer(), asio::detached);
  io.poll();
  std::vector<int> batch(200);
  for (int i = 0; i < 200; ++i) batch[std::size_t(i)] = i;
  EXPECT_TRUE(queue.pushAll(batch));
  queue.close();
  EXPECT_FALSE(queue.pushAll(std::vector<int>{1, 2}));
  io.restart();
  io.run();
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[std::size_t(i)], i);
  // Work posted while the consumer runs waited for a run of queued items
  // taken at once, and got in well before the queue was empty.
  ASSERT_TRUE(otherWorkRanAt.has_value());
  EXPECT_GT(*otherWorkRanAt, 1u);
  EXPECT_LT(*otherWorkRanAt, 100u);
}

}  // namespace

namespace {

// pushHere() hands the item to a consumer waiting on the calling thread
// inside the call; push() leaves it to the consumer's executor, and so does
// pushHere() from a thread that does not run that executor.
TEST(AsyncQueue, PushHereResumesAConsumerOnThisThreadInsideTheCall) {
  asio::io_context io;
  platform::AsyncQueue<int> queue;
  std::vector<int> got;
  bool ended = false;
  auto consumer = [&]() -> asio::awaitable<void> {
    while (auto item = co_await queue.pop()) got.push_back(*item);
    ended = true;
  };
  asio::co_spawn(io, consumer(), asio::detached);
  io.poll();
  std::vector<std::size_t> seenAfterCall;
  asio::post(io, [&] {
    queue.push(1);
    seenAfterCall.push_back(got.size());
    queue.pushHere(2);  // the consumer is already on its way to 1: no second wake
    seenAfterCall.push_back(got.size());
  });
  io.restart();
  io.poll();
  ASSERT_EQ(got, (std::vector<int>{1, 2}));
  asio::post(io, [&] {
    queue.pushAllHere(std::vector<int>{3, 4});
    seenAfterCall.push_back(got.size());
    queue.closeHere();
    seenAfterCall.push_back(ended ? 1 : 0);
  });
  io.restart();
  io.poll();
  EXPECT_EQ(seenAfterCall, (std::vector<std::size_t>{0, 0, 4, 1}));

  // From another thread the consumer still resumes on its own.
  platform::AsyncQueue<int> other;
  std::vector<int> otherGot;
  auto otherConsumer = [&]() -> asio::awaitable<void> {
    while (auto item = co_await other.pop()) otherGot.push_back(*item);
  };
  asio::co_spawn(io, otherConsumer(), asio::detached);
  io.restart();
  io.poll();
  std::thread([&] { other.pushHere(7); }).join();
  EXPECT_TRUE(otherGot.empty());
  io.restart();
  io.poll();
  EXPECT_EQ(otherGot, (std::vector<int>{7}));
  other.close();
  io.restart();
  io.poll();
}

}  // namespace
