/*
 * Exercises a link that exists before its peer's address is known, the dialer that hands out such
 * links, and the hold that parks senders. The link tests spawn coroutines on an io_context, run it
 * until idle and then read what the coroutines left in the fixture. Time is virtual there, so a
 * lookup of seconds ends only when a test advances the clock. Fake frame links stand in for
 * connections and show what was sent and whether they were closed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <sstream>

#include "protocol/transport/address_awaiting_link.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

struct AwaitingLink : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  // Keeps references to io and clock, so it is declared after both.
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<protocol::AddressAwaitingLink> link =
      std::make_shared<protocol::AddressAwaitingLink>(protocol::LinkClass::lan);
  std::vector<protocol::SendOutcome> outcomes;
  std::vector<protocol::TransportEvent> seen;
  bool ended = false;

  // An outcome is added only when the send finishes, so the size of `outcomes` also tells whether
  // one is still waiting.
  asio::awaitable<void> sendOne(std::uint64_t value) {
    outcomes.push_back(co_await link->sendAndWait(protocol::ProtocolMessage::ping(value)));
  }
  asio::awaitable<void> read() {
    auto stream = link->events();
    while (auto e = co_await stream.pop()) seen.push_back(std::move(*e));
    // Reached only when the stream yields no more events; a reader still waiting leaves `ended`
    // false.
    ended = true;
  }
  asio::awaitable<void> closeLink() { co_await link->close(); }
  // Writes through a reference, so the caller's flag must outlive the coroutine. The tests do not
  // advance an hour, so the sleep can end only by cancellation.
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
  // Brings the dialler to its sleep and the reader to its wait before the close below, so that the
  // close meets both suspended.
  timers.runUntilIdle();
  ASSERT_EQ(outcomes.size(), 1u);
  // Must stop the test here, because error() may be read only from a failed outcome.
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error(), protocol::SendError{protocol::NotConnected{}});
  asio::co_spawn(io, closeLink(), asio::detached);
  timers.runUntilIdle();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(ended);
  // Neither the failed send nor the close may show up as an event.
  EXPECT_TRUE(seen.empty());
}

TEST_F(AwaitingLink, OnceAttachedItForwardsBothWaysAndClosesTheInnerLink) {
  auto inner = std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan, "192.0.2.1:53511");
  asio::co_spawn(io, read(), asio::detached);
  // The reader spawned above has not run yet: it asks for events only at the run below, after the
  // attach and the ready report, and must still get the event.
  link->attach(inner, io.get_executor());
  EXPECT_FALSE(link->isAwaitingAddress());
  EXPECT_EQ(link->peerDescription(), "192.0.2.1:53511");
  inner->report(protocol::TransportEvent::ready());
  asio::co_spawn(io, sendOne(7), asio::detached);
  timers.runUntilIdle();
  EXPECT_EQ(seen, std::vector<protocol::TransportEvent>{protocol::TransportEvent::ready()});
  ASSERT_EQ(inner->sent().size(), 1u);
  // at() throws if the send never finished, where an index would read past the end.
  EXPECT_TRUE(outcomes.at(0));
  asio::co_spawn(io, closeLink(), asio::detached);
  timers.runUntilIdle();
  EXPECT_TRUE(inner->isClosed());
  EXPECT_TRUE(ended);
}

}  // namespace

namespace {

using Endpoint = protocol::NearbyWhenSeenDialer::Endpoint;

// Dials one endpoint: a fake link named after it.
class EndpointDialer final : public protocol::FrameLinkDialer {
 public:
  // `made` is the fixture's own list, held by reference, so a test can inspect links the dialer
  // has handed over.
  EndpointDialer(Endpoint endpoint, std::vector<std::shared_ptr<support::FakeFrameLink>>& made)
      : endpoint_(std::move(endpoint)), made_(made) {}
  protocol::LinkClass linkClass() const override { return protocol::LinkClass::lan; }
  std::string label() const override { return "endpoint"; }
  std::shared_ptr<protocol::FrameLink> dial() override {
    std::ostringstream name;
    name << endpoint_;
    made_.push_back(std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan, name.str()));
    return made_.back();
  }

 private:
  Endpoint endpoint_;
  std::vector<std::shared_ptr<support::FakeFrameLink>>& made_;
};

struct WhenSeen : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  // What the phone's sighting yields, after `seenAfter`.
  std::optional<Endpoint> sighting = Endpoint(asio::ip::make_address("192.0.2.7"), 53511);
  std::chrono::seconds seenAfter = 5s;
  int lookedFor = 0;
  int lookupsCancelled = 0;
  std::vector<Endpoint> dialled;
  std::vector<std::shared_ptr<support::FakeFrameLink>> made;
  // Declared last because its callbacks use the members above; it is also destroyed before them.
  std::shared_ptr<protocol::NearbyWhenSeenDialer> dialer = protocol::NearbyWhenSeenDialer::make(
      protocol::LinkClass::lan, "nearby phone",
      [this]() -> asio::awaitable<std::optional<Endpoint>> {
        ++lookedFor;
        if (co_await timers.sleepFor(seenAfter) == platform::SleepResult::cancelled) {
          // Counts lookups cut short, which an empty result alone could not tell from a phone that
          // was not seen.
          ++lookupsCancelled;
          co_return std::nullopt;
        }
        // Read after the sleep, so the value in force when the lookup ends is the one that counts.
        co_return sighting;
      },
      [this](const Endpoint& endpoint) {
        dialled.push_back(endpoint);
        return std::make_shared<EndpointDialer>(endpoint, made);
      },
      io.get_executor());

  static protocol::AddressAwaitingLink& awaiting(const std::shared_ptr<protocol::FrameLink>& link) {
    // A cast to a reference throws on a link of another type, so a wrong type fails the test at
    // once.
    return dynamic_cast<protocol::AddressAwaitingLink&>(*link);
  }
  void closeLink(const std::shared_ptr<protocol::FrameLink>& link) {
    asio::co_spawn(io, link->close(), asio::detached);
    // close() is a coroutine: its effects can be seen only after the context has run.
    timers.runUntilIdle();
  }
};

TEST_F(WhenSeen, TheLinkAnswersForItselfUntilThePhoneIsSeenAndLaterDialsReuseItsEndpoint) {
  EXPECT_EQ(dialer->label(), "nearby phone");
  auto first = dialer->dial();
  // Starts the lookup's sleep, so that its five seconds count from here.
  timers.runUntilIdle();
  EXPECT_TRUE(awaiting(first).isAwaitingAddress());
  EXPECT_EQ(first->peerDescription(), "nearby (waiting for Bonjour)");
  EXPECT_TRUE(dialled.empty());

  // Exactly the lookup's delay: a timer with 5 s left is due within a limit of 5 s.
  timers.advance(seenAfter);
  ASSERT_EQ(dialled, std::vector<Endpoint>{*sighting});
  EXPECT_EQ(dialer->found(), sighting);
  EXPECT_FALSE(awaiting(first).isAwaitingAddress());
  EXPECT_EQ(first->peerDescription(), "192.0.2.7:53511");

  // The endpoint is known now: the next link is dialled without waiting.
  auto second = dialer->dial();
  timers.runUntilIdle();
  // Two links but one lookup: the second dial took the endpoint already found.
  EXPECT_EQ(lookedFor, 1);
  EXPECT_EQ(dialled.size(), 2u);
  EXPECT_FALSE(awaiting(second).isAwaitingAddress());

  closeLink(first);
  closeLink(second);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[0]->isClosed());
  EXPECT_TRUE(made[1]->isClosed());
}

TEST_F(WhenSeen, ALinkWhosePhoneIsNeverSeenOrThatClosesFirstDialsNothing) {
  struct Case {
    const char* name;
    bool seen;
    bool closeFirst;
  };
  // In the first case the lookup runs its 5 s and finds nothing. In the second a phone would be
  // found, but the close cancels the lookup first. Both use one dialer, so the second also shows
  // that an empty result is not remembered: a new lookup has to start for one to be cancelled.
  for (const auto& c : {Case{"not seen", false, false}, Case{"closed before seen", true, true}}) {
    SCOPED_TRACE(c.name);
    sighting = c.seen ? std::optional<Endpoint>(Endpoint(asio::ip::make_address("192.0.2.7"), 53511)) : std::nullopt;
    lookupsCancelled = 0;
    auto link = dialer->dial();
    timers.runUntilIdle();
    if (c.closeFirst) closeLink(link);
    timers.advance(seenAfter);
    EXPECT_TRUE(dialled.empty());
    EXPECT_EQ(dialer->found(), std::nullopt);
    EXPECT_TRUE(awaiting(link).isAwaitingAddress());
    EXPECT_EQ(lookupsCancelled, c.closeFirst ? 1 : 0);
    // In the second case this closes the link again, so a repeated close has to be harmless.
    closeLink(link);
  }
  EXPECT_TRUE(made.empty());
}

struct HeldSends : ::testing::Test {
  asio::io_context io;
  // Declared after io and so destroyed first, while the context its waiters resume on still
  // exists.
  protocol::SendHold hold;
  std::vector<int> resumed;

  asio::awaitable<void> sender(int id) {
    co_await hold.wait();
    resumed.push_back(id);
  }
  // A suspended sender keeps the context's work alive: only poll.
  void runIdle() {
    // Needed between polls: once no work is left the context stops, and later polls would do
    // nothing.
    io.restart();
    io.poll();
  }
};

TEST_F(HeldSends, SendersWaitWhileHeldAndGoOnInOrderAfterTheRelease) {
  asio::co_spawn(io, sender(1), asio::detached);
  runIdle();
  EXPECT_EQ(resumed, std::vector<int>{1});  // no hold: at once

  hold.hold();
  EXPECT_TRUE(hold.isHolding());
  asio::co_spawn(io, sender(2), asio::detached);
  asio::co_spawn(io, sender(3), asio::detached);
  runIdle();
  EXPECT_EQ(resumed, std::vector<int>{1});

  // Only makes the waiters ready; they resume at the next poll, in the order they began to wait.
  hold.release();
  EXPECT_FALSE(hold.isHolding());
  EXPECT_EQ(resumed, std::vector<int>{1});  // never inside the release
  runIdle();
  EXPECT_EQ(resumed, (std::vector<int>{1, 2, 3}));
}

TEST(SendHoldEnd, AHoldThatGoesLetsItsWaitersOn) {
  asio::io_context io;
  bool resumed = false;
  {
    protocol::SendHold hold;
    hold.hold();
    // The lambda is passed uncalled so that co_spawn keeps it alive with its captures; a coroutine
    // from a temporary lambda called here would lose them on suspending.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await hold.wait();
          resumed = true;
        },
        asio::detached);
    io.poll();
    EXPECT_FALSE(resumed);
  }
  io.restart();
  // Would block for good if destroying the hold left the sender suspended, so returning is itself
  // part of the check.
  io.run();  // ends once the sender has
  EXPECT_TRUE(resumed);
}

}  // namespace
