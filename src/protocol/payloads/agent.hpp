#pragma once
// Agent category payloads: relayed agent JSON and Live Activity push tokens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

struct AgentMessagePayload {
  using PayloadError = AgentMessagePayloadError;  // tooLarge with the byte count

  static constexpr std::uint64_t maxJSONBytes = 8'388'608;

  Bytes json;  // one JSON text, not parsed here

  bool operator==(const AgentMessagePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AgentMessagePayload> decode(ByteReader& reader);
};

// Carries a push token: deliberately has no stream operator.
struct LiveActivityTokenPayload {
  enum class Environment : std::uint8_t { development = 0, production = 1 };

  static constexpr std::uint8_t formatVersion = 1;
  static constexpr std::size_t maxTaskIDBytes = 128;
  static constexpr std::size_t maxTokenBytes = 256;
  static constexpr std::size_t maxBundleIDBytes = 155;

  std::string taskID;
  Bytes token;  // empty: the phone withdraws the activity
  Environment environment = Environment::development;
  std::string bundleID;
  double sentAt = 0;  // seconds since 1970 on the phone's clock

  bool tokenIsEmpty() const { return token.empty(); }

  bool operator==(const LiveActivityTokenPayload&) const = default;
  void encode(Bytes& out) const;
  // Limits are checked only once every field has been read.
  static CodecResult<LiveActivityTokenPayload> decode(ByteReader& reader);
};

std::optional<LiveActivityTokenPayload::Environment> liveActivityEnvironmentFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(LiveActivityTokenPayload::Environment environment) {
  return static_cast<std::uint8_t>(environment);
}

}  // namespace protocol
