/*
 * Writes and reads three handshake bodies as bare fields in a fixed order, without tags, so a
 * decode has to take the fields in the order its encode wrote them. Enum bytes are range-checked
 * before they are cast, and a failed read or check ends the decode with an error instead of a
 * half-filled payload. Trailing fields that may be missing are recognised by the number of bytes
 * left.
 */
#include "protocol/handshake_payloads.hpp"

#include "protocol/try.hpp"

namespace protocol {

std::optional<HandshakeIntent> handshakeIntentFromWireByte(std::uint8_t byte) {
  // The cast alone would accept any byte and yield a value without a name; here 0 and 3 give
  // nullopt.
  if (byte < 1 || byte > 2) return std::nullopt;
  return static_cast<HandshakeIntent>(byte);
}

std::optional<AuthMode> authModeFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > 2) return std::nullopt;
  return static_cast<AuthMode>(byte);
}

namespace {
// Turns the nullopt of an unknown link byte, such as 0 or 4, into a read error, so that the
// decoders can use it inside HOST_TRY.
ReadResult<LinkClass> readLinkClass(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto link = linkClassFromWireByte(byte);
  if (!link) return std::unexpected(ReadError::invalidEnumRawValue);
  return *link;
}
}  // namespace

void AuthBeginPayload::encode(Bytes& out) const {
  appendUInt8(out, static_cast<std::uint8_t>(intent));
  appendUUID(out, expectedMacID);
  appendUInt8(out, static_cast<std::uint8_t>(phoneLink));
  appendLengthPrefixedData(out, ephemeralPublicKey);
  if (accountClaim) appendLengthPrefixedData(out, *accountClaim);
}

CodecResult<AuthBeginPayload> AuthBeginPayload::decode(ByteReader& reader) {
  AuthBeginPayload payload;
  HOST_TRY(auto intentByte, reader.readUInt8());
  auto intent = handshakeIntentFromWireByte(intentByte);
  if (!intent) return std::unexpected(ReadError::invalidEnumRawValue);
  payload.intent = *intent;
  HOST_TRY(payload.expectedMacID, reader.readUUID());
  HOST_TRY(payload.phoneLink, readLinkClass(reader));
  HOST_TRY(payload.ephemeralPublicKey, reader.readData());
  // With 0 to 3 bytes left the claim stays absent and those bytes go unread; from 4 on, a claim
  // must decode or the whole payload fails.
  if (reader.remaining() >= 4) {
    HOST_TRY(auto claim, reader.readData());
    payload.accountClaim = std::move(claim);
  }
  return payload;
}

void AuthChallengePayload::encode(Bytes& out) const {
  appendUInt8(out, static_cast<std::uint8_t>(mode));
  appendUInt8(out, static_cast<std::uint8_t>(macLink));
  appendLengthPrefixedData(out, ephemeralPublicKey);
  appendLengthPrefixedData(out, nonce);
  appendLengthPrefixedData(out, signature);
  // Has to stay the last field: when it is left out, only the end of the body shows that.
  if (!macIdentityKey.empty()) appendLengthPrefixedData(out, macIdentityKey);
}

CodecResult<AuthChallengePayload> AuthChallengePayload::decode(ByteReader& reader) {
  AuthChallengePayload payload;
  HOST_TRY(auto modeByte, reader.readUInt8());
  auto mode = authModeFromWireByte(modeByte);
  if (!mode) return std::unexpected(ReadError::invalidEnumRawValue);
  payload.mode = *mode;
  HOST_TRY(payload.macLink, readLinkClass(reader));
  HOST_TRY(payload.ephemeralPublicKey, reader.readData());
  HOST_TRY(payload.nonce, reader.readData());
  HOST_TRY(payload.signature, reader.readData());
  // A body that ends after the signature leaves the key empty, the same state for which encode
  // wrote nothing. The mode is not consulted.
  if (reader.remaining() >= 4) {
    HOST_TRY(payload.macIdentityKey, reader.readData());
  }
  return payload;
}

void AuthResultPayload::encode(Bytes& out) const {
  appendBool(out, accepted);
  // An absent reason still takes its place as an empty string, because finished follows it and is
  // found only by reading past the reason.
  appendLengthPrefixedString(out, reason.value_or(std::string()));
  appendLengthPrefixedData(out, finished);
}

CodecResult<AuthResultPayload> AuthResultPayload::decode(ByteReader& reader) {
  AuthResultPayload payload;
  HOST_TRY(payload.accepted, reader.readBool());
  HOST_TRY(auto reason, reader.readString());
  if (!reason.empty()) payload.reason = std::move(reason);
  HOST_TRY(payload.finished, reader.readData());
  return payload;
}

}  // namespace protocol
