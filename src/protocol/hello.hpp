/*
 * Defines what a device announces about itself and its channel, and the answer it gets, each with
 * an encode and decode pair that shares one field order.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

inline constexpr std::uint16_t currentProtocolVersion = 2;

// Wire byte: position counting from 1.
enum class DeviceKind : std::uint8_t { mac = 1, iPhone = 2 };
// HelloPayload::decode checks this byte against the numbers 1 to 3, so a new purpose needs that
// bound and describe() extended too.
enum class ChannelPurpose : std::uint8_t { control = 1, video = 2, file = 3 };

const char* describe(ChannelPurpose purpose);

struct HelloPayload {
  // Starts as the local version; decode overwrites it with whatever the peer sent.
  std::uint16_t protocolVersion = currentProtocolVersion;
  Uuid deviceID;
  std::string deviceName;
  std::string deviceModel;
  DeviceKind deviceKind = DeviceKind::iPhone;
  ChannelPurpose channelPurpose = ChannelPurpose::control;

  bool operator==(const HelloPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<HelloPayload> decode(ByteReader& reader);
};

struct HelloAckPayload {
  std::uint16_t protocolVersion = currentProtocolVersion;
  Uuid deviceID;
  std::string deviceName;
  std::string deviceModel;
  bool accepted = false;
  std::optional<std::string> reason;  // empty on the wire means absent
  // The optional trailing capability byte, bits 0 to 3.
  bool acceptsAccountClaim = false;
  // A flag set here makes encode append the byte; with all four false the body ends after the
  // reason.
  bool acceptsAccountAssertion = false;
  bool acceptsKeyboardStream = false;
  bool acceptsFilesAnywhere = false;

  bool operator==(const HelloAckPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<HelloAckPayload> decode(ByteReader& reader);
};

}  // namespace protocol
