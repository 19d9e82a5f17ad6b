#pragma once
// The Mac's signed answer to a phone that links it for Anywhere use.
#include <expected>
#include <string>

#include "protocol/payloads/anywhere.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace anywhere::AnywhereLinking {

struct MacContext {
  protocol::Uuid sorvellID;
  security::crypto::Ed25519PrivateKey identityKey;
  security::crypto::Ed25519PrivateKey anywhereKey;
  std::string appVersion;
};

struct SigningFailed {
  bool operator==(const SigningFailed&) const = default;
};

// Both devices' identifiers and keys, the owner and the request's nonce,
// signed by the identity key (role 0x01) and the Anywhere key (role 0x02).
std::expected<protocol::AnywhereLinkResponsePayload, SigningFailed> respond(
    const protocol::AnywhereLinkRequestPayload& request, const MacContext& mac, const protocol::Uuid& phoneID,
    const protocol::Bytes& phoneIdentityKey);

// At most `limit` bytes of `text`, never cutting a UTF-8 sequence: the
// phone reads the version with a byte limit.
std::string clipUTF8(std::string_view text, std::size_t limit);

}  // namespace anywhere::AnywhereLinking
