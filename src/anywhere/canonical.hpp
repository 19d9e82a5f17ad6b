#pragma once
// The byte strings this Mac signs for the backend, the relay and a linking
// phone. Each is a fixed label, one 0x00, then its fields in a fixed order
// and encoding, with no lengths: the receiver rebuilds the same bytes from
// values it already holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace anywhere {

namespace AnywhereCanonical {

// The label's UTF-8 bytes and 0x00; other subsystems start their own signed
// messages with it.
protocol::Bytes begin(std::string_view label);

struct LinkSide {
  protocol::Uuid sorvellID;
  protocol::Bytes identityKey;
  protocol::Bytes anywhereKey;
  bool operator==(const LinkSide&) const = default;
};

enum class DeviceAction : std::uint8_t { presence = 1, unlink = 2, disable = 3 };

// Seconds since 1970 on the wire, whole.
using UnixSeconds = std::uint64_t;

// An empty target writes 32 zero bytes.
protocol::Bytes deviceRequestMessage(const protocol::Uuid& macCloudID, DeviceAction action,
                                     protocol::ByteView requestID, UnixSeconds iat, protocol::ByteView target);
// An empty secret (closing) writes 32 zero bytes; no expiry is 0.
protocol::Bytes reviewWindowMessage(const protocol::Uuid& macCloudID, protocol::ByteView secret, UnixSeconds expiresAt,
                                    protocol::ByteView requestID, UnixSeconds iat);
protocol::Bytes reviewWindowStatusMessage(const protocol::Uuid& macCloudID, protocol::ByteView requestID,
                                          UnixSeconds iat);
protocol::Bytes relayProofMessage(std::string_view audience, protocol::ByteView nonce, const protocol::Uuid& tokenID);
protocol::Bytes relayAcceptMessage(std::string_view audience, const protocol::Uuid& session, protocol::ByteView nonce);
// Without the role byte: the Mac signs it once with 0x01 appended (identity
// key) and once with 0x02 (Anywhere key).
protocol::Bytes linkMessage(const protocol::Uuid& owner, protocol::ByteView nonce, const LinkSide& mac,
                            const LinkSide& phone);

}  // namespace AnywhereCanonical

// `count` bytes of the kernel's secure source; a failing source stops the
// process rather than hand out predictable bytes.
protocol::Bytes randomData(std::size_t count);

}  // namespace anywhere
