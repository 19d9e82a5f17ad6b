/*
 * Decides step by step whether the HUD shows a task, and measures how long the task ran and
 * waited. HUDTimeline::advance takes the current state and task, updates its bookkeeping, then
 * follows showRule: show at once, show after a debounce, or show an end for its lingerTime. It
 * feeds state changes to HUDPauseLedger, while TaskClock is fed event words and times;
 * Shown::applying puts the clock's times over the ledger's. The caller must set showing after each
 * step, since the next step reads it.
 */
#include "task/hud_timeline.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace presentation {

namespace {

// Times that run backwards count as zero, so a pause can't reduce the total.
double secondsBetween(Date from, Date to) { return std::max(0.0, std::chrono::duration<double>(to - from).count()); }

bool isIn(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The word "pausing" is in none of the three lists, so it neither stops nor resumes a clock,
// though it can start one.
constexpr std::array<std::string_view, 5> pauseWords{"waiting_for_approval", "needs_user", "paused", "user_paused",
                                                     "authorization_hold"};
constexpr std::array<std::string_view, 5> resumeWords{"received", "understanding", "inspecting", "acting", "resumed"};
constexpr std::array<std::string_view, 3> endWords{"completed", "failed", "cancelled"};

}  // namespace

// Moving between the three waits keeps the first pausedAt, so they count as one pause: waiting at
// 10 s, approval at 15 s and cooking at 30 s add 20 seconds. A state of none closes the pause too.
void HUDPauseLedger::note(std::optional<HUDState> state, Date at) {
  const bool waits = state == HUDState::waiting || state == HUDState::approval || state == HUDState::blocked;
  if (waits) {
    if (!pausedAt) pausedAt = at;
    return;
  }
  if (pausedAt) {
    pausedSeconds += secondsBetween(*pausedAt, at);
    pausedAt.reset();
  }
}

// An event without a time is ignored, even an ending one. If the first timed event is a pause
// word, the clock starts and pauses at the same moment.
void TaskClock::note(std::optional<TaskClock>& clock, std::string_view event, std::optional<Date> at) {
  if (!at) return;
  if (!clock) {
    clock = TaskClock{};
    clock->start = *at;
  }
  if (clock->endedAt) return;
  if (isIn(event, pauseWords)) {
    if (!clock->pausedAt) clock->pausedAt = *at;
    return;
  }
  const bool ends = isIn(event, endWords);
  if (!ends && !isIn(event, resumeWords)) return;
  // An end closes an open pause before endedAt is set, so the final wait is counted in
  // pausedSeconds.
  if (clock->pausedAt) {
    clock->pausedSeconds += secondsBetween(*clock->pausedAt, *at);
    clock->pausedAt.reset();
  }
  if (ends) clock->endedAt = *at;
}

HUDShowRule showRule(HUDState state) {
  switch (state) {
    case HUDState::listening:
    case HUDState::speaking:
    case HUDState::waiting:
    case HUDState::approval:
    case HUDState::blocked:
    case HUDState::pausing:
    case HUDState::paused: return HUDShowRule::atOnce;
    case HUDState::done:
    case HUDState::stopped:
    case HUDState::failed:
    case HUDState::partial:
    case HUDState::needsAction:
    case HUDState::usagePaused: return HUDShowRule::end;
    case HUDState::thinking:
    case HUDState::cooking:
    case HUDState::checking:
    case HUDState::retrying: return HUDShowRule::debounced;
  }
  return HUDShowRule::debounced;
}

std::chrono::milliseconds lingerTime(HUDState state) {
  if (showRule(state) != HUDShowRule::end) return std::chrono::milliseconds(0);
  if (state == HUDState::done) return std::chrono::seconds(3);
  if (state == HUDState::stopped) return std::chrono::seconds(2);
  return std::chrono::seconds(4);
}

HUDTimeline::Shown HUDTimeline::Shown::applying(const std::optional<TaskClock>& clock) const {
  if (!clock) return *this;
  Shown out = *this;
  out.since = clock->start;
  out.pausedAt = clock->pausedAt;
  out.pausedSeconds = clock->pausedSeconds;
  // A clock still running keeps the end time the timeline set, whereas its pausedAt replaces the
  // old one even when empty.
  if (clock->endedAt) out.endedAt = clock->endedAt;
  out.line.reset();
  return out;
}

HUDTimeline::Shown HUDTimeline::show(HUDState state) {
  appeared = true;
  Shown shown;
  shown.state = state;
  shown.taskID = taskID;
  shown.since = firstSeenAt;
  shown.pausedAt = pauses.pausedAt;
  shown.pausedSeconds = pauses.pausedSeconds;
  return shown;
}

std::optional<HUDTimeline::Shown> HUDTimeline::advance(std::optional<HUDState> state,
                                                        const std::optional<std::string>& task, Date now) {
  if (task != taskID) {
    taskID = task;
    firstSeenAt = task ? std::optional<Date>(now) : std::nullopt;
    pauses = HUDPauseLedger{};
    endedAt.reset();
    endState.reset();
    // A task that replaces a visible one shows without a debounce.
    appeared = showing;
  }
  // Runs before the return for an absent state, so a pause is closed even when nothing is to be
  // shown.
  if (state != lastState) {
    lastState = state;
    changedAt = now;
    pauses.note(state, now);
  }
  if (!state) return std::nullopt;

  switch (showRule(*state)) {
    case HUDShowRule::atOnce: return show(*state);
    case HUDShowRule::end: {
      // Once its linger has run out, a task's end stays hidden however often it is reported.
      if (task && task == closedTask) return std::nullopt;
      // The linger runs from the first step that saw this end, and a different end state restarts
      // it. Done seen at 10.0 s shows at 12.9 s and is hidden from 13.0 s on.
      if (endState != state) {
        endState = state;
        endedAt = now;
      }
      // A task over before it would have been shown never flashes up.
      if (!appeared && firstSeenAt && endedAt && *endedAt - *firstSeenAt < hudDebounce) return std::nullopt;
      if (now - *endedAt < lingerTime(*state)) {
        Shown shown;
        shown.state = *state;
        shown.taskID = taskID;
        shown.since = firstSeenAt;
        shown.pausedAt = pauses.pausedAt;
        shown.pausedSeconds = pauses.pausedSeconds;
        shown.endedAt = endedAt;
        return shown;
      }
      closedTask = task;
      return std::nullopt;
    }
    case HUDShowRule::debounced:
      // The debounce counts from when the task was first seen, not from its last state change. A
      // task first seen at 5.0 s shows from 5.6 s, while a state without a task has no firstSeenAt
      // and shows at once.
      if (showing || !firstSeenAt || now - *firstSeenAt >= hudDebounce) return show(*state);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace presentation
