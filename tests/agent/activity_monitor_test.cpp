// The monitor over line sequences as the session hands them in: each row is
// one phone or agent line and the phone's state after it; and the
// monitor's own moves (settling, lost links, a lost agent).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "agent/agent_activity_monitor.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using agent::AgentActivity;
using agent::AgentActivityMonitor;
using A = agent::AgentActivity;
using json = nlohmann::json;

// Feeds phone and agent lines to one monitor under virtual time and compares the resulting state,
// written as short text, with what each row expects. The fixture's play routes agent rows through
// noteAgentLine and then an update with agentLineStep, and phone rows through an update with
// requestStep, so the Mac task and the phone's entry move as a pair. Observer and authority
// callbacks feed counters that show which calls counted as changes. Time moves only when a test
// advances the timers, which makes the five-second settling exact. Rows and calls build on the
// state left by earlier ones, so their order matters.
std::string describe(const A::State& state) {
  // There is no catch-all overload, so a state added to the variant stops the build here until it
  // gets its own text.
  struct Visitor {
    // A missing step prints as "-", which keeps it apart from an empty one: "working(-)" against
    // "working()".
    std::string operator()(const A::Working& s) const { return "working(" + s.step.value_or("-") + ")"; }
    std::string operator()(const A::AwaitingApproval& s) const { return "approval(" + s.summary + ")"; }
    std::string operator()(const A::Finished& s) const { return "finished(" + s.summary + ")"; }
    std::string operator()(const A::CouldNotFinish& s) const { return "couldNotFinish(" + s.summary + ")"; }
    std::string operator()(const A::Ended& s) const {
      // The flag adds a third field before the closing bracket: "ended(Paused|Sign in|continues)"
      // when set, "ended(Paused|Sign in)" when not.
      return "ended(" + s.title + "|" + s.summary + (s.continues ? "|continues)" : ")");
    }
    std::string operator()(const A::Idle&) const { return "idle"; }
    std::string operator()(const A::ControlledByPhone&) const { return "phone"; }
    std::string operator()(const A::Resuming&) const { return "resuming"; }
    std::string operator()(const A::PausedForUsage&) const { return "usage"; }
    std::string operator()(const A::PausedByUser&) const { return "userPaused"; }
    std::string operator()(const A::DisconnectedWhilePaused&) const { return "disconnected"; }
  };
  return std::visit(Visitor{}, state);
}

class Monitor : public ::testing::Test {
 protected:
  Monitor() {
    monitor = AgentActivityMonitor::make(io.get_executor(), timers);
    monitor->onAuthorityChange = [this] { ++authorityChanges; };
    subscription = monitor->observe([this](const protocol::Uuid& phone) { changed.push_back(phone); });
  }

  // One row: "phone" lines are the phone's requests, "agent" lines are
  // task-activity lines of the control connection naming the phone.
  struct Row {
    const char* from;
    json line;
    std::string state;
  };
  // Any sender other than "agent" counts as the phone. A wrong state is reported and the remaining
  // rows still run, so one early mismatch can bring later ones with it.
  void play(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // Works on a copy, because agent rows gain a type and a task id, while the failure message
      // prints the row as the test wrote it.
      auto line = row.line;
      // Wrapping the pointer in a string compares the characters; comparing two const char* would
      // compare addresses.
      if (std::string(row.from) == "agent") {
        line["type"] = "agent.activity";
        if (!line.contains("task_id")) line["task_id"] = "T1";
        // This call carries the line to the Mac task; the update below moves the phone's entry.
        // Leaving out either would let the two drift apart.
        monitor->noteAgentLine(line.dump(), ada);
        monitor->update(ada, "Ada's phone", monitor->agentLineStep(line.dump()));
      } else {
        monitor->update(ada, "Ada's phone", AgentActivityMonitor::requestStep(line.dump()));
      }
      // Runs what is already due before the state is read. It does not reach the five-second
      // settling, so a finished row still reads as finished.
      timers.runUntilIdle();
      EXPECT_EQ(describe(activity().state), row.state) << row.line.dump();
    }
  }
  // at() throws when ada has no entry, so a test needs an update for her before calling this.
  const AgentActivity& activity() { return monitor->entries().at(ada).activity; }

  boost::asio::io_context io;
  support::VirtualClock clock;
  // Members are built in declaration order, and the timers take io and clock, so both must stay
  // above them.
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<AgentActivityMonitor> monitor;
  AgentActivityMonitor::Subscription subscription;
  std::vector<protocol::Uuid> changed;
  int authorityChanges = 0;
  const protocol::Uuid ada = protocol::Uuid::random();
  const protocol::Uuid bea = protocol::Uuid::random();
};

