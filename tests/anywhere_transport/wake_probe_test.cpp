// The wake probe's decisions on virtual time: reading the power listing,
// combining the two checks, the browse's three outcomes and dropped calls.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "protocol/uuid.hpp"

#include "anywhere/reachability_controller.hpp"
#include "anywhere/wake_probe.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The first argument is the browse's answer and the second the power setting's; the runs below
// show it, where a found proxy with the setting off gives needsSetup. A check without an answer
// keeps the result at checking. A browse that found nothing outweighs the setting, so (false,
// true) is still notSupported.
TEST(WakeProbeParsing, TheTwoChecksCombine) {
  using C = MacWakeCapability;
  EXPECT_EQ(combineWakeChecks(std::nullopt, true), C::checking);
  EXPECT_EQ(combineWakeChecks(true, std::nullopt), C::checking);
  EXPECT_EQ(combineWakeChecks(true, true), C::available);
  EXPECT_EQ(combineWakeChecks(true, false), C::needsSetup);
  EXPECT_EQ(combineWakeChecks(false, true), C::notSupported);
  EXPECT_EQ(combineWakeChecks(false, false), C::notSupported);
}

// Answers from inside start(), so the probe has to cope with a callback that comes before start()
// has returned. starts_ refers to the rig's counter, because each run may get a browse of its own
// and the count must outlast them.
class ScriptedBrowse final : public SleepProxyBrowse {
 public:
  // silent calls neither callback, which leaves it to the probe's own time limit to end the run.
  enum class Outcome { found, failed, silent };
  explicit ScriptedBrowse(Outcome outcome, int& starts) : outcome_(outcome), starts_(starts) {}
  void start(std::function<void()> found, std::function<void(std::string)> failed) override {
    ++starts_;
    if (outcome_ == Outcome::found) found();
    if (outcome_ == Outcome::failed) failed("no daemon");
  }
  void cancel() override {}

 private:
  Outcome outcome_;
  int& starts_;
};

// The probe's callbacks capture this rig by pointer, so a rig must stay where it is and outlive
// its probe.
struct ProbeRig {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  int starts = 0;
  std::vector<MacWakeCapability> changes;

  std::shared_ptr<MacWakeProbe> make(ScriptedBrowse::Outcome outcome, std::optional<bool> wake) {
    return MacWakeProbe::start(MacWakeProbe::Dependencies{
        io.get_executor(), timers,
        [wake]() -> asio::awaitable<std::optional<bool>> { co_return wake; },
        [this, outcome] { return std::make_unique<ScriptedBrowse>(outcome, starts); },
        [this](MacWakeCapability c) { changes.push_back(c); }});
  }
  // poll() never waits, and a context that has run out of work stays stopped, so without restart()
  // the later passes would run nothing.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      io.restart();
      io.poll();
    }
  }
};

TEST(WakeProbeRuns, EachBrowseOutcomeGivesItsCapability) {
  struct Case {
    ScriptedBrowse::Outcome outcome;
    std::optional<bool> wake;
    MacWakeCapability expected;
  };
  const Case cases[] = {
      {ScriptedBrowse::Outcome::found, true, MacWakeCapability::available},
      {ScriptedBrowse::Outcome::found, false, MacWakeCapability::needsSetup},
      {ScriptedBrowse::Outcome::failed, true, MacWakeCapability::checking},
      {ScriptedBrowse::Outcome::silent, false, MacWakeCapability::notSupported},
      {ScriptedBrowse::Outcome::silent, std::nullopt, MacWakeCapability::checking},
  };
  for (const auto& c : cases) {
    ProbeRig rig;
    auto probe = rig.make(c.outcome, c.wake);
    rig.settle();
    // A silent browse ends only by this step: after 5 s without a find it counts as a no. A failed
    // browse is no answer at all, so that row stays at checking although the setting is on.
    rig.timers.advance(5s);
    rig.settle();
    // Holds for the rows that expect checking as well: the first result is reported once, whatever
    // it is.
    ASSERT_EQ(rig.changes.size(), 1u);
    EXPECT_EQ(probe->capability(), c.expected);
    probe->stop();
  }
}

TEST(WakeProbeRuns, CallsWhileAProbeRunsAreDroppedAndTheTimerProbesAgain) {
  ProbeRig rig;
  auto probe = rig.make(ScriptedBrowse::Outcome::silent, true);
  // make() has already begun a run, so both calls arrive while it is under way and must not start
  // another browse.
  probe->probe();
  probe->probe();
  rig.settle();
  EXPECT_EQ(rig.starts, 1);
  rig.timers.advance(5s);
  rig.settle();
  EXPECT_FALSE(probe->isProbing());
  // Nothing calls probe() here; a timer due within these 600 s starts the second browse.
  rig.timers.advance(600s);
  rig.settle();
  EXPECT_EQ(rig.starts, 2);
  probe->stop();
}

TEST(ReachabilityControllerTest, ANewControllerYieldsNothing) {
  ReachabilityController controller;
  EXPECT_FALSE(controller.currentUpdate());
  EXPECT_EQ(controller.status().kind, ReachabilityController::Status::Kind::checking);
  EXPECT_FALSE(controller.hasDatabase());
}

}  // namespace
