/*
 * Encodes and decodes the Mac's status report and the two small input gate payloads. The status
 * has a fixed part (version, flag word, wake and login bytes) followed by a length-prefixed
 * extension with readiness and account tag. Decode takes the fixed part and the extension's bytes
 * first, then interprets them, so a damaged extension costs only its own fields. Unknown status
 * values fall back to neutral ones, whereas an unknown gate state or refusal reason is an error.
 */
#include "protocol/payloads/presence.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

constexpr std::uint8_t statusFormatVersion = 1;
constexpr std::uint8_t extensionFormatVersion = 1;

// Flag bits in order; bits 9 to 12 describe `anywhere`, bit 15 is unused.
enum : std::uint16_t {
  flagScreenRecording = 0x0001,
  flagAccessibility = 0x0002,
  flagScreenRecordingNeedsReopen = 0x0004,
  flagAgentRunning = 0x0008,
  flagScreenLocked = 0x0010,
  flagOnBattery = 0x0020,
  flagGoingToSleep = 0x0040,
  flagAIUnavailable = 0x0080,
  flagDisplayAsleep = 0x0100,
  flagAnywherePresent = 0x0200,
  flagAnywhereTurnedOff = 0x0400,
  flagAnywhereLinked = 0x0800,
  flagAnywhereTurnedOnByOwner = 0x1000,
  flagLockScreenSignIn = 0x2000,
  flagLidClosed = 0x4000,
};

// Never fails: whatever the extension holds, the fixed part stands.
void parseExtension(ByteView extension, MacStatusPayload& payload) {
  ByteReader reader(extension);
  // Every version except 0 is read with this layout, and bytes after the tag are ignored, so a
  // later version can add fields at the end without losing these two.
  auto version = reader.readUInt8();
  if (!version || *version == 0) return;
  auto readiness = reader.readUInt8();
  if (!readiness) return;
  // Stored before the tag is looked at, so a missing or odd tag doesn't undo it. An unknown byte
  // such as 12 becomes notReported.
  payload.readiness = macStatusReadinessFromWireByte(*readiness).value_or(MacStatusPayload::Readiness::notReported);
  auto tagLength = reader.readUInt32();
  // Checking the length first means no other size is ever passed to readBytes. An empty tag is
  // sent with length 0 and also ends here, leaving accountTag empty.
  if (!tagLength || *tagLength != MacStatusPayload::accountTagBytes) return;
  auto tag = reader.readBytes(*tagLength);
  if (tag) payload.accountTag = std::move(*tag);
}

}  // namespace

std::optional<MacStatusPayload::Readiness> macStatusReadinessFromWireByte(std::uint8_t byte) {
  if (byte > 9) return std::nullopt;
  return static_cast<MacStatusPayload::Readiness>(byte);
}

std::optional<MacStatusPayload::Login> macStatusLoginFromWireByte(std::uint8_t byte) {
  if (byte > 3) return std::nullopt;
  return static_cast<MacStatusPayload::Login>(byte);
}

std::optional<MacStatusPayload::Wake> macStatusWakeFromWireByte(std::uint8_t byte) {
  if (byte > 3) return std::nullopt;
  return static_cast<MacStatusPayload::Wake>(byte);
}

void MacStatusPayload::encode(Bytes& out) const {
  std::uint16_t flags = 0;
  auto set = [&flags](bool on, std::uint16_t mask) {
    if (on) flags |= mask;
  };
  set(screenRecording, flagScreenRecording);
  set(accessibility, flagAccessibility);
  set(screenRecordingNeedsReopen, flagScreenRecordingNeedsReopen);
  set(agentRunning, flagAgentRunning);
  set(screenLocked, flagScreenLocked);
  set(onBattery, flagOnBattery);
  set(goingToSleep, flagGoingToSleep);
  set(aiUnavailable, flagAIUnavailable);
  set(displayAsleep, flagDisplayAsleep);
  // Presence needs its own bit because notLinked sets neither state bit: that report is 0x0200
  // alone, and without the bit it would look like no report. Linked and turned on by the owner
  // gives 0x0200 + 0x0800 + 0x1000 = 0x1A00.
  if (anywhere) {
    flags |= flagAnywherePresent;
    set(anywhere->state == MacAnywhereState::turnedOff, flagAnywhereTurnedOff);
    set(anywhere->state == MacAnywhereState::linked, flagAnywhereLinked);
    set(anywhere->turnedOnByOwner, flagAnywhereTurnedOnByOwner);
  }
  set(lockScreenSignIn, flagLockScreenSignIn);
  set(lidClosed, flagLidClosed);

  appendUInt8(out, statusFormatVersion);
  appendUInt16(out, flags);
  appendUInt8(out, wireByte(wake));
  appendUInt8(out, wireByte(openAtLogin));

  Bytes extension;
  // With neither field to report, the extension stays empty. Readiness alone takes 1 + 1 + 4 = 6
  // bytes, the 4 being the tag's zero length; a 16-byte tag makes it 22.
  if (readiness != Readiness::notReported || !accountTag.empty()) {
    appendUInt8(extension, extensionFormatVersion);
    appendUInt8(extension, wireByte(readiness));
    appendLengthPrefixedData(extension, accountTag);
  }
  // Written even when empty, since decode reads this length unconditionally.
  appendLengthPrefixedData(out, extension);
}

