/*
 * Keeps the wording of the HUD states in one table and derives a task's state from its recorded
 * events. HUDTaskFacts::fold turns events, oldest first, into flags and words; hudStateFromFacts
 * ranks those facts and picks one state; rawValue, title and line then look that state up in the
 * table. When several facts hold at once, the order of the checks in hudStateFromFacts decides
 * which one wins. The functions keep nothing between calls, so what is remembered of a task lives
 * in its facts.
 */
#include "task/hud_state.hpp"

namespace presentation {

namespace {

struct Row {
  std::string_view raw, title, line;
};

// The views point at string literals, so they stay valid after the call. A new state needs a case
// here and an entry in allHUDStates, or hudStateFromRaw won't find it. A value outside the
// enumerators reads as failed.
Row row(HUDState state) {
  switch (state) {
    case HUDState::listening: return {"listening", "Listening", "Tavrin is brainstorming"};
    case HUDState::thinking: return {"thinking", "Brainstorming", "Tavrin is brainstorming"};
    case HUDState::speaking: return {"speaking", "Speaking", "Tavrin is brainstorming"};
    case HUDState::cooking: return {"cooking", "Cooking on your computer…", "Tavrin is cooking"};
    case HUDState::checking: return {"checking", "Cooking on your computer…", "Tavrin is checking"};
    case HUDState::retrying: return {"retrying", "Cooking on your computer…", "Tavrin is retrying"};
    case HUDState::waiting: return {"waiting", "Waiting for you", "Waiting on your phone"};
    case HUDState::approval: return {"approval", "Needs your approval", "Approve on your phone"};
    case HUDState::done: return {"done", "Done", "Done"};
    case HUDState::stopped: return {"stopped", "Stopped", "Stopped"};
    case HUDState::blocked: return {"blocked", "Blocked on your computer", "Tavrin is blocked"};
    case HUDState::failed: return {"failed", "Ended", "Ended"};
    case HUDState::partial: return {"partial", "Partly done", "Partly done"};
    case HUDState::needsAction: return {"needsAction", "Needs your action", "Needs your action"};
    case HUDState::usagePaused: return {"usagePaused", "Paused, AI usage used up", "Paused, AI usage used up"};
    case HUDState::pausing: return {"pausing", "Pausing", "Pausing"};
    case HUDState::paused: return {"paused", "Paused", "Paused"};
  }
  return {"failed", "Ended", "Ended"};
}

bool isTerminalWord(std::string_view kind) { return kind == "completed" || kind == "failed" || kind == "cancelled"; }

}  // namespace

std::string_view rawValue(HUDState state) { return row(state).raw; }
std::string_view title(HUDState state) { return row(state).title; }
std::string_view line(HUDState state) { return row(state).line; }

// Compares whole words exactly. An unknown word gives none rather than the failed row that row
// falls back to.
std::optional<HUDState> hudStateFromRaw(std::string_view raw) {
  for (auto state : allHUDStates)
    if (rawValue(state) == raw) return state;
  return std::nullopt;
}

bool isAlerting(HUDState state) {
  static constexpr std::array<HUDState, 6> alerting{HUDState::listening, HUDState::waiting, HUDState::approval,
                                                    HUDState::blocked,   HUDState::done,    HUDState::failed};
  for (auto s : alerting)
    if (s == state) return true;
  return false;
}

// An absent outcome compares unequal to "blocked", so a cause counts only beside that exact
// outcome. An unknown cause gives none, which hudStateFromFacts shows as failed for a failed task.
std::optional<HUDBlockCause> hudBlockCause(const std::optional<std::string>& outcome,
                                           const std::optional<std::string>& cause) {
  if (outcome != "blocked" || !cause) return std::nullopt;
  if (*cause == "approval_declined") return HUDBlockCause::approvalDeclined;
  if (*cause == "approval_expired") return HUDBlockCause::approvalExpired;
  if (*cause == "waiting_for_user") return HUDBlockCause::waitForUser;
  if (*cause == "needs_user_action") return HUDBlockCause::needsUserAction;
  if (*cause == "usage_exhausted") return HUDBlockCause::usageExhausted;
  return std::nullopt;
}

std::string_view hudBlockCauseText(HUDBlockCause cause) {
  switch (cause) {
    case HUDBlockCause::approvalDeclined: return "You declined";
    case HUDBlockCause::approvalExpired: return "Approval expired";
    case HUDBlockCause::waitForUser: return "Paused";
    case HUDBlockCause::needsUserAction: return "Needs your action";
    case HUDBlockCause::usageExhausted: return "Paused, AI usage used up";
  }
  return "Paused";
}

// A word that matches no branch changes nothing and still returns true. The fold doesn't touch
// outcome, cause or blocked.
bool HUDTaskFacts::fold(std::string_view kind, const std::optional<std::string>& eventPhase,
                        std::optional<ProductState> eventActivity, bool atMacOnly) {
  if (terminal) return false;
  if (kind == "received" || kind == "understanding" || kind == "inspecting" || kind == "acting") {
    progressKind = std::string(kind);
    // The phase is replaced even by none, while an event without an activity keeps the earlier
    // one. After acting with phase verifying and activity working, a bare acting leaves no phase
    // but still working.
    phase = eventPhase;
    if (eventActivity) activity = eventActivity;
    // Progress ends a wait but not a hold: after user_paused, later acting events leave the task
    // paused until resumed or an end clears it.
    waiting = approval = waitingAtMac = false;
  } else if (kind == "waiting_for_approval") {
    approval = true;
  } else if (kind == "needs_user") {
    waiting = true;
    waitingAtMac = atMacOnly;
  } else if (kind == "paused" || kind == "authorization_hold") {
    waiting = true;
  } else if (kind == "pausing") {
    // A pausing event that comes after user_paused must not turn paused back into pausing.
    if (!hold) hold = "pausing";
  } else if (kind == "user_paused") {
    hold = "paused";
  } else if (kind == "resumed") {
    waiting = approval = waitingAtMac = false;
    hold.reset();
  } else if (isTerminalWord(kind)) {
    terminal = std::string(kind);
    waiting = approval = waitingAtMac = false;
    hold.reset();
    // The ending event itself already returns false, so fromEvents stops here without reading what
    // follows.
    return false;
  }
  return true;
}

// An end beats a hold, a hold beats an approval and an approval beats a plain wait. With hold
// "paused" and approval both set, the result is paused.
std::optional<HUDState> hudStateFromFacts(const HUDTaskFacts& facts) {
  if (facts.terminal == "completed") return HUDState::done;
  if (facts.terminal == "cancelled") return HUDState::stopped;
  if (facts.terminal == "failed") {
    // Tested before the cause, because hudBlockCause gives none for a partial outcome and the task
    // would read as failed.
    if (facts.outcome == "partial") return HUDState::partial;
    const auto cause = hudBlockCause(facts.outcome, facts.cause);
    if (!cause) return HUDState::failed;
    // A blocked end is shown by what blocked it: outcome blocked with cause approval_expired gives
    // stopped, not failed.
    switch (*cause) {
      case HUDBlockCause::approvalDeclined:
      case HUDBlockCause::approvalExpired: return HUDState::stopped;
      case HUDBlockCause::waitForUser: return HUDState::paused;
      case HUDBlockCause::needsUserAction: return HUDState::needsAction;
      case HUDBlockCause::usageExhausted: return HUDState::usagePaused;
    }
  }
  if (facts.hold == "paused") return HUDState::paused;
  if (facts.hold == "pausing") return HUDState::pausing;
  if (facts.approval) return HUDState::approval;
  if (facts.waiting) return facts.waitingAtMac ? HUDState::blocked : HUDState::waiting;
  if (facts.blocked) return HUDState::blocked;
  if (!facts.progressKind) return std::nullopt;
  if (facts.progressKind == "received" || facts.progressKind == "understanding") return HUDState::thinking;
  // Activity outranks phase, so a thinking activity hides a verifying phase. Researching and
  // working fall through to the phase, and to cooking when the phase matches neither word.
  if (facts.activity == ProductState::thinking) return HUDState::thinking;
  if (facts.activity == ProductState::waiting) return HUDState::waiting;
  if (facts.phase == "verifying") return HUDState::checking;
  if (facts.phase == "recovering") return HUDState::retrying;
  return HUDState::cooking;
}

}  // namespace presentation
