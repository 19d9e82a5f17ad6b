/*
 * Writes the grant as JSON text into one Keychain item and reads it back, with byte fields in
 * base64 and the end date as a number. Decoding is all or nothing: a missing field or an unusable
 * date yields no grant, so TaskContinuation then starts empty. Encoder and decoder share key names
 * and the 2001 time base, so they have to change together.
 */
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

// Seconds since 2001 as a double, kept to the microsecond: whole seconds
// and the fraction are converted apart, so a written date reads back as the
// same microsecond within the span accepted below.
constexpr double untilSpan = 4.0e9;  // seconds either side of 2001, some 126 years

// Division truncates toward zero, so a time before 2001 needs a borrow: -1.25 s first gives -1 and
// -250000, then -2 and 750000.
double secondsSinceReference(platform::WallClock::time_point until) {
  const auto micros = floor<microseconds>(until.time_since_epoch() - referenceDate).count();
  auto whole = micros / 1'000'000;
  auto fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --whole;
  }
  return static_cast<double>(whole) + static_cast<double>(fraction) / 1e6;
}

std::optional<platform::WallClock::time_point> fromSecondsSinceReference(double since) {
  // The range test must precede the integer cast below, since converting a double that does not
  // fit is undefined. Below 4.0e9 neighbouring doubles lie under half a microsecond apart, so
  // rounding finds the written microsecond.
  if (!std::isfinite(since) || std::abs(since) > untilSpan) return std::nullopt;
  // Flooring keeps the fraction non-negative: -1.25 gives -2 and 750000. A fraction that rounds up
  // to 1000000 simply carries into the next second.
  const double whole = std::floor(since);
  const auto fraction = std::llround((since - whole) * 1e6);
  return platform::WallClock::time_point(referenceDate + seconds(static_cast<std::int64_t>(whole)) +
                                         microseconds(fraction));
}

}  // namespace

std::string encodeGrant(const Grant& grant) {
  json object{{"taskID", grant.taskID},
              {"device", grant.device.uuidString()},
              {"identityKey", protocol::base64Encode(grant.identityKey.bytes)},
              {"account", protocol::base64Encode(grant.account)},
              {"token", protocol::base64Encode(grant.token)}};
  if (grant.until)
    object["until"] = secondsSinceReference(*grant.until);
  return object.dump();
}

std::optional<Grant> decodeGrant(std::string_view value) {
  // With exceptions turned off, malformed text yields a discarded value, which fails the object
  // test below.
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
  // An absent or null date is a valid grant without an end. A date of the wrong type or out of
  // range rejects the whole grant instead of loading it as one without an end.
  if (until != object.end() && !until->is_null()) {
    if (!until->is_number()) return std::nullopt;
    grant.until = fromSecondsSinceReference(until->get<double>());
    if (!grant.until) return std::nullopt;
  }
  return grant;
}

std::optional<Grant> KeychainTaskContinuationStore::load() const {
  auto stored = keychain_.read(continuationKeychainAccount);
  // The read result is a nested optional, and emptiness at either level counts as nothing stored.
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
