// The supervisor's whole life on virtual time, against a launcher and
// processes that the test drives.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <deque>

#include "agent/agent_supervisor.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using agent::AgentSupervisor;
using Kind = agent::AgentSupervisorState::Kind;
using State = agent::AgentSupervisorState;

// The tests run AgentSupervisor on a virtual clock, so waits of minutes or hours cost no real time
// and can be checked to the millisecond. Each launch takes its shape from the launcher's plan or
// fallback and yields a fake process, whose flags the test changes to make it serve, linger or
// end. The supervisor learns of readiness and activity through two callbacks that the fixture
// supplies. What it does in return is collected as states, log records, attach and detach counts,
// and the graces passed to terminate. A test usually starts the supervisor, settles it, and then
// advances time.
class FakeProcess final : public agent::AgentProcess {
 public:
  bool running = true;
  // Read by the fixture's readiness callback; AgentProcess has no such notion.
  bool serves = false;
  // When false, the process outlives terminate() until the test calls end().
  bool endsOnTerminate = true;
  std::vector<std::chrono::nanoseconds> terminations;
  std::shared_ptr<agent::AgentHostPipe> pipe = std::make_shared<agent::AgentHostPipe>(-1);

  bool isRunning() const override { return running; }
  pid_t processIdentifier() const override { return 4242; }
  boost::asio::awaitable<void> exited() override { co_await latch_.wait(); }
  void terminate(std::chrono::nanoseconds grace) override {
    // Recorded even if the process has already ended, so a test can count every request.
    terminations.push_back(grace);
    if (running && endsOnTerminate) end();
  }
  std::shared_ptr<agent::AgentHostPipe> hostPipe() const override { return pipe; }
  void end() {
    // Cleared before the latch is set, so whoever wakes from exited() finds the process no longer
    // running.
    running = false;
    latch_.set();
  }

 private:
  agent::EndLatch latch_;
};

// What each launch gives: a process in the given shape, or an error.
struct Launch {
  bool fails = false;
  bool running = true;
  bool serves = false;
};

class FakeLauncher final : public agent::AgentLauncher {
 public:
  std::deque<Launch> plan;
  Launch fallback;
  std::vector<std::shared_ptr<FakeProcess>> launched;
  int errors = 0;

  std::expected<std::shared_ptr<agent::AgentProcess>, std::string> launch(const std::filesystem::path&) override {
    // The fallback serves every launch for which the plan has no entry left, so a test can
    // describe endless failures with one value.
    Launch next = fallback;
    if (!plan.empty()) {
      next = plan.front();
      plan.pop_front();
    }
    if (next.fails) {
      ++errors;
      return std::unexpected(std::string("No such file or directory"));
    }
    auto process = std::make_shared<FakeProcess>();
    // A process launched with running false hasn't set its latch: only isRunning() tells that it
    // is over.
    process->running = next.running;
    process->serves = next.serves;
    launched.push_back(process);
    return process;
  }
  // Failed attempts count too, so the back-off checks work the same for launch errors and for
  // processes that end.
  int launches() const { return int(launched.size()) + errors; }
};

class Supervisor : public ::testing::Test {
 protected:
  Supervisor() {
    supervisor = make(std::filesystem::path("/bundle/Brennix"));
  }

  std::shared_ptr<AgentSupervisor> make(std::optional<std::filesystem::path> helper) {
    auto made = AgentSupervisor::make(AgentSupervisor::Dependencies{
        io.get_executor(), timers, helper, launcher,
        [this] {
          if (externalServing) return true;
          // This asks the supervisor that the fixture holds at the time, not necessarily the one
          // being made here. The pointer is null until the constructor's call has returned.
          auto current = supervisor ? supervisor->process() : nullptr;
          auto* fake = dynamic_cast<FakeProcess*>(current.get());
          return fake && fake->running && fake->serves;
        },
        [this](pid_t) -> std::optional<std::uint64_t> { return activity(); }});
    // The callback is stored in the supervisor itself, so a shared pointer in it would form a
    // cycle and keep the supervisor alive.
    made->onStateChange = [this, weak = std::weak_ptr<AgentSupervisor>(made)] {
      if (auto s = weak.lock()) states.push_back(s->state());
    };
    made->onLaunched = [this](std::shared_ptr<agent::AgentHostPipe>) { ++attached; };
    made->onExited = [this] { ++detached; };
    return made;
  }

