/*
 * Tests when the app keeps the display awake: one assertion is held as long as a session reason or
 * a running task calls for it and the screen is not locked. Session reasons are set on the object
 * and applied by update(), while a task is reported as JSON lines through agentEvent() and lapses
 * 600 s after its last report. The fake backend records what is held, virtual timers move the
 * time, and the lines logged under Power show the changes.
 */
#include "app/display_idle_assertion.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::IdleAssertion;
using Reason = app::IdleAssertion::Reason;

// Checks the order of calls as well as counting them: an acquire during a hold, or a release of
// anything but the current hold, fails the running test.
struct FakeBackend final : app::IdleAssertionBackend {
  bool refuse = false;
  std::optional<std::uint32_t> held;
  int acquisitions = 0;
  // Goes up with each grant, so a release that uses the id of an earlier grant is noticed.
  std::uint32_t next = 7;
  std::optional<std::uint32_t> acquire(std::string_view type, std::string_view reason) override {
    EXPECT_EQ(type, "PreventUserIdleDisplaySleep");
    EXPECT_EQ(reason, "Tavrin is working on this Mac");
    ++acquisitions;
    if (refuse) return std::nullopt;
    EXPECT_FALSE(held);
    held = next++;
    return held;
  }
  void release(std::uint32_t id) override {
    // An empty held is unequal to any id, so a second release of the same hold fails here too.
    EXPECT_EQ(held, id);
    held.reset();
  }
};

// The assertion on virtual uptime, its expiry checks on virtual timers.
struct IdleFixture : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  support::CapturingLogSink log;
  FakeBackend backend;
  // Declared after the backend and the timers because its destruction still releases through the
  // backend and cancels the check. It is a pointer so that a test can end it early.
  std::unique_ptr<IdleAssertion> assertion = std::make_unique<IdleAssertion>(
      backend, IdleAssertion::uptimeSeconds(clock), IdleAssertion::afterUptimeDelay(io.get_executor(), timers));
  protocol::Uuid phoneA = protocol::Uuid::random();
  protocol::Uuid phoneB = protocol::Uuid::random();

  void activity(std::string_view task, std::string_view event) {
    // The values are pasted in without escaping, so task and event must not hold quotes or
    // backslashes.
    const std::string line = R"({"type":"agent.activity","task_id":")" + std::string(task) + R"(","event":")" +
                             std::string(event) + R"("})";
    assertion->agentEvent(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    // Runs what the event has queued, so that the expiry check is already waiting when a test
    // moves the clock.
    timers.runUntilIdle();
  }
  // Replaces the whole set and does not add to it: an empty set drops the session reasons but
  // leaves a running task in force.
  void setReasons(std::set<Reason> reasons) {
    assertion->sessionReasons = std::move(reasons);
    assertion->update();
  }
  std::vector<std::string> lines() const { return log.messages("Power"); }
};

// Changing the reasons during a hold neither takes a second assertion nor logs anew, so the line
// still names video, the only reason at the time the hold began.
TEST_F(IdleFixture, HoldsOnceForManyReasonsAndReleasesWhenNoneRemain) {
  setReasons({Reason::video(phoneA)});
  setReasons({Reason::video(phoneA), Reason::video(phoneB)});
  activity("T", "step");
  setReasons({Reason::video(phoneA), Reason::takeOver(phoneB)});
  EXPECT_EQ(backend.acquisitions, 1);
  setReasons({});
  EXPECT_TRUE(assertion->isHeld());  // the task still holds it
  activity("T", "completed");
  EXPECT_FALSE(backend.held);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Idle assertion held (video)", "Idle assertion released"}));
}

// The order comes from the kinds, not from the order given here, and the two phones with video
// yield the word once.
TEST_F(IdleFixture, DescriptionNamesEachKindOnceInOrder) {
  EXPECT_EQ(app::describeReasons({Reason::video(phoneA), Reason::video(phoneB), Reason::task(),
                                  Reason::takeOver(phoneA)}),
            "take over, task, video");
}

