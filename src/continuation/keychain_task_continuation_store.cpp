#include "continuation/keychain_task_continuation_store.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "protocol/payloads/base64url.hpp"

namespace continuation {

namespace {

using nlohmann::json;
using namespace std::chrono;

constexpr seconds referenceDate{978307200};  // 2001-01-01 in Unix time

std::optional<std::string> text(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<protocol::Bytes> bytes(const json& object, const char* key) {
  auto value = text(object, key);
  if (!value) return std::nullopt;
  return protocol::base64Decode(*value);
}

}  // namespace

std::string encodeGrant(const Grant& grant) {
  json object{{"taskID", grant.taskID},
              {"device", grant.device.uuidString()},
              {"identityKey", protocol::base64Encode(grant.identityKey.bytes)},
              {"account", protocol::base64Encode(grant.account)},
              {"token", protocol::base64Encode(grant.token)}};
  if (grant.until)
    object["until"] = duration<double>(grant.until->time_since_epoch() - referenceDate).count();
  return object.dump();
}

std::optional<Grant> decodeGrant(std::string_view value) {
  auto object = json::parse(value, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto taskID = text(object, "taskID");
  auto deviceText = text(object, "device");
  auto device = deviceText ? protocol::Uuid::parse(*deviceText) : std::nullopt;
  auto identityKey = bytes(object, "identityKey");
  auto account = bytes(object, "account");
  auto token = bytes(object, "token");
  if (!taskID || !device || !identityKey || !account || !token) return std::nullopt;
  Grant grant{*taskID, *device, IdentityKey{*identityKey}, *account, *token, std::nullopt};
  auto until = object.find("until");
  if (until != object.end() && !until->is_null()) {
    if (!until->is_number()) return std::nullopt;
    const double since = until->get<double>();
    // Beyond what the clock holds (some 290 years either way) is not a date.
    if (!std::isfinite(since) || std::abs(since) > 9.0e9) return std::nullopt;
    // A double of seconds since 2001 holds a microsecond exactly, so the
    // grant comes back as it was written.
    grant.until = platform::WallClock::time_point(referenceDate + round<microseconds>(duration<double>(since)));
  }
  return grant;
}

std::optional<Grant> KeychainTaskContinuationStore::load() const {
  auto stored = keychain_.read(continuationKeychainAccount);
  if (!stored || !*stored) return std::nullopt;
  const auto& raw = **stored;
  return decodeGrant(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

void KeychainTaskContinuationStore::save(const std::optional<Grant>& grant) {
  if (!grant) {
    (void)keychain_.deleteItem(continuationKeychainAccount);
    return;
  }
  const auto value = encodeGrant(*grant);
  (void)keychain_.save(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
                       continuationKeychainAccount);
}

}  // namespace continuation
