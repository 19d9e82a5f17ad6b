#pragma once
// The host's picture of one phone's agent task. Only the fields that the input
// gate and the activity panel read exist so far; the task-event fold adds
// the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace agent {

struct AgentActivity {
  struct Working {
    std::optional<std::string> goal;
    std::optional<std::string> step;
    bool operator==(const Working&) const = default;
  };
  struct AwaitingApproval {
    std::string summary;
    bool operator==(const AwaitingApproval&) const = default;
  };
  struct Finished {
    std::string summary;
    bool operator==(const Finished&) const = default;
  };
  struct CouldNotFinish {
    std::string summary;
    bool operator==(const CouldNotFinish&) const = default;
  };
  struct Ended {
    std::string title;
    std::string summary;
    bool continues = false;
    bool operator==(const Ended&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct ControlledByPhone {
    bool operator==(const ControlledByPhone&) const = default;
  };
  struct Resuming {
    bool operator==(const Resuming&) const = default;
  };
  struct PausedForUsage {
    bool operator==(const PausedForUsage&) const = default;
  };
  struct PausedByUser {
    bool operator==(const PausedByUser&) const = default;
  };
  struct DisconnectedWhilePaused {
    bool operator==(const DisconnectedWhilePaused&) const = default;
  };

  using State = std::variant<Working, AwaitingApproval, Finished, CouldNotFinish, Ended, Idle, ControlledByPhone,
                             Resuming, PausedForUsage, PausedByUser, DisconnectedWhilePaused>;

  State state = Idle{};
  std::optional<std::string> taskID;
  bool takeoverRequested = false;
  bool waitingForUser = false;
  // Tasks begun in this activity, and times the agent needed the person over
  // its whole life (never reset).
  std::int64_t taskNumber = 0;
  std::int64_t userNeeded = 0;

  template <typename Case>
  bool stateIs() const {
    return std::holds_alternative<Case>(state);
  }

  bool operator==(const AgentActivity&) const = default;
};

}  // namespace agent
