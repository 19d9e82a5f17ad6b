/*
 * Declares the pointer payloads as plain values that compare field by field. Each has an encode
 * that appends to the caller's buffer and a static decode that takes its fields from the reader's
 * current position. Those with "Current" in their name carry no position.
 */
#pragma once
// Pointer payloads of the input category. Positions are fractions of the
// target display; they travel as f32 and are held as double.
#include <cstdint>
#include <optional>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

struct NormalizedPoint {
  double x = 0;
  double y = 0;
  bool operator==(const NormalizedPoint&) const = default;
};

// x f32, y f32: narrowed on writing, widened on reading.
void appendNormalizedPoint(Bytes& out, const NormalizedPoint& point);
ReadResult<NormalizedPoint> readNormalizedPoint(ByteReader& reader);

// Numbering starts at 1, so a zero byte names no button. A new enumerator also needs the test in
// mouseButtonFromWireByte widened, because that lists the accepted bytes by hand.
enum class MouseButton : std::uint8_t { left = 1, right = 2 };

// Leaves the treatment of an unknown byte to the caller by returning nullopt; readMouseButton
// turns that into an error.
std::optional<MouseButton> mouseButtonFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(MouseButton button) { return static_cast<std::uint8_t>(button); }
// Reads the button byte; a byte naming no button is invalidEnumRawValue.
ReadResult<MouseButton> readMouseButton(ByteReader& reader);

struct MouseButtonPayload {
  NormalizedPoint position;
  MouseButton button = MouseButton::left;
  bool isDown = false;

  bool operator==(const MouseButtonPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseButtonPayload> decode(ByteReader& reader);
};

struct MouseClickPayload {
  NormalizedPoint position;
  MouseButton button = MouseButton::left;
  std::uint8_t clickCount = 1;
  // Unset and zero are different: unset writes nothing, zero still writes a u64.
  std::optional<std::uint64_t> sentNanos;

  bool operator==(const MouseClickPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseClickPayload> decode(ByteReader& reader);
};

struct MouseDraggedPayload {
  NormalizedPoint position;
  MouseButton button = MouseButton::left;

  bool operator==(const MouseDraggedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseDraggedPayload> decode(ByteReader& reader);
};

// The body starts at the button byte, so it can't be read as a MouseClickPayload, which starts
// with two floats.
struct MouseClickCurrentPayload {
  MouseButton button = MouseButton::left;
  std::uint8_t clickCount = 1;
  std::optional<std::uint64_t> sentNanos;

  bool operator==(const MouseClickCurrentPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseClickCurrentPayload> decode(ByteReader& reader);
};

// Differs from MouseButtonPayload at both ends: no point in front, and an optional trailing u64
// behind.
struct MouseButtonCurrentPayload {
  MouseButton button = MouseButton::left;
  bool isDown = false;
  std::optional<std::uint64_t> sentNanos;

  bool operator==(const MouseButtonCurrentPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseButtonCurrentPayload> decode(ByteReader& reader);
};

struct InputTargetPayload {
  std::uint32_t displayID = 0;
  std::uint32_t generation = 0;

  bool operator==(const InputTargetPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<InputTargetPayload> decode(ByteReader& reader);
};

}  // namespace protocol
