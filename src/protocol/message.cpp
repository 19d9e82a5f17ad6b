/*
 * Maps message kinds to their two header bytes and payload decoders through one compile-time
 * table, and encodes and decodes whole messages with it. Outgoing, the kind supplies the category
 * and type bytes while the payload variant picks its own encoder. Incoming, the two bytes are
 * looked up in a reverse index built from the same table, and the row found there decodes the
 * rest. Compile-time checks keep the table in step with the enum, so lookups by kind are plain
 * array accesses.
 */
#include "protocol/message.hpp"

#include <array>
#include <type_traits>

#include "protocol/frame.hpp"
#include "protocol/try.hpp"

namespace protocol {

namespace {

using PayloadDecoder = CodecResult<MessagePayload> (*)(ByteReader&);

// Gives payload types of different shapes one function signature, so that a table row can hold a
// plain pointer to the instantiation. The type is chosen at compile time: nothing to read, a bare
// integer, or a struct with its own decode.
template <typename T>
CodecResult<MessagePayload> decodeAs(ByteReader& reader) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    return MessagePayload{};  // the payload bytes, whatever they are, are not read
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    HOST_TRY(auto value, reader.readUInt64());
    // Naming the alternative selects it directly, with no overload resolution across the whole
    // variant.
    return MessagePayload{std::in_place_type<std::uint64_t>, value};
  } else {
    HOST_TRY(auto payload, T::decode(reader));
    return MessagePayload{std::in_place_type<T>, std::move(payload)};
  }
}

// One row per kind. Kinds may share a payload type, as ping and pong do, so the row and not the
// payload identifies the message.
struct CatalogueEntry {
  MessageKind kind;
  MessageCategory category;
  std::uint8_t type;
  const char* name;
  PayloadDecoder decode;
};

