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

  // Copying, moving and destroying are out of line: inlined, each one
  // visits all 65 alternatives, which cost several seconds of optimising in
  // every file that handled a message. Comparing stays inline, so that only
  // the files that compare (the tests) compile it.
  ProtocolMessage() = default;
  ProtocolMessage(MessageKind kind, MessagePayload payload);
  ProtocolMessage(const ProtocolMessage&);
  ProtocolMessage(ProtocolMessage&&) noexcept;
  ProtocolMessage& operator=(const ProtocolMessage&);
  ProtocolMessage& operator=(ProtocolMessage&&) noexcept;
  ~ProtocolMessage();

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

  // Out of line too: converting into the payload variant weighs its 65
  // alternatives.
  // authentication
  static ProtocolMessage authBegin(AuthBeginPayload p);
  static ProtocolMessage authChallenge(AuthChallengePayload p);
  static ProtocolMessage sessionAuthResponse(SessionAuthResponsePayload p);
  static ProtocolMessage pairingConfirm(PairingConfirmPayload p);
  static ProtocolMessage identityExchange(SealedPayload p);
  static ProtocolMessage authResult(AuthResultPayload p);
  static ProtocolMessage secureEnvelope(SealedPayload p);
  // session
  static ProtocolMessage hello(HelloPayload p);
  static ProtocolMessage helloAck(HelloAckPayload p);
  static ProtocolMessage reachabilityUpdate(ReachabilityUpdatePayload p);
  // video
  static ProtocolMessage videoConfig(VideoConfigPayload p);
  static ProtocolMessage videoFrame(VideoFramePayload p);
  static ProtocolMessage videoError(VideoErrorPayload p);
  static ProtocolMessage displayList(DisplayListPayload p);
  static ProtocolMessage selectDisplay(SelectDisplayPayload p);
  static ProtocolMessage requestKeyFrame();
  static ProtocolMessage streamStats(StreamStatsPayload p);
  static ProtocolMessage videoClock(VideoClockPayload p);
  static ProtocolMessage videoAck(VideoAckPayload p);
  static ProtocolMessage pauseVideo();
  static ProtocolMessage resumeVideo();
  static ProtocolMessage pointerOverlay();
  static ProtocolMessage pointerShape(PointerShapePayload p);
  static ProtocolMessage pointerPosition(PointerPositionPayload p);
  static ProtocolMessage viewerReport(ViewerReportPayload p);
  static ProtocolMessage phoneTimeline(PhoneTimelinePayload p);
  // input
  static ProtocolMessage mouseMove(MouseMovePayload p);
  static ProtocolMessage mouseButton(MouseButtonPayload p);
  static ProtocolMessage mouseClick(MouseClickPayload p);
  static ProtocolMessage mouseDragged(MouseDraggedPayload p);
  static ProtocolMessage scroll(ScrollPayload p);
  static ProtocolMessage mouseMoveRelative(MouseMoveRelativePayload p);
  static ProtocolMessage mouseClickCurrent(MouseClickCurrentPayload p);
  static ProtocolMessage mouseButtonCurrent(MouseButtonCurrentPayload p);
  static ProtocolMessage inputTarget(InputTargetPayload p);
  // keyboard
  static ProtocolMessage textInput(TextInputPayload p);
  static ProtocolMessage specialKey(SpecialKeyPayload p);
  static ProtocolMessage keyboardInput(KeyboardInputPayload p);
  static ProtocolMessage keyboardAck(KeyboardAckPayload p);
  // clipboard
  static ProtocolMessage clipboardUpdate(ClipboardPayload p);
  // file
  static ProtocolMessage fileOffer(FileOfferPayload p);
  static ProtocolMessage fileChunk(FileChunkPayload p);
  static ProtocolMessage fileComplete(FileCompletePayload p);
  static ProtocolMessage fileRequest(FileRequestPayload p);
  static ProtocolMessage fileRequestEnded(FileRequestEndedPayload p);
  static ProtocolMessage fileReceived(FileReceivedPayload p);
  static ProtocolMessage fileRejected(FileRejectedPayload p);
  static ProtocolMessage fileProgress(FileProgressPayload p);
  // system
  static ProtocolMessage systemCommand(SystemCommandPayload p);
  static ProtocolMessage runningApplicationsRequest();
  static ProtocolMessage runningApplications(RunningApplicationsPayload p);
  static ProtocolMessage activateApplication(ActivateApplicationPayload p);
  // heartbeat
  static ProtocolMessage ping(std::uint64_t value);
  static ProtocolMessage pong(std::uint64_t value);
  // quality
  static ProtocolMessage qualityPreference(QualityPreferencePayload p);
  // agent
  static ProtocolMessage agentMessage(AgentMessagePayload p);
  static ProtocolMessage liveActivityToken(LiveActivityTokenPayload p);
  // anywhere
  static ProtocolMessage anywhereLinkRequest(AnywhereLinkRequestPayload p);
  static ProtocolMessage anywhereLinkResponse(AnywhereLinkResponsePayload p);
  static ProtocolMessage anywhereLinkRefused(AnywhereLinkRefusedPayload p);
  static ProtocolMessage anywhereLinkCommitted(AnywhereLinkCommittedPayload p);
  static ProtocolMessage anywherePreference(AnywherePreferencePayload p);
  // profile
  static ProtocolMessage peerProfile(PeerProfilePayload p);
  // presence
  static ProtocolMessage sessionClosing();
  static ProtocolMessage macStatus(MacStatusPayload p);
  static ProtocolMessage pairingForgotten();
  static ProtocolMessage inputAuthority(InputAuthorityPayload p);
  static ProtocolMessage inputRefused(InputRefusedPayload p);
  static ProtocolMessage remoteAccessEnded(RemoteAccessEndedPayload p);
  static ProtocolMessage accountAssertionRenewal(AccountAssertionRenewalPayload p);
  static ProtocolMessage accountAssertionRenewed(AccountAssertionRenewedPayload p);
  // lockScreen
  static ProtocolMessage lockScreenSignIn(LockScreenSignInRequestPayload p);
  static ProtocolMessage lockScreenSignInResult(LockScreenSignInResultPayload p);
};


}  // namespace protocol