  void advance(std::chrono::nanoseconds d) { timers.advance(d); }
  // Runs what is ready now; a pending delay still needs advance().
  void settle() { timers.runUntilIdle(); }
  std::shared_ptr<FakeProcess> last() { return launcher->launched.back(); }
  bool logged(platform::LogLevel level, std::string_view prefix) {
    return log.contains("AgentSupervisor", level, prefix);
  }

  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  bool externalServing = false;
  // Every reading differs from the last, which counts as progress. A test replaces this with a
  // constant to imitate a silent agent.
  std::function<std::optional<std::uint64_t>()> activity = [n = std::uint64_t(0)]() mutable { return ++n; };
  std::vector<State> states;
  int attached = 0;
  int detached = 0;
  // Declared last and so destroyed first, while the timers, the launcher and the log are still
  // there.
  std::shared_ptr<AgentSupervisor> supervisor;
};

TEST_F(Supervisor, WithoutAnExecutableLauncherNothingStarts) {
  auto missing = make(std::nullopt);
  missing->start();
  settle();
  // An hour is well past the recovery delays, so no retry timer can have been set either.
  advance(1h);
  EXPECT_EQ(missing->state(), State::of(Kind::notInstalled));
  EXPECT_EQ(launcher->launches(), 0);
}

TEST_F(Supervisor, AStartThatEndsAtOnceBacksOffFiveTimesThenRecoversOnItsTimer) {
  launcher->fallback = Launch{false, false, false};  // ends before it serves
  supervisor->start();
  settle();
  EXPECT_EQ(launcher->launches(), 1);
  EXPECT_EQ(supervisor->state(), State::restarting(1));
  // Back-off of 1, 2, 4 and 8 s between the five starts.
  for (auto [delay, expected] : {std::pair{1s, 2}, {2s, 3}, {4s, 4}, {8s, 5}}) {
    // One millisecond short of the delay nothing may start; the next millisecond must start it.
    // This pins each delay exactly.
    advance(delay - 1ms);
    EXPECT_EQ(launcher->launches(), expected - 1);
    advance(1ms);
    EXPECT_EQ(launcher->launches(), expected);
  }
  // The fifth failure gives up after 1 + 2 + 4 + 8 = 15 s, the span that other tests advance to
  // get here.
  EXPECT_EQ(supervisor->state(), State::failed("agent start failed 5 times"));
  EXPECT_TRUE(logged(platform::LogLevel::error, "Agent not ready (exited) after 0 s"));
  EXPECT_TRUE(logged(platform::LogLevel::error, "Agent stopped after repeated failures; trying again in 120 s"));
  // Even a process that is over at once is attached and then detached, so the two counts match.
  EXPECT_EQ(attached, 5);
  EXPECT_EQ(detached, 5);

  advance(120s - 1ms);
  EXPECT_EQ(launcher->launches(), 5);
  advance(1ms);
  EXPECT_TRUE(logged(platform::LogLevel::notice, "Retrying Brennix on its recovery timer"));
  EXPECT_EQ(launcher->launches(), 6);
  EXPECT_EQ(supervisor->recovery().giveUps, 1);
  // The second give-up waits 300 s: relaunches keep the count.
  advance(15s);
  EXPECT_EQ(supervisor->state().kind, Kind::failed);
  EXPECT_TRUE(logged(platform::LogLevel::error, "Agent stopped after repeated failures; trying again in 300 s"));
}

TEST_F(Supervisor, ALaunchErrorIsLoggedAndCountedAsALaunchFailure) {
  launcher->fallback = Launch{true};
  supervisor->start();
  settle();
  advance(15s);
  EXPECT_EQ(launcher->launches(), 5);
  EXPECT_EQ(supervisor->state(), State::failed("agent launch failed 5 times"));
  EXPECT_TRUE(logged(platform::LogLevel::error, "Couldn't start the agent: No such file or directory"));
  // A launch error leaves no process, hence no pipe to attach.
  EXPECT_EQ(attached, 0);
}

TEST_F(Supervisor, ARunOfTwoMinutesClearsEarlierFailures) {
  launcher->fallback = Launch{false, true, true};
  supervisor->start();
  settle();
  advance(250ms);
  EXPECT_EQ(supervisor->state(), State::of(Kind::running));
  EXPECT_TRUE(logged(platform::LogLevel::notice, "Agent ready in 0 ms"));
  EXPECT_EQ(states.front(), State::of(Kind::starting));

  // Ten seconds of work, then the end: a failure.
  advance(10s);
  last()->end();
  settle();
  EXPECT_EQ(supervisor->state(), State::restarting(1));
  advance(1s);
  EXPECT_EQ(launcher->launches(), 2);
  EXPECT_EQ(supervisor->state(), State::of(Kind::running));

  // This one runs two minutes: the list starts over, so the back-off is 1 s
  // and the attempt 1 again.
  advance(130s);
  last()->end();
  settle();
  EXPECT_EQ(supervisor->state(), State::restarting(1));
  // The two failures are only about 131 s apart. Without the reset both would be listed and the
  // state would be restarting(2).
  EXPECT_EQ(supervisor->policy().failures.size(), 1u);
  // A second failure in a row would wait 2 s, so a start at exactly 1 s proves that the back-off
  // began again.
  advance(999ms);
  EXPECT_EQ(launcher->launches(), 2);
  advance(1ms);
  EXPECT_EQ(launcher->launches(), 3);
}