TEST_F(IdleFixture, TaskReportsExtendTheWindowAndExpire) {
  activity("T", "started");
  EXPECT_TRUE(backend.held);
  timers.advance(300s);
  activity("T", "step");  // deadline now 900 s
  timers.advance(300s);   // the check at 600 s re-arms for 300 s
  EXPECT_TRUE(backend.held);
  EXPECT_EQ(timers.pendingCount(), 1u);
  // This reaches 899 s, one second inside the window moved by the second report. The next step
  // reaches 900 s, and reaching the deadline is enough to expire.
  timers.advance(299s);
  EXPECT_TRUE(backend.held);
  timers.advance(1s);
  EXPECT_FALSE(backend.held);
  EXPECT_FALSE(assertion->currentTask());
  EXPECT_EQ(lines().at(1), "Idle assertion: no task report for 10 minutes; the task no longer keeps the display awake");
  EXPECT_EQ(lines().at(2), "Idle assertion released");
}

// The end of U must neither stop T nor make U the current task; otherwise the hold would be gone
// early, or the later cancel of T would not release it.
TEST_F(IdleFixture, OnlyTheCurrentTaskCanEndIt) {
  activity("T", "started");
  activity("U", "completed");
  EXPECT_TRUE(backend.held);
  activity("T", "cancelled");
  EXPECT_FALSE(backend.held);
  EXPECT_EQ(timers.pendingCount(), 0u);  // the expiry check went with the task
}

// Each line breaks one rule: no JSON, no object, a number as task_id, another type, and no event.
// Counting acquisitions would also show a hold that was taken and given back at once.
TEST_F(IdleFixture, MalformedLinesAreIgnored) {
  for (std::string_view line : {"not json", "[1]", R"({"type":"agent.activity","task_id":1,"event":"x"})",
                                R"({"type":"agent.other","task_id":"T","event":"x"})",
                                R"({"type":"agent.activity","task_id":"T"})"}) {
    assertion->agentEvent(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  }
  EXPECT_EQ(backend.acquisitions, 0);
}

// The reasons stay in place during the lock and are only overruled by it, so unlocking takes the
// assertion again without anyone setting them a second time.
TEST_F(IdleFixture, LockingReleasesAndUnlockingTakesItAgain) {
  setReasons({Reason::video(phoneA)});
  assertion->locked = true;
  assertion->update();
  EXPECT_FALSE(backend.held);
  assertion->locked = false;
  assertion->update();
  EXPECT_TRUE(backend.held);
  EXPECT_EQ(lines().at(1), "Idle assertion released (screen locked)");
}

TEST_F(IdleFixture, TerminationStopsNewTasks) {
  setReasons({Reason::video(phoneA)});
  assertion->ended = true;
  assertion->sessionReasons.clear();
  // No update() follows the clearing of the reasons, so endTask() has to apply it, even though no
  // task is running. With ended set, the task reported afterwards is not taken on.
  assertion->endTask();
  EXPECT_FALSE(backend.held);
  activity("T", "started");
  EXPECT_FALSE(backend.held);
  EXPECT_FALSE(assertion->currentTask());
  EXPECT_EQ(lines().back(), "Idle assertion released");
}

// The reason is kept through the refusal, so a plain update() with nothing changed asks the
// backend again.
TEST_F(IdleFixture, RefusalIsLoggedAndRetriedAtTheNextUpdate) {
  backend.refuse = true;
  setReasons({Reason::video(phoneA)});
  EXPECT_TRUE(log.contains("Power", platform::LogLevel::error, "Idle assertion: macOS refused it"));
  backend.refuse = false;
  assertion->update();
  EXPECT_TRUE(backend.held);
}

TEST_F(IdleFixture, DestructionReleasesAndCancelsTheCheck) {
  activity("T", "started");
  assertion.reset();
  EXPECT_FALSE(backend.held);
  timers.advance(601s);  // the cancelled check must not touch the gone object
  EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
