#pragma once
// The errors a payload decoder can raise. The message catalogue passes each
// of them on unchanged, so they share one variant type.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "protocol/byte_codec.hpp"
#include "protocol/message_category.hpp"

namespace protocol {

// ProtocolMessage::DecodeError: cases in wire order.
struct DecodeError {
  enum class Kind { unknownCategory, unknownType, invalidPayload };
  Kind kind = Kind::invalidPayload;
  std::uint8_t rawCategory = 0;                          // unknownCategory
  MessageCategory category = MessageCategory::authentication;  // unknownType
  std::uint8_t rawType = 0;                              // unknownType

  static DecodeError unknownCategory(std::uint8_t byte) { return {Kind::unknownCategory, byte, {}, 0}; }
  static DecodeError unknownType(MessageCategory c, std::uint8_t type) { return {Kind::unknownType, 0, c, type}; }
  static DecodeError invalidPayload() { return {Kind::invalidPayload, 0, {}, 0}; }
  bool operator==(const DecodeError&) const = default;
};

// AgentMessagePayload::PayloadError: `tooLarge` with the byte count.
struct AgentMessagePayloadError {
  std::uint64_t byteCount = 0;
  bool operator==(const AgentMessagePayloadError&) const = default;
};

// PeerProfilePayload::PayloadError: `tooLarge`.
struct PeerProfilePayloadError {
  bool operator==(const PeerProfilePayloadError&) const = default;
};

using CodecError = std::variant<ReadError, DecodeError, AgentMessagePayloadError, PeerProfilePayloadError>;

template <typename T>
using CodecResult = std::expected<T, CodecError>;

// A short name of the error for log lines ("outOfBounds", "unknownType(video, 17)").
std::string describe(const CodecError& error);

}  // namespace protocol
