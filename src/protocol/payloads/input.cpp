/*
 * Turns pointer payloads into bytes and back. An encode and its decode walk the same fields in the
 * same order, and no byte names a field, so a change on one side has to be made on the other.
 * Point and button go through shared helpers, which keeps their layout and the button check alike
 * wherever they appear. Three payloads end in an optional u64 that is written only when set, so it
 * has to stay the last field.
 */
#include "protocol/payloads/input.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

// An empty optional adds no bytes and no marker, so only the length of the body shows whether a
// value was sent. Anything appended after it could be mistaken for the value.
void appendOptionalTrailingUInt64(Bytes& out, const std::optional<std::uint64_t>& value) {
  if (value) appendUInt64(out, *value);
}

}  // namespace

void appendNormalizedPoint(Bytes& out, const NormalizedPoint& point) {
  // Precision is lost here: 0.1 comes back as about 0.100000001, so a payload holding it no longer
  // compares equal after a round trip, while 0.5 survives exactly.
  appendFloat32(out, static_cast<float>(point.x));
  appendFloat32(out, static_cast<float>(point.y));
}

ReadResult<NormalizedPoint> readNormalizedPoint(ByteReader& reader) {
  HOST_TRY(float x, reader.readFloat32());
  HOST_TRY(float y, reader.readFloat32());
  return NormalizedPoint{static_cast<double>(x), static_cast<double>(y)};
}

std::optional<MouseButton> mouseButtonFromWireByte(std::uint8_t byte) {
  // Tested before the cast, since casting 0 or 3 would yield a MouseButton that matches no
  // enumerator.
  if (byte != 1 && byte != 2) return std::nullopt;
  return static_cast<MouseButton>(byte);
}

ReadResult<MouseButton> readMouseButton(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto button = mouseButtonFromWireByte(byte);
  if (!button) return std::unexpected(ReadError::invalidEnumRawValue);
  return *button;
}

void MouseButtonPayload::encode(Bytes& out) const {
  appendNormalizedPoint(out, position);
  appendUInt8(out, wireByte(button));
  appendBool(out, isDown);
}

CodecResult<MouseButtonPayload> MouseButtonPayload::decode(ByteReader& reader) {
  MouseButtonPayload payload;
  HOST_TRY(payload.position, readNormalizedPoint(reader));
  HOST_TRY(payload.button, readMouseButton(reader));
  HOST_TRY(payload.isDown, reader.readBool());
  return payload;
}

void MouseClickPayload::encode(Bytes& out) const {
  appendNormalizedPoint(out, position);
  appendUInt8(out, wireByte(button));
  appendUInt8(out, clickCount);
  appendOptionalTrailingUInt64(out, sentNanos);
}

CodecResult<MouseClickPayload> MouseClickPayload::decode(ByteReader& reader) {
  MouseClickPayload payload;
  HOST_TRY(payload.position, readNormalizedPoint(reader));
  HOST_TRY(payload.button, readMouseButton(reader));
  // The count is taken as it arrives, 0 included; only the button byte is held to a set of values.
  HOST_TRY(payload.clickCount, reader.readUInt8());
  payload.sentNanos = reader.readOptionalTrailingUInt64();
  return payload;
}

void MouseDraggedPayload::encode(Bytes& out) const {
  appendNormalizedPoint(out, position);
  appendUInt8(out, wireByte(button));
}

CodecResult<MouseDraggedPayload> MouseDraggedPayload::decode(ByteReader& reader) {
  MouseDraggedPayload payload;
  HOST_TRY(payload.position, readNormalizedPoint(reader));
  HOST_TRY(payload.button, readMouseButton(reader));
  return payload;
}

void MouseClickCurrentPayload::encode(Bytes& out) const {
  appendUInt8(out, wireByte(button));
  appendUInt8(out, clickCount);
  appendOptionalTrailingUInt64(out, sentNanos);
}

CodecResult<MouseClickCurrentPayload> MouseClickCurrentPayload::decode(ByteReader& reader) {
  MouseClickCurrentPayload payload;
  HOST_TRY(payload.button, readMouseButton(reader));
  HOST_TRY(payload.clickCount, reader.readUInt8());
  payload.sentNanos = reader.readOptionalTrailingUInt64();
  return payload;
}

void MouseButtonCurrentPayload::encode(Bytes& out) const {
  appendUInt8(out, wireByte(button));
  appendBool(out, isDown);
  appendOptionalTrailingUInt64(out, sentNanos);
}

CodecResult<MouseButtonCurrentPayload> MouseButtonCurrentPayload::decode(ByteReader& reader) {
  MouseButtonCurrentPayload payload;
  HOST_TRY(payload.button, readMouseButton(reader));
  HOST_TRY(payload.isDown, reader.readBool());
  payload.sentNanos = reader.readOptionalTrailingUInt64();
  return payload;
}

void InputTargetPayload::encode(Bytes& out) const {
  appendUInt32(out, displayID);
  appendUInt32(out, generation);
}

CodecResult<InputTargetPayload> InputTargetPayload::decode(ByteReader& reader) {
  InputTargetPayload payload;
  HOST_TRY(payload.displayID, reader.readUInt32());
  HOST_TRY(payload.generation, reader.readUInt32());
  return payload;
}

}  // namespace protocol
