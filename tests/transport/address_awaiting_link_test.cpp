#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "protocol/transport/address_awaiting_link.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

struct AwaitingLink : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<protocol::AddressAwaitingLink> link =
      std::make_shared<protocol::AddressAwaitingLink>(protocol::LinkClass::lan);
  std::vector<protocol::SendOutcome> outcomes;
  std::vector<protocol::TransportEvent> seen;
  bool ended = false;

  asio::awaitable<void> sendOne(std::uint64_t value) {
    outcomes.push_back(co_await link->sendAndWait(protocol::ProtocolMessage::ping(value)));
  }
  asio::awaitable<void> read() {
    auto stream = link->events();
    while (auto e = co_await stream.pop()) seen.push_back(std::move(*e));
    ended = true;
  }
  asio::awaitable<void> closeLink() { co_await link->close(); }
  asio::awaitable<void> dialler(bool& cancelled) {
    auto r = co_await timers.sleepFor(1h);
    cancelled = r == platform::SleepResult::cancelled;
  }
};

TEST_F(AwaitingLink, BeforeDiallingSendsFailAsNotConnectedAndCloseCancelsTheTask) {
  EXPECT_EQ(link->peerDescription(), "nearby (waiting for Bonjour)");
  EXPECT_TRUE(link->isAwaitingAddress());
  bool cancelled = false;
  link->setTask(platform::spawnTask(io.get_executor(), dialler(cancelled)));
  asio::co_spawn(io, read(), asio::detached);
  asio::co_spawn(io, sendOne(1), asio::detached);
  timers.runUntilIdle();
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error(), protocol::SendError{protocol::NotConnected{}});
  asio::co_spawn(io, closeLink(), asio::detached);
  timers.runUntilIdle();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(seen.empty());
}

TEST_F(AwaitingLink, OnceAttachedItForwardsBothWaysAndClosesTheInnerLink) {
  auto inner = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan, "192.0.2.1:53511");
  asio::co_spawn(io, read(), asio::detached);
  link->attach(inner, io.get_executor());
  EXPECT_FALSE(link->isAwaitingAddress());
  EXPECT_EQ(link->peerDescription(), "192.0.2.1:53511");
  inner->report(protocol::TransportEvent::ready());
  asio::co_spawn(io, sendOne(7), asio::detached);
  timers.runUntilIdle();
  EXPECT_EQ(seen, std::vector<protocol::TransportEvent>{protocol::TransportEvent::ready()});
  ASSERT_EQ(inner->sent().size(), 1u);
  EXPECT_TRUE(outcomes.at(0));
  asio::co_spawn(io, closeLink(), asio::detached);
  timers.runUntilIdle();
  EXPECT_TRUE(inner->isClosed());
  EXPECT_TRUE(ended);
}

}  // namespace
