/*
 * Encodes and decodes a greeting and its acknowledgement, untagged and in a field order that each
 * encode and decode pair must share. The acknowledgement can end in one capability byte, written
 * only when a flag is set, so a missing byte reads as no capabilities. Version numbers pass
 * through unchecked; comparing them is left to the caller.
 */
#include "protocol/hello.hpp"

#include "protocol/try.hpp"

namespace protocol {

const char* describe(ChannelPurpose purpose) {
  switch (purpose) {
    case ChannelPurpose::control: return "control";
    case ChannelPurpose::video: return "video";
    case ChannelPurpose::file: return "file";
  }
  // Reached only for a value outside the enumerators, such as one cast from an unchecked integer.
  return "unknown";
}

void HelloPayload::encode(Bytes& out) const {
  appendUInt16(out, protocolVersion);
  appendUUID(out, deviceID);
  appendLengthPrefixedString(out, deviceName);
  appendLengthPrefixedString(out, deviceModel);
  appendUInt8(out, static_cast<std::uint8_t>(deviceKind));
  appendUInt8(out, static_cast<std::uint8_t>(channelPurpose));
}

CodecResult<HelloPayload> HelloPayload::decode(ByteReader& reader) {
  HelloPayload hello;
  HOST_TRY(hello.protocolVersion, reader.readUInt16());
  HOST_TRY(hello.deviceID, reader.readUUID());
  HOST_TRY(hello.deviceName, reader.readString());
  HOST_TRY(hello.deviceModel, reader.readString());
  // The kind is checked before the purpose byte is read.
  HOST_TRY(auto kind, reader.readUInt8());
  if (kind < 1 || kind > 2) return std::unexpected(ReadError::invalidEnumRawValue);
  hello.deviceKind = static_cast<DeviceKind>(kind);
  HOST_TRY(auto purpose, reader.readUInt8());
  // The upper bound is the last enumerator, file = 3, and has to move with it; 0 and 4 are
  // refused.
  if (purpose < 1 || purpose > 3) return std::unexpected(ReadError::invalidEnumRawValue);
  hello.channelPurpose = static_cast<ChannelPurpose>(purpose);
  return hello;
}

void HelloAckPayload::encode(Bytes& out) const {
  appendUInt16(out, protocolVersion);
  appendUUID(out, deviceID);
  appendLengthPrefixedString(out, deviceName);
  appendLengthPrefixedString(out, deviceModel);
  appendBool(out, accepted);
  appendLengthPrefixedString(out, reason.value_or(std::string()));
  // Each flag owns one bit, which decode tests with the same mask: account claim and keyboard
  // stream together give 1 | 4 = 5.
  std::uint8_t capabilities = (acceptsAccountClaim ? 1 : 0) | (acceptsAccountAssertion ? 2 : 0) |
                              (acceptsKeyboardStream ? 4 : 0) | (acceptsFilesAnywhere ? 8 : 0);
  // Older phones read an acknowledgement that ends with the reason.
  if (capabilities != 0) appendUInt8(out, capabilities);
}

CodecResult<HelloAckPayload> HelloAckPayload::decode(ByteReader& reader) {
  HelloAckPayload ack;
  HOST_TRY(ack.protocolVersion, reader.readUInt16());
  HOST_TRY(ack.deviceID, reader.readUUID());
  HOST_TRY(ack.deviceName, reader.readString());
  HOST_TRY(ack.deviceModel, reader.readString());
  HOST_TRY(ack.accepted, reader.readBool());
  HOST_TRY(auto reason, reader.readString());
  if (!reason.empty()) ack.reason = std::move(reason);
  if (reader.remaining() >= 1) {
    // Dereferenced without an error check because the condition above ensures a byte. Bits 4 to 7
    // and any further bytes are ignored, so a peer that sends more does not fail the decode.
    std::uint8_t capabilities = *reader.readUInt8();
    ack.acceptsAccountClaim = (capabilities & 1) != 0;
    ack.acceptsAccountAssertion = (capabilities & 2) != 0;
    ack.acceptsKeyboardStream = (capabilities & 4) != 0;
    ack.acceptsFilesAnywhere = (capabilities & 8) != 0;
  }
  return ack;
}

}  // namespace protocol
