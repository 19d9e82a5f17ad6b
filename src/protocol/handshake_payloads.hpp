#pragma once
// The payloads that open and close the version-2 handshake.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/link_class.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

enum class HandshakeIntent : std::uint8_t { session = 1, pair = 2 };

enum class AuthMode : std::uint8_t { pairingRequired = 1, sessionAuth = 2 };

std::optional<HandshakeIntent> handshakeIntentFromWireByte(std::uint8_t byte);
std::optional<AuthMode> authModeFromWireByte(std::uint8_t byte);

struct AuthBeginPayload {
  HandshakeIntent intent = HandshakeIntent::session;
  Uuid expectedMacID;
  LinkClass phoneLink = LinkClass::lan;
  Bytes ephemeralPublicKey;
  std::optional<Bytes> accountClaim;  // present-and-empty differs from absent on the wire

  bool operator==(const AuthBeginPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AuthBeginPayload> decode(ByteReader& reader);
};

struct AuthChallengePayload {
  AuthMode mode = AuthMode::sessionAuth;
  LinkClass macLink = LinkClass::lan;
  Bytes ephemeralPublicKey;
  Bytes nonce;
  Bytes signature;
  Bytes macIdentityKey;  // filled only in pairing mode; not written when empty

  bool operator==(const AuthChallengePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AuthChallengePayload> decode(ByteReader& reader);
};

struct AuthResultPayload {
  bool accepted = false;
  std::optional<std::string> reason;  // the rejection's wire code; empty on the wire means absent
  Bytes finished;                     // the finished tag on success, empty on refusal

  bool operator==(const AuthResultPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AuthResultPayload> decode(ByteReader& reader);
};

}  // namespace protocol