// The name is the stringized enumerator, so describe() cannot drift from the enum when a kind is
// renamed.
#define HOST_ENTRY(kind, category, type, Payload) \
  CatalogueEntry { MessageKind::kind, MessageCategory::category, type, #kind, &decodeAs<Payload> }

using std::monostate;
using u64 = std::uint64_t;

// Rows must follow the enum order, since entryFor() uses the kind as the index. A new message
// needs its enumerator, its row here and a higher messageKindCount, and its payload type must be
// an alternative of MessagePayload.
constexpr std::array<CatalogueEntry, messageKindCount> catalogue{{
    HOST_ENTRY(authBegin, authentication, 1, AuthBeginPayload),
    HOST_ENTRY(authChallenge, authentication, 2, AuthChallengePayload),
    HOST_ENTRY(sessionAuthResponse, authentication, 3, SessionAuthResponsePayload),
    HOST_ENTRY(pairingConfirm, authentication, 4, PairingConfirmPayload),
    HOST_ENTRY(identityExchange, authentication, 5, SealedPayload),
    HOST_ENTRY(authResult, authentication, 6, AuthResultPayload),
    HOST_ENTRY(secureEnvelope, authentication, 7, SealedPayload),
    HOST_ENTRY(hello, session, 1, HelloPayload),
    HOST_ENTRY(helloAck, session, 2, HelloAckPayload),
    HOST_ENTRY(reachabilityUpdate, session, 3, ReachabilityUpdatePayload),
    HOST_ENTRY(videoConfig, video, 1, VideoConfigPayload),
    HOST_ENTRY(videoFrame, video, 2, VideoFramePayload),
    HOST_ENTRY(videoError, video, 3, VideoErrorPayload),
    HOST_ENTRY(displayList, video, 4, DisplayListPayload),
    HOST_ENTRY(selectDisplay, video, 5, SelectDisplayPayload),
    HOST_ENTRY(requestKeyFrame, video, 6, monostate),
    HOST_ENTRY(streamStats, video, 7, StreamStatsPayload),
    HOST_ENTRY(videoClock, video, 8, VideoClockPayload),
    HOST_ENTRY(videoAck, video, 9, VideoAckPayload),
    HOST_ENTRY(pauseVideo, video, 10, monostate),
    HOST_ENTRY(resumeVideo, video, 11, monostate),
    HOST_ENTRY(pointerOverlay, video, 12, monostate),
    HOST_ENTRY(pointerShape, video, 13, PointerShapePayload),
    HOST_ENTRY(pointerPosition, video, 14, PointerPositionPayload),
    HOST_ENTRY(viewerReport, video, 15, ViewerReportPayload),
    HOST_ENTRY(phoneTimeline, video, 16, PhoneTimelinePayload),
    HOST_ENTRY(mouseMove, input, 1, MouseMovePayload),
    HOST_ENTRY(mouseButton, input, 2, MouseButtonPayload),
    HOST_ENTRY(mouseClick, input, 3, MouseClickPayload),
    HOST_ENTRY(mouseDragged, input, 4, MouseDraggedPayload),
    HOST_ENTRY(scroll, input, 5, ScrollPayload),
    HOST_ENTRY(mouseMoveRelative, input, 6, MouseMoveRelativePayload),
    HOST_ENTRY(mouseClickCurrent, input, 7, MouseClickCurrentPayload),
    HOST_ENTRY(mouseButtonCurrent, input, 8, MouseButtonCurrentPayload),
    HOST_ENTRY(inputTarget, input, 9, InputTargetPayload),
    HOST_ENTRY(textInput, keyboard, 1, TextInputPayload),
    HOST_ENTRY(specialKey, keyboard, 2, SpecialKeyPayload),
    HOST_ENTRY(keyboardInput, keyboard, 3, KeyboardInputPayload),
    HOST_ENTRY(keyboardAck, keyboard, 4, KeyboardAckPayload),
    HOST_ENTRY(clipboardUpdate, clipboard, 1, ClipboardPayload),
    HOST_ENTRY(fileOffer, file, 1, FileOfferPayload),
    HOST_ENTRY(fileChunk, file, 2, FileChunkPayload),
    HOST_ENTRY(fileComplete, file, 3, FileCompletePayload),
    HOST_ENTRY(fileRequest, file, 4, FileRequestPayload),
    HOST_ENTRY(fileRequestEnded, file, 5, FileRequestEndedPayload),
    HOST_ENTRY(fileReceived, file, 6, FileReceivedPayload),
    HOST_ENTRY(fileRejected, file, 7, FileRejectedPayload),
    HOST_ENTRY(fileProgress, file, 8, FileProgressPayload),
    HOST_ENTRY(systemCommand, system, 1, SystemCommandPayload),
    HOST_ENTRY(runningApplicationsRequest, system, 2, monostate),
    HOST_ENTRY(runningApplications, system, 3, RunningApplicationsPayload),
    HOST_ENTRY(activateApplication, system, 4, ActivateApplicationPayload),
    HOST_ENTRY(ping, heartbeat, 1, u64),
    HOST_ENTRY(pong, heartbeat, 2, u64),
    HOST_ENTRY(qualityPreference, quality, 1, QualityPreferencePayload),
    HOST_ENTRY(agentMessage, agent, 1, AgentMessagePayload),
    HOST_ENTRY(liveActivityToken, agent, 2, LiveActivityTokenPayload),
    HOST_ENTRY(anywhereLinkRequest, anywhere, 1, AnywhereLinkRequestPayload),
    HOST_ENTRY(anywhereLinkResponse, anywhere, 2, AnywhereLinkResponsePayload),
    HOST_ENTRY(anywhereLinkRefused, anywhere, 3, AnywhereLinkRefusedPayload),
    HOST_ENTRY(anywhereLinkCommitted, anywhere, 4, AnywhereLinkCommittedPayload),
    HOST_ENTRY(anywherePreference, anywhere, 5, AnywherePreferencePayload),
    HOST_ENTRY(peerProfile, profile, 1, PeerProfilePayload),
    HOST_ENTRY(sessionClosing, presence, 1, monostate),
    HOST_ENTRY(macStatus, presence, 2, MacStatusPayload),
    HOST_ENTRY(pairingForgotten, presence, 3, monostate),
    HOST_ENTRY(inputAuthority, presence, 4, InputAuthorityPayload),
    HOST_ENTRY(inputRefused, presence, 5, InputRefusedPayload),
    HOST_ENTRY(remoteAccessEnded, presence, 6, RemoteAccessEndedPayload),
    HOST_ENTRY(accountAssertionRenewal, presence, 7, AccountAssertionRenewalPayload),
    HOST_ENTRY(accountAssertionRenewed, presence, 8, AccountAssertionRenewedPayload),
    HOST_ENTRY(lockScreenSignIn, lockScreen, 1, LockScreenSignInRequestPayload),
    HOST_ENTRY(lockScreenSignInResult, lockScreen, 2, LockScreenSignInResultPayload),
}};

#undef HOST_ENTRY

// Also catches a row too few: the last element would be zero-filled, and its kind 0 does not equal
// index 72.
constexpr bool catalogueIsInKindOrder() {
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    if (static_cast<std::size_t>(catalogue[i].kind) != i) return false;
  }
  return true;
}
static_assert(catalogueIsInKindOrder());

