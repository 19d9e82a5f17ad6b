#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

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
  support::VirtualTimers timers{io, clock};
  std::vector<SendOutcome> outcomes;

  asio::awaitable<void> waitOn(std::shared_ptr<protocol::SendReceipt> receipt) {
    outcomes.push_back(co_await receipt->wait());
  }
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
  auto race = [&]() -> asio::awaitable<void> {
    auto r = co_await (receipt->wait() || timers.sleepFor(1s));
    winner = r.index();
  };
  asio::co_spawn(io, race(), asio::detached);
  timers.advance(2s);
  EXPECT_EQ(winner, 1u);
  receipt->complete();
  spawnWait(receipt);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
}

}  // namespace
