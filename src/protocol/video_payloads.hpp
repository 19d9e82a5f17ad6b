#pragma once
// Payloads of the screen stream, its clock and its pointer.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/geometry.hpp"

namespace protocol {

struct VideoConfigPayload {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes sps;
  Bytes pps;
  // The 24-byte tail; all 0 when a sender leaves it out.
  std::uint32_t displayID = 0;
  std::uint32_t generation = 0;
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::uint32_t widthPt = 0;
  std::uint32_t heightPt = 0;

  bool operator==(const VideoConfigPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<VideoConfigPayload> decode(ByteReader& reader);
};

struct VideoFramePayload {
  bool isKeyFrame = false;
  Bytes sampleData;
  // The 28-byte tail; all 0 when a sender leaves it out.
  std::uint32_t sequence = 0;
  std::uint64_t captureNanos = 0;
  std::uint64_t sentNanos = 0;
  std::uint64_t inputsApplied = 0;

  bool operator==(const VideoFramePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<VideoFramePayload> decode(ByteReader& reader);
};

struct VideoErrorPayload {
  std::string reason;
  bool operator==(const VideoErrorPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<VideoErrorPayload> decode(ByteReader& reader);
};

struct VideoClockPayload {
  std::uint64_t echo = 0;
  std::uint64_t macNanos = 0;
  bool operator==(const VideoClockPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<VideoClockPayload> decode(ByteReader& reader);
};

struct VideoAckPayload {
  std::uint32_t sequence = 0;
  bool operator==(const VideoAckPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<VideoAckPayload> decode(ByteReader& reader);
};

struct PointerShapePayload {
  Bytes png;
  Point hotSpot;  // narrowed to f32 on the wire
  Size size;      // narrowed to f32 on the wire

  bool operator==(const PointerShapePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<PointerShapePayload> decode(ByteReader& reader);
};

struct PointerPositionPayload {
  // Relative to the streamed display's top-left corner; absent when the
  // pointer is elsewhere. A non-finite coordinate also reads as absent.
  std::optional<Point> point;
  std::uint64_t stamp = 0;

  bool operator==(const PointerPositionPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<PointerPositionPayload> decode(ByteReader& reader);
};

}  // namespace protocol
