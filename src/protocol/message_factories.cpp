// ProtocolMessage's special members and its named factories, each factory
// keeping kind and payload type in step.
#include <utility>

#include "protocol/message.hpp"

namespace protocol {

// Takes the payload by value and moves it into the member, so a temporary is not copied on its way
// in. In each initialiser the outer name is the member and the inner one the parameter. Nothing
// here compares the two arguments: a mismatched pair would be stored as given, and it is the
// factories below that pair them.
ProtocolMessage::ProtocolMessage(MessageKind kind, MessagePayload payload) : kind(kind), payload(std::move(payload)) {}
// The special members are defaulted here rather than inside the class, so their code is generated
// in this source file, where the payload types have to be complete.
ProtocolMessage::ProtocolMessage(const ProtocolMessage&) = default;
// With noexcept, a growing std::vector moves its messages; without it the vector would copy each
// copyable message, payload included. The promise is binding: an exception from a member's move
// would end in std::terminate.
ProtocolMessage::ProtocolMessage(ProtocolMessage&&) noexcept = default;
// Both assignments replace kind and payload together, so the target never keeps its old kind
// beside a new payload once the assignment has completed.
ProtocolMessage& ProtocolMessage::operator=(const ProtocolMessage&) = default;
ProtocolMessage& ProtocolMessage::operator=(ProtocolMessage&&) noexcept = default;
ProtocolMessage::~ProtocolMessage() = default;

// The braced return calls the two-argument constructor and converts p to MessagePayload on the
// way. Because this is copy-list-initialisation, marking that constructor explicit would stop this
// factory and the others from compiling.
ProtocolMessage ProtocolMessage::authBegin(AuthBeginPayload p) {
  return {MessageKind::authBegin, std::move(p)};
}

ProtocolMessage ProtocolMessage::authChallenge(AuthChallengePayload p) {
  return {MessageKind::authChallenge, std::move(p)};
}

ProtocolMessage ProtocolMessage::sessionAuthResponse(SessionAuthResponsePayload p) {
  return {MessageKind::sessionAuthResponse, std::move(p)};
}

ProtocolMessage ProtocolMessage::pairingConfirm(PairingConfirmPayload p) {
  return {MessageKind::pairingConfirm, std::move(p)};
}

// Takes the same SealedPayload type as secureEnvelope, so the payload alone does not tell the two
// apart; a reader has to look at kind first.
ProtocolMessage ProtocolMessage::identityExchange(SealedPayload p) {
  return {MessageKind::identityExchange, std::move(p)};
}

ProtocolMessage ProtocolMessage::authResult(AuthResultPayload p) {
  return {MessageKind::authResult, std::move(p)};
}

// Swapping this kind with identityExchange would still compile, since both wrap a SealedPayload.
// The compiler gives no help here when the lines are edited.
ProtocolMessage ProtocolMessage::secureEnvelope(SealedPayload p) {
  return {MessageKind::secureEnvelope, std::move(p)};
}

ProtocolMessage ProtocolMessage::hello(HelloPayload p) {
  return {MessageKind::hello, std::move(p)};
}

ProtocolMessage ProtocolMessage::helloAck(HelloAckPayload p) {
  return {MessageKind::helloAck, std::move(p)};
}

ProtocolMessage ProtocolMessage::reachabilityUpdate(ReachabilityUpdatePayload p) {
  return {MessageKind::reachabilityUpdate, std::move(p)};
}

ProtocolMessage ProtocolMessage::videoConfig(VideoConfigPayload p) {
  return {MessageKind::videoConfig, std::move(p)};
}

ProtocolMessage ProtocolMessage::videoFrame(VideoFramePayload p) {
  return {MessageKind::videoFrame, std::move(p)};
}

ProtocolMessage ProtocolMessage::videoError(VideoErrorPayload p) {
  return {MessageKind::videoError, std::move(p)};
}

ProtocolMessage ProtocolMessage::displayList(DisplayListPayload p) {
  return {MessageKind::displayList, std::move(p)};
}

ProtocolMessage ProtocolMessage::selectDisplay(SelectDisplayPayload p) {
  return {MessageKind::selectDisplay, std::move(p)};
}

// A message without data still needs a payload argument, and std::monostate fills that place. Code
// that inspects the payload must therefore expect the empty alternative for this kind.
ProtocolMessage ProtocolMessage::requestKeyFrame() {
  return {MessageKind::requestKeyFrame, std::monostate{}};
}

ProtocolMessage ProtocolMessage::streamStats(StreamStatsPayload p) {
  return {MessageKind::streamStats, std::move(p)};
}

ProtocolMessage ProtocolMessage::videoClock(VideoClockPayload p) {
  return {MessageKind::videoClock, std::move(p)};
}

ProtocolMessage ProtocolMessage::videoAck(VideoAckPayload p) {
  return {MessageKind::videoAck, std::move(p)};
}

// Pausing and resuming are two kinds with the same empty payload, not one kind with a flag, so
// kind carries the whole meaning.
ProtocolMessage ProtocolMessage::pauseVideo() {
  return {MessageKind::pauseVideo, std::monostate{}};
}

ProtocolMessage ProtocolMessage::resumeVideo() {
  return {MessageKind::resumeVideo, std::monostate{}};
}

// Unlike pointerShape and pointerPosition, this message carries no data and takes no argument.
ProtocolMessage ProtocolMessage::pointerOverlay() {
  return {MessageKind::pointerOverlay, std::monostate{}};
}

ProtocolMessage ProtocolMessage::pointerShape(PointerShapePayload p) {
  return {MessageKind::pointerShape, std::move(p)};
}

ProtocolMessage ProtocolMessage::pointerPosition(PointerPositionPayload p) {
  return {MessageKind::pointerPosition, std::move(p)};
}

ProtocolMessage ProtocolMessage::viewerReport(ViewerReportPayload p) {
  return {MessageKind::viewerReport, std::move(p)};
}

ProtocolMessage ProtocolMessage::phoneTimeline(PhoneTimelinePayload p) {
  return {MessageKind::phoneTimeline, std::move(p)};
}

// The parameter is taken by value as in the other factories: a caller that passes a named payload
// keeps its own, at the price of a copy, while one that passes std::move(payload) gives it up.
ProtocolMessage ProtocolMessage::mouseMove(MouseMovePayload p) {
  return {MessageKind::mouseMove, std::move(p)};
}

ProtocolMessage ProtocolMessage::mouseButton(MouseButtonPayload p) {
  return {MessageKind::mouseButton, std::move(p)};
}

ProtocolMessage ProtocolMessage::mouseClick(MouseClickPayload p) {
  return {MessageKind::mouseClick, std::move(p)};
}

ProtocolMessage ProtocolMessage::mouseDragged(MouseDraggedPayload p) {
  return {MessageKind::mouseDragged, std::move(p)};
}

ProtocolMessage ProtocolMessage::scroll(ScrollPayload p) {
  return {MessageKind::scroll, std::move(p)};
}

ProtocolMessage ProtocolMessage::mouseMoveRelative(MouseMoveRelativePayload p) {
  return {MessageKind::mouseMoveRelative, std::move(p)};
}

// The "Current" variants have kinds of their own and name their own payload types, so they are not
// interchangeable with mouseClick and mouseButton.
ProtocolMessage ProtocolMessage::mouseClickCurrent(MouseClickCurrentPayload p) {
  return {MessageKind::mouseClickCurrent, std::move(p)};
}

ProtocolMessage ProtocolMessage::mouseButtonCurrent(MouseButtonCurrentPayload p) {
  return {MessageKind::mouseButtonCurrent, std::move(p)};
}

ProtocolMessage ProtocolMessage::inputTarget(InputTargetPayload p) {
  return {MessageKind::inputTarget, std::move(p)};
}

ProtocolMessage ProtocolMessage::textInput(TextInputPayload p) {
  return {MessageKind::textInput, std::move(p)};
}

ProtocolMessage ProtocolMessage::specialKey(SpecialKeyPayload p) {
  return {MessageKind::specialKey, std::move(p)};
}

ProtocolMessage ProtocolMessage::keyboardInput(KeyboardInputPayload p) {
  return {MessageKind::keyboardInput, std::move(p)};
}

ProtocolMessage ProtocolMessage::keyboardAck(KeyboardAckPayload p) {
  return {MessageKind::keyboardAck, std::move(p)};
}

// The payload type is plain ClipboardPayload, without the "Update" of the kind, so a search for
// the kind's name does not find it.
ProtocolMessage ProtocolMessage::clipboardUpdate(ClipboardPayload p) {
  return {MessageKind::clipboardUpdate, std::move(p)};
}

ProtocolMessage ProtocolMessage::fileOffer(FileOfferPayload p) {
  return {MessageKind::fileOffer, std::move(p)};
}

// FileChunkPayload owns its bytes, so the move matters most here: it hands the buffer on, where a
// copy would duplicate the whole chunk. A caller avoids the remaining copy by passing a temporary
// or a moved payload.
ProtocolMessage ProtocolMessage::fileChunk(FileChunkPayload p) {
  return {MessageKind::fileChunk, std::move(p)};
}

// The digest in this payload is optional; when it is absent the encoded message simply ends after
// the transfer ID.
ProtocolMessage ProtocolMessage::fileComplete(FileCompletePayload p) {
  return {MessageKind::fileComplete, std::move(p)};
}

ProtocolMessage ProtocolMessage::fileRequest(FileRequestPayload p) {
  return {MessageKind::fileRequest, std::move(p)};
}

ProtocolMessage ProtocolMessage::fileRequestEnded(FileRequestEndedPayload p) {
  return {MessageKind::fileRequestEnded, std::move(p)};
}

ProtocolMessage ProtocolMessage::fileReceived(FileReceivedPayload p) {
  return {MessageKind::fileReceived, std::move(p)};
}

// The payload holds the reason as a raw code next to a text, and the factory does not derive one
// from the other, so the caller fills in both.
ProtocolMessage ProtocolMessage::fileRejected(FileRejectedPayload p) {
  return {MessageKind::fileRejected, std::move(p)};
}

ProtocolMessage ProtocolMessage::fileProgress(FileProgressPayload p) {
  return {MessageKind::fileProgress, std::move(p)};
}

ProtocolMessage ProtocolMessage::systemCommand(SystemCommandPayload p) {
  return {MessageKind::systemCommand, std::move(p)};
}

// The request is empty while its answer, runningApplications, carries data; the two are separate
// kinds.
ProtocolMessage ProtocolMessage::runningApplicationsRequest() {
  return {MessageKind::runningApplicationsRequest, std::monostate{}};
}

ProtocolMessage ProtocolMessage::runningApplications(RunningApplicationsPayload p) {
  return {MessageKind::runningApplications, std::move(p)};
}

ProtocolMessage ProtocolMessage::activateApplication(ActivateApplicationPayload p) {
  return {MessageKind::activateApplication, std::move(p)};
}

// The number is passed straight through as a std::uint64_t; there is nothing to move. The payload
// has the same type as that of pong, so only kind separates a probe from its reply.
ProtocolMessage ProtocolMessage::ping(std::uint64_t value) {
  return {MessageKind::ping, value};
}

ProtocolMessage ProtocolMessage::pong(std::uint64_t value) {
  return {MessageKind::pong, value};
}

ProtocolMessage ProtocolMessage::qualityPreference(QualityPreferencePayload p) {
  return {MessageKind::qualityPreference, std::move(p)};
}

// The JSON size is not checked here. AgentMessagePayload::decode refuses more than 8,388,608
// bytes, so the sender has to stay within that for the message to be read.
ProtocolMessage ProtocolMessage::agentMessage(AgentMessagePayload p) {
  return {MessageKind::agentMessage, std::move(p)};
}

// An empty token is a valid argument, but taskID and bundleID must not be empty and sentAt must be
// finite, or the payload's decode refuses the message.
ProtocolMessage ProtocolMessage::liveActivityToken(LiveActivityTokenPayload p) {
  return {MessageKind::liveActivityToken, std::move(p)};
}

// The nonce and the key must hold exactly 32 bytes each when the payload is filled in; the decoder
// accepts no other length.
ProtocolMessage ProtocolMessage::anywhereLinkRequest(AnywhereLinkRequestPayload p) {
  return {MessageKind::anywhereLinkRequest, std::move(p)};
}

// Decoding expects a key of 32 bytes and two signatures of 64 bytes each, with a version text of
// at most 32 bytes.
ProtocolMessage ProtocolMessage::anywhereLinkResponse(AnywhereLinkResponsePayload p) {
  return {MessageKind::anywhereLinkResponse, std::move(p)};
}

ProtocolMessage ProtocolMessage::anywhereLinkRefused(AnywhereLinkRefusedPayload p) {
  return {MessageKind::anywhereLinkRefused, std::move(p)};
}

ProtocolMessage ProtocolMessage::anywhereLinkCommitted(AnywhereLinkCommittedPayload p) {
  return {MessageKind::anywhereLinkCommitted, std::move(p)};
}

ProtocolMessage ProtocolMessage::anywherePreference(AnywherePreferencePayload p) {
  return {MessageKind::anywherePreference, std::move(p)};
}

ProtocolMessage ProtocolMessage::peerProfile(PeerProfilePayload p) {
  return {MessageKind::peerProfile, std::move(p)};
}

// Carries no reason or other detail, because the empty payload has no room for any. Adding one
// would change both the signature and the payload type.
ProtocolMessage ProtocolMessage::sessionClosing() {
  return {MessageKind::sessionClosing, std::monostate{}};
}

ProtocolMessage ProtocolMessage::macStatus(MacStatusPayload p) {
  return {MessageKind::macStatus, std::move(p)};
}

ProtocolMessage ProtocolMessage::pairingForgotten() {
  return {MessageKind::pairingForgotten, std::monostate{}};
}

ProtocolMessage ProtocolMessage::inputAuthority(InputAuthorityPayload p) {
  return {MessageKind::inputAuthority, std::move(p)};
}

ProtocolMessage ProtocolMessage::inputRefused(InputRefusedPayload p) {
  return {MessageKind::inputRefused, std::move(p)};
}

ProtocolMessage ProtocolMessage::remoteAccessEnded(RemoteAccessEndedPayload p) {
  return {MessageKind::remoteAccessEnded, std::move(p)};
}

ProtocolMessage ProtocolMessage::accountAssertionRenewal(AccountAssertionRenewalPayload p) {
  return {MessageKind::accountAssertionRenewal, std::move(p)};
}

ProtocolMessage ProtocolMessage::accountAssertionRenewed(AccountAssertionRenewedPayload p) {
  return {MessageKind::accountAssertionRenewed, std::move(p)};
}

// Here the payload type is named for a request although the kind is not; the answer has its own
// kind in lockScreenSignInResult.
ProtocolMessage ProtocolMessage::lockScreenSignIn(LockScreenSignInRequestPayload p) {
  return {MessageKind::lockScreenSignIn, std::move(p)};
}

ProtocolMessage ProtocolMessage::lockScreenSignInResult(LockScreenSignInResultPayload p) {
  return {MessageKind::lockScreenSignInResult, std::move(p)};
}


}  // namespace protocol
