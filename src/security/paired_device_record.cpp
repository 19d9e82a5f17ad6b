/*
 * Converts a PairedDeviceRecord to JSON text and back, with bad data reported as a
 * RecordCodingError. Writing fills an insertion-ordered object field by field and dumps it.
 * Reading parses without exceptions, then looks up one key after another through small helpers
 * that check a value's JSON type before converting it, since nlohmann's get throws on a mismatch.
 * The first field that fails decides the error, and keys the reader does not look up are ignored.
 */
#include "security/paired_device_record.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "protocol/payloads/base64url.hpp"

namespace security {

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;
using Unexpected = std::unexpected<RecordCodingError>;

// Treats an explicit null like a missing key, so the callers have one test for both. The pointer
// refers into the object and is valid only while that object lives unchanged.
const Json* present(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::string, RecordCodingError> requiredString(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (!value) return Unexpected(RecordCodingError::missingValue);
  if (!value->is_string()) return Unexpected(RecordCodingError::typeMismatch);
  return value->get<std::string>();
}

// The outer expected carries a type error and the inner optional tells absence from a value: a
// missing key gives an empty optional, while "" gives a present, empty string.
std::expected<std::optional<std::string>, RecordCodingError> optionalString(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return Unexpected(RecordCodingError::typeMismatch);
  return std::optional<std::string>(value->get<std::string>());
}

// A missing or null list reads as an empty one, but one item that is not a string rejects the
// whole list.
std::expected<std::vector<std::string>, RecordCodingError> stringList(const Json& object, const char* key) {
  const Json* value = present(object, key);
  std::vector<std::string> out;
  if (!value) return out;
  if (!value->is_array()) return Unexpected(RecordCodingError::typeMismatch);
  for (const auto& item : *value) {
    if (!item.is_string()) return Unexpected(RecordCodingError::typeMismatch);
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<protocol::Bytes, RecordCodingError> base64Value(const Json& value) {
  if (!value.is_string()) return Unexpected(RecordCodingError::typeMismatch);
  // get_ref borrows the text without copying it and relies on the string check above.
  auto bytes = protocol::base64Decode(value.get_ref<const std::string&>());
  if (!bytes) return Unexpected(RecordCodingError::invalidValue);
  return std::move(*bytes);
}

// A port is a JSON number with an integral value in 0…65535.
std::expected<std::optional<std::uint16_t>, RecordCodingError> optionalPort(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (!value) return std::optional<std::uint16_t>();
  if (!value->is_number()) return Unexpected(RecordCodingError::typeMismatch);
  // This test must come before is_number_integer, which is true for unsigned numbers too and would
  // reject every ordinary port.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > 0xFFFF) return Unexpected(RecordCodingError::invalidValue);
    return std::optional<std::uint16_t>(std::uint16_t(u));
  }
  if (value->is_number_integer()) return Unexpected(RecordCodingError::invalidValue);  // negative
  double d = value->get<double>();
  // A port written as a float passes if it is whole: 8080.0 gives 8080, while 8080.5 and 65536.0
  // are refused. The range is checked before the cast because converting an out-of-range double to
  // a 16-bit integer is undefined.
  if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 65535) return Unexpected(RecordCodingError::invalidValue);
  return std::optional<std::uint16_t>(std::uint16_t(d));
}

}  // namespace

std::expected<std::string, RecordCodingError> encodeJSON(const PairedDeviceRecord& r) {
  // The ordered variant keeps keys in the order they are assigned; the plain json type would sort
  // them by name. The order of the statements below is therefore the order in the stored text.
  OrderedJson object = OrderedJson::object();
  object["id"] = r.id.uuidString();
  object["name"] = r.name;
  object["model"] = r.model;
  object["publicKey"] = protocol::base64Encode(r.publicKey);
  object["pairedAt"] = r.pairedAt;
  if (r.lastKnownIPv4Address) object["lastKnownIPv4Address"] = *r.lastKnownIPv4Address;
  if (r.lastKnownBroadcastAddress) object["lastKnownBroadcastAddress"] = *r.lastKnownBroadcastAddress;
  if (r.wakeMACAddress) object["wakeMACAddress"] = *r.wakeMACAddress;
  if (r.lastKnownWANIPv4Address) object["lastKnownWANIPv4Address"] = *r.lastKnownWANIPv4Address;
  if (r.lastKnownExternalPort) object["lastKnownExternalPort"] = *r.lastKnownExternalPort;
  // Unlike the optional fields, the lists are written even when empty, as [].
  object["knownIPv6Addresses"] = r.knownIPv6Addresses;
  object["knownVPNAddresses"] = r.knownVPNAddresses;
  if (r.accountTag) object["accountTag"] = protocol::base64Encode(*r.accountTag);
  // JSON has no NaN or infinity and the library would write null instead, which decoding reports
  // as missingValue. Refusing here keeps such a record from being stored.
  if (!std::isfinite(r.pairedAt)) return Unexpected(RecordCodingError::invalidValue);
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 makes the writer fail.
    return Unexpected(RecordCodingError::invalidText);
  }
}

