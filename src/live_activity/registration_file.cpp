#include "live_activity/registration_file.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/clock.hpp"
#include "platform/file_io.hpp"
#include "live_activity/log.hpp"
#include "platform/paths.hpp"
#include "protocol/payloads/base64url.hpp"

namespace live_activity {

namespace {

using Json = nlohmann::json;


// Offsets from 2001 taken in whole nanoseconds first, so a date goes into
// the file and back without the rounding of a double that counts from 1970.
constexpr std::chrono::seconds referenceEpoch{platform::referenceDateUnixSeconds};
double referenceSeconds(presentation::Date t) {
  return std::chrono::duration<double>(t.time_since_epoch() - referenceEpoch).count();
}

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> number(const Json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double result = value->get<double>();
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<SavedRegistration> decodeOne(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  SavedRegistration saved;
  const auto device = text(object, "device");
  const auto uuid = device ? protocol::Uuid::parse(*device) : std::nullopt;
  const auto taskID = text(object, "taskID");
  const auto tokenText = text(object, "token");
  const auto token = tokenText ? protocol::base64Decode(*tokenText) : std::nullopt;
  const auto environment = integer(object, "environment");
  const auto bundleID = text(object, "bundleID");
  const auto sentAt = number(object, "sentAt");
  const auto since = number(object, "since");
  const auto skew = number(object, "skew");
  const auto lastTimestamp = integer(object, "lastTimestamp");
  if (!uuid || !taskID || !token || !environment || *environment < 0 || *environment > 255 || !bundleID ||
      !sentAt || !since || !skew || !lastTimestamp)
    return std::nullopt;
  const auto sinceDate = platform::fromReferenceDate(*since);
  if (!sinceDate) return std::nullopt;
  saved.device = *uuid;
  saved.taskID = *taskID;
  saved.token = *token;
  saved.environment = std::uint8_t(*environment);
  saved.bundleID = *bundleID;
  saved.sentAt = *sentAt;
  saved.since = *sinceDate;
  saved.skew = *skew;
  saved.lastTimestamp = *lastTimestamp;
  if (const auto* state = member(object, "state")) {
    if (!state->is_string()) return std::nullopt;
    saved.state = state->get<std::string>();
  }
  if (const auto* content = member(object, "content")) {
    auto decoded = presentation::TaskActivityContent::fromJson(*content);
    if (!decoded) return std::nullopt;
    saved.content = std::move(*decoded);
  }
  return saved;
}

}  // namespace

std::optional<std::string> encodeRegistrations(const std::vector<SavedRegistration>& registrations) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& saved : registrations) {
    const double since = referenceSeconds(saved.since);
    // JSON has no infinities; nlohmann would write null, and the next load
    // would then refuse the whole file.
    if (!std::isfinite(saved.sentAt) || !std::isfinite(saved.skew) || !std::isfinite(since)) return std::nullopt;
    nlohmann::ordered_json object;
    object["device"] = saved.device.uuidString();
    object["taskID"] = saved.taskID;
    object["token"] = protocol::base64Encode(saved.token);
    object["environment"] = saved.environment;
    object["bundleID"] = saved.bundleID;
    object["sentAt"] = saved.sentAt;
    object["since"] = since;
    object["skew"] = saved.skew;
    object["lastTimestamp"] = saved.lastTimestamp;
    if (saved.state) object["state"] = *saved.state;
    if (saved.content) {
      auto content = saved.content->toJson();
      if (!content) return std::nullopt;
      object["content"] = std::move(*content);
    }
    out.push_back(std::move(object));
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<SavedRegistration>> decodeRegistrations(std::string_view text) {
  const auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<SavedRegistration> out;
  out.reserve(json.size());
  for (const auto& entry : json) {
    auto saved = decodeOne(entry);
    if (!saved) return std::nullopt;
    out.push_back(std::move(*saved));
  }
  return out;
}

std::optional<LiveActivityRegistrationFile> LiveActivityRegistrationFile::standard() {
  const auto paths = platform::Paths::resolve();
  if (paths.dataHome.empty()) return std::nullopt;
  return LiveActivityRegistrationFile(paths.dataHome / folderName / fileName);
}

std::vector<SavedRegistration> LiveActivityRegistrationFile::load() {
  auto bytes = platform::readFile(path_, maxFileBytes);
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto decoded = decodeRegistrations(text);
  return decoded ? std::move(*decoded) : std::vector<SavedRegistration>{};
}

void LiveActivityRegistrationFile::save(const std::vector<SavedRegistration>& registrations) {
  if (registrations.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return;
  }
  auto fail = [] { pushLog().error("live activities could not be saved for a relaunch"); };
  if (!platform::createDirectories(path_.parent_path(), 0700)) return fail();
  auto text = encodeRegistrations(registrations);
  if (!text) return fail();
  // The temporary file is created 0600 before any byte goes in, then synced
  // and renamed over the old one: the tokens are never readable by others.
  if (!platform::writeFileAtomically(path_, protocol::asBytes(*text), 0600)) return fail();
}

}  // namespace live_activity
