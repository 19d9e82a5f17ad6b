/*
 * Converts the linking payloads and the on/off preference to bytes and back. Keys, nonces and
 * signatures carry a length prefix although their size is fixed, and decoding compares that prefix
 * with the expected size. Field order is the only framing, so each encoder and its decoder must
 * change together. The signatures are carried here, not verified.
 */
#include "protocol/payloads/anywhere.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {

void AnywhereLinkRequestPayload::encode(Bytes& out) const {
  appendLengthPrefixedData(out, nonce);
  appendUUID(out, ownerID);
  appendLengthPrefixedData(out, phoneAnywhereKey);
}

CodecResult<AnywhereLinkRequestPayload> AnywhereLinkRequestPayload::decode(ByteReader& reader) {
  AnywhereLinkRequestPayload payload;
  // The announced length is compared before the bytes are read, so a nonce announced as 31 or 33
  // bytes ends the decode at once.
  HOST_TRY(payload.nonce, payload_detail::readDataOfSize(reader, anywhereNonceBytes));
  HOST_TRY(payload.ownerID, reader.readUUID());
  HOST_TRY(payload.phoneAnywhereKey, payload_detail::readDataOfSize(reader, anywhereKeyBytes));
  return payload;
}

void AnywhereLinkResponsePayload::encode(Bytes& out) const {
  appendLengthPrefixedData(out, macAnywhereKey);
  appendLengthPrefixedData(out, identitySignature);
  appendLengthPrefixedData(out, anywhereSignature);
  appendLengthPrefixedString(out, appVersion);
}

CodecResult<AnywhereLinkResponsePayload> AnywhereLinkResponsePayload::decode(ByteReader& reader) {
  AnywhereLinkResponsePayload payload;
  HOST_TRY(payload.macAnywhereKey, payload_detail::readDataOfSize(reader, anywhereKeyBytes));
  HOST_TRY(payload.identitySignature, payload_detail::readDataOfSize(reader, anywhereSignatureBytes));
  HOST_TRY(payload.anywhereSignature, payload_detail::readDataOfSize(reader, anywhereSignatureBytes));
  HOST_TRY(payload.appVersion, reader.readString());
  // The size counts bytes, not characters; 32 passes and 33 is refused.
  if (payload.appVersion.size() > maxAppVersionBytes) return payload_detail::invalidPayload();
  return payload;
}

std::string_view rawValue(AnywhereLinkRefusedPayload::Reason reason) {
  using R = AnywhereLinkRefusedPayload::Reason;
  switch (reason) {
    case R::declined: return "declined";
    case R::notOnLAN: return "not_on_lan";
    case R::busy: return "busy";
    case R::unavailable: return "unavailable";
  }
  // Reached only if reason holds a value outside the four enumerators, which a cast can produce.
  return "unavailable";
}

std::optional<AnywhereLinkRefusedPayload::Reason> anywhereLinkRefusedReasonFromRawValue(std::string_view text) {
  using R = AnywhereLinkRefusedPayload::Reason;
  // Searching through rawValue keeps the spellings in one place. A new reason must also be added
  // to this list, or its text would not be recognised. The comparison is exact, so "Busy" does not
  // match.
  for (auto reason : {R::declined, R::notOnLAN, R::busy, R::unavailable}) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

void AnywhereLinkRefusedPayload::encode(Bytes& out) const { appendLengthPrefixedString(out, rawValue(reason)); }

CodecResult<AnywhereLinkRefusedPayload> AnywhereLinkRefusedPayload::decode(ByteReader& reader) {
  HOST_TRY(auto text, reader.readString());
  // An unknown reason does not fail the decode, so a refusal still arrives as a refusal; only an
  // unreadable string is an error.
  return AnywhereLinkRefusedPayload{anywhereLinkRefusedReasonFromRawValue(text).value_or(Reason::unavailable)};
}

void AnywhereLinkCommittedPayload::encode(Bytes& out) const {
  appendUUID(out, macCloudID);
  appendLengthPrefixedString(out, relayURL);
}

CodecResult<AnywhereLinkCommittedPayload> AnywhereLinkCommittedPayload::decode(ByteReader& reader) {
  AnywhereLinkCommittedPayload payload;
  HOST_TRY(payload.macCloudID, reader.readUUID());
  HOST_TRY(payload.relayURL, reader.readString());
  if (!payload.relayURL.starts_with(relayURLScheme) || payload.relayURL.size() > maxRelayURLBytes) {
    return payload_detail::invalidPayload();
  }
  return payload;
}

void AnywherePreferencePayload::encode(Bytes& out) const { appendBool(out, on); }

CodecResult<AnywherePreferencePayload> AnywherePreferencePayload::decode(ByteReader& reader) {
  HOST_TRY(auto on, reader.readBool());
  return AnywherePreferencePayload{on};
}

}  // namespace protocol
