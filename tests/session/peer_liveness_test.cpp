/*
 * Drives the watches that close a link once its peer has been silent too long, in virtual time and
 * on one thread. Each test makes a watch over a fake link, starts it through run(), moves the time
 * on and looks at whether the link closed and what was logged. Advancing `timers` lets due ticks
 * fire, while advancing `clock` alone lets time pass without a tick. Watches can also share one
 * ticker, and the pending timer count then shows that a single sleep serves them.
 */
#include "session/peer_liveness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

using namespace std::chrono_literals;
using platform::LogLevel;
using protocol::LinkClass;

namespace {

struct Liveness : ::testing::Test {
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};

  // Spawns the work on the context and drives it to the end before returning, so the captured
  // references to these locals stay valid. Work that waits for something a later step of the test
  // would supply cannot finish here.
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    std::optional<T> result;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { result = co_await std::move(work); },
                          boost::asio::detached);
    timers.runUntilIdle();
    EXPECT_TRUE(result);
    return *result;
  }
  // There is no value to show that the work ended, so a flag set after the await does it.
  void run(boost::asio::awaitable<void> work) {
    bool done = false;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
      co_await std::move(work);
      done = true;
    }, boost::asio::detached);
    timers.runUntilIdle();
    EXPECT_TRUE(done);
  }
  // Counts the lines, where contains() could not tell a link reported once from one reported
  // twice.
  std::size_t stoppedLines() const {
    std::size_t n = 0;
    for (const auto& m : log.messages("Session"))
      if (m.find("iPhone stopped responding") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Liveness, TimeoutsByLinkKind) {
  struct Case {
    bool video;
    LinkClass linkClass;
    std::chrono::seconds timeout;
  };
  // Control links get 15 s in both classes tried here. Video links get 8 s on the LAN and 14 s
  // over remote or relay.
  for (auto c : {Case{false, LinkClass::lan, 15s}, Case{false, LinkClass::relay, 15s}, Case{true, LinkClass::lan, 8s},
                 Case{true, LinkClass::remote, 14s}, Case{true, LinkClass::relay, 14s}}) {
    auto link = std::make_shared<support::FakeFrameLink>(c.linkClass);
    auto watch = c.video ? session::PeerLivenessWatch::makeVideo(link, clock, timers, io.get_executor())
                         : session::PeerLivenessWatch::makeControl(link, clock, timers, io.get_executor());
    auto monitor = watch->monitorNow();
    EXPECT_EQ(monitor.timeout, c.timeout);
    // Silence is counted from the making of the watch, so a peer that never sends anything times
    // out too.
    EXPECT_EQ(monitor.lastHeard, clock.continuousNow());
  }
}

TEST_F(Liveness, RecordsKeepAControlLinkOpenAndSilenceClosesIt) {
  auto link = std::make_shared<support::FakeFrameLink>(LinkClass::lan, "192.168.1.20:50000");
  auto watch = session::PeerLivenessWatch::makeControl(link, clock, timers, io.get_executor());
  run(watch->start());
  run(watch->start());  // one tick task only
  // Ten rounds of 4 s make 40 s, far past the 15 s timeout, yet no single gap reaches it. Only the
  // notes can have kept the link open.
  for (int i = 0; i < 10; ++i) {
    timers.advance(4s);
    watch->noteHeard();
  }
  EXPECT_FALSE(link->isClosed());
  auto lastHeard = clock.continuousNow();
  // Time has not moved since the last noteHeard(), so this is 15 s of silence and not more.
  timers.advance(15s);  // the check at exactly 15 s of silence closes it
  EXPECT_TRUE(link->isClosed());
  EXPECT_TRUE(log.contains("Session", LogLevel::notice, "Closing 192.168.1.20:50000: iPhone stopped responding"));
  EXPECT_EQ(watch->monitorNow().lastHeard, lastHeard);
  // The tick task has ended: the link is closed and said so once.
  EXPECT_EQ(timers.pendingCount(), 0u);
  timers.advance(30s);
  // Still one line after 30 more seconds: the closing is not reported again.
  EXPECT_EQ(stoppedLines(), 1u);
}

TEST_F(Liveness, ALocalVideoLinkClosesAfter8sWithItsSuffix) {
  auto link = std::make_shared<support::FakeFrameLink>(LinkClass::lan, "phone video");
  auto watch = session::PeerLivenessWatch::makeVideo(link, clock, timers, io.get_executor());
  run(watch->start());
  timers.advance(7s);
  EXPECT_FALSE(link->isClosed());
  timers.advance(1s);
  EXPECT_TRUE(link->isClosed());
  // The link calls itself "phone video"; the "(video)" after it is added by the watch.
  EXPECT_TRUE(log.contains("Session", LogLevel::notice, "Closing phone video (video): iPhone stopped responding"));
}

TEST_F(Liveness, AbsorbingMovesLastHeardOnlyForward) {
  auto link = std::make_shared<support::FakeFrameLink>();
  auto watch = session::PeerLivenessWatch::makeControl(link, clock, timers, io.get_executor());
  auto admitted = clock.continuousNow();
  watch->absorbNow();  // empty holder
  EXPECT_EQ(watch->monitorNow().lastHeard, admitted);
  // A note older than the current value, here by 1 s, must not shorten the time the peer has left.
  watch->noted().note(admitted - 1s);
  watch->absorbNow();
  EXPECT_EQ(watch->monitorNow().lastHeard, admitted);
  watch->noted().note(admitted + 3s);
  watch->noted().note(admitted + 2s);  // an earlier note does not move it back
  watch->absorbNow();
  EXPECT_EQ(watch->monitorNow().lastHeard, admitted + 3s);
  // Absorbing takes the note out of the holder, so the same note is not applied twice.
  EXPECT_EQ(watch->noted().take(), std::nullopt);
}

TEST_F(Liveness, AStoppedWatchMayStillRunOneLastCheck) {
  // Silent past the timeout when stopped: the last check closes the link.
  auto silent = std::make_shared<support::FakeFrameLink>();
  auto late = session::PeerLivenessWatch::makeControl(silent, clock, timers, io.get_executor());
  run(late->start());
  // At 14.5 s the link is still within its 15 s. The next line brings the silence to 15.5 s with
  // no tick run, so only the check made on stopping can close it.
  timers.advance(14500ms);
  clock.advance(1s);  // the clock moves on without the tick firing
  run(late->stop());
  EXPECT_TRUE(silent->isClosed());
  EXPECT_EQ(stoppedLines(), 1u);

  // Heard recently when stopped: the last check passes and nothing more runs.
  auto heard = std::make_shared<support::FakeFrameLink>();
  auto watch = session::PeerLivenessWatch::makeControl(heard, clock, timers, io.get_executor());
  run(watch->start());
  // Stopping between ticks, after 3.5 s of silence, leaves the last check nothing to close. The 60
  // s that follow would show a tick task that had survived.
  timers.advance(3500ms);
  run(watch->stop());
  timers.advance(60s);
  EXPECT_FALSE(heard->isClosed());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(Liveness, AWatchThatIsGoneEndsItsTickTask) {
  auto link = std::make_shared<support::FakeFrameLink>();
  auto watch = session::PeerLivenessWatch::makeControl(link, clock, timers, io.get_executor());
  run(watch->start());
  // This drops the test's only reference. After 30 s of silence the link is still open and no
  // timer is pending, so the tick task neither keeps the watch alive nor goes on without it.
  watch.reset();
  timers.advance(30s);
  EXPECT_FALSE(link->isClosed());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(Liveness, OneTickerChecksEveryWatchOnItsOwnTickWithOneTimer) {
  auto ticker = std::make_shared<session::LivenessTicker>(timers, io.get_executor());
  auto first = std::make_shared<support::FakeFrameLink>(LinkClass::lan, "first");
  auto second = std::make_shared<support::FakeFrameLink>(LinkClass::lan, "second");
  auto a = session::PeerLivenessWatch::makeControl(first, clock, timers, io.get_executor(), ticker);
  run(a->start());
  EXPECT_EQ(timers.pendingCount(), 1u);
  // The offset gives the two watches different deadlines: the first is due at 15 s, the second at
  // 15.3 s.
  timers.advance(300ms);
  auto b = session::PeerLivenessWatch::makeControl(second, clock, timers, io.get_executor(), ticker);
  run(b->start());
  // Due after the running sleep ends: no timer of its own.
  EXPECT_EQ(timers.pendingCount(), 1u);

  // Links that come and go within a tick leave the sleep alone.
  for (int i = 0; i < 5; ++i) {
    auto brief = session::PeerLivenessWatch::makeControl(std::make_shared<support::FakeFrameLink>(), clock, timers,
                                                         io.get_executor(), ticker);
    run(brief->start());
    timers.advance(10ms);
    run(brief->stop());
    EXPECT_EQ(timers.pendingCount(), 1u);
  }
  // The five brief watches left the ticker when they stopped; only the two long-lived ones remain.
  EXPECT_EQ(ticker->watchCount(), 2u);

  // Each closes at exactly its own 15 s of silence.
  timers.advance(14650ms);  // 15 s after the first started
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(second->isClosed());
  timers.advance(299ms);
  EXPECT_FALSE(second->isClosed());
  timers.advance(1ms);
  EXPECT_TRUE(second->isClosed());
  EXPECT_EQ(stoppedLines(), 2u);
  EXPECT_EQ(ticker->watchCount(), 0u);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(Liveness, AWatchDueBeforeTheSleepEndsIsCheckedOnTime) {
  auto ticker = std::make_shared<session::LivenessTicker>(timers, io.get_executor());
  auto slow = session::PeerLivenessWatch::makeControl(std::make_shared<support::FakeFrameLink>(), clock, timers,
                                                      io.get_executor(), ticker);
  run(slow->start());
  timers.advance(500ms);
  auto link = std::make_shared<support::FakeFrameLink>(LinkClass::lan, "quick");
  // Built directly to get a 50 ms timeout. Its first tick comes 100 ms after the start, so at 99
  // ms it is already overdue but not yet checked, and at 100 ms the first check closes it.
  auto quick = std::make_shared<session::PeerLivenessWatch>(link, clock, timers, io.get_executor(), std::nullopt,
                                                            50ms, ticker);
  run(quick->start(100ms));
  timers.advance(99ms);
  EXPECT_FALSE(link->isClosed());
  timers.advance(1ms);  // its first tick, well before the sleep for the other one ended
  EXPECT_TRUE(link->isClosed());
  EXPECT_EQ(ticker->watchCount(), 1u);
  // The other one still ticks on its own schedule and is heard.
  for (int i = 0; i < 20; ++i) {
    slow->noteHeard();
    timers.advance(1s);
  }
  EXPECT_EQ(ticker->watchCount(), 1u);
  run(slow->stop());
  // Gives a sleep still running for the stopped watch time to end before the timers are counted.
  timers.advance(2s);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