TEST_F(Monitor, AHappyPathFromRequestToSettledResult) {
  // An acting line's detail becomes the step, reworded from "Open Mail and find" to "Opening Mail
  // and finding". The verifying row brings its own detail, yet the earlier step stays.
  play({
      {"phone", {{"type", "task.create"}, {"task_id", "T1"}, {"goal", "Find the invoice"}}, "idle"},
      {"agent", {{"event", "received"}}, "working(-)"},
      {"agent", {{"event", "understanding"}}, "working(-)"},
      {"agent", {{"event", "acting"}, {"detail", "Open Mail and find the invoice"}},
       "working(Opening Mail and finding the invoice)"},
      {"agent", {{"event", "acting"}, {"phase", "verifying"}, {"detail", "Check it"}},
       "working(Opening Mail and finding the invoice)"},
      {"agent", {{"event", "completed"}, {"message", "Found it. Done: opened Mail."}}, "finished(Found it. Done: opened Mail.)"},
  });
  EXPECT_EQ(activity().goal, std::nullopt);  // cleared with the task
  EXPECT_EQ(monitor->entries().at(ada).deviceName, "Ada's phone");
  EXPECT_EQ(monitor->macTask().task, std::nullopt);
  const auto updated = monitor->entries().at(ada).updated;
  // 4900 ms is just short of the settling and the next 100 ms complete the 5 s, which pins the
  // delay from both sides.
  timers.advance(4900ms);
  EXPECT_EQ(describe(activity().state), "finished(Found it. Done: opened Mail.)");
  timers.advance(100ms);
  EXPECT_EQ(describe(activity().state), "idle");
  // Settling to idle is not activity: the entry keeps its time although the clock has moved on by
  // five seconds.
  EXPECT_EQ(monitor->entries().at(ada).updated, updated);
  EXPECT_EQ(activity().taskID, "T1");  // a late event of the task starts no new one
  EXPECT_EQ(activity().summary()->terminal, "completed");
}

TEST_F(Monitor, ApprovalUnderTakeoverAndBack) {
  // The takeover only covers the approval, so ending it brings the same summary back. The target
  // is already named in the action and is not added a second time.
  play({
      {"agent", {{"event", "acting"}}, "working(-)"},
      {"agent",
       {{"event", "waiting_for_approval"}, {"approval", {{"action", "Click AXButton 'Send'"}, {"target", "AXButton 'Send'"}}}},
       "approval(Click \u201CSend\u201D)"},
      {"phone", {{"type", "takeover.start"}}, "phone"},
      {"phone", {{"type", "takeover.end"}}, "approval(Click \u201CSend\u201D)"},
      {"agent", {{"event", "resumed"}}, "working(-)"},
  });
  // The phone's takeover leaves the Mac task with T1.
  EXPECT_EQ(monitor->macTask().task, (agent::MacTaskAuthority::Task{"T1", ada}));
}

TEST_F(Monitor, ANeedsUserTakeoverWithAContractThenResumed) {
  const json wait = {{"kind", "authentication"}, {"action", "Sign in to Mail"}, {"app", {{"name", "Mail"}}}};
  // Unlike an approval, a takeover wait does not come back when the phone lets go: the state is
  // resuming until the agent answers. With "not_met" it stays there, and only the line and the
  // contract change.
  play({
      {"agent", {{"event", "acting"}}, "working(-)"},
      {"agent", {{"event", "needs_user"}, {"kind", "takeover"}, {"wait", wait}}, "working(Sign in to Mail)"},
      {"phone", {{"type", "takeover.start"}}, "phone"},
      {"phone", {{"type", "takeover.end"}}, "resuming"},
      {"agent", {{"event", "resumed"}, {"condition", "not_met"}}, "resuming"},
  });
  EXPECT_EQ(activity().activityLine, "You\u2019re not signed in yet.");
  EXPECT_EQ(activity().waitContract, std::nullopt);
  play({
      {"agent", {{"event", "needs_user"}, {"kind", "takeover"}, {"wait", wait}}, "working(Sign in to Mail)"},
      {"agent", {{"event", "resumed"}}, "working(Continuing your task\u2026)"},
  });
}

