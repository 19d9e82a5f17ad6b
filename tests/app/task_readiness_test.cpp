/*
 * Checks the rule that reduces the Mac's state to one readiness value, and the title belonging to
 * each value. Each row of the main table starts from fresh inputs in which nothing blocks a task,
 * applies its own change and names the result it expects. Rows that spoil several inputs at once
 * settle which obstacle is reported first. The second test ties the numeric enum values to their
 * titles, so moving an enumerator breaks it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/mac_task_readiness.hpp"

namespace {

using app::AgentAnswerStatus;
using app::AgentGatewayState;
using app::AgentSupervisorState;
using app::BrennixAIStatusState;
using app::MacTaskAccount;
using app::MacTaskReadiness;
using app::MacTaskReadinessInputs;
using Agent = AgentSupervisorState::Kind;
using Gateway = AgentGatewayState::Kind;

// Every fact favourable: the Mac can take a task.
MacTaskReadinessInputs fine() {
  // The screen lock and the two connection flags stay at their defaults. The "unreachable" row
  // depends on both connection flags starting out false, since either one makes the Mac ready.
  MacTaskReadinessInputs in;
  in.agent = AgentSupervisorState::of(Agent::running);
  in.agentAnswer = AgentAnswerStatus::answering;
  in.account = MacTaskAccount::signedIn;
  in.aiAccess = AgentGatewayState{Gateway::authorized, 1'900'000'000};
  in.aiStatus = BrennixAIStatusState::ok;
  in.permissionsAllowed = true;
  in.listening = true;
  return in;
}

// One table row. The change edits a private copy of the inputs, so rows cannot affect each other
// and may stand in any order.
struct Case {
  std::string name;
  std::function<void(MacTaskReadinessInputs&)> change;
  MacTaskReadiness expected;
};

TEST(TaskReadiness, FirstObstacleInOrderWins) {
  // The rows with several faults fix this order: a failed agent before an awaited answer, a
  // restoring account before a gateway wanting sign-in, sign-in before permissions, permissions
  // before a retrying gateway, and the daily limit before the lock and reachability.
  const Case cases[] = {
      {"all fine", [](auto&) {}, MacTaskReadiness::ready},
      {"agent failed", [](auto& in) { in.agent = AgentSupervisorState::failed("boom"); }, MacTaskReadiness::agentNotRunning},
      {"agent not installed", [](auto& in) { in.agent = AgentSupervisorState::of(Agent::notInstalled); },
       MacTaskReadiness::agentNotRunning},
      {"agent restarting", [](auto& in) { in.agent = AgentSupervisorState::restarting(2); }, MacTaskReadiness::starting},
      {"agent stopped is starting, not down", [](auto& in) { in.agent = AgentSupervisorState::of(Agent::stopped); },
       MacTaskReadiness::starting},
      {"agent starting", [](auto& in) { in.agent = AgentSupervisorState::of(Agent::starting); },
       MacTaskReadiness::starting},
      {"adopted agent counts as running", [](auto& in) { in.agent = AgentSupervisorState::of(Agent::external); },
       MacTaskReadiness::ready},
      {"no answer yet", [](auto& in) { in.agentAnswer = AgentAnswerStatus::waiting; }, MacTaskReadiness::starting},
      {"silent agent", [](auto& in) { in.agentAnswer = AgentAnswerStatus::unresponsive; },
       MacTaskReadiness::agentNotRunning},
      {"failed agent beats silence",
       [](auto& in) {
         // An awaited answer alone gives starting, so this row would give starting too if the
         // answer were judged before the agent's own state.
         in.agent = AgentSupervisorState::failed("x");
         in.agentAnswer = AgentAnswerStatus::waiting;
       },
       MacTaskReadiness::agentNotRunning},
      {"account restoring", [](auto& in) { in.account = MacTaskAccount::restoring; }, MacTaskReadiness::starting},
      {"restoring beats signed-out gateway",
       [](auto& in) {
         // Alone, this gateway state gives signInNeeded. The result shows that a restoring account
         // is judged first.
         in.account = MacTaskAccount::restoring;
         in.aiAccess = AgentGatewayState::of(Gateway::signInNeeded);
       },
       MacTaskReadiness::starting},
      {"gateway authorizing", [](auto& in) { in.aiAccess = AgentGatewayState::of(Gateway::authorizing); },
       MacTaskReadiness::starting},
      {"signed out before permissions",
       [](auto& in) {
         in.account = MacTaskAccount::signedOut;
         in.permissionsAllowed = false;
       },
       MacTaskReadiness::signInNeeded},
      {"gateway inactive", [](auto& in) { in.aiAccess = AgentGatewayState::of(Gateway::inactive); },
       MacTaskReadiness::signInNeeded},
      {"gateway needs sign-in", [](auto& in) { in.aiAccess = AgentGatewayState::of(Gateway::signInNeeded); },
       MacTaskReadiness::signInNeeded},
      {"permissions before retrying gateway",
       [](auto& in) {
         // Retrying alone gives aiAccessUnavailable, so the result shows that permissions are
         // judged before it.
         in.permissionsAllowed = false;
         in.aiAccess = AgentGatewayState::of(Gateway::retrying);
       },
       MacTaskReadiness::permissionsNeeded},
      {"gateway retrying", [](auto& in) { in.aiAccess = AgentGatewayState::of(Gateway::retrying); },
       MacTaskReadiness::aiAccessUnavailable},
      {"daily limit beats lock and reachability",
       [](auto& in) {
         // Each of these three faults alone gives a different result, so the row proves that the
         // limit is looked at before the other two.
         in.aiStatus = BrennixAIStatusState::limitReached;
         in.screenLocked = true;
         in.listening = false;
       },
       MacTaskReadiness::quotaReached},
      {"AI unavailable", [](auto& in) { in.aiStatus = BrennixAIStatusState::unavailable; },
       MacTaskReadiness::aiAccessUnavailable},
      {"no AI credential", [](auto& in) { in.aiStatus = BrennixAIStatusState::noCredential; },
       MacTaskReadiness::aiAccessUnavailable},
      {"screen locked", [](auto& in) { in.screenLocked = true; }, MacTaskReadiness::screenLocked},
      {"unreachable", [](auto& in) { in.listening = false; }, MacTaskReadiness::notListening},
      {"a connected phone is enough",
       [](auto& in) {
         // Not listening blocks a task only when no phone is connected and Anywhere is offline;
         // either one makes up for it.
         in.listening = false;
         in.iPhoneConnected = true;
       },
       MacTaskReadiness::ready},
      {"Anywhere online is enough",
       [](auto& in) {
         in.listening = false;
         in.anywhereOnline = true;
       },
       MacTaskReadiness::ready},
      {"absent account, gateway and status never stop",
       [](auto& in) {
         // An empty optional means that nothing is known, which counts as no obstacle. The rule
         // therefore has to test each of the three before reading it.
         in.account.reset();
         in.aiAccess.reset();
         in.aiStatus.reset();
       },
       MacTaskReadiness::ready},
  };
  for (const auto& c : cases) {
    auto in = fine();
    c.change(in);
    EXPECT_EQ(app::evaluateReadiness(in), c.expected) << c.name;
  }
}

TEST(TaskReadiness, CasesKeepTheirOrderAndTitles) {
  // The enum order is not the order of precedence: notListening is 6 and quotaReached is 7, yet
  // the limit wins when both apply.
  const std::pair<MacTaskReadiness, const char*> titled[] = {
      {MacTaskReadiness::starting, "Starting\u2026"},
      {MacTaskReadiness::agentNotRunning, "Agent not running"},
      {MacTaskReadiness::signInNeeded, "Sign in to continue"},
      {MacTaskReadiness::aiAccessUnavailable, "AI access unavailable"},
      {MacTaskReadiness::permissionsNeeded, "Permissions needed"},
      {MacTaskReadiness::notListening, "Not discoverable"},
      {MacTaskReadiness::quotaReached, "Daily limit reached"},
      {MacTaskReadiness::screenLocked, "Screen locked"},
  };
  EXPECT_FALSE(app::readinessTitle(MacTaskReadiness::ready));
  // The eight titled values must run from 1 to 8 without a gap, in the order of the table. An
  // enumerator inserted among them shifts the rest and fails here.
  int index = 1;
  for (const auto& [readiness, title] : titled) {
    EXPECT_EQ(static_cast<int>(readiness), index++);
    EXPECT_EQ(app::readinessTitle(readiness), title);
  }
}

}  // namespace
