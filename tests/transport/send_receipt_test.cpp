/*
 * Exercises a send receipt, which holds one outcome and hands it to coroutines that wait on it,
 * before or after completion. The fixture runs waits on an io_context that advances only when a
 * test drives the virtual timers, so a test can look at the state between completion and
 * resumption. Waits started through the fixture append to one shared list, whose order shows which
 * waiter resumed first.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "protocol/transport/send_receipt.hpp"
#include "support/virtual_time.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::SendError;
using protocol::SendOutcome;

namespace {

struct Receipts : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  // Built from `io` and `clock`, so it must stay declared after both.
  support::VirtualTimers timers{io, clock};
  std::vector<SendOutcome> outcomes;

  // Taking the pointer by value keeps the receipt alive in the coroutine frame while the wait is
  // parked.
  asio::awaitable<void> waitOn(std::shared_ptr<protocol::SendReceipt> receipt) {
    outcomes.push_back(co_await receipt->wait());
  }
  // On return the wait has either recorded its outcome or is parked on an uncompleted receipt.
  void spawnWait(std::shared_ptr<protocol::SendReceipt> receipt) {
    asio::co_spawn(io, waitOn(std::move(receipt)), asio::detached);
    timers.runUntilIdle();
  }
};

TEST_F(Receipts, AnOutcomeRecordedBeforeTheWaitAnswersEveryWait) {
  auto failed = protocol::SendReceipt::completedWith(SendError{protocol::NotConnected{}});
  spawnWait(failed);
  spawnWait(failed);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), SendError{protocol::NotConnected{}});
  }
}

TEST_F(Receipts, AParkedWaiterIsResumedOnceByCompletion) {
  auto receipt = std::make_shared<protocol::SendReceipt>();
  spawnWait(receipt);
  EXPECT_TRUE(outcomes.empty());
  receipt->complete();
  timers.runUntilIdle();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  spawnWait(receipt);
  EXPECT_EQ(outcomes.size(), 2u);
}

TEST_F(Receipts, AWaitThatLosesARaceIsCancelledWithoutTheReceipt) {
  using namespace asio::experimental::awaitable_operators;
  auto receipt = std::make_shared<protocol::SendReceipt>();
  std::optional<std::size_t> winner;
  // The coroutine reaches its captures through this closure, so the closure is a named local that
  // outlives the run.
  auto race = [&]() -> asio::awaitable<void> {
    auto r = co_await (receipt->wait() || timers.sleepFor(1s));
    winner = r.index();
  };
  asio::co_spawn(io, race(), asio::detached);
  timers.advance(2s);
  // Index 1 is the timer: the 1s sleep ends within the 2s advance while the receipt is still open.
  EXPECT_EQ(winner, 1u);
  receipt->complete();
  spawnWait(receipt);
  // The race records only `winner`, so this single outcome comes from the fresh wait.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
}

// completeHere() resumes a waiter whose executor runs on this thread inside
// the call, complete() never does; from another thread both go through the
// waiter's executor.
TEST_F(Receipts, CompletingHereResumesAWaiterOnThisThreadInsideTheCall) {
  auto posted = std::make_shared<protocol::SendReceipt>();
  auto here = std::make_shared<protocol::SendReceipt>();
  auto fromAThread = std::make_shared<protocol::SendReceipt>();
  spawnWait(posted);
  spawnWait(here);
  spawnWait(fromAThread);
  std::vector<std::size_t> seen;
  asio::post(io, [&] {
    posted->complete();
    seen.push_back(outcomes.size());
    here->completeHere(SendError{protocol::NotConnected{}});
    seen.push_back(outcomes.size());
  });
  timers.runUntilIdle();
  // After complete() the resume is still queued, so 0 outcomes; completeHere() has already run its
  // waiter, so 1.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0]);  // `here` resumed first, inside its call
  EXPECT_TRUE(outcomes[1]);
  std::thread([&] { fromAThread->completeHere(); }).join();
  // The other thread has finished, but nothing has run `io` since, so the third waiter is still
  // pending.
  EXPECT_EQ(outcomes.size(), 2u);
  timers.runUntilIdle();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[2]);
}

}  // namespace
