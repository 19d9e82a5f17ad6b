#pragma once
// What the Mac remembers about one trusted phone, and its stored JSON form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace security {

struct PairedDeviceRecord {
  protocol::Uuid id;
  std::string name;
  std::string model;
  protocol::Bytes publicKey;  // raw long-term signing public key
  double pairedAt = 0;        // seconds since 2001-01-01 00:00:00 UTC
  std::optional<std::string> lastKnownIPv4Address;
  std::optional<std::string> lastKnownBroadcastAddress;
  std::optional<std::string> wakeMACAddress;
  std::optional<std::string> lastKnownWANIPv4Address;
  std::optional<std::uint16_t> lastKnownExternalPort;
  std::vector<std::string> knownIPv6Addresses;
  std::vector<std::string> knownVPNAddresses;
  std::optional<protocol::Bytes> accountTag;

  bool operator==(const PairedDeviceRecord&) const = default;
};

enum class RecordCodingError {
  invalidJSON,   // not JSON, or not an object
  missingValue,  // a required key is absent or null
  typeMismatch,  // a value of the wrong JSON type
  invalidValue,  // a UUID, Base64 or port that does not read
  invalidText,   // a text field that is not UTF-8 (writing only)
};

// Compact JSON, keys in field order; optional fields only when present.
std::expected<std::string, RecordCodingError> encodeJSON(const PairedDeviceRecord& record);
std::expected<PairedDeviceRecord, RecordCodingError> decodePairedDeviceRecord(protocol::ByteView json);

}  // namespace security
