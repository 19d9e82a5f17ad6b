#include "app/mac_task_readiness.hpp"

namespace app {

MacTaskReadiness evaluateReadiness(const MacTaskReadinessInputs& in) {
  using Agent = AgentSupervisorState::Kind;
  using Gateway = AgentGatewayState::Kind;
  switch (in.agent.kind) {
    case Agent::restarting: return MacTaskReadiness::starting;
    case Agent::failed:
    case Agent::notInstalled: return MacTaskReadiness::agentNotRunning;
    case Agent::running:
    case Agent::external: break;
    default: return MacTaskReadiness::starting;
  }
  if (in.agentAnswer == AgentAnswerStatus::waiting) return MacTaskReadiness::starting;
  if (in.agentAnswer == AgentAnswerStatus::unresponsive) return MacTaskReadiness::agentNotRunning;
  if (in.account == MacTaskAccount::restoring) return MacTaskReadiness::starting;
  if (in.aiAccess && in.aiAccess->kind == Gateway::authorizing) return MacTaskReadiness::starting;
  if (in.account == MacTaskAccount::signedOut) return MacTaskReadiness::signInNeeded;
  if (in.aiAccess && (in.aiAccess->kind == Gateway::inactive || in.aiAccess->kind == Gateway::signInNeeded))
    return MacTaskReadiness::signInNeeded;
  if (!in.permissionsAllowed) return MacTaskReadiness::permissionsNeeded;
  if (in.aiAccess && in.aiAccess->kind == Gateway::retrying) return MacTaskReadiness::aiAccessUnavailable;
  if (in.aiStatus == BrennixAIStatusState::limitReached) return MacTaskReadiness::quotaReached;
  if (in.aiStatus == BrennixAIStatusState::unavailable || in.aiStatus == BrennixAIStatusState::noCredential)
    return MacTaskReadiness::aiAccessUnavailable;
  if (in.screenLocked) return MacTaskReadiness::screenLocked;
  if (in.listening || in.iPhoneConnected || in.anywhereOnline) return MacTaskReadiness::ready;
  return MacTaskReadiness::notListening;
}

std::optional<std::string_view> readinessTitle(MacTaskReadiness readiness) {
  switch (readiness) {
    case MacTaskReadiness::ready: return std::nullopt;
    case MacTaskReadiness::starting: return "Starting\u2026";
    case MacTaskReadiness::agentNotRunning: return "Agent not running";
    case MacTaskReadiness::signInNeeded: return "Sign in to continue";
    case MacTaskReadiness::aiAccessUnavailable: return "AI access unavailable";
    case MacTaskReadiness::permissionsNeeded: return "Permissions needed";
    case MacTaskReadiness::notListening: return "Not discoverable";
    case MacTaskReadiness::quotaReached: return "Daily limit reached";
    case MacTaskReadiness::screenLocked: return "Screen locked";
  }
  return std::nullopt;
}

}  // namespace app