std::expected<PairedDeviceRecord, RecordCodingError> decodePairedDeviceRecord(protocol::ByteView json) {
  // The false argument turns off parse exceptions, so malformed text comes back as a discarded
  // value, tested on the next line.
  Json object = Json::parse(json.begin(), json.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return Unexpected(RecordCodingError::invalidJSON);

  PairedDeviceRecord r;
  auto idText = requiredString(object, "id");
  if (!idText) return Unexpected(idText.error());
  auto id = protocol::Uuid::parse(*idText);
  if (!id) return Unexpected(RecordCodingError::invalidValue);
  r.id = *id;

  auto name = requiredString(object, "name");
  if (!name) return Unexpected(name.error());
  r.name = std::move(*name);
  auto model = requiredString(object, "model");
  if (!model) return Unexpected(model.error());
  r.model = std::move(*model);

  const Json* key = present(object, "publicKey");
  if (!key) return Unexpected(RecordCodingError::missingValue);
  auto publicKey = base64Value(*key);
  if (!publicKey) return Unexpected(publicKey.error());
  r.publicKey = std::move(*publicKey);

  const Json* pairedAt = present(object, "pairedAt");
  if (!pairedAt) return Unexpected(RecordCodingError::missingValue);
  if (!pairedAt->is_number()) return Unexpected(RecordCodingError::typeMismatch);
  // Any JSON number is accepted, so a whole number such as 700000000 reads the same as
  // 700000000.0.
  r.pairedAt = pairedAt->get<double>();

  // The two arrays are matched by index: each key must stand at the same position as the field it
  // fills, and the loop bound must equal their length.
  std::optional<std::string>* texts[] = {&r.lastKnownIPv4Address, &r.lastKnownBroadcastAddress, &r.wakeMACAddress,
                                         &r.lastKnownWANIPv4Address};
  const char* textKeys[] = {"lastKnownIPv4Address", "lastKnownBroadcastAddress", "wakeMACAddress",
                            "lastKnownWANIPv4Address"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = optionalString(object, textKeys[i]);
    if (!value) return Unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto port = optionalPort(object, "lastKnownExternalPort");
  if (!port) return Unexpected(port.error());
  r.lastKnownExternalPort = *port;

  auto ipv6 = stringList(object, "knownIPv6Addresses");
  if (!ipv6) return Unexpected(ipv6.error());
  r.knownIPv6Addresses = std::move(*ipv6);
  auto vpn = stringList(object, "knownVPNAddresses");
  if (!vpn) return Unexpected(vpn.error());
  r.knownVPNAddresses = std::move(*vpn);

  // An absent or null tag leaves accountTag empty, but a tag that is present and unreadable fails
  // the whole record.
  if (const Json* tag = present(object, "accountTag")) {
    auto bytes = base64Value(*tag);
    if (!bytes) return Unexpected(bytes.error());
    r.accountTag = std::move(*bytes);
  }
  return r;
}

}  // namespace security