CodecResult<MacStatusPayload> MacStatusPayload::decode(ByteReader& reader) {
  MacStatusPayload payload;
  HOST_TRY(auto version, reader.readUInt8());
  (void)version;  // any format byte is accepted
  HOST_TRY(auto flags, reader.readUInt16());
  HOST_TRY(auto wakeByte, reader.readUInt8());
  HOST_TRY(auto loginByte, reader.readUInt8());
  HOST_TRY(auto extensionLength, reader.readUInt32());
  // The last read that can fail. The view confines parseExtension to the declared length, and the
  // reader ends up behind the extension however much of it is understood.
  HOST_TRY(auto extension, reader.readByteView(extensionLength));

  auto has = [flags](std::uint16_t mask) { return (flags & mask) != 0; };
  payload.screenRecording = has(flagScreenRecording);
  payload.accessibility = has(flagAccessibility);
  payload.screenRecordingNeedsReopen = has(flagScreenRecordingNeedsReopen);
  payload.agentRunning = has(flagAgentRunning);
  payload.screenLocked = has(flagScreenLocked);
  payload.onBattery = has(flagOnBattery);
  payload.goingToSleep = has(flagGoingToSleep);
  payload.aiUnavailable = has(flagAIUnavailable);
  payload.displayAsleep = has(flagDisplayAsleep);
  payload.lockScreenSignIn = has(flagLockScreenSignIn);
  payload.lidClosed = has(flagLidClosed);
  if (has(flagAnywherePresent)) {
    MacAnywhereReport report;
    // turnedOff is tested first and wins if both state bits arrive: 0x0E00 reads as turnedOff.
    // Encode sets at most one of them.
    report.state = has(flagAnywhereTurnedOff) ? MacAnywhereState::turnedOff
                   : has(flagAnywhereLinked)  ? MacAnywhereState::linked
                                              : MacAnywhereState::notLinked;
    report.turnedOnByOwner = has(flagAnywhereTurnedOnByOwner);
    payload.anywhere = report;
  }
  payload.wake = macStatusWakeFromWireByte(wakeByte).value_or(Wake::unknown);
  payload.openAtLogin = macStatusLoginFromWireByte(loginByte).value_or(Login::unknown);
  parseExtension(extension, payload);
  return payload;
}

void InputAuthorityPayload::encode(Bytes& out) const { appendUInt8(out, wireByte(state)); }

CodecResult<InputAuthorityPayload> InputAuthorityPayload::decode(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto state = inputAuthorityStateFromWireByte(byte);
  // State has no unknown member and defaults to allowed, so falling back to the default would turn
  // an unreadable byte into permission.
  if (!state) return payload_detail::invalidEnumRawValue();
  return InputAuthorityPayload{*state};
}

void InputRefusedPayload::encode(Bytes& out) const { appendUInt8(out, wireByte(reason)); }

CodecResult<InputRefusedPayload> InputRefusedPayload::decode(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto reason = inputRefusedReasonFromWireByte(byte);
  if (!reason) return payload_detail::invalidEnumRawValue();
  return InputRefusedPayload{*reason};
}

std::optional<InputAuthorityPayload::State> inputAuthorityStateFromWireByte(std::uint8_t byte) {
  if (byte > 6) return std::nullopt;
  return static_cast<InputAuthorityPayload::State>(byte);
}

std::optional<InputRefusedPayload::Reason> inputRefusedReasonFromWireByte(std::uint8_t byte) {
  // Starts at 1 where State starts at 0, so the two can't be cast into each other: takeoverPending
  // is 3 here and 2 there. KeyboardAckPayload::decode uses this mapping too, so widening it also
  // changes which acknowledgements are accepted.
  if (byte < 1 || byte > 6) return std::nullopt;
  return static_cast<InputRefusedPayload::Reason>(byte);
}

}  // namespace protocol
