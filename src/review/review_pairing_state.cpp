/*
 * Converts the window record to JSON and back, and keeps that text as one keychain item. Reading
 * is strict: small readers each return nothing for a value they can't accept, and fromJSON then
 * refuses the whole record instead of returning a partly filled one. load treats a refused record
 * like an absent one. toJSON and fromJSON must agree on key names, date form and event names,
 * since a record saved by one is later read by the other.
 */
#include "review/review_pairing_state.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/payloads/base64url.hpp"

namespace review {

namespace {

using nlohmann::json;
using Kind = ReviewPairingWindowState::Event::Kind;

// Serves both directions, kindText and kindFromText. The strings are part of the stored form: if
// one is renamed, records that already hold the old name no longer load. A new kind needs a row
// here and a larger array size.
constexpr std::array<std::pair<Kind, std::string_view>, 8> kindNames{{
    {Kind::opened, "opened"},
    {Kind::paired, "paired"},
    {Kind::replaced, "replaced"},
    {Kind::removed, "removed"},
    {Kind::wrongCode, "wrongCode"},
    {Kind::coolDown, "coolDown"},
    {Kind::resumed, "resumed"},
    {Kind::closed, "closed"},
}};

// In long double, so that a stored double comes back as the same double
// after a pass through nanoseconds.
double dateValue(Date date) {
  // The tick count is taken as nanoseconds, then moved from the Unix epoch to the reference date.
  // A moment 1.5 seconds after the reference date gives 1.5.
  const long double ns = static_cast<long double>(date.time_since_epoch().count());
  return static_cast<double>(ns / 1e9L - static_cast<long double>(platform::referenceDateUnixSeconds));
}

std::optional<Date> dateFrom(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const long double seconds = value.get<double>();
  // Rounds to the nearest nanosecond; cutting off instead could land one tick below the date that
  // was stored.
  const long double ns = std::round((seconds + static_cast<long double>(platform::referenceDateUnixSeconds)) * 1e9L);
  // Beyond what the clock can hold is not a date of ours.
  if (!std::isfinite(static_cast<double>(ns)) || std::fabs(ns) > 9.0e18L) return std::nullopt;
  // The cast can't overflow, because the limit of 9.0e18 lies below the largest 64-bit signed
  // value, about 9.22e18.
  return Date(std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

std::optional<protocol::Bytes> bytesFrom(const json& value) {
  // The type is checked first because get_ref throws on a value that is not a string.
  if (!value.is_string()) return std::nullopt;
  return protocol::base64Decode(value.get_ref<const std::string&>());
}

std::optional<std::int64_t> integerFrom(const json& value) {
  if (value.is_number_integer()) {
    // The parser keeps non-negative integers as unsigned. Without this check 9223372036854775808
    // would turn negative in the conversion below. A number written with a fraction, such as 3.0,
    // is not an integer here and is refused too.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// The pointer refers into the object, so it is good only while that object lives unchanged. A key
// whose value is null counts as present and then fails the type check of its reader.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<ReviewPairingWindowState::Device> deviceFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* id = member(value, "id");
  const json* pairedAt = member(value, "pairedAt");
  if (!id || !pairedAt || !id->is_string()) return std::nullopt;
  auto uuid = protocol::Uuid::parse(id->get_ref<const std::string&>());
  auto at = dateFrom(*pairedAt);
  if (!uuid || !at) return std::nullopt;
  return ReviewPairingWindowState::Device{*uuid, *at};
}

// A missing device or days leaves that field empty, but one of the wrong type refuses the event,
// and through readList the whole record.
std::optional<ReviewPairingWindowState::Event> eventFrom(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* at = member(value, "at");
  const json* kind = member(value, "kind");
  if (!at || !kind || !kind->is_string()) return std::nullopt;
  ReviewPairingWindowState::Event event;
  auto date = dateFrom(*at);
  auto parsed = kindFromText(kind->get_ref<const std::string&>());
  if (!date || !parsed) return std::nullopt;
  event.at = *date;
  event.kind = *parsed;
  if (const json* device = member(value, "device")) {
    if (!device->is_string()) return std::nullopt;
    event.device = device->get<std::string>();
  }
  if (const json* days = member(value, "days")) {
    auto n = integerFrom(*days);
    if (!n) return std::nullopt;
    event.days = *n;
  }
  return event;
}

// Stops at the first item that read refuses. Items before it are already in out by then, so a
// caller must drop out on false, as fromJSON does by returning nothing.
template <typename T, typename F>
bool readList(const json& object, const char* key, std::vector<T>& out, F read) {
  const json* list = member(object, key);
  if (!list || !list->is_array()) return false;
  for (const auto& item : *list) {
    auto value = read(item);
    if (!value) return false;
    out.push_back(std::move(*value));
  }
  return true;
}

}  // namespace

std::string_view kindText(Kind kind) {
  for (const auto& [k, name] : kindNames)
    if (k == kind) return name;
  // Reached only for a value outside the table.
  return "closed";
}

std::optional<Kind> kindFromText(std::string_view text) {
  for (const auto& [k, name] : kindNames)
    if (name == text) return k;
  return std::nullopt;
}

std::string deviceText(const protocol::Uuid& id) { return id.uuidString().substr(0, 8); }

std::string ReviewPairingWindowState::toJSON() const {
  json devicesJSON = json::array();
  for (const auto& d : devices) devicesJSON.push_back({{"id", d.id.uuidString()}, {"pairedAt", dateValue(d.pairedAt)}});
  json failuresJSON = json::array();
  for (const auto& f : recentFailures) failuresJSON.push_back(dateValue(f));
  json eventsJSON = json::array();
  for (const auto& e : events) {
    json item = {{"at", dateValue(e.at)}, {"kind", std::string(kindText(e.kind))}};
    // Optional fields are written only when set, because eventFrom would refuse a null in their
    // place.
    if (e.device) item["device"] = *e.device;
    if (e.days) item["days"] = *e.days;
    eventsJSON.push_back(std::move(item));
  }
  json out = {
      {"accountTag", protocol::base64Encode(accountTag)},
      {"secret", protocol::base64Encode(secret)},
      {"openedAt", dateValue(openedAt)},
      {"expiresAt", dateValue(expiresAt)},
      {"pairings", pairings},
      {"devices", std::move(devicesJSON)},
      {"recentFailures", std::move(failuresJSON)},
      {"events", std::move(eventsJSON)},
  };
  if (coolDownUntil) out["coolDownUntil"] = dateValue(*coolDownUntil);
  return out.dump();
}

std::optional<ReviewPairingWindowState> ReviewPairingWindowState::fromJSON(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. root
  // must stay alive to the end, since the member pointers below refer into it.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  ReviewPairingWindowState state;
  const json* tag = member(root, "accountTag");
  const json* secret = member(root, "secret");
  const json* openedAt = member(root, "openedAt");
  const json* expiresAt = member(root, "expiresAt");
  const json* pairings = member(root, "pairings");
  if (!tag || !secret || !openedAt || !expiresAt || !pairings) return std::nullopt;
  auto tagBytes = bytesFrom(*tag);
  auto secretBytes = bytesFrom(*secret);
  auto opened = dateFrom(*openedAt);
  auto expires = dateFrom(*expiresAt);
  auto count = integerFrom(*pairings);
  if (!tagBytes || !secretBytes || !opened || !expires || !count) return std::nullopt;
  state.accountTag = std::move(*tagBytes);
  state.secret = std::move(*secretBytes);
  state.openedAt = *opened;
  state.expiresAt = *expires;
  state.pairings = *count;
  // The three lists are required even when empty: toJSON writes an empty array, which reads back
  // as an empty list, while a missing key fails.
  if (!readList(root, "devices", state.devices, deviceFrom)) return std::nullopt;
  if (!readList(root, "recentFailures", state.recentFailures, dateFrom)) return std::nullopt;
  if (!readList(root, "events", state.events, eventFrom)) return std::nullopt;
  if (const json* coolDown = member(root, "coolDownUntil")) {
    auto until = dateFrom(*coolDown);
    if (!until) return std::nullopt;
    state.coolDownUntil = *until;
  }
  return state;
}

KeychainReviewPairingStorage::KeychainReviewPairingStorage(security::KeychainStore keychain, std::string account)
    : keychain_(std::move(keychain)), account_(std::move(account)) {}

std::optional<ReviewPairingWindowState> KeychainReviewPairingStorage::load() {
  auto bytes = keychain_.read(account_);
  // The outer test covers a failed read, the inner one an item that does not exist. The caller
  // can't tell them apart.
  if (!bytes || !*bytes) return std::nullopt;
  const auto& data = **bytes;
  // The view borrows from bytes, which outlives the call; the returned state owns its own copies.
  return ReviewPairingWindowState::fromJSON(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::expected<void, security::KeychainStore::KeychainError> KeychainReviewPairingStorage::save(
    const std::optional<ReviewPairingWindowState>& state) {
  // Clearing deletes the item, so the next load finds nothing to parse.
  if (!state) return keychain_.deleteItem(account_);
  const std::string text = state->toJSON();
  return keychain_.save(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), account_);
}

}  // namespace review