TEST_F(Monitor, FailedWithEachBlockCauseSettles) {
  struct Case {
    const char* cause;
    std::string state;
  };
  // The first title already says "Paused", so that word is dropped from the message; under the
  // other titles it stays.
  const std::vector<Case> cases{
      {"waiting_for_user", "ended(Paused|Sign in on your computer.|continues)"},
      {"needs_user_action", "ended(Needs your action|Paused. Sign in on your computer.|continues)"},
      {"approval_declined", "ended(You declined|Paused. Sign in on your computer.)"},
      {"approval_expired", "ended(Approval expired|Paused. Sign in on your computer.)"},
      {"usage_exhausted", "usage"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a fresh id, F1 to F5, because an ended task keeps its id and a later event
    // of it starts no new task.
    const std::string task = "F" + std::to_string(++n);
    play({
        {"agent", {{"task_id", task}, {"event", "acting"}}, "working(-)"},
        {"agent",
         {{"task_id", task}, {"event", "failed"}, {"outcome", "blocked"}, {"cause", c.cause},
          {"message", "Paused. Sign in on your computer."}},
         c.state},
    });
    timers.advance(5s);
    EXPECT_EQ(describe(activity().state), "idle") << c.cause;
  }
}

TEST_F(Monitor, AScreenLockedWaitIsNoHUDEventButAWait) {
  play({
      {"agent", {{"event", "acting"}}, "working(-)"},
      {"agent",
       {{"event", "needs_user"}, {"kind", "takeover"}, {"message", "Unlock your computer"},
        {"wait", {{"kind", "screen_locked"}, {"action", "Unlock the screen"}}}},
       "working(Unlock the screen)"},
  });
  // The one event is from the acting row. The locked screen adds none, yet it still counts as a
  // wait for the user.
  EXPECT_EQ(activity().hudEvents.size(), 1u);
  EXPECT_TRUE(activity().waitingForUser);
  EXPECT_EQ(activity().userNeeded, 1);
}

TEST_F(Monitor, StoresOnlyChangesAndALaterChangeCancelsTheSettling) {
  // Even a step that changes nothing creates the entry, with "Phone" as the name when none is
  // given, and this counts as one change for both callbacks.
  monitor->update(bea, std::nullopt, [](AgentActivity&) {});
  ASSERT_TRUE(monitor->entries().contains(bea));
  EXPECT_EQ(monitor->entries().at(bea).deviceName, "Phone");
  EXPECT_EQ(authorityChanges, 1);
  EXPECT_EQ(changed.size(), 1u);
  // Moving the clock first makes the comparison meaningful: a refreshed update time would differ
  // from the copy taken here.
  timers.advance(1s);
  const auto before = monitor->entries().at(bea);
  monitor->update(bea, "Bea's phone", [](AgentActivity&) {});
  EXPECT_EQ(monitor->entries().at(bea), before);
  EXPECT_EQ(authorityChanges, 1);
  EXPECT_EQ(changed.size(), 1u);

  monitor->update(bea, std::nullopt, [](AgentActivity& a) { a.state = A::Finished{"ok"}; });
  timers.advance(3s);
  monitor->update(bea, std::nullopt, [](AgentActivity& a) { a.state = A::Working{}; });
  // Six seconds after Finished, past the five it would take to settle, the entry is still working,
  // so the change at three seconds cancelled it.
  timers.advance(3s);
  EXPECT_TRUE(monitor->entries().at(bea).activity.stateIs<A::Working>());
  // An unchanged step does not cancel a pending settling.
  monitor->update(bea, std::nullopt, [](AgentActivity& a) { a.state = A::CouldNotFinish{}; });
  timers.advance(4s);
  monitor->update(bea, std::nullopt, [](AgentActivity&) {});
  // 4 s and 1 s make the original 5 s. Had the empty step restarted the wait, the state would
  // settle only at 9 s.
  timers.advance(1s);
  EXPECT_TRUE(monitor->entries().at(bea).activity.stateIs<A::Idle>());
}

TEST_F(Monitor, LinksInputAndALostAgent) {
  monitor->linkEnded(ada);  // no entry: nothing
  EXPECT_TRUE(monitor->entries().empty());
  play({
      {"agent", {{"event", "needs_user"}, {"kind", "question"}, {"message", "Which?"}}, "working(Which?)"},
      {"phone", {{"type", "takeover.start"}}, "phone"},
  });
  monitor->linkEnded(ada);
  EXPECT_EQ(describe(activity().state), "disconnected");
  monitor->noteRemoteInput(ada);
  EXPECT_EQ(describe(activity().state), "phone");
  // Same state as before but without the takeover request, which shows that input gives control
  // back only while that request stands.
  monitor->update(ada, std::nullopt, [](AgentActivity& a) {
    a.state = A::DisconnectedWhilePaused{};
    a.takeoverRequested = false;
  });
  const int before = authorityChanges;
  monitor->noteRemoteInput(ada);
  EXPECT_EQ(describe(activity().state), "disconnected");
  EXPECT_EQ(authorityChanges, before);

  // The same authority line twice: only the first is a change.
  const std::string line = R"({"type":"agent.activity","task_id":"T1","event":"acting"})";
  monitor->noteAgentLine(line, ada);
  // Counted after the first call, so the check does not depend on whether that one was a change.
  const int afterFirst = authorityChanges;
  monitor->noteAgentLine(line, ada);
  EXPECT_EQ(authorityChanges, afterFirst);

  // Losing the agent ends the open task as failed, yet the state goes straight to idle without a
  // settling period.
  monitor->clearAgentTasks();
  EXPECT_EQ(monitor->macTask().task, std::nullopt);
  EXPECT_EQ(describe(activity().state), "idle");
  EXPECT_EQ(activity().hudEvents.back().kind, "failed");
  EXPECT_EQ(activity().summary()->terminal, "failed");
}

TEST_F(Monitor, TheActiveEntryHasWorkAndIsTheLatest) {
  monitor->update(ada, std::nullopt, [](AgentActivity& a) { a.hasWork = true; });  // idle
  monitor->update(bea, std::nullopt, [](AgentActivity& a) { a.state = A::Working{}; });  // no work
  // Each phone meets just one condition: ada has work but is idle, bea is working but has no work.
  EXPECT_EQ(monitor->activeEntry(), std::nullopt);
  monitor->update(bea, std::nullopt, [](AgentActivity& a) { a.hasWork = true; });
  // Virtual time stands still between calls, so without this step both updates would carry the
  // same time and neither would be the latest.
  timers.advance(1s);
  monitor->update(ada, std::nullopt, [](AgentActivity& a) { a.state = A::Working{std::string("g"), {}}; });
  ASSERT_TRUE(monitor->activeEntry());
  EXPECT_EQ(monitor->activeEntry()->first, ada);
}

TEST_F(Monitor, AppIconsOnlyForIdentifiersTheRelayAccepts) {
  std::vector<std::string> asked;
  monitor->appIcons = [&](const std::string& id) -> std::optional<protocol::Bytes> {
    asked.push_back(id);
    return protocol::Bytes{1, 2};
  };
  EXPECT_EQ(monitor->appIconPNG("../../etc/passwd"), std::nullopt);
  EXPECT_EQ(monitor->appIconPNG(""), std::nullopt);
  EXPECT_EQ(monitor->appIconPNG("org.gnome.Nautilus"), (protocol::Bytes{1, 2}));
  // The refused identifiers are missing from the list, so they were turned down before the lookup
  // was called.
  EXPECT_EQ(asked, (std::vector<std::string>{"org.gnome.Nautilus"}));
}

TEST_F(Monitor, AGoneMonitorsSettlingFindsItGone) {
  monitor->update(ada, std::nullopt, [](AgentActivity& a) { a.state = A::Finished{}; });
  subscription.cancel();
  monitor.reset();
  // Six seconds pass the point where the settling was due. There is nothing left to compare, so a
  // failure would show as a crash or a memory checker's report.
  timers.advance(6s);  // must not touch the monitor
  SUCCEED();
}

}  // namespace
