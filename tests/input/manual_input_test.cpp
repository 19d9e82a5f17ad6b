#include <gtest/gtest.h>

#include "gate_fixtures.hpp"
#include "input/input_gate.hpp"

namespace input::testing {
namespace {

Gate::Effect report(std::string task, std::int64_t generation) {
  return Gate::ReportManualInput{std::move(task), generation};
}
Gate::Effect schedule(Instant at) { return Gate::ScheduleManualInputReport{at}; }

// Waits for its user at the Mac while the agent is nominally working.
Gate::Facts waitingForUser(const Uuid& phone, std::string id = "T1") {
  return ownTask(phone, activity(A::Working{}, id, false, true), id);
}

TEST(ManualInputReports, OneReportPerBurstNumberedPerTask) {
  Gate gate;
  const auto facts = waitingForUser(phoneA);
  EXPECT_EQ(gate.admit(relMove(), phoneA, facts, sec, layout()),
            (Gate::Effects{applied(phoneA, relMove()), schedule(sec + 250 * ms)}));
  EXPECT_EQ(gate.admit(text(), phoneA, facts, sec + 100 * ms, layout()), Gate::Effects{applied(phoneA, text())});
  EXPECT_EQ(gate.admit(scroll(), phoneA, facts, sec + 240 * ms, layout()), Gate::Effects{applied(phoneA, scroll())});

  EXPECT_EQ(gate.takePendingReport(sec + 250 * ms), Gate::Effects{report("T1", 1)});
  EXPECT_TRUE(gate.takePendingReport(sec + 250 * ms).empty());
  EXPECT_EQ(gate.admit(relMove(), phoneA, facts, 2 * sec, layout()),
            (Gate::Effects{applied(phoneA, relMove()), schedule(2 * sec + 250 * ms)}));
  EXPECT_EQ(gate.pendingReport, (Gate::PendingReport{"T1", 2, 2 * sec + 250 * ms}));
}

TEST(ManualInputReports, AnotherTaskDeliversTheOlderReportFirst) {
  Gate gate;
  gate.admit(relMove(), phoneA, waitingForUser(phoneA, "TA"), sec, layout());
  gate.takePendingReport(sec + 250 * ms);
  gate.admit(relMove(), phoneA, waitingForUser(phoneA, "TA"), 2 * sec, layout());  // TA generation 2
  EXPECT_EQ(gate.admit(relMove(), phoneB, waitingForUser(phoneB, "TB"), 2 * sec + ms, layout()),
            (Gate::Effects{applied(phoneB, relMove()), report("TA", 2), schedule(2 * sec + 251 * ms)}));
  // The timer set for the replaced report finds nothing.
  EXPECT_TRUE(gate.takePendingReport(2 * sec + 250 * ms).empty());
  EXPECT_EQ(gate.takePendingReport(2 * sec + 251 * ms), Gate::Effects{report("TB", 1)});
}

TEST(ManualInputReports, RelayedAgentMessageDeliversTheReportAtOnce) {
  Gate gate;
  gate.admit(relMove(), phoneA, waitingForUser(phoneA), sec, layout());
  EXPECT_EQ(gate.takePendingReport(std::nullopt), Gate::Effects{report("T1", 1)});
  EXPECT_TRUE(gate.takePendingReport(sec + 250 * ms).empty());
  EXPECT_TRUE(gate.takePendingReport(std::nullopt).empty());
}

TEST(ManualInputReports, OnlyInputForTheOwnersWaitingTaskIsManual) {
  struct Case {
    const char* name;
    Gate::Facts facts;
    bool reports;
  };
  const Case cases[] = {
      {"awaiting approval, not waiting for user", awaitingApproval(phoneA), true},
      {"waiting for user", waitingForUser(phoneA), true},
      {"finished and waiting for user", ownTask(phoneA, activity(A::Finished{""}, "T1", false, true)), true},
      {"finished, not waiting", ownTask(phoneA, activity(A::Finished{""})), false},
      {"takeover active", ownTask(phoneA, activity(A::ControlledByPhone{})), false},
      {"takeover active and waiting for user", ownTask(phoneA, activity(A::ControlledByPhone{}, "T1", false, true)),
       false},
      {"activity of another task", ownTask(phoneA, activity(A::AwaitingApproval{""}, "T0")), false},
      {"no task", noTask(), false},
  };
  for (const auto& c : cases) {
    Gate gate;
    const auto effects = gate.admit(key(SpecialKey::return_, true), phoneA, c.facts, sec, layout());
    ASSERT_FALSE(effects.empty()) << c.name;
    EXPECT_TRUE(std::holds_alternative<Gate::Apply>(effects.front())) << c.name;
    EXPECT_EQ(effects.size(), c.reports ? 2u : 1u) << c.name;
    EXPECT_EQ(gate.pendingReport.has_value(), c.reports) << c.name;
  }
}

TEST(ManualInputReports, ReplayedHeldInputReportsWhenAllowed) {
  Gate gate;
  gate.reevaluate({phoneA}, takeoverPending(phoneA), 0, boundsFunction());
  gate.admit(relMove(), phoneA, takeoverPending(phoneA), sec, layout());
  const auto effects = gate.reevaluate({phoneA}, awaitingApproval(phoneA), sec, boundsFunction());
  EXPECT_EQ(effects, (Gate::Effects{published(phoneA, AuthorityState::allowed), applied(phoneA, relMove()),
                                    schedule(sec + 250 * ms)}));
}

}  // namespace
}  // namespace input::testing
