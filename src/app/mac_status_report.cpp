#include "app/mac_status_report.hpp"

namespace app {

protocol::MacStatusPayload makeMacStatusPayload(const MacStatusReport& report) {
  protocol::MacStatusPayload p;
  static_cast<protocol::MacStatusFacts&>(p) = report;
  if (report.readiness) {
    const auto r = evaluateReadiness(*report.readiness);
    p.readiness = static_cast<protocol::MacStatusPayload::Readiness>(static_cast<int>(r) + 1);
    p.aiUnavailable = r == MacTaskReadiness::signInNeeded || r == MacTaskReadiness::aiAccessUnavailable ||
                      r == MacTaskReadiness::quotaReached;
    const auto agent = report.readiness->agent.kind;
    p.agentRunning = (agent == AgentSupervisorState::Kind::running || agent == AgentSupervisorState::Kind::external) &&
                     report.readiness->agentAnswer == AgentAnswerStatus::answering;
  }
  p.displayAsleep = report.displaysSleepNotified || report.mainDisplayAsleep;
  if (report.accountTag.size() == protocol::MacStatusPayload::accountTagBytes) p.accountTag = report.accountTag;
  p.lockScreenSignIn = report.lockScreenSignIn && !report.lidClosed;
  return p;
}

}  // namespace app
