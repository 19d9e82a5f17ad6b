#include <gtest/gtest.h>

#include "app/mac_status_report.hpp"
#include "protocol/bytes.hpp"

namespace {

using app::MacStatusReport;
using protocol::MacStatusPayload;

protocol::Bytes encoded(const MacStatusPayload& p) {
  protocol::Bytes out;
  p.encode(out);
  return out;
}

protocol::Bytes tag(std::size_t n) { return protocol::Bytes(n, 0xAB); }

app::MacTaskReadinessInputs readyInputs() {
  app::MacTaskReadinessInputs in;
  in.agent.kind = app::AgentSupervisorState::Kind::running;
  in.agentAnswer = app::AgentAnswerStatus::answering;
  in.account = app::MacTaskAccount::signedIn;
  in.permissionsAllowed = true;
  in.listening = true;
  return in;
}

TEST(MacStatusReport, ReportWithNothingKnownGivesTheNineByteAllFalsePayload) {
  const auto payload = app::makeMacStatusPayload(MacStatusReport{});
  EXPECT_EQ(protocol::hexString(encoded(payload)), "010000000000000000");
}

TEST(MacStatusReport, ReadinessAndTagTravelInTheExtension) {
  MacStatusReport report;
  report.readiness = readyInputs();
  report.accountTag = tag(16);
  const auto bytes = encoded(app::makeMacStatusPayload(report));
  ASSERT_EQ(bytes.size(), 31u);
  EXPECT_EQ(protocol::hexString(protocol::ByteView(bytes).subspan(0, 15)), "010008000000000016010100000010");

  for (std::size_t length : {15u, 17u}) {
    MacStatusReport odd;
    odd.accountTag = tag(length);
    EXPECT_EQ(encoded(app::makeMacStatusPayload(odd)).size(), 9u) << length;
  }
}

TEST(MacStatusReport, DerivationRules) {
  struct Case {
    const char* name;
    std::function<void(MacStatusReport&)> set;
    std::function<bool(const MacStatusPayload&)> holds;
  };
  using K = app::AgentSupervisorState::Kind;
  const Case cases[] = {
      {"lid closed forbids lock-screen sign-in",
       [](auto& r) { r.lockScreenSignIn = r.lidClosed = true; },
       [](auto& p) { return !p.lockScreenSignIn && p.lidClosed; }},
      {"lock-screen sign-in with the lid open", [](auto& r) { r.lockScreenSignIn = true; },
       [](auto& p) { return p.lockScreenSignIn; }},
      {"main display asleep", [](auto& r) { r.mainDisplayAsleep = true; }, [](auto& p) { return p.displayAsleep; }},
      {"display sleep notified", [](auto& r) { r.displaysSleepNotified = true; },
       [](auto& p) { return p.displayAsleep; }},
      {"no readiness inputs", [](auto&) {},
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::notReported && !p.agentRunning; }},
      {"ready agent runs", [](auto& r) { r.readiness = readyInputs(); },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::ready && p.agentRunning && !p.aiUnavailable; }},
      {"external agent still waiting",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->agent.kind = K::external;
         r.readiness->agentAnswer = app::AgentAnswerStatus::waiting;
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::starting && !p.agentRunning; }},
      {"signed out is an AI outage",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->account = app::MacTaskAccount::signedOut;
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::signInNeeded && p.aiUnavailable; }},
      {"quota reached",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->aiStatus = app::BrennixAIStatusState::limitReached;
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::quotaReached && p.aiUnavailable; }},
      {"permissions come before the gateway retry",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->permissionsAllowed = false;
         r.readiness->aiAccess = app::AgentGatewayState::of(app::AgentGatewayState::Kind::retrying);
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::permissionsNeeded && !p.aiUnavailable; }},
      {"locked screen",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->screenLocked = true;
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::screenLocked; }},
      {"not listening anywhere",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->listening = false;
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::notListening; }},
      {"failed agent",
       [](auto& r) {
         r.readiness = readyInputs();
         r.readiness->agent = {K::failed, 0, "crashed"};
       },
       [](auto& p) { return p.readiness == MacStatusPayload::Readiness::agentNotRunning && !p.agentRunning; }},
  };
  for (const auto& c : cases) {
    MacStatusReport report;
    c.set(report);
    EXPECT_TRUE(c.holds(app::makeMacStatusPayload(report))) << c.name;
  }
}

}  // namespace
