/*
 * Carries the sign-in request with its secret, and the answer to it, both opening with requestID.
 * The request is strict about the size of the secret, while the result is lenient and maps an
 * outcome byte it doesn't know to unavailable.
 */
#include "protocol/payloads/lock_screen.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {

void LockScreenSignInRequestPayload::encode(Bytes& out) const {
  appendUUID(out, requestID);
  appendLengthPrefixedData(out, secret);
}

CodecResult<LockScreenSignInRequestPayload> LockScreenSignInRequestPayload::decode(ByteReader& reader) {
  LockScreenSignInRequestPayload payload;
  HOST_TRY(payload.requestID, reader.readUUID());
  // Hands over both the 256-byte limit and the error to report, so an overlong secret surfaces as
  // invalidPayload.
  HOST_TRY(payload.secret,
           payload_detail::readDataAtMost(reader, maxSecretBytes, CodecError(DecodeError::invalidPayload())));
  return payload;
}

std::optional<LockScreenSignInResultPayload::Outcome> lockScreenSignInOutcomeFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > 9) return std::nullopt;
  return static_cast<LockScreenSignInResultPayload::Outcome>(byte);
}

const char* describe(LockScreenSignInResultPayload::Outcome outcome) {
  using O = LockScreenSignInResultPayload::Outcome;
  switch (outcome) {
    case O::unlocked: return "unlocked";
    case O::stillLocked: return "stillLocked";
    case O::notLocked: return "notLocked";
    case O::unavailable: return "unavailable";
    case O::busy: return "busy";
    case O::rateLimited: return "rateLimited";
    case O::notReady: return "notReady";
    case O::invalid: return "invalid";
    case O::lidClosed: return "lidClosed";
  }
  // Reached only by a value outside the enum, as the switch covers all nine outcomes. Having no
  // default label lets the compiler warn when a new outcome is left out.
  return "unavailable";
}

void LockScreenSignInResultPayload::encode(Bytes& out) const {
  appendUUID(out, requestID);
  appendUInt8(out, wireByte(outcome));
  appendUInt16(out, retryAfterSeconds);
}

CodecResult<LockScreenSignInResultPayload> LockScreenSignInResultPayload::decode(ByteReader& reader) {
  LockScreenSignInResultPayload payload;
  HOST_TRY(payload.requestID, reader.readUUID());
  HOST_TRY(auto byte, reader.readUInt8());
  HOST_TRY(auto retry, reader.readUInt16());
  payload.outcome = lockScreenSignInOutcomeFromWireByte(byte).value_or(Outcome::unavailable);
  // Tests the mapped outcome, not the raw byte. Byte 6 with 30 keeps 30; byte 5 or an unknown byte
  // with 30 gives 0.
  payload.retryAfterSeconds = payload.outcome == Outcome::rateLimited ? retry : 0;
  return payload;
}

}  // namespace protocol
