#pragma once
// What the notch HUD shows of a task over time, and the two clocks that
// measure a task's running time: the HUD's own pause ledger and the task
// clock kept from the agent's event times.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "task/hud_state.hpp"

namespace presentation {

using Date = platform::WallClock::time_point;

// Time the HUD spent waiting on the person.
struct HUDPauseLedger {
  std::optional<Date> pausedAt;
  double pausedSeconds = 0;

  void note(std::optional<HUDState> state, Date at);
  bool operator==(const HUDPauseLedger&) const = default;
};

// A task's running time from the agent's own event times.
struct TaskClock {
  Date start{};
  double pausedSeconds = 0;
  std::optional<Date> pausedAt;
  std::optional<Date> endedAt;

  // Starts the clock with the first timed event, whatever its word; an
  // ended clock no longer changes.
  static void note(std::optional<TaskClock>& clock, std::string_view event, std::optional<Date> at);
  bool operator==(const TaskClock&) const = default;
};

// When a kind of state may show, and how long an end lingers.
enum class HUDShowRule { atOnce, debounced, end };
HUDShowRule showRule(HUDState state);
// The linger of an end state; zero for the other kinds.
std::chrono::milliseconds lingerTime(HUDState state);
inline constexpr std::chrono::milliseconds hudDebounce{600};

struct HUDTimeline {
  struct Shown {
    HUDState state = HUDState::thinking;
    std::optional<std::string> taskID;
    std::optional<Date> since;
    bool tucked = false;
    std::optional<Date> pausedAt;
    double pausedSeconds = 0;
    std::optional<Date> endedAt;
    std::optional<std::string> line;

    // The task's times taken from its clock when it has one.
    Shown applying(const std::optional<TaskClock>& clock) const;
    bool operator==(const Shown&) const = default;
  };

  std::optional<std::string> taskID;
  std::optional<Date> firstSeenAt;
  HUDPauseLedger pauses;
  std::optional<Date> endedAt;
  std::optional<HUDState> endState;
  std::optional<std::string> closedTask;
  bool appeared = false;
  std::optional<HUDState> lastState;
  std::optional<Date> changedAt;
  bool showing = false;  // written by the presenter after each step

  // One step: what to show now, or none to hide.
  std::optional<Shown> advance(std::optional<HUDState> state, const std::optional<std::string>& task, Date now);

  bool operator==(const HUDTimeline&) const = default;

 private:
  Shown show(HUDState state);
};

}  // namespace presentation