TEST_F(Supervisor, ASilentStartStallsAfterThirtySecondsAndABusyOneTimesOutAfterThreeMinutes) {
  struct Case {
    const char* name;
    bool busy;
    std::chrono::seconds until;
    const char* line;
  };
  for (const auto& c : {Case{"silent", false, 30s, "Agent not ready (stalled) after 30 s"},
                        Case{"busy", true, 180s, "Agent not ready (timedOut) after 180 s"}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    launcher->fallback = Launch{false, true, false};
    // The busy agent gives a new number at each reading and so reaches the 180 s limit. The silent
    // one always gives 7 and is dropped after 30 s.
    if (c.busy) activity = [n = std::uint64_t(0)]() mutable { return ++n; };
    else activity = [] { return std::optional<std::uint64_t>(7); };
    auto s = make(std::filesystem::path("/bundle/Brennix"));
    supervisor = s;
    // Both cases share one launcher, so its count goes on and only the difference matters.
    const int before = launcher->launches();
    s->start();
    settle();
    advance(c.until - 250ms);
    EXPECT_FALSE(logged(platform::LogLevel::error, "Agent not ready"));
    ASSERT_EQ(launcher->launches(), before + 1);
    advance(250ms);
    EXPECT_TRUE(logged(platform::LogLevel::error, c.line));
    EXPECT_EQ(last()->terminations, std::vector<std::chrono::nanoseconds>{5s});
    EXPECT_EQ(s->state(), State::restarting(1));
    // Ends the pending restart, which would otherwise launch during the next case.
    s->stop();
    settle();
  }
}

TEST_F(Supervisor, FiveStartsThatNeverBecomeReadyGiveUpThoughTheyAreSpreadOverMinutes) {
  launcher->fallback = Launch{false, true, false};
  supervisor->start();
  settle();
  // Five waits of 180 s make 900 s; the other 30 s cover the back-offs, at most 15 s in all.
  advance(5 * 180s + 30s);
  EXPECT_EQ(launcher->launches(), 5);
  // Never more than two of them inside 300 s: the never-ready count decides.
  EXPECT_LE(supervisor->policy().failures.size(), 2u);
  EXPECT_EQ(supervisor->state(), State::failed("agent start failed 5 times"));
}

TEST_F(Supervisor, AnAgentAlreadyServingIsWatchedAndReplacedOnceItGoes) {
  // The readiness callback answers yes before anything was launched, so the server must be someone
  // else's.
  externalServing = true;
  supervisor->start();
  settle();
  EXPECT_EQ(supervisor->state(), State::of(Kind::external));
  EXPECT_TRUE(logged(platform::LogLevel::notice,
                     "Brennix already serving (not started by this copy of Tavrin); watching it"));
  advance(10s);
  EXPECT_EQ(launcher->launches(), 0);
  externalServing = false;
  advance(1s);
  EXPECT_TRUE(logged(platform::LogLevel::notice, "the other Brennix stopped; starting this app's own"));
  EXPECT_EQ(launcher->launches(), 1);
  // The replacement runs but doesn't serve, as the default Launch has serves false, so it stays in
  // starting.
  EXPECT_EQ(supervisor->state(), State::of(Kind::starting));
}

TEST_F(Supervisor, RetryIsGatedByTheGiveUpAndTheState) {
  launcher->fallback = Launch{true};
  supervisor->start();
  settle();
  advance(15s);
  ASSERT_EQ(supervisor->state().kind, Kind::failed);
  supervisor->retry(AgentSupervisor::RetryReason::iPhoneConnected);
  settle();
  EXPECT_EQ(launcher->launches(), 5) << "within 60 s of the give-up";
  // Reaches the 60 s limit but not the 120 s recovery timer, so the sixth launch can only come
  // from the retry.
  advance(60s);
  launcher->fallback = Launch{false, true, true};
  supervisor->retry(AgentSupervisor::RetryReason::macWoke);
  settle();
  EXPECT_TRUE(logged(platform::LogLevel::notice, "Retrying Brennix: the Mac woke"));
  EXPECT_EQ(launcher->launches(), 6);
  advance(250ms);
  ASSERT_EQ(supervisor->state(), State::of(Kind::running));
  supervisor->retry(AgentSupervisor::RetryReason::networkChanged);
  settle();
  EXPECT_EQ(launcher->launches(), 6) << "only a failed agent is retried";
}

TEST_F(Supervisor, StopDuringTheReadinessWaitEndsItQuietly) {
  launcher->fallback = Launch{false, true, false};
  supervisor->start();
  settle();
  advance(2s);
  supervisor->stop();
  settle();
  EXPECT_EQ(supervisor->state(), State::of(Kind::stopped));
  EXPECT_EQ(last()->terminations, std::vector<std::chrono::nanoseconds>{5s});
  EXPECT_EQ(detached, 1);
  // Longer than the stall limit, the readiness limit and the first recovery delay, so a timer left
  // behind by stop() would show.
  advance(10min);
  EXPECT_FALSE(logged(platform::LogLevel::error, "Agent not ready"));
  EXPECT_EQ(launcher->launches(), 1);
  EXPECT_FALSE(last()->pipe->write({{"a", true}}));
}

TEST_F(Supervisor, StopWhileRunningTerminatesTheAgentAndRestartsNothing) {
  launcher->fallback = Launch{false, true, true};
  supervisor->start();
  settle();
  advance(1s);
  ASSERT_EQ(supervisor->state(), State::of(Kind::running));
  supervisor->stop();
  settle();
  advance(10min);
  EXPECT_EQ(supervisor->state(), State::of(Kind::stopped));
  // The fake ends as soon as it is terminated; had that end counted as a failure, a second launch
  // would have followed.
  EXPECT_EQ(launcher->launches(), 1);
  EXPECT_EQ(detached, 1);
}

}  // namespace