// The highest type byte in the catalogue, that of phoneTimeline. A row with a larger one would
// index past the array while kindIndex is built at compile time, which does not compile.
constexpr std::size_t maxTypeByte = 16;

// kindIndex[category][type] = kind + 1, or 0 for a pair the catalogue does not list.
constexpr auto kindIndex = [] {
  // Categories start at 1, so row 0 stays empty and 15 is the last that fits. The kind is stored
  // plus 1 because authBegin is kind 0 and would otherwise look like an unlisted pair. Each pair
  // may appear in one row only, as a later row would overwrite it.
  std::array<std::array<std::uint8_t, maxTypeByte + 1>, 16> index{};
  for (const auto& entry : catalogue) {
    index[static_cast<std::size_t>(entry.category)][entry.type] = static_cast<std::uint8_t>(entry.kind) + 1;
  }
  return index;
}();

// No bounds check: the kind must be a named enumerator. Decoding meets this because its kinds come
// from messageKindFor().
const CatalogueEntry& entryFor(MessageKind kind) { return catalogue[static_cast<std::size_t>(kind)]; }

}  // namespace

MessageCategory categoryOf(MessageKind kind) { return entryFor(kind).category; }

std::uint8_t typeByteOf(MessageKind kind) { return entryFor(kind).type; }

const char* describe(MessageKind kind) { return entryFor(kind).name; }

std::optional<MessageKind> messageKindFor(MessageCategory category, std::uint8_t typeByte) {
  auto c = static_cast<std::size_t>(category);
  // The type byte comes straight from the peer, so it is bounded before it is used as an index.
  if (c >= kindIndex.size() || typeByte > maxTypeByte) return std::nullopt;
  auto stored = kindIndex[c][typeByte];
  if (stored == 0) return std::nullopt;
  // Undoes the plus 1: video with type 2 finds 12, which gives kind 11, videoFrame.
  return static_cast<MessageKind>(stored - 1);
}

namespace {
// Visitor that writes the alternative held. The two plain overloads win over the template on an
// equal match, which is needed because neither monostate nor an integer has an encode().
struct PayloadWriter {
  Bytes& out;
  void operator()(std::monostate) const {}
  void operator()(std::uint64_t value) const { appendUInt64(out, value); }
  template <typename T>
  void operator()(const T& payload) const {
    payload.encode(out);
  }
};
}  // namespace

// Follows the variant and not the kind. If the two disagreed, the header would name one message
// and the bytes after it would be another's.
void ProtocolMessage::encodePayload(Bytes& out) const { std::visit(PayloadWriter{out}, payload); }

namespace {
// What a payload's bulk adds to its body, so the buffer is sized once.
struct BulkSize {
  // Only these two report a size; the other payloads count as 0 and rely on the headroom. A wrong
  // estimate costs a reallocation, not correctness.
  std::size_t operator()(const VideoFramePayload& p) const { return p.sampleData.size(); }
  std::size_t operator()(const SealedPayload& p) const { return p.combined.size(); }
  template <typename T>
  std::size_t operator()(const T&) const {
    return 0;
  }
};
constexpr std::size_t bodyHeadroom = 64;
}  // namespace

