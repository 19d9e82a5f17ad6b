#pragma once
// Whether the Mac can take an agent task now, from the states of the agent,
// its answers, the account, the AI gateway and the machine. The states are the
// narrow forms the status report reads until the agent's own services land.
#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct AgentSupervisorState {
  enum class Kind { restarting, failed, notInstalled, external, starting, running, stopped };
  Kind kind = Kind::stopped;
  int attempt = 0;     // restarting
  std::string reason;  // failed
  bool operator==(const AgentSupervisorState&) const = default;
};

enum class AgentAnswerStatus { waiting, answering, unresponsive };

enum class MacTaskAccount { restoring, signedOut, signedIn };

struct AgentGatewayState {
  enum class Kind { authorized, inactive, authorizing, signInNeeded, retrying };
  Kind kind = Kind::inactive;
  std::optional<std::int64_t> expiry;  // authorized: seconds since the reference date
  bool operator==(const AgentGatewayState&) const = default;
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

}  // namespace app
