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
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<PreAuthGate> gate = PreAuthGate::make(lanGateMaxPending, preAuthDeadline, timers, io.get_executor());

  std::shared_ptr<support::FakeFrameLink> link() { return std::make_shared<support::FakeFrameLink>(); }
};

TEST_F(GateFixture, CountsPlacesAndReturnsEachOnce) {
  std::vector<std::shared_ptr<PreAuthGate::Ticket>> tickets;
  for (int i = 0; i < 8; ++i) {
    auto t = gate->ticket(link());
    ASSERT_TRUE(t);
    tickets.push_back(t);
  }
  auto ninth = link();
  EXPECT_FALSE(gate->ticket(ninth));
  EXPECT_FALSE(gate->acquire());
  EXPECT_EQ(gate->pending(), 8);

  tickets[0]->release();
  tickets[0]->release();
  EXPECT_EQ(gate->pending(), 7);
  EXPECT_TRUE(gate->ticket(link()));
  EXPECT_FALSE(gate->ticket(link()));

  auto empty = PreAuthGate::make(1, 10s, timers, io.get_executor());
  empty->release();
  EXPECT_EQ(empty->pending(), 0);
  for (auto& t : tickets) t->release();
  timers.runUntilIdle();
}

TEST_F(GateFixture, DeadlineClosesOnlyUnreleasedLinks) {
  auto kept = link();
  auto released = link();
  auto keptTicket = gate->ticket(kept);
  auto releasedTicket = gate->ticket(released);
  timers.runUntilIdle();
  timers.advance(5s);
  releasedTicket->release();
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
  timers.suspend(9s);
  timers.runUntilIdle();
  EXPECT_TRUE(l->isClosed());
  ticket->release();
}

boost::asio::awaitable<void> lateNotice(platform::Timers* timers, std::vector<std::string>* order) {
  auto slept = co_await timers->sleepFor(1h);
  (void)slept;
  order->push_back("late notice");
}

boost::asio::awaitable<void> record(std::vector<std::string>* order, std::string name) {
  order->push_back(std::move(name));
  co_return;
}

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
  std::vector<ForgottenDeviceLinks::Operation> notices{[this, &order] { return lateNotice(&timers, &order); }};
  std::vector<ForgottenDeviceLinks::Operation> closes{[&order] { return record(&order, "control"); },
                                                      [&order] { return record(&order, "video"); }};
  boost::asio::co_spawn(io, forget(std::move(notices), std::move(closes), &timers, &done), boost::asio::detached);
  timers.runUntilIdle();
  timers.advance(1999ms);
  EXPECT_FALSE(done);
  timers.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(order, (std::vector<std::string>{"control", "video"}));
}

}  // namespace
}  // namespace pairing
