/*
 * Writes and reads the screen stream's payloads field by field. The order of the calls is the wire
 * format, so each decode must read in exactly the order its encode appends. A failed read ends the
 * decode at once with the reader's error. Config and frame payloads close with a fixed-size tail
 * that encode always writes and decode takes only when all of it is there.
 */
#include "protocol/video_payloads.hpp"

#include <cmath>

#include "protocol/try.hpp"

namespace protocol {

namespace {
// Six 32-bit fields, 6 × 4 = 24. This must change together with the tail's fields, since the
// unchecked reads in decode rely on it.
constexpr std::size_t videoConfigTailBytes = 24;
// One 32-bit and three 64-bit fields: 4 + 3 × 8 = 28.
constexpr std::size_t videoFrameTailBytes = 28;
constexpr std::uint32_t quietNaNBits = 0x7FC00000;
}  // namespace

void VideoConfigPayload::encode(Bytes& out) const {
  appendUInt32(out, width);
  appendUInt32(out, height);
  appendLengthPrefixedData(out, sps);
  appendLengthPrefixedData(out, pps);
  appendUInt32(out, displayID);
  appendUInt32(out, generation);
  // The cast keeps the bit pattern: -1 goes out as 0xFFFFFFFF, and the cast in decode makes it -1
  // again.
  appendUInt32(out, static_cast<std::uint32_t>(originX));
  appendUInt32(out, static_cast<std::uint32_t>(originY));
  appendUInt32(out, widthPt);
  appendUInt32(out, heightPt);
}

CodecResult<VideoConfigPayload> VideoConfigPayload::decode(ByteReader& reader) {
  VideoConfigPayload config;
  // HOST_TRY puts its first argument on the left of an assignment, so it can fill an existing
  // member as well as declare a variable.
  HOST_TRY(config.width, reader.readUInt32());
  HOST_TRY(config.height, reader.readUInt32());
  HOST_TRY(config.sps, reader.readData());
  HOST_TRY(config.pps, reader.readData());
  // A short tail is no error: with 23 bytes left, nothing more is read and the tail fields keep
  // their zeros.
  if (reader.remaining() >= videoConfigTailBytes) {
    // Dereferenced unchecked, because the test above has made sure that the bytes for all six
    // reads are there.
    config.displayID = *reader.readUInt32();
    config.generation = *reader.readUInt32();
    config.originX = static_cast<std::int32_t>(*reader.readUInt32());
    config.originY = static_cast<std::int32_t>(*reader.readUInt32());
    config.widthPt = *reader.readUInt32();
    config.heightPt = *reader.readUInt32();
  }
  return config;
}

void VideoFramePayload::encode(Bytes& out) const {
  appendBool(out, isKeyFrame);
  appendLengthPrefixedData(out, sampleData);
  appendUInt32(out, sequence);
  appendUInt64(out, captureNanos);
  appendUInt64(out, sentNanos);
  appendUInt64(out, inputsApplied);
}

CodecResult<VideoFramePayload> VideoFramePayload::decode(ByteReader& reader) {
  VideoFramePayload frame;
  HOST_TRY(frame.isKeyFrame, reader.readBool());
  HOST_TRY(frame.sampleData, reader.readData());
  // The same rule as for the config tail: all 28 bytes or none of them.
  if (reader.remaining() >= videoFrameTailBytes) {
    frame.sequence = *reader.readUInt32();
    frame.captureNanos = *reader.readUInt64();
    frame.sentNanos = *reader.readUInt64();
    frame.inputsApplied = *reader.readUInt64();
  }
  return frame;
}

void VideoErrorPayload::encode(Bytes& out) const { appendLengthPrefixedString(out, reason); }

CodecResult<VideoErrorPayload> VideoErrorPayload::decode(ByteReader& reader) {
  HOST_TRY(auto reason, reader.readString());
  return VideoErrorPayload{std::move(reason)};
}

void VideoClockPayload::encode(Bytes& out) const {
  appendUInt64(out, echo);
  appendUInt64(out, macNanos);
}

CodecResult<VideoClockPayload> VideoClockPayload::decode(ByteReader& reader) {
  HOST_TRY(auto echo, reader.readUInt64());
  HOST_TRY(auto macNanos, reader.readUInt64());
  return VideoClockPayload{echo, macNanos};
}

void VideoAckPayload::encode(Bytes& out) const { appendUInt32(out, sequence); }

CodecResult<VideoAckPayload> VideoAckPayload::decode(ByteReader& reader) {
  HOST_TRY(auto sequence, reader.readUInt32());
  return VideoAckPayload{sequence};
}

void PointerShapePayload::encode(Bytes& out) const {
  appendLengthPrefixedData(out, png);
  // Narrowing can round, so a decoded shape may compare unequal to the one that was encoded.
  appendFloat32(out, static_cast<float>(hotSpot.x));
  appendFloat32(out, static_cast<float>(hotSpot.y));
  appendFloat32(out, static_cast<float>(size.width));
  appendFloat32(out, static_cast<float>(size.height));
}

CodecResult<PointerShapePayload> PointerShapePayload::decode(ByteReader& reader) {
  PointerShapePayload shape;
  HOST_TRY(shape.png, reader.readData());
  HOST_TRY(float x, reader.readFloat32());
  HOST_TRY(float y, reader.readFloat32());
  HOST_TRY(float width, reader.readFloat32());
  HOST_TRY(float height, reader.readFloat32());
  shape.hotSpot = Point{x, y};
  shape.size = Size{width, height};
  return shape;
}

void PointerPositionPayload::encode(Bytes& out) const {
  if (point) {
    appendFloat32(out, static_cast<float>(point->x));
    appendFloat32(out, static_cast<float>(point->y));
  } else {
    // An absent point still fills its two 4-byte places, so the stamp stays at the same offset
    // whether or not there is a point.
    appendUInt32(out, quietNaNBits);
    appendUInt32(out, quietNaNBits);
  }
  appendUInt64(out, stamp);
}

CodecResult<PointerPositionPayload> PointerPositionPayload::decode(ByteReader& reader) {
  PointerPositionPayload position;
  HOST_TRY(float x, reader.readFloat32());
  HOST_TRY(float y, reader.readFloat32());
  HOST_TRY(position.stamp, reader.readUInt64());
  // Both coordinates must be finite: x = 10 with y = NaN gives no point. The stamp is kept either
  // way.
  if (std::isfinite(x) && std::isfinite(y)) position.point = Point{x, y};
  return position;
}

}  // namespace protocol
