#pragma once
// The catalogue of every message of a phone link: category and type bytes,
// payload type, body encoder and decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/handshake_payloads.hpp"
#include "protocol/hello.hpp"
#include "protocol/message_category.hpp"
#include "protocol/payloads/agent.hpp"
#include "protocol/payloads/anywhere.hpp"
#include "protocol/payloads/file.hpp"
#include "protocol/payloads/input.hpp"
#include "protocol/payloads/keyboard.hpp"
#include "protocol/payloads/lock_screen.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/payloads/profile.hpp"
#include "protocol/payloads/system.hpp"
#include "protocol/payloads/video.hpp"
#include "protocol/reachability_payload.hpp"
#include "protocol/renewal_payloads.hpp"
#include "protocol/small_payloads.hpp"
#include "protocol/video_payloads.hpp"

namespace protocol {

// The 73 cases, in catalogue order (category, then type byte).
enum class MessageKind : std::uint8_t {
  // authentication (1)
  authBegin, authChallenge, sessionAuthResponse, pairingConfirm, identityExchange, authResult, secureEnvelope,
  // session (2)
  hello, helloAck, reachabilityUpdate,
  // video (3)
  videoConfig, videoFrame, videoError, displayList, selectDisplay, requestKeyFrame, streamStats, videoClock,
  videoAck, pauseVideo, resumeVideo, pointerOverlay, pointerShape, pointerPosition, viewerReport, phoneTimeline,
  // input (4)
  mouseMove, mouseButton, mouseClick, mouseDragged, scroll, mouseMoveRelative, mouseClickCurrent,
  mouseButtonCurrent, inputTarget,
  // keyboard (5)
  textInput, specialKey, keyboardInput, keyboardAck,
  // clipboard (6)
  clipboardUpdate,
  // file (7)
  fileOffer, fileChunk, fileComplete, fileRequest, fileRequestEnded, fileReceived, fileRejected, fileProgress,
  // system (8)
  systemCommand, runningApplicationsRequest, runningApplications, activateApplication,
  // heartbeat (9)
  ping, pong,
  // quality (10)
  qualityPreference,
  // agent (11)
  agentMessage, liveActivityToken,
  // anywhere (12)
  anywhereLinkRequest, anywhereLinkResponse, anywhereLinkRefused, anywhereLinkCommitted, anywherePreference,
  // profile (13)
  peerProfile,
  // presence (14)
  sessionClosing, macStatus, pairingForgotten, inputAuthority, inputRefused, remoteAccessEnded,
  accountAssertionRenewal, accountAssertionRenewed,
  // lockScreen (15)
  lockScreenSignIn, lockScreenSignInResult,
};

inline constexpr std::size_t messageKindCount = 73;

MessageCategory categoryOf(MessageKind kind);
std::uint8_t typeByteOf(MessageKind kind);
// The case that a (category, type byte) pair names, or none.
std::optional<MessageKind> messageKindFor(MessageCategory category, std::uint8_t typeByte);
// The case name ("secureEnvelope").
const char* describe(MessageKind kind);

// One alternative per payload type; the kind says which case a shared type
// (SealedPayload, the heartbeat's u64) belongs to. std::monostate: no payload.
using MessagePayload = std::variant<
    std::monostate, std::uint64_t, SealedPayload, AuthBeginPayload, AuthChallengePayload,
    SessionAuthResponsePayload, PairingConfirmPayload, AuthResultPayload, HelloPayload, HelloAckPayload,
    ReachabilityUpdatePayload, VideoConfigPayload, VideoFramePayload, VideoErrorPayload, DisplayListPayload,
    SelectDisplayPayload, StreamStatsPayload, VideoClockPayload, VideoAckPayload, PointerShapePayload,
    PointerPositionPayload, ViewerReportPayload, PhoneTimelinePayload, MouseMovePayload, MouseButtonPayload,
    MouseClickPayload, MouseDraggedPayload, ScrollPayload, MouseMoveRelativePayload, MouseClickCurrentPayload,
    MouseButtonCurrentPayload, InputTargetPayload, TextInputPayload, SpecialKeyPayload, KeyboardInputPayload,
    KeyboardAckPayload, ClipboardPayload, FileOfferPayload, FileChunkPayload, FileCompletePayload,
    FileRequestPayload, FileRequestEndedPayload, FileReceivedPayload, FileRejectedPayload, FileProgressPayload,
    SystemCommandPayload, RunningApplicationsPayload, ActivateApplicationPayload, QualityPreferencePayload,
    AgentMessagePayload, LiveActivityTokenPayload, AnywhereLinkRequestPayload, AnywhereLinkResponsePayload,
    AnywhereLinkRefusedPayload, AnywhereLinkCommittedPayload, AnywherePreferencePayload, PeerProfilePayload,
    MacStatusPayload, InputAuthorityPayload, InputRefusedPayload, RemoteAccessEndedPayload,
    AccountAssertionRenewalPayload, AccountAssertionRenewedPayload, LockScreenSignInRequestPayload,
    LockScreenSignInResultPayload>;

// Build messages with the named factories, which keep kind and payload type
// in step; switch on `kind` and read the payload with payloadAs<T>().
struct ProtocolMessage {
  MessageKind kind = MessageKind::requestKeyFrame;
  MessagePayload payload;