namespace {

// A running agent that floods the host is ended once, however many of its
// connections report it, and its end is counted as any ended agent's: the
// restart follows the back-off. Neither a starting agent nor one this host
// did not start is ended.
TEST_F(Supervisor, ARunawayAgentIsEndedOnceAndRestartedByTheRules) {
  launcher->fallback = Launch{false, true, false};
  // Counts the records, since logged() tells only whether there is at least one.
  auto floodLines = [&] {
    const auto messages = log.messages("AgentSupervisor");
    return std::count(messages.begin(), messages.end(), "Brennix floods the host with lines; ending it");
  };
  supervisor->start();
  settle();
  supervisor->endRunaway();
  EXPECT_TRUE(last()->terminations.empty()) << "an agent still starting";
  // Changed while the supervisor waits for readiness, so a later check finds the agent serving.
  last()->serves = true;
  advance(250ms);
  ASSERT_EQ(supervisor->state(), State::of(Kind::running));

  // The process must outlive the first request; otherwise the second call would meet an ended
  // agent and prove nothing about repeats.
  last()->endsOnTerminate = false;
  supervisor->endRunaway();
  supervisor->endRunaway();
  EXPECT_EQ(last()->terminations, (std::vector<std::chrono::nanoseconds>{AgentSupervisor::terminationGrace}));
  EXPECT_EQ(floodLines(), 1);
  last()->end();
  settle();
  EXPECT_EQ(supervisor->state(), State::restarting(1));
  advance(1s);
  EXPECT_EQ(launcher->launches(), 2);

  // The next one floods too: ended as well, one more line.
  last()->serves = true;
  advance(250ms);
  supervisor->endRunaway();
  // This is a new process with its own list, so 1 means one request for it and not a total.
  EXPECT_EQ(last()->terminations.size(), 1u);
  EXPECT_EQ(floodLines(), 2);
  settle();
  // Neither run lasted two minutes, so both ends count and the attempt number rises to 2.
  EXPECT_EQ(supervisor->state(), State::restarting(2));
}

TEST_F(Supervisor, AnAdoptedAgentIsNotEndedForAFlood) {
  externalServing = true;
  supervisor->start();
  settle();
  ASSERT_EQ(supervisor->state(), State::of(Kind::external));
  // The supervisor has no process of its own here, so the report must change nothing.
  supervisor->endRunaway();
  EXPECT_EQ(launcher->launches(), 0);
  EXPECT_FALSE(logged(platform::LogLevel::error, "Brennix floods"));
}

}  // namespace
