#pragma once
// Presence payloads: the Mac's status report and the input gate's dialogue.
#include <cstdint>
#include <optional>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

// How Anywhere access stands on this Mac; raw values as stored and reported.
enum class MacAnywhereState : std::uint8_t { turnedOff = 1, linked = 2, notLinked = 3 };

struct MacAnywhereReport {
  MacAnywhereState state = MacAnywhereState::notLinked;
  bool turnedOnByOwner = false;
  bool operator==(const MacAnywhereReport&) const = default;
};

// What this Mac reports of itself that the status payload carries as it is.
// The status report holds the same part, so it reaches the payload whole
// rather than field by field.
struct MacStatusFacts {
  enum class Login : std::uint8_t { unknown = 0, on = 1, off = 2, needsApproval = 3 };
  enum class Wake : std::uint8_t { unknown = 0, available = 1, needsSetup = 2, notSupported = 3 };

  bool screenRecording = false;
  bool accessibility = false;
  bool screenRecordingNeedsReopen = false;
  bool screenLocked = false;
  bool onBattery = false;
  bool goingToSleep = false;
  Wake wake = Wake::unknown;
  Login openAtLogin = Login::unknown;
  std::optional<MacAnywhereReport> anywhere;
  bool lidClosed = false;

  bool operator==(const MacStatusFacts&) const = default;
};

struct MacStatusPayload : MacStatusFacts {
  enum class Readiness : std::uint8_t {
    notReported = 0,
    ready = 1,
    starting = 2,
    agentNotRunning = 3,
    signInNeeded = 4,
    aiAccessUnavailable = 5,
    permissionsNeeded = 6,
    notListening = 7,
    quotaReached = 8,
    screenLocked = 9,
  };
  static constexpr std::size_t accountTagBytes = 16;

  // Worked out by the status report from what it knows.
  bool agentRunning = false;
  bool aiUnavailable = false;
  bool displayAsleep = false;
  Readiness readiness = Readiness::notReported;
  Bytes accountTag;  // empty or 16 bytes
  bool lockScreenSignIn = false;

  bool operator==(const MacStatusPayload&) const = default;
  void encode(Bytes& out) const;
  // Fails only with outOfBounds; the extension's contents never fail.
  static CodecResult<MacStatusPayload> decode(ByteReader& reader);
};

std::optional<MacStatusPayload::Readiness> macStatusReadinessFromWireByte(std::uint8_t byte);
std::optional<MacStatusPayload::Login> macStatusLoginFromWireByte(std::uint8_t byte);
std::optional<MacStatusPayload::Wake> macStatusWakeFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(MacStatusPayload::Readiness v) { return static_cast<std::uint8_t>(v); }
inline std::uint8_t wireByte(MacStatusPayload::Login v) { return static_cast<std::uint8_t>(v); }
inline std::uint8_t wireByte(MacStatusPayload::Wake v) { return static_cast<std::uint8_t>(v); }

struct InputAuthorityPayload {
  // Counts from 0, unlike the refusal reason.
  enum class State : std::uint8_t {
    allowed = 0,
    agentActing = 1,
    takeoverPending = 2,
    takeoverActive = 3,
    resuming = 4,
    otherDeviceTask = 5,
    screenLocked = 6,
  };

  State state = State::allowed;

  bool operator==(const InputAuthorityPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<InputAuthorityPayload> decode(ByteReader& reader);
};

struct InputRefusedPayload {
  enum class Reason : std::uint8_t {
    agentActing = 1,
    otherDeviceTask = 2,
    takeoverPending = 3,
    resuming = 4,
    staleDisplay = 5,
    screenLocked = 6,
  };

  Reason reason = Reason::agentActing;

  bool operator==(const InputRefusedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<InputRefusedPayload> decode(ByteReader& reader);
};

std::optional<InputAuthorityPayload::State> inputAuthorityStateFromWireByte(std::uint8_t byte);
std::optional<InputRefusedPayload::Reason> inputRefusedReasonFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(InputAuthorityPayload::State v) { return static_cast<std::uint8_t>(v); }
inline std::uint8_t wireByte(InputRefusedPayload::Reason v) { return static_cast<std::uint8_t>(v); }

}  // namespace protocol
