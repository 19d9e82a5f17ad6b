#pragma once
// The one word-sized state under which the notch HUD and the phone's Live
// Activity show a running task, and the facts it is decided from.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "task/product_state.hpp"

namespace presentation {

// Raw values are stored and sent to the phone; keep them as they are.
enum class HUDState {
  listening,
  thinking,
  speaking,
  cooking,
  checking,
  retrying,
  waiting,
  approval,
  done,
  stopped,
  blocked,
  failed,
  partial,
  needsAction,
  usagePaused,
  pausing,
  paused,
};

inline constexpr std::array<HUDState, 17> allHUDStates{
    HUDState::listening, HUDState::thinking, HUDState::speaking, HUDState::cooking,     HUDState::checking,
    HUDState::retrying,  HUDState::waiting,  HUDState::approval, HUDState::done,        HUDState::stopped,
    HUDState::blocked,   HUDState::failed,   HUDState::partial,  HUDState::needsAction, HUDState::usagePaused,
    HUDState::pausing,   HUDState::paused,
};

std::string_view rawValue(HUDState state);
std::optional<HUDState> hudStateFromRaw(std::string_view raw);
// The wording for the phone.
std::string_view title(HUDState state);
// The wording under the notch.
std::string_view line(HUDState state);
// Whether showing this state (when it differs from the one shown before)
// may alert the phone's user.
bool isAlerting(HUDState state);

enum class HUDBlockCause { approvalDeclined, approvalExpired, waitForUser, needsUserAction, usageExhausted };

std::optional<HUDBlockCause> hudBlockCause(const std::optional<std::string>& outcome,
                                           const std::optional<std::string>& cause);
std::string_view hudBlockCauseText(HUDBlockCause cause);

struct HUDTaskFacts {
  // One recorded agent event as the fold reads it.
  struct Event {
    std::string kind;
    std::optional<std::string> phase;
    std::optional<ProductState> activity;
    bool atMacOnly = false;
  };

  std::string taskID;
  std::optional<std::string> progressKind;
  std::optional<std::string> phase;
  std::optional<ProductState> activity;
  bool waiting = false;
  bool approval = false;
  std::optional<std::string> terminal;
  bool blocked = false;
  std::optional<std::string> outcome;
  std::optional<std::string> cause;
  bool waitingAtMac = false;
  std::optional<std::string> hold;

  // Folds one event in, oldest first; false once the task has ended, after
  // which no further event may be folded.
  bool fold(std::string_view kind, const std::optional<std::string>& phase, std::optional<ProductState> activity,
            bool atMacOnly);

  // The facts of a task's events, oldest first. Any range of records with
  // `kind`, `phase`, `activity` and `atMacOnly` will do.
  template <typename Events>
  static HUDTaskFacts fromEvents(std::string taskID, const Events& events) {
    HUDTaskFacts facts;
    facts.taskID = std::move(taskID);
    for (const auto& event : events)
      if (!facts.fold(event.kind, event.phase, event.activity, event.atMacOnly)) break;
    return facts;
  }

  bool operator==(const HUDTaskFacts&) const = default;
};

// None while the task has nothing to show yet.
std::optional<HUDState> hudStateFromFacts(const HUDTaskFacts& facts);

}  // namespace presentation
