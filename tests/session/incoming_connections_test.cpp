/*
 * Follows incoming links through the gates that hold them until they authenticate. A link's class
 * picks its gate, and the callback given to IncomingConnections::make receives a ticket that keeps
 * the link's place, which the tests store in started and release by hand. Time is virtual, so
 * deadlines pass only when a test advances the timers. Results are read from the pending counts,
 * the fake links and the captured log; one test drives the log's tally alone.
 */
#include "session/incoming_connections.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

using namespace std::chrono_literals;
using platform::LogLevel;
using protocol::LinkClass;

namespace {

// Member order matters: the timers need io and the clock, the gates need the timers, and incoming
// needs the gates and fills started from its callback.
struct Incoming : ::testing::Test {
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  anywhere::FixedInterfaceList interfaces;
  std::shared_ptr<pairing::PreAuthGate> lan =
      pairing::PreAuthGate::make(pairing::lanGateMaxPending, pairing::preAuthDeadline, timers, io.get_executor());
  std::shared_ptr<pairing::PreAuthGate> internet =
      pairing::PreAuthGate::make(pairing::internetGateMaxPending, pairing::preAuthDeadline, timers, io.get_executor());

  struct Started {
    std::shared_ptr<pairing::PreAuthGate::Ticket> ticket;
    std::shared_ptr<protocol::FrameLink> link;
    std::shared_ptr<protocol::FrameLink> relay;
  };
  // In the order the links were let in; a refused link leaves no entry.
  std::vector<Started> started;
  std::shared_ptr<session::IncomingConnections> incoming = session::IncomingConnections::make(
      {io.get_executor(), interfaces, lan, internet,
       [this](auto ticket, auto link, auto relay) { started.push_back({ticket, link, relay}); }, nullptr});

