#pragma once
// The content state of a task's Live Activity on the phone, with its exact
// JSON form: the phone decodes the same members.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace presentation {

enum class TaskActivityPhase { working, needsApproval, needsYou, done, failed, stopped };

std::string_view rawValue(TaskActivityPhase phase);
std::optional<TaskActivityPhase> taskActivityPhaseFromRaw(std::string_view raw);

// A date as the phone's JSON carries it: seconds since 2001-01-01 00:00:00 UTC.
struct ReferenceDate {
  double seconds = 0;

  static ReferenceDate from(platform::WallClock::time_point t) { return {platform::secondsSinceReferenceDate(t)}; }
  std::optional<platform::WallClock::time_point> wallTime() const { return platform::fromReferenceDate(seconds); }
  bool operator==(const ReferenceDate&) const = default;
};

struct TaskActivityContentError {
  enum class Kind { notObject, missingMember, wrongType, unknownPhase, notFinite };
  Kind kind = Kind::notObject;
  std::string member;  // the member at fault, when there is one

  bool operator==(const TaskActivityContentError&) const = default;
};

struct TaskActivityContent {
  TaskActivityPhase phase = TaskActivityPhase::working;
  std::string title;
  std::string subtitle;
  std::string stepLabel;
  std::int64_t step = 0;
  std::int64_t totalSteps = 0;
  std::optional<ReferenceDate> endedAt;
  std::optional<std::string> hudState;
  std::optional<ReferenceDate> pausedAt;
  double pausedSeconds = 0;
  std::optional<ReferenceDate> startedAt;
  std::optional<std::int64_t> motion;
  std::optional<std::string> endLine;

  // Members in declaration order, the optional ones only when present. A
  // number that JSON cannot carry (infinite or NaN) is refused.
  std::expected<nlohmann::ordered_json, TaskActivityContentError> toJson() const;
  std::expected<std::string, TaskActivityContentError> encode() const;

  static std::expected<TaskActivityContent, TaskActivityContentError> fromJson(const nlohmann::json& value);

  // 0 and −0 are equal here, as everywhere in floating point.
  bool operator==(const TaskActivityContent&) const = default;
};

}  // namespace presentation
