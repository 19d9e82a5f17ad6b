#pragma once
// The host's picture of one phone's agent task: what state the task is in,
// what it is doing now, what it waits for, and the raw event history from
// which the notch HUD decides what to show. The activity monitor keeps one
// per phone and changes it only through the steps below, one line at a
// time, on the host thread.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clock.hpp"
#include "task/hud_state.hpp"
#include "task/hud_timeline.hpp"
#include "task/product_state.hpp"
#include "task/wait_contract.hpp"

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

  // One HUD-relevant agent event.
  struct HUDEvent {
    std::string kind;
    std::optional<std::string> phase;
    std::optional<presentation::ProductState> activity;
    bool atMacOnly = false;  // a take-over only someone at the Mac can do
    std::optional<std::string> outcome;
    std::optional<std::string> cause;
    bool operator==(const HUDEvent&) const = default;
  };

  // The phone's latest task request that no agent task has taken up yet.
  struct Requested {
    std::optional<std::string> id;
    std::optional<std::string> goal;
    bool operator==(const Requested&) const = default;
  };

  static constexpr std::size_t hudEventLimit = 40;
  static constexpr std::size_t instructionLimit = 6;
  // An agent that keeps alternating its activity would otherwise grow the
  // timeline for the whole task; the shown state only needs its recent end.
  static constexpr std::size_t productChangeLimit = 256;
  // Approval texts are rewritten before they are cut to length, so longer
  // ones are cut to this first: no pattern ever sees an agent line's worth.
  static constexpr std::size_t approvalTextLimit = 4096;

  State state = Idle{};
  std::optional<std::string> goal;
  std::deque<presentation::ProductPresenter::Change> productChanges;
  bool hasWork = false;
  std::optional<std::string> taskID;
  std::deque<HUDEvent> hudEvents;
  std::optional<std::string> hudAppBundleID;
  std::optional<presentation::Date> hudSince;
  std::optional<presentation::TaskClock> hudClock;
  std::deque<std::string> instructions;
  bool takeoverRequested = false;
  std::optional<State> approvalUnderTakeover;
  std::optional<State> questionUnderTakeover;
  bool waitIsQuestion = false;
  bool waitingForUser = false;
  std::optional<presentation::WaitContract> waitContract;
  // Tasks begun in this activity, and times the agent needed the person over
  // its whole life (never reset).
  std::int64_t taskNumber = 0;
  std::int64_t userNeeded = 0;
  std::optional<Requested> requested;
  std::optional<std::string> activityLine;

  template <typename Case>
  bool stateIs() const {
    return std::holds_alternative<Case>(state);
  }
  // Finished, could not finish, ended or paused for usage: the states that
  // fall back to idle by themselves.
  bool isSettling() const;

  // The facts the HUD decides from; none without a task.
  std::optional<presentation::HUDTaskFacts> summary() const;
  void beginTask(std::optional<std::string> id, std::optional<std::string> goal, bool requestedByPhone,
                 presentation::Date now);
  void clearTask();
  // The close-out when the agent's control connection is lost.
  void failIfOpen();

  // Folds one agent event into the activity. `uptime` stamps the coarse
  // activity timeline, in seconds.
  void apply(std::string_view event, const nlohmann::json& object, double uptime);
  // A phone's request line (task.create, takeover.start, takeover.end).
  void noteRequest(std::string_view line);
  // An agent activity line for this phone.
  void applyAgentLine(std::string_view line, const platform::Clock& clock);

  bool operator==(const AgentActivity&) const = default;
};

// Trimmed and cut to at most 200 user-perceived characters, a cut marked
// with "…"; none when nothing is left.
std::optional<std::string> cleanAgentText(std::string_view text);

// The agent's names for accessibility elements made readable: "AXButton
// 'Save'" becomes "Save", "Click AXButton 'Save' now" becomes "Click “Save”
// now", and names that say nothing become empty.
std::string axReadable(std::string_view text);
std::string approvalTargetText(std::string_view target, std::string_view action);
std::string approvalSummary(std::string_view action, std::string_view target);

}  // namespace agent