  bool operator==(const ProtocolMessage&) const = default;

  template <typename T>
  const T* payloadAs() const {
    return std::get_if<T>(&payload);
  }

  MessageCategory category() const { return categoryOf(kind); }
  // The category's raw value minus 1.
  int categoryIndex() const { return static_cast<int>(categoryOf(kind)) - 1; }
  std::uint8_t typeByte() const { return typeByteOf(kind); }

  // Category byte, type byte, payload.
  Bytes encodedBody() const;
  // The body after `room` free bytes, in a buffer with room for `tail` more
  // at the end: a record layer seals it where it lies.
  Bytes encodedBody(std::size_t room, std::size_t tail) const;
  void encodePayload(Bytes& out) const;
  // A u32 body length, then the body. Does not check the parser's 16 MiB limit.
  Bytes encodeFrame() const;

  // A whole body: category byte, type byte, payload.
  static CodecResult<ProtocolMessage> decode(ByteView body);
  static CodecResult<ProtocolMessage> decodePayload(MessageCategory category, std::uint8_t typeByte,
                                                    ByteView payload);
  // A whole body that decode() would read as a fileChunk, read without
  // copying its data; nothing for any other body.
  static std::optional<FileChunkView> decodeFileChunkView(ByteView body);

  // authentication
  static ProtocolMessage authBegin(AuthBeginPayload p) { return {MessageKind::authBegin, std::move(p)}; }
  static ProtocolMessage authChallenge(AuthChallengePayload p) { return {MessageKind::authChallenge, std::move(p)}; }
  static ProtocolMessage sessionAuthResponse(SessionAuthResponsePayload p) {
    return {MessageKind::sessionAuthResponse, std::move(p)};
  }
  static ProtocolMessage pairingConfirm(PairingConfirmPayload p) { return {MessageKind::pairingConfirm, std::move(p)}; }
  static ProtocolMessage identityExchange(SealedPayload p) { return {MessageKind::identityExchange, std::move(p)}; }
  static ProtocolMessage authResult(AuthResultPayload p) { return {MessageKind::authResult, std::move(p)}; }
  static ProtocolMessage secureEnvelope(SealedPayload p) { return {MessageKind::secureEnvelope, std::move(p)}; }
  // session
  static ProtocolMessage hello(HelloPayload p) { return {MessageKind::hello, std::move(p)}; }
  static ProtocolMessage helloAck(HelloAckPayload p) { return {MessageKind::helloAck, std::move(p)}; }
  static ProtocolMessage reachabilityUpdate(ReachabilityUpdatePayload p) {
    return {MessageKind::reachabilityUpdate, std::move(p)};
  }
  // video
  static ProtocolMessage videoConfig(VideoConfigPayload p) { return {MessageKind::videoConfig, std::move(p)}; }
  static ProtocolMessage videoFrame(VideoFramePayload p) { return {MessageKind::videoFrame, std::move(p)}; }
  static ProtocolMessage videoError(VideoErrorPayload p) { return {MessageKind::videoError, std::move(p)}; }
  static ProtocolMessage displayList(DisplayListPayload p) { return {MessageKind::displayList, std::move(p)}; }
  static ProtocolMessage selectDisplay(SelectDisplayPayload p) { return {MessageKind::selectDisplay, std::move(p)}; }
  static ProtocolMessage requestKeyFrame() { return {MessageKind::requestKeyFrame, std::monostate{}}; }
  static ProtocolMessage streamStats(StreamStatsPayload p) { return {MessageKind::streamStats, std::move(p)}; }
  static ProtocolMessage videoClock(VideoClockPayload p) { return {MessageKind::videoClock, std::move(p)}; }
  static ProtocolMessage videoAck(VideoAckPayload p) { return {MessageKind::videoAck, std::move(p)}; }
  static ProtocolMessage pauseVideo() { return {MessageKind::pauseVideo, std::monostate{}}; }
  static ProtocolMessage resumeVideo() { return {MessageKind::resumeVideo, std::monostate{}}; }
  static ProtocolMessage pointerOverlay() { return {MessageKind::pointerOverlay, std::monostate{}}; }
  static ProtocolMessage pointerShape(PointerShapePayload p) { return {MessageKind::pointerShape, std::move(p)}; }
  static ProtocolMessage pointerPosition(PointerPositionPayload p) {
    return {MessageKind::pointerPosition, std::move(p)};
  }
  static ProtocolMessage viewerReport(ViewerReportPayload p) { return {MessageKind::viewerReport, std::move(p)}; }
  static ProtocolMessage phoneTimeline(PhoneTimelinePayload p) { return {MessageKind::phoneTimeline, std::move(p)}; }
  // input
  static ProtocolMessage mouseMove(MouseMovePayload p) { return {MessageKind::mouseMove, std::move(p)}; }
  static ProtocolMessage mouseButton(MouseButtonPayload p) { return {MessageKind::mouseButton, std::move(p)}; }
  static ProtocolMessage mouseClick(MouseClickPayload p) { return {MessageKind::mouseClick, std::move(p)}; }
  static ProtocolMessage mouseDragged(MouseDraggedPayload p) { return {MessageKind::mouseDragged, std::move(p)}; }
  static ProtocolMessage scroll(ScrollPayload p) { return {MessageKind::scroll, std::move(p)}; }
  static ProtocolMessage mouseMoveRelative(MouseMoveRelativePayload p) {
    return {MessageKind::mouseMoveRelative, std::move(p)};
  }
  static ProtocolMessage mouseClickCurrent(MouseClickCurrentPayload p) {
    return {MessageKind::mouseClickCurrent, std::move(p)};
  }
  static ProtocolMessage mouseButtonCurrent(MouseButtonCurrentPayload p) {
    return {MessageKind::mouseButtonCurrent, std::move(p)};
  }
  static ProtocolMessage inputTarget(InputTargetPayload p) { return {MessageKind::inputTarget, std::move(p)}; }
  // keyboard
  static ProtocolMessage textInput(TextInputPayload p) { return {MessageKind::textInput, std::move(p)}; }
  static ProtocolMessage specialKey(SpecialKeyPayload p) { return {MessageKind::specialKey, std::move(p)}; }
  static ProtocolMessage keyboardInput(KeyboardInputPayload p) { return {MessageKind::keyboardInput, std::move(p)}; }
  static ProtocolMessage keyboardAck(KeyboardAckPayload p) { return {MessageKind::keyboardAck, std::move(p)}; }
  // clipboard
  static ProtocolMessage clipboardUpdate(ClipboardPayload p) { return {MessageKind::clipboardUpdate, std::move(p)}; }
  // file
  static ProtocolMessage fileOffer(FileOfferPayload p) { return {MessageKind::fileOffer, std::move(p)}; }
  static ProtocolMessage fileChunk(FileChunkPayload p) { return {MessageKind::fileChunk, std::move(p)}; }
  static ProtocolMessage fileComplete(FileCompletePayload p) { return {MessageKind::fileComplete, std::move(p)}; }
  static ProtocolMessage fileRequest(FileRequestPayload p) { return {MessageKind::fileRequest, std::move(p)}; }
  static ProtocolMessage fileRequestEnded(FileRequestEndedPayload p) {
    return {MessageKind::fileRequestEnded, std::move(p)};
  }
  static ProtocolMessage fileReceived(FileReceivedPayload p) { return {MessageKind::fileReceived, std::move(p)}; }
  static ProtocolMessage fileRejected(FileRejectedPayload p) { return {MessageKind::fileRejected, std::move(p)}; }
  static ProtocolMessage fileProgress(FileProgressPayload p) { return {MessageKind::fileProgress, std::move(p)}; }
  // system
  static ProtocolMessage systemCommand(SystemCommandPayload p) { return {MessageKind::systemCommand, std::move(p)}; }
  static ProtocolMessage runningApplicationsRequest() {
    return {MessageKind::runningApplicationsRequest, std::monostate{}};
  }
  static ProtocolMessage runningApplications(RunningApplicationsPayload p) {
    return {MessageKind::runningApplications, std::move(p)};
  }
  static ProtocolMessage activateApplication(ActivateApplicationPayload p) {
    return {MessageKind::activateApplication, std::move(p)};
  }
  // heartbeat
  static ProtocolMessage ping(std::uint64_t value) { return {MessageKind::ping, value}; }
  static ProtocolMessage pong(std::uint64_t value) { return {MessageKind::pong, value}; }
  // quality
  static ProtocolMessage qualityPreference(QualityPreferencePayload p) {
    return {MessageKind::qualityPreference, std::move(p)};
  }
  // agent
  static ProtocolMessage agentMessage(AgentMessagePayload p) { return {MessageKind::agentMessage, std::move(p)}; }
  static ProtocolMessage liveActivityToken(LiveActivityTokenPayload p) {
    return {MessageKind::liveActivityToken, std::move(p)};
  }
  // anywhere
  static ProtocolMessage anywhereLinkRequest(AnywhereLinkRequestPayload p) {
    return {MessageKind::anywhereLinkRequest, std::move(p)};
  }
  static ProtocolMessage anywhereLinkResponse(AnywhereLinkResponsePayload p) {
    return {MessageKind::anywhereLinkResponse, std::move(p)};
  }
  static ProtocolMessage anywhereLinkRefused(AnywhereLinkRefusedPayload p) {
    return {MessageKind::anywhereLinkRefused, std::move(p)};
  }
  static ProtocolMessage anywhereLinkCommitted(AnywhereLinkCommittedPayload p) {
    return {MessageKind::anywhereLinkCommitted, std::move(p)};
  }
  static ProtocolMessage anywherePreference(AnywherePreferencePayload p) {
    return {MessageKind::anywherePreference, std::move(p)};
  }
  // profile
  static ProtocolMessage peerProfile(PeerProfilePayload p) { return {MessageKind::peerProfile, std::move(p)}; }
  // presence
  static ProtocolMessage sessionClosing() { return {MessageKind::sessionClosing, std::monostate{}}; }
  static ProtocolMessage macStatus(MacStatusPayload p) { return {MessageKind::macStatus, std::move(p)}; }
  static ProtocolMessage pairingForgotten() { return {MessageKind::pairingForgotten, std::monostate{}}; }
  static ProtocolMessage inputAuthority(InputAuthorityPayload p) { return {MessageKind::inputAuthority, std::move(p)}; }
  static ProtocolMessage inputRefused(InputRefusedPayload p) { return {MessageKind::inputRefused, std::move(p)}; }
  static ProtocolMessage remoteAccessEnded(RemoteAccessEndedPayload p) {
    return {MessageKind::remoteAccessEnded, std::move(p)};
  }
  static ProtocolMessage accountAssertionRenewal(AccountAssertionRenewalPayload p) {
    return {MessageKind::accountAssertionRenewal, std::move(p)};
  }
  static ProtocolMessage accountAssertionRenewed(AccountAssertionRenewedPayload p) {
    return {MessageKind::accountAssertionRenewed, std::move(p)};
  }
  // lockScreen
  static ProtocolMessage lockScreenSignIn(LockScreenSignInRequestPayload p) {
    return {MessageKind::lockScreenSignIn, std::move(p)};
  }
  static ProtocolMessage lockScreenSignInResult(LockScreenSignInResultPayload p) {
    return {MessageKind::lockScreenSignInResult, std::move(p)};
  }
};


}  // namespace protocol
