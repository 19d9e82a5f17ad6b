/*
 * Writes and reads the two agent payloads as a fixed sequence of fields. Encoding and decoding
 * must keep the same order, since no field is tagged with its name. The encoders write what they
 * are given; the limits are applied on decoding.
 */
#include "protocol/payloads/agent.hpp"

#include <bit>
#include <cmath>

#include "protocol/bytes.hpp"
#include "protocol/payloads/codec_support.hpp"

namespace protocol {

void AgentMessagePayload::encode(Bytes& out) const { appendLengthPrefixedData(out, json); }

CodecResult<AgentMessagePayload> AgentMessagePayload::decode(ByteReader& reader) {
  // A cut-short payload reports outOfBounds before any size check; the
  // reader copies nothing that is not there.
  HOST_TRY(auto json, reader.readData());
  // The limit itself is allowed: 8,388,608 bytes pass and one more fails. The error carries the
  // actual size.
  if (json.size() > maxJSONBytes) return std::unexpected(CodecError(PayloadError{json.size()}));
  return AgentMessagePayload{std::move(json)};
}

std::optional<LiveActivityTokenPayload::Environment> liveActivityEnvironmentFromWireByte(std::uint8_t byte) {
  // The two environments are 0 and 1, so one upper bound covers an unsigned byte.
  if (byte > 1) return std::nullopt;
  return static_cast<LiveActivityTokenPayload::Environment>(byte);
}

void LiveActivityTokenPayload::encode(Bytes& out) const {
  appendUInt8(out, formatVersion);
  appendLengthPrefixedString(out, taskID);
  appendLengthPrefixedData(out, token);
  appendUInt8(out, wireByte(environment));
  appendLengthPrefixedString(out, bundleID);
  // The double travels as its 64-bit pattern, so decoding restores the exact value without
  // rounding.
  appendUInt64(out, std::bit_cast<std::uint64_t>(sentAt));
}

CodecResult<LiveActivityTokenPayload> LiveActivityTokenPayload::decode(ByteReader& reader) {
  LiveActivityTokenPayload payload;
  HOST_TRY(auto version, reader.readUInt8());
  // Only version 0 is refused. Higher versions are read with this same layout, so a later format
  // must keep these fields first.
  if (version == 0) return payload_detail::invalidPayload();
  HOST_TRY(payload.taskID, reader.readString());
  HOST_TRY(payload.token, reader.readData());
  HOST_TRY(auto environmentByte, reader.readUInt8());
  auto environment = liveActivityEnvironmentFromWireByte(environmentByte);
  if (!environment) return payload_detail::invalidPayload();
  payload.environment = *environment;
  HOST_TRY(payload.bundleID, reader.readString());
  HOST_TRY(auto sentAtBits, reader.readUInt64());
  payload.sentAt = std::bit_cast<double>(sentAtBits);

  // An empty token passes, unlike an empty taskID or bundleID. Any bit pattern can arrive as
  // sentAt, including NaN and infinity, hence the isfinite test.
  const bool withinLimits = !payload.taskID.empty() && payload.taskID.size() <= maxTaskIDBytes &&
                            payload.token.size() <= maxTokenBytes && !payload.bundleID.empty() &&
                            payload.bundleID.size() <= maxBundleIDBytes && std::isfinite(payload.sentAt);
  if (!withinLimits) return payload_detail::invalidPayload();
  return payload;
}

}  // namespace protocol
