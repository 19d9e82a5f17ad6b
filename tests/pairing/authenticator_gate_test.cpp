/*
 * Checks the gate that limits how many links may wait before authentication, using a virtual clock
 * so that limits of seconds or hours can be tested to the millisecond. A link takes a place
 * through a ticket, may mark its hello as delivered, and gives the place back through release.
 * Deadlines and silence limits close links but leave the count to the ticket's holder, while
 * displacement takes the place away at once. Tests let queued work run before they move the clock
 * or look at a link's closed state. The last test uses the same clock for the notices and closes
 * of forgotten devices.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "pairing/forgotten_device_links.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace pairing {
namespace {

using namespace std::chrono_literals;

struct GateFixture : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  // Members are built in declaration order: the timers need io and clock, and the gate needs the
  // timers and io, so this order must stay.
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<PreAuthGate> gate = PreAuthGate::make(lanGateMaxPending, preAuthDeadline, timers, io.get_executor());

  std::shared_ptr<support::FakeFrameLink> link() { return std::make_shared<support::FakeFrameLink>(); }
};

TEST_F(GateFixture, CountsPlacesAndReturnsEachOnce) {
  std::vector<std::shared_ptr<PreAuthGate::Ticket>> tickets;
  for (int i = 0; i < 8; ++i) {
    auto t = gate->ticket(link());
    ASSERT_TRUE(t);
    // With its hello delivered, a ticket can no longer be displaced, which is what makes the full
    // gate refuse the ninth link below.
    t->helloDelivered();
    tickets.push_back(t);
  }
  // Every waiting link is past its hello: nobody is displaced.
  auto ninth = link();
  EXPECT_FALSE(gate->ticket(ninth));
  EXPECT_FALSE(gate->acquire());
  EXPECT_EQ(gate->pending(), 8);

  tickets[0]->release();
  // The second release of the same ticket must do nothing: the count goes from 8 to 7, not to 6.
  tickets[0]->release();
  EXPECT_EQ(gate->pending(), 7);
  auto next = gate->ticket(link());
  ASSERT_TRUE(next);
  next->helloDelivered();
  EXPECT_FALSE(gate->ticket(link()));

  auto empty = PreAuthGate::make(1, 10s, timers, io.get_executor());
  // Nothing was acquired here, so a release must leave the count at 0 rather than take it below.
  empty->release();
  EXPECT_EQ(empty->pending(), 0);
  for (auto& t : tickets) t->release();
  next->release();
  EXPECT_EQ(gate->pending(), 0);
  timers.runUntilIdle();
}

// Who gives way when the gate is full: the oldest link without a hello.
TEST_F(GateFixture, ANewLinkDisplacesTheOldestWithoutAHello) {
  auto small = PreAuthGate::make(3, 10s, timers, io.get_executor());
  std::vector<std::shared_ptr<support::FakeFrameLink>> links{link(), link(), link()};
  std::vector<std::shared_ptr<PreAuthGate::Ticket>> tickets;
  for (auto& l : links) tickets.push_back(small->ticket(l));
  // This protects links[0], so links[1] becomes the oldest link that may be displaced.
  tickets[0]->helloDelivered();

  auto newcomer = link();
  auto newTicket = small->ticket(newcomer);
  ASSERT_TRUE(newTicket);
  // Let queued work run first, so that the closed states below are final.
  timers.runUntilIdle();
  EXPECT_FALSE(links[0]->isClosed());  // past its hello
  EXPECT_TRUE(links[1]->isClosed());   // the oldest without one
  EXPECT_FALSE(links[2]->isClosed());
  EXPECT_EQ(small->pending(), 3);
  EXPECT_EQ(small->displaced(), 1u);

  // The displaced ticket has no place left to give back.
  tickets[1]->release();
  // The newcomer took over the displaced place, so the count stayed at 3. A release that still
  // counted for the old ticket would make it 2.
  EXPECT_EQ(small->pending(), 3);
  tickets[2]->helloDelivered();
  newTicket->helloDelivered();
  // The three remaining links, 0, 2 and the newcomer, are now past their hello, so there is nobody
  // to displace.
  EXPECT_FALSE(small->ticket(link()));
  EXPECT_EQ(small->pending(), 3);

  for (auto& t : tickets) t->release();
  newTicket->release();
  EXPECT_EQ(small->pending(), 0);
  // A displaced link's deadline is stopped with it; the others' too.
  timers.advance(1h);
  EXPECT_FALSE(links[0]->isClosed());
  EXPECT_FALSE(newcomer->isClosed());
}

// Every link from the crowded address uses a different port, so the cap has to count by address
// without the port. Two links above the cap push out that address's two oldest, hostile[0] and
// hostile[1].
TEST_F(GateFixture, OneSourceHoldsAtMostItsCapAndDisplacesOnlyItsOwn) {
  auto lan = makeLanGate(timers, io.get_executor());
  auto from = [](const char* address, int port) {
    return std::make_shared<support::FakeFrameLink>(protocol::LinkClass::lan,
                                                    std::string(address) + ":" + std::to_string(port));
  };
  std::vector<std::shared_ptr<support::FakeFrameLink>> hostile;
  std::vector<std::shared_ptr<PreAuthGate::Ticket>> tickets;
  for (int i = 0; i < lanGateMaxPerSource + 2; ++i) {
    hostile.push_back(from("192.168.1.66", 40000 + i));
    tickets.push_back(lan->ticket(hostile.back()));
    ASSERT_TRUE(tickets.back());
  }
  timers.runUntilIdle();
  EXPECT_EQ(lan->pending(), lanGateMaxPerSource);
  EXPECT_TRUE(hostile[0]->isClosed());
  EXPECT_TRUE(hostile[1]->isClosed());
  EXPECT_FALSE(hostile[2]->isClosed());

  // The rest of the places stay for other addresses.
  auto phone = from("192.168.1.20", 50000);
  auto phoneTicket = lan->ticket(phone);
  ASSERT_TRUE(phoneTicket);
  EXPECT_EQ(lan->pending(), lanGateMaxPerSource + 1);

  // A source whose links are all past their hello gets no more.
  for (auto& t : tickets) t->helloDelivered();
  // The phone's link has sent no hello, yet it is not displaced for this one: a source at its cap
  // can only push out its own links.
  EXPECT_FALSE(lan->ticket(from("192.168.1.66", 41000)));
  // The two displaced tickets are released here as well. They hold no place, so the count still
  // ends at exactly 0.
  for (auto& t : tickets) t->release();
  phoneTicket->release();
  EXPECT_EQ(lan->pending(), 0);
  timers.runUntilIdle();
}

// Two limits apply: two seconds without any message, and the overall deadline of ten seconds. A
// ping lifts the first but not the second, so the trickling link lives past 2 s and closes at 1 s
// + 999 ms + 1 ms + 8 s = 10 s.
TEST_F(GateFixture, ALinkSilentForTwoSecondsIsClosedOneThatSpokeIsNot) {
  auto lan = makeLanGate(timers, io.get_executor());
  auto silent = link();
  silent->beSilent();
  auto trickling = link();
  trickling->beSilent();
  auto silentTicket = lan->ticket(silent);
  auto tricklingTicket = lan->ticket(trickling);
  timers.runUntilIdle();
  timers.advance(1s);
  trickling->deliver(protocol::ProtocolMessage::ping(1));
  timers.advance(999ms);
  EXPECT_FALSE(silent->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(silent->isClosed());
  EXPECT_FALSE(trickling->isClosed());
  timers.advance(8s);
  EXPECT_TRUE(trickling->isClosed());
  silentTicket->release();
  tricklingTicket->release();
}

// A link that spoke leaves the watch sleeping towards its deadline; a
// silent link admitted meanwhile is still closed at its own two seconds.
TEST_F(GateFixture, ASilentLinkAdmittedWhileTheWatchSleepsClosesAtItsOwnSilenceLimit) {
  auto lan = makeLanGate(timers, io.get_executor());
  auto spoke = link();
  auto spokeTicket = lan->ticket(spoke);
  timers.runUntilIdle();
  // The first link's deadline is at 10 s. The silent link enters at 3 s and is due at 5 s, so a
  // watch sleeping until 10 s must not make it wait.
  timers.advance(3s);
  auto silent = link();
  silent->beSilent();
  auto silentTicket = lan->ticket(silent);
  timers.runUntilIdle();
  timers.advance(1999ms);
  EXPECT_FALSE(silent->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(silent->isClosed());
  EXPECT_FALSE(spoke->isClosed());
  silentTicket->release();
  spokeTicket->release();
}

TEST_F(GateFixture, DeadlineClosesOnlyUnreleasedLinks) {
  auto kept = link();
  auto released = link();
  auto keptTicket = gate->ticket(kept);
  auto releasedTicket = gate->ticket(released);
  timers.runUntilIdle();
  timers.advance(5s);
  releasedTicket->release();
  // 5 s + 4999 ms is one millisecond before the ten-second deadline, and the next step lands
  // exactly on it.
  timers.advance(4999ms);
  EXPECT_FALSE(kept->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(kept->isClosed());
  EXPECT_FALSE(released->isClosed());
  // Expiry does not give the place back; the holder's release does.
  EXPECT_EQ(gate->pending(), 1);
  keptTicket->release();
  EXPECT_EQ(gate->pending(), 0);
  timers.advance(1h);
  EXPECT_FALSE(released->isClosed());
}

TEST_F(GateFixture, DeadlineRunsWhileTheMachineSleeps) {
  auto l = link();
  auto ticket = gate->ticket(l);
  timers.runUntilIdle();
  timers.advance(2s);
  // Two seconds awake and nine suspended make eleven, past the ten-second deadline. A timer that
  // stood still during the sleep would have counted only two.
  timers.suspend(9s);
  timers.runUntilIdle();
  EXPECT_TRUE(l->isClosed());
  ticket->release();
}

// Links that come and go within moments share one sleeping watch; a link
// admitted while it sleeps still closes at its own deadline, and a watch
// that ended with the last waiting link starts again with the next one.
TEST_F(GateFixture, OneWatchKeepsEveryLinksOwnDeadline) {
  for (int i = 0; i < 20; ++i) {
    auto ticket = gate->ticket(link());
    timers.runUntilIdle();
    ticket->release();
  }
  // Twenty links have come and gone, but at most one timer may remain. One timer per link would
  // pile up here.
  EXPECT_LE(timers.pendingCount(), 1u);
  timers.advance(3s);
  // Admitted at 3 s, so this link is due at 13 s, while the watch may still be set for the first
  // links' 10 s.
  auto late = link();
  auto lateTicket = gate->ticket(late);
  timers.runUntilIdle();
  EXPECT_LE(timers.pendingCount(), 1u);
  timers.advance(9999ms);  // the first links' deadline passed on the way
  EXPECT_FALSE(late->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(late->isClosed());
  lateTicket->release();
  timers.advance(1h);
  // With no link waiting, the watch must end instead of setting its timer again. The next link
  // therefore has to start a new one.
  EXPECT_EQ(timers.pendingCount(), 0u);

  auto next = link();
  auto nextTicket = gate->ticket(next);
  timers.runUntilIdle();
  timers.advance(9999ms);
  EXPECT_FALSE(next->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(next->isClosed());
  nextTicket->release();
}

// Stands for a notice that takes far longer than the limit. The sleep's result is ignored, so the
// entry is added whenever sleepFor returns, whatever the reason.
boost::asio::awaitable<void> lateNotice(platform::Timers* timers, std::vector<std::string>* order) {
  auto slept = co_await timers->sleepFor(1h);
  (void)slept;
  order->push_back("late notice");
}

// The name is taken by value so that it lives in the coroutine's frame; a reference could dangle
// by the time the body runs. The vector behind order must outlive the coroutine.
boost::asio::awaitable<void> record(std::vector<std::string>* order, std::string name) {
  order->push_back(std::move(name));
  co_return;
}

// Wraps closeAll so that the test can see when it returns. The operations are moved into the
// coroutine, but timers and finished stay with the caller and must outlive it.
boost::asio::awaitable<void> forget(std::vector<ForgottenDeviceLinks::Operation> notices,
                                    std::vector<ForgottenDeviceLinks::Operation> closes, platform::Timers* timers,
                                    bool* finished) {
  co_await ForgottenDeviceLinks::closeAll(std::move(notices), std::move(closes), ForgottenDeviceLinks::noticeTimeLimit,
                                          *timers);
  *finished = true;
}

TEST_F(GateFixture, ForgottenLinksAreToldThenClosedWithinTheLimit) {
  std::vector<std::string> order;
  bool done = false;
  // Each operation is a callable that makes its coroutine when called. It hands over plain
  // pointers, so the coroutine does not depend on the lambda's captures.
  std::vector<ForgottenDeviceLinks::Operation> notices{[this, &order] { return lateNotice(&timers, &order); }};
  std::vector<ForgottenDeviceLinks::Operation> closes{[&order] { return record(&order, "control"); },
                                                      [&order] { return record(&order, "video"); }};
  boost::asio::co_spawn(io, forget(std::move(notices), std::move(closes), &timers, &done), boost::asio::detached);
  timers.runUntilIdle();
  // The notice would need an hour, so only the two-second limit can end the wait. The final order
  // has both closes and no late notice.
  timers.advance(1999ms);
  EXPECT_FALSE(done);
  timers.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(order, (std::vector<std::string>{"control", "video"}));
}

}  // namespace
}  // namespace pairing
