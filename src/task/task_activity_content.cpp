/*
 * Converts a task's activity state to JSON and back. toJson refuses numbers that are not finite
 * and builds the object, and encode turns it into text. fromJson reads the members group by group
 * through small typed helpers and stops at the first fault. Failures are returned as values that
 * carry a kind and the name of the member, and both directions take the phase words from one
 * table.
 */
#include "task/task_activity_content.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace presentation {

namespace {

using Error = TaskActivityContentError;

// Used for writing and reading alike, so changing a word changes both. A new phase needs a row
// here and a larger array size; without a row it would be written as "working".
constexpr std::array<std::pair<std::string_view, TaskActivityPhase>, 6> phaseWords{{
    {"working", TaskActivityPhase::working},
    {"needsApproval", TaskActivityPhase::needsApproval},
    {"needsYou", TaskActivityPhase::needsYou},
    {"done", TaskActivityPhase::done},
    {"failed", TaskActivityPhase::failed},
    {"stopped", TaskActivityPhase::stopped},
}};

// Returns a bare std::unexpected, which converts to the result type of whichever function returns
// it.
std::unexpected<Error> fault(Error::Kind kind, std::string_view member) {
  return std::unexpected(Error{kind, std::string(member)});
}

// A member that must be there and not null, or the decode fails.
std::expected<const nlohmann::json*, Error> required(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fault(Error::Kind::missingMember, key);
  // The pointer refers into the given object, so it is valid only while that object lives and is
  // not changed.
  return &*it;
}

// A member that may be missing or null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::string, Error> readText(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) return fault(Error::Kind::wrongType, key);
  return value.get<std::string>();
}

// Whole numbers are accepted too, so 5 is read as 5.0.
std::expected<double, Error> readNumber(const nlohmann::json& value, std::string_view key) {
  if (!value.is_number()) return fault(Error::Kind::wrongType, key);
  const double number = value.get<double>();
  if (!std::isfinite(number)) return fault(Error::Kind::notFinite, key);
  return number;
}

// An integer, or a floating-point number that is one exactly and fits.
std::expected<std::int64_t, Error> readInteger(const nlohmann::json& value, std::string_view key) {
  // Unsigned values must be tested first: the library's is_number_integer is also true for them,
  // and a value of 2^63 or more would then turn negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return fault(Error::Kind::wrongType, key);
    return std::int64_t(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Some writers give whole numbers a fraction part: 3.0 is read as 3, while 3.5 is refused as the
  // wrong type.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 itself does not fit; every double below it that is whole does.
    if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0)
      return std::int64_t(number);
  }
  return fault(Error::Kind::wrongType, key);
}

}  // namespace

std::string_view rawValue(TaskActivityPhase phase) {
  for (const auto& [word, value] : phaseWords)
    if (value == phase) return word;
  return "working";
}

std::optional<TaskActivityPhase> taskActivityPhaseFromRaw(std::string_view raw) {
  for (const auto& [word, value] : phaseWords)
    if (word == raw) return value;
  return std::nullopt;
}

std::expected<nlohmann::ordered_json, TaskActivityContentError> TaskActivityContent::toJson() const {
  auto finite = [](double number) { return std::isfinite(number); };
  // The library writes infinity and NaN as null without an error. A null pausedSeconds would then
  // be reported by fromJson as a missing member, so the numbers are checked before anything is
  // built.
  if (!finite(pausedSeconds)) return fault(Error::Kind::notFinite, "pausedSeconds");
  for (const auto& [date, key] : {std::pair{&endedAt, "endedAt"}, {&pausedAt, "pausedAt"}, {&startedAt, "startedAt"}})
    if (*date && !finite((*date)->seconds)) return fault(Error::Kind::notFinite, key);

  // The ordered type keeps the order of insertion, where plain json sorts its keys, so the order
  // of the statements below is the order in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = rawValue(phase);
  out["title"] = title;
  out["subtitle"] = subtitle;
  out["stepLabel"] = stepLabel;
  out["step"] = step;
  out["totalSteps"] = totalSteps;
  // An empty optional leaves no key at all rather than a null. fromJson treats both the same, so
  // the value survives a round trip.
  if (endedAt) out["endedAt"] = endedAt->seconds;
  if (hudState) out["hudState"] = *hudState;
  if (pausedAt) out["pausedAt"] = pausedAt->seconds;
  out["pausedSeconds"] = pausedSeconds;
  if (startedAt) out["startedAt"] = startedAt->seconds;
  if (motion) out["motion"] = *motion;
  if (endLine) out["endLine"] = *endLine;
  return out;
}

// The output is compact, with no line breaks or indentation, and non-ASCII characters are written
// as they are rather than escaped. An error from toJson is passed on unchanged.
std::expected<std::string, TaskActivityContentError> TaskActivityContent::encode() const {
  auto json = toJson();
  if (!json) return std::unexpected(json.error());
  // Texts from the agent may hold invalid UTF-8; replace it rather than throw.
  return json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Members it does not know are ignored. With several faults only the first in reading order is
// reported, and the partly filled content is dropped.
std::expected<TaskActivityContent, TaskActivityContentError> TaskActivityContent::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) return fault(Error::Kind::notObject, "");
  TaskActivityContent content;

  auto phaseValue = required(value, "phase");
  if (!phaseValue) return std::unexpected(phaseValue.error());
  auto phaseWord = readText(**phaseValue, "phase");
  if (!phaseWord) return std::unexpected(phaseWord.error());
  // A string that is not in the table gives unknownPhase, while a phase that is not a string has
  // already failed with wrongType.
  const auto phase = taskActivityPhaseFromRaw(*phaseWord);
  if (!phase) return fault(Error::Kind::unknownPhase, "phase");
  content.phase = *phase;

  // The members are grouped by field type because all pairs in one loop must share a single
  // pointer type.
  for (auto [field, key] : {std::pair{&content.title, "title"}, {&content.subtitle, "subtitle"},
                            {&content.stepLabel, "stepLabel"}}) {
    auto member = required(value, key);
    if (!member) return std::unexpected(member.error());
    auto text = readText(**member, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [field, key] : {std::pair{&content.step, "step"}, {&content.totalSteps, "totalSteps"}}) {
    auto member = required(value, key);
    if (!member) return std::unexpected(member.error());
    auto number = readInteger(**member, key);
    if (!number) return std::unexpected(number.error());
    *field = *number;
  }
  {
    auto member = required(value, "pausedSeconds");
    if (!member) return std::unexpected(member.error());
    auto number = readNumber(**member, "pausedSeconds");
    if (!number) return std::unexpected(number.error());
    content.pausedSeconds = *number;
  }
  for (auto [field, key] : {std::pair{&content.endedAt, "endedAt"}, {&content.pausedAt, "pausedAt"},
                            {&content.startedAt, "startedAt"}}) {
    // A missing or null member leaves the field empty, but one that is present with the wrong type
    // still fails the whole decode.
    const auto* member = optional(value, key);
    if (!member) continue;
    auto number = readNumber(*member, key);
    if (!number) return std::unexpected(number.error());
    *field = ReferenceDate{*number};
  }
  for (auto [field, key] : {std::pair{&content.hudState, "hudState"}, {&content.endLine, "endLine"}}) {
    const auto* member = optional(value, key);
    if (!member) continue;
    auto text = readText(*member, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  // The only optional integer, so it is read on its own under the same rules as step and
  // totalSteps.
  if (const auto* member = optional(value, "motion")) {
    auto number = readInteger(*member, "motion");
    if (!number) return std::unexpected(number.error());
    content.motion = *number;
  }
  return content;
}

}  // namespace presentation