Bytes ProtocolMessage::encodedBody(std::size_t room, std::size_t tail) const {
  Bytes out;
  out.reserve(room + bodyHeadroom + std::visit(BulkSize{}, payload) + tail);
  // Makes the room part of the buffer's size, so that the appends below land behind it and the
  // caller can fill it later by index.
  out.resize(room);
  // categoryIndex() is the raw value minus 1, so adding 1 restores the wire byte: 2 + 1 = 3 for
  // video.
  appendUInt8(out, static_cast<std::uint8_t>(categoryIndex() + 1));
  appendUInt8(out, typeByte());
  encodePayload(out);
  return out;
}

Bytes ProtocolMessage::encodedBody() const {
  Bytes out;
  appendUInt8(out, static_cast<std::uint8_t>(categoryIndex() + 1));
  appendUInt8(out, typeByte());
  encodePayload(out);
  return out;
}

Bytes ProtocolMessage::encodeFrame() const {
  // The body is encoded behind room for its length, filled in once known:
  // one buffer, large enough for the handshake's messages, and no copy.
  constexpr std::size_t lengthRoom = 4;
  // Spare capacity behind the body, not part of the frame's size.
  constexpr std::size_t moreRoom = 192;
  auto frame = encodedBody(lengthRoom, moreRoom);
  const std::size_t body = frame.size() - lengthRoom;
  // A length that does not fit the u32 prefix gives an empty result, which a caller can tell from
  // a frame because a frame has at least 6 bytes.
  if (body > 0xFFFFFFFFull) return {};
  // Most significant byte first: a body of 300 bytes gives 00 00 01 2C.
  for (std::size_t i = 0; i < lengthRoom; ++i) frame[i] = std::uint8_t(body >> (8 * (lengthRoom - 1 - i)));
  return frame;
}

CodecResult<ProtocolMessage> ProtocolMessage::decode(ByteView body) {
  ByteReader reader(body);
  // Both bytes are read before either is checked.
  HOST_TRY(auto categoryByte, reader.readUInt8());
  // A body of one byte therefore fails as a short read, even if its category is unknown too.
  HOST_TRY(auto typeByte, reader.readUInt8());
  auto category = messageCategoryFromWireByte(categoryByte);
  if (!category) return std::unexpected(DecodeError::unknownCategory(categoryByte));
  // The subspan is in range because both header reads succeeded.
  return decodePayload(*category, typeByte, body.subspan(2));
}

// Unlike decode(), reports no cause: a short body, another kind and a malformed chunk all give
// nullopt. The view refers to the body's bytes, so the body must outlive it.
std::optional<FileChunkView> ProtocolMessage::decodeFileChunkView(ByteView body) {
  ByteReader reader(body);
  auto categoryByte = reader.readUInt8();
  auto typeByte = reader.readUInt8();
  if (!categoryByte || !typeByte) return std::nullopt;
  auto category = messageCategoryFromWireByte(*categoryByte);
  // An unlisted pair is rejected here as well, since an empty optional compares unequal to any
  // kind.
  if (!category || messageKindFor(*category, *typeByte) != MessageKind::fileChunk) return std::nullopt;
  // The reader already stands behind the two header bytes, where the chunk's fields begin.
  auto view = FileChunkView::decode(reader);
  if (!view) return std::nullopt;
  return *view;
}

CodecResult<ProtocolMessage> ProtocolMessage::decodePayload(MessageCategory category, std::uint8_t typeByte,
                                                            ByteView payload) {
  // Unknown pairs stop here, before any payload byte is read, and the error carries both values.
  auto kind = messageKindFor(category, typeByte);
  if (!kind) return std::unexpected(DecodeError::unknownType(category, typeByte));
  ByteReader reader(payload);
  HOST_TRY(auto decoded, entryFor(*kind).decode(reader));
  // Kind and payload come from the same table row, so they match without a factory. Bytes the
  // decoder left unread are not checked here.
  return ProtocolMessage{*kind, std::move(decoded)};
}

}  // namespace protocol
