#pragma once
// System category payloads: the running-application list and system commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

struct RunningApplicationDescriptor {
  std::string bundleIdentifier;
  std::string name;
  Bytes iconPNGData;  // empty when no icon could be rendered
  bool isActive = false;
  bool operator==(const RunningApplicationDescriptor&) const = default;
};

struct RunningApplicationsPayload {
  static constexpr std::size_t maxApplications = 0xFFFF;

  std::vector<RunningApplicationDescriptor> applications;

  bool operator==(const RunningApplicationsPayload&) const = default;
  // Writes at most the first 65,535 entries so the count tells the truth.
  void encode(Bytes& out) const;
  static CodecResult<RunningApplicationsPayload> decode(ByteReader& reader);
};

// Wire byte = position in this order + 1.
enum class SystemCommand : std::uint8_t {
  missionControl = 1,
  launchpad = 2,
  spotlight = 3,
  appSwitcher = 4,
  showDesktop = 5,
  lockScreen = 6,
  sleep = 7,
  mute = 8,
  volumeUp = 9,
  volumeDown = 10,
  playPause = 11,
  previousTrack = 12,
  nextTrack = 13,
  restart = 14,
  shutdown = 15,
};

std::optional<SystemCommand> systemCommandFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(SystemCommand command) { return static_cast<std::uint8_t>(command); }

struct SystemCommandPayload {
  SystemCommand command = SystemCommand::missionControl;

  bool operator==(const SystemCommandPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<SystemCommandPayload> decode(ByteReader& reader);
};

}  // namespace protocol