  // The name ends in the number of links started so far: the first is ...:50, the ninth ...:58.
  // Running until idle lets the callback finish before the link is returned.
  std::shared_ptr<support::FakeFrameLink> accept(LinkClass linkClass) {
    auto link = std::make_shared<support::FakeFrameLink>(linkClass, "192.168.1.20:5" + std::to_string(started.size()));
    incoming->acceptConnection(link);
    timers.runUntilIdle();
    return link;
  }
};

TEST_F(Incoming, EachClassWaitsInItsOwnGate) {
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(accept(LinkClass::lan)->isClosed());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(accept(LinkClass::remote)->isClosed());
  ASSERT_EQ(started.size(), 12u);
  for (const auto& s : started) {
    EXPECT_TRUE(s.ticket);
    EXPECT_FALSE(s.relay);
  }
  EXPECT_EQ(lan->pending(), 8);
  EXPECT_EQ(internet->pending(), 4);
  EXPECT_TRUE(log.contains("Session", LogLevel::info, "Incoming connection from 192.168.1.20:50 (link 1)"));
  // The ninth link is still "link 2", so the number tells the class and is not a running count:
  // lan is 1, remote 2 and relay 3.
  EXPECT_TRUE(log.contains("Session", LogLevel::info, "Incoming connection from 192.168.1.20:58 (link 2)"));

  // Links past their hello are never displaced: a full gate of them refuses.
  for (const auto& s : started) s.ticket->helloDelivered();
  auto ninthLocal = accept(LinkClass::lan);
  EXPECT_TRUE(ninthLocal->isClosed());
  // A refused link is closed without being sent a message.
  EXPECT_TRUE(ninthLocal->sent().empty());
  EXPECT_TRUE(log.contains("Session", LogLevel::notice,
                           "Refused a connection: 8 unauthenticated connections of its kind are waiting already"));
  auto fifthRemote = accept(LinkClass::remote);
  EXPECT_TRUE(fifthRemote->isClosed());
  EXPECT_TRUE(log.contains("Session", LogLevel::notice,
                           "Refused a connection: 4 unauthenticated connections of its kind are waiting already"));
  EXPECT_EQ(started.size(), 12u);

  // A released place is free again; releasing twice frees one.
  started[0].ticket->release();
  started[0].ticket->release();
  EXPECT_EQ(lan->pending(), 7);
  EXPECT_FALSE(accept(LinkClass::lan)->isClosed());
  // Without this the next link would displace this one, which has sent no hello, instead of being
  // refused.
  started.back().ticket->helloDelivered();
  EXPECT_TRUE(accept(LinkClass::lan)->isClosed());
}

TEST_F(Incoming, ANewLinkTakesThePlaceOfTheOldestThatSentNoHello) {
  for (int i = 0; i < 4; ++i) accept(LinkClass::remote);
  // The oldest link is now past its hello, so the place must come from the second oldest,
  // started[1]. One leaves and one enters, so pending stays at 4.
  started[0].ticket->helloDelivered();
  auto newcomer = accept(LinkClass::remote);
  EXPECT_FALSE(newcomer->isClosed());
  ASSERT_EQ(started.size(), 5u);
  EXPECT_FALSE(std::static_pointer_cast<support::FakeFrameLink>(started[0].link)->isClosed());
  EXPECT_TRUE(std::static_pointer_cast<support::FakeFrameLink>(started[1].link)->isClosed());
  EXPECT_EQ(internet->pending(), 4);
  EXPECT_TRUE(log.contains("Session", LogLevel::notice,
                           "Closed a waiting connection that had not sent its hello, to make room for 192.168.1.20:54"));
}

// A flood of refusals writes a few lines and a count, not a line each.
TEST(IncomingLog, RefusalsBeyondAFewPerIntervalAreCounted) {
  support::CapturingLogSink log;
  auto now = std::chrono::steady_clock::time_point{};
  platform::LogTally tally(platform::Logger::session(), LogLevel::notice, "connections refused", 3, 10s,
                           [&] { return now; });
  int alone = 0;
  // 100 refusals 50 ms apart span 5 s, within one 10 s interval: the first 3 are admitted and 97
  // only counted. Nothing is written until the interval is over.
  for (int i = 0; i < 100; ++i) {
    alone += tally.admit();
    now += 50ms;
  }
  EXPECT_EQ(alone, 3);
  EXPECT_TRUE(log.records().empty());
  // The clock is now 15 s on, so the next admit() first writes the count for the old interval and
  // then opens a new one.
  now += 10s;
  EXPECT_TRUE(tally.admit());
  EXPECT_EQ(log.messages("Session"), (std::vector<std::string>{"97 more connections refused in the last 10 s"}));
  // The admit() above used one of the new interval's 3 places, so two of these five are admitted
  // and three counted. flush() writes that count without waiting for the interval to end.
  for (int i = 0; i < 5; ++i) tally.admit();
  tally.flush();
  EXPECT_EQ(log.messages("Session").back(), "3 more connections refused in the last 10 s");
}

TEST_F(Incoming, ARelayedLinkTakesNoTicketEvenWithBothGatesFull) {
  for (int i = 0; i < 8; ++i) accept(LinkClass::lan);
  for (int i = 0; i < 4; ++i) accept(LinkClass::remote);
  // The 12 links before it fill both gates. The relayed link is still let in as the 13th, with a
  // null ticket and the same link in both fields.
  auto relay = std::make_shared<support::FakeFrameLink>(LinkClass::relay, "relay session 7");
  incoming->acceptRelayLink(relay);
  timers.runUntilIdle();
  ASSERT_EQ(started.size(), 13u);
  EXPECT_FALSE(started.back().ticket);
  EXPECT_EQ(started.back().link, relay);
  EXPECT_EQ(started.back().relay, relay);
  EXPECT_FALSE(relay->isClosed());
  EXPECT_TRUE(log.contains("Session", LogLevel::info, "Incoming connection from relay session 7 (link 3)"));
}

TEST_F(Incoming, ASilentLinkIsClosedAtItsDeadline) {
  auto silent = accept(LinkClass::lan);
  auto answered = accept(LinkClass::lan);
  timers.advance(5s);
  // Releasing the ticket at 5 s ends the deadline for this link. The other one is closed at
  // exactly 5 s + 4999 ms + 1 ms = 10 s.
  started[1].ticket->release();
  timers.advance(4999ms);
  EXPECT_FALSE(silent->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(silent->isClosed());
  EXPECT_FALSE(answered->isClosed());
  // Its place returns when the connection task releases the ticket.
  EXPECT_EQ(lan->pending(), 1);
  started[0].ticket->release();
  EXPECT_EQ(lan->pending(), 0);
}

}  // namespace
