/*
 * The whole set of messages is checked against the wire table, where a body is a category byte, a
 * type byte and then the payload. The shared samples drive the broad tests: bodies and frames must
 * survive encoding and decoding, and the samples together must cover every kind. Tables of
 * hand-written hex then fix particular layouts, refusals and lenient readings. A new kind
 * therefore needs both a sample and a place in the table that leaves no gap in its category.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue_test_support.hpp"
#include "protocol/frame.hpp"
#include "protocol/message.hpp"
#include "sample_messages.hpp"

namespace protocol {
namespace {

using testing::hex;

using testing::filled;
using testing::sampleMessages;
using testing::sampleUuid;

TEST(MessageCatalogue, SamplesCoverEveryKindAndSurviveBodyRoundTrip) {
  auto samples = sampleMessages();
  std::set<MessageKind> kinds;
  for (const auto& message : samples) {
    SCOPED_TRACE(describe(message.kind));
    kinds.insert(message.kind);
    auto body = message.encodedBody();
    // The next lines index the first two bytes, so a shorter body has to end the test here.
    ASSERT_GE(body.size(), 2u);
    // Categories count from 0 in memory and from 1 on the wire, which leaves a leading byte of 0
    // invalid.
    EXPECT_EQ(body[0], message.categoryIndex() + 1);
    EXPECT_EQ(body[1], message.typeByte());
    auto decoded = ProtocolMessage::decode(body);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
    EXPECT_EQ(*decoded, message);
    // Re-encoding is byte-identical: no field is lost or reordered.
    EXPECT_EQ(decoded->encodedBody(), body);
    // The frame is the body behind its big-endian u32 length.
    Bytes frame{std::uint8_t(body.size() >> 24), std::uint8_t(body.size() >> 16), std::uint8_t(body.size() >> 8),
                std::uint8_t(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    EXPECT_EQ(message.encodeFrame(), frame);
  }
  // A set drops repeats, so several samples of one kind count once. A kind without a sample makes
  // this number fall short.
  EXPECT_EQ(kinds.size(), messageKindCount);
}

// One append receives the joined frames, so a wrong length in one of them would also spoil those
// that follow. The comparison covers order as well as content.
TEST(MessageCatalogue, AllSamplesSurviveOneFrameStream) {
  auto samples = sampleMessages();
  Bytes stream;
  for (const auto& message : samples) appendRaw(stream, message.encodeFrame());
  FrameParser parser;
  auto messages = parser.append(stream);
  ASSERT_TRUE(messages.has_value());
  EXPECT_EQ(*messages, samples);
  EXPECT_EQ(parser.bufferedByteCount(), 0u);
}

TEST(MessageCatalogue, TableIsDenseAndOrderedByCategoryAndType) {
  std::map<MessageCategory, std::vector<std::uint8_t>> types;
  MessageCategory previous = MessageCategory::authentication;
  // The cast relies on the enumerators running from 0 to messageKindCount - 1 without gaps.
  for (std::size_t i = 0; i < messageKindCount; ++i) {
    auto kind = static_cast<MessageKind>(i);
    auto category = categoryOf(kind);
    // Kinds of one category must stand together, with categories in rising order. Together with
    // the check of the type bytes below, this fixes where a new enumerator may be inserted.
    EXPECT_GE(category, previous);
    previous = category;
    types[category].push_back(typeByteOf(kind));
    // The lookup from bytes to kind must undo the lookup from kind to bytes; two kinds sharing a
    // pair could not both pass.
    EXPECT_EQ(messageKindFor(category, typeByteOf(kind)), kind);
  }
  EXPECT_EQ(types.size(), 15u);
  for (const auto& [category, bytes] : types) {
    // Types within a category must be 1, 2, 3 and so on in enumerator order. A skipped, repeated
    // or reordered type fails at its position.
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1) << describe(category);
  }
  // A few fixed points of the wire table.
  EXPECT_EQ(ProtocolMessage::secureEnvelope({}).typeByte(), 7);
  // Type 16 in category index 2, which is 03 on the wire. This is why the failure table below can
  // use 0311, type 17, as an unknown type.
  EXPECT_EQ(ProtocolMessage::phoneTimeline({}).typeByte(), 16);
  EXPECT_EQ(ProtocolMessage::phoneTimeline({}).categoryIndex(), 2);
  EXPECT_EQ(ProtocolMessage::lockScreenSignInResult({}).categoryIndex(), 14);
  EXPECT_EQ(ProtocolMessage::accountAssertionRenewed({}).typeByte(), 8);
}

TEST(MessageCatalogue, PayloadlessCasesIgnoreWhateverFollows) {
  // The bytes after 0306 are not looked at, and the result equals a message built without them.
  auto decoded = ProtocolMessage::decode(hex("0306 ffff00"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, ProtocolMessage::requestKeyFrame());
  EXPECT_EQ(ProtocolMessage::pairingForgotten().encodedBody(), hex("0e03"));
}

// The error member takes a ReadError or a DecodeError, so one table can hold failures of the byte
// reader and of the catalogue.
struct DecodeFailure {
  const char* name;
  const char* bodyHex;
  CodecError error;
};

TEST(MessageCatalogue, DecodeFailures) {
  // Short input, unknown category, unknown type and bad payload are kept apart. A lone 09 is
  // outOfBounds because its type byte is missing, while 0903 has both bytes and fails as an
  // unknown type. The sealed record announces 0x10 = 16 bytes and brings two.
  const DecodeFailure cases[] = {
      {"empty body", "", ReadError::outOfBounds},
      {"category alone", "09", ReadError::outOfBounds},
      {"fileOffer without payload", "0701", ReadError::outOfBounds},
      {"category 0", "0001", DecodeError::unknownCategory(0)},
      {"category 16", "1001 00000000", DecodeError::unknownCategory(16)},
      {"video type 17", "0311", DecodeError::unknownType(MessageCategory::video, 17)},
      {"heartbeat type 3", "0903", DecodeError::unknownType(MessageCategory::heartbeat, 3)},
      {"heartbeat type 0", "0900", DecodeError::unknownType(MessageCategory::heartbeat, 0)},
      {"ping of 7 bytes", "0901 00000000000000", ReadError::outOfBounds},
      {"systemCommand 0", "0801 00", ReadError::invalidEnumRawValue},
      {"systemCommand 16", "0801 10", ReadError::invalidEnumRawValue},
      {"qualityPreference 5", "0a01 05", ReadError::invalidEnumRawValue},
      {"qualityPreference 0", "0a01 00", ReadError::invalidEnumRawValue},
      {"inputRefused 7", "0e05 07", ReadError::invalidEnumRawValue},
      {"inputAuthority 7", "0e04 07", ReadError::invalidEnumRawValue},
      {"mouseClickCurrent button 3", "0407 03 01", ReadError::invalidEnumRawValue},
      {"remoteAccessEnded 0", "0e06 00", ReadError::invalidEnumRawValue},
      {"remoteAccessEnded 4", "0e06 04", ReadError::invalidEnumRawValue},
      {"clipboard not UTF-8", "0601 0001 ff", ReadError::invalidUTF8},
      {"videoClock of 15 bytes", "0308 000000000000000000000000000000", ReadError::outOfBounds},
      {"sealed length past end", "0107 0000000000000001 00000010 0102", ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = ProtocolMessage::decode(hex(c.bodyHex));
    // The streamed text is evaluated only if the assertion fails, that is when a message was
    // decoded, so reading its kind there is valid.
    ASSERT_FALSE(decoded.has_value()) << describe(decoded->kind);
    EXPECT_EQ(decoded.error(), c.error) << describe(decoded.error());
  }
}

TEST(MessageCatalogue, LenientReadsOfCatalogueForms) {
  // EXPECT_TRUE lets the test go on after a failed decode. The fallback is a kind that none of the
  // comparisons below expects, so those fail too instead of passing by accident.
  auto payloadOf = [](std::string_view bodyHex) {
    auto decoded = ProtocolMessage::decode(hex(bodyHex));
    EXPECT_TRUE(decoded.has_value()) << bodyHex;
    return decoded.value_or(ProtocolMessage::requestKeyFrame());
  };
  // These bytes are not refused: authority 0 means allowed, although 7 is an error in the table
  // above, and a preference byte of 2 counts as true.
  EXPECT_EQ(payloadOf("0e04 00"), ProtocolMessage::inputAuthority({InputAuthorityPayload::State::allowed}));
  EXPECT_EQ(payloadOf("0c05 02"), ProtocolMessage::anywherePreference({true}));
  EXPECT_EQ(payloadOf("0901 0000000000000005 deadbeef"), ProtocolMessage::ping(5));

  // 8 bytes: no stamp; 16: stamp from the last 8; 12: the stray 4 are ignored.
  EXPECT_EQ(payloadOf("0406 3f800000 40000000"), ProtocolMessage::mouseMoveRelative({1.0f, 2.0f, std::nullopt}));
  EXPECT_EQ(payloadOf("0406 3f800000 40000000 0000000000000009"), ProtocolMessage::mouseMoveRelative({1.0f, 2.0f, 9}));
  EXPECT_EQ(payloadOf("0406 3f800000 40000000 00000009"), ProtocolMessage::mouseMoveRelative({1.0f, 2.0f, std::nullopt}));

  // A reason byte of 9 reads as failed instead of failing the decode, so the end of a request
  // still arrives. The null check comes first because the next line dereferences the pointer.
  Bytes ended = hex("0705");
  appendUUID(ended, sampleUuid(3));
  appendUInt8(ended, 9);
  auto decoded = ProtocolMessage::decode(ended);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_NE(decoded->payloadAs<FileRequestEndedPayload>(), nullptr);
  EXPECT_EQ(decoded->payloadAs<FileRequestEndedPayload>()->reason, FileRequestEndedPayload::Reason::failed);
}

TEST(MessageCatalogue, MouseMoveIsComparedAtSinglePrecision) {
  auto message = ProtocolMessage::mouseMove({{0.1, 0.2}});
  auto decoded = ProtocolMessage::decode(message.encodedBody());
  ASSERT_TRUE(decoded.has_value());
  const auto* move = decoded->payloadAs<MouseMovePayload>();
  ASSERT_NE(move, nullptr);
  // The position holds doubles, but four-byte floats are sent. 0.1 comes back as the double
  // nearest to 0.1f, about 0.1000000015, so comparing with 0.1 itself would fail.
  EXPECT_EQ(move->position.x, static_cast<double>(0.1f));
  EXPECT_EQ(move->position.y, static_cast<double>(0.2f));
}

TEST(MessageCatalogue, CatalogueFormsHaveTheirByteLayout) {
  struct Case {
    ProtocolMessage message;
    const char* bodyHex;
  };
  // Literal bytes catch what a round trip cannot, such as two fields swapped in both encode and
  // decode. The scroll entry without a stamp ends after its two floats, and -2.0 appears as
  // c0000000.
  const Case cases[] = {
      {ProtocolMessage::ping(0x0102030405060708ull), "0901 0102030405060708"},
      {ProtocolMessage::secureEnvelope({2, {0xAA, 0xBB}}), "0107 0000000000000002 00000002 aabb"},
      {ProtocolMessage::authResult({true, std::nullopt, {0x01}}), "0106 01 0000 00000001 01"},
      {ProtocolMessage::videoAck({0x01020304}), "0309 01020304"},
      {ProtocolMessage::videoClock({1, 2}), "0308 0000000000000001 0000000000000002"},
      {ProtocolMessage::mouseMove({{1.0, -2.0}}), "0401 3f800000 c0000000"},
      {ProtocolMessage::qualityPreference({QualityPreferencePayload::Profile::high}), "0a01 04"},
      {ProtocolMessage::clipboardUpdate({"hi"}), "0601 0002 6869"},
      {ProtocolMessage::pairingConfirm({{0x05}}), "0104 00000001 05"},
      {ProtocolMessage::scroll({1.0f, 2.0f, std::nullopt}), "0405 3f800000 40000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.message.kind));
    // The expected text passes through hex first, which drops the spaces. Comparing strings makes
    // a mismatch readable in the test output.
    EXPECT_EQ(hexString(c.message.encodedBody()), hexString(hex(c.bodyHex)));
  }
}

}  // namespace
}  // namespace protocol
