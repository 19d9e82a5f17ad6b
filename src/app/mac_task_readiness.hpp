#pragma once
// Whether the Mac can take an agent task now, from the states of the agent,
// its answers, the account, the AI gateway and the machine. The agent's
// supervisor and gateway authorizer publish these very state types, so the
// readiness reads what they hold rather than a copy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct AgentSupervisorState {
  enum class Kind { restarting, failed, notInstalled, external, starting, running, stopped };
  Kind kind = Kind::stopped;
  int attempt = 0;     // restarting
  std::string reason;  // failed
  bool operator==(const AgentSupervisorState&) const = default;

  static AgentSupervisorState restarting(int attempt) { return {Kind::restarting, attempt, {}}; }
  static AgentSupervisorState failed(std::string reason) { return {Kind::failed, 0, std::move(reason)}; }
  static AgentSupervisorState of(Kind kind) { return {kind, 0, {}}; }
};

enum class AgentAnswerStatus { waiting, answering, unresponsive };

enum class MacTaskAccount { restoring, signedOut, signedIn };

struct AgentGatewayState {
  enum class Kind { authorized, inactive, authorizing, signInNeeded, retrying };
  Kind kind = Kind::inactive;
  std::int64_t expiresAt = 0;  // authorized: Unix seconds
  bool operator==(const AgentGatewayState&) const = default;
  static AgentGatewayState of(Kind kind) { return {kind, 0}; }
};

enum class BrennixAIStatusState { ok, limitReached, unavailable, noCredential };

// In the order of the status report's readiness byte, less one.
enum class MacTaskReadiness {
  ready,
  starting,
  agentNotRunning,
  signInNeeded,
  aiAccessUnavailable,
  permissionsNeeded,
  notListening,
  quotaReached,
  screenLocked,
};

struct MacTaskReadinessInputs {
  AgentSupervisorState agent;
  AgentAnswerStatus agentAnswer = AgentAnswerStatus::waiting;
  std::optional<MacTaskAccount> account;
  std::optional<AgentGatewayState> aiAccess;
  std::optional<BrennixAIStatusState> aiStatus;
  bool permissionsAllowed = false;
  bool screenLocked = false;
  bool listening = false;
  bool iPhoneConnected = false;
  bool anywhereOnline = false;
  bool operator==(const MacTaskReadinessInputs&) const = default;
};

MacTaskReadiness evaluateReadiness(const MacTaskReadinessInputs& inputs);

// What stands in the way, as the owner reads it; none when ready.
std::optional<std::string_view> readinessTitle(MacTaskReadiness readiness);

}  // namespace app
