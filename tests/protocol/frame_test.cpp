/*
 * Frames are written, joined, cut and damaged, then pushed through a FrameParser to check which
 * messages come out and how many bytes stay buffered. Bytes enter either by append, or by writing
 * into the span from bodySpace and then calling commit with the number written. The parser keeps
 * state between calls, so most tests check the buffered count after a step as well as the
 * messages. A body that cannot be decoded costs one frame, a length below two costs the whole
 * buffer, and a length above the limit is returned as an error.
 */
#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "protocol/frame.hpp"

namespace protocol {
namespace {

using testing::hex;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) appendRaw(out, part);
  return out;
}

// For input that must not raise a frame error. EXPECT_TRUE does not stop the test, so an error is
// recorded as a failure and an empty list is returned, which keeps the caller's comparison well
// defined.
std::vector<ProtocolMessage> feed(FrameParser& parser, const Bytes& bytes) {
  auto result = parser.append(bytes);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::vector<ProtocolMessage>{});
}

const ProtocolMessage ping = ProtocolMessage::ping(42);
const ProtocolMessage pong = ProtocolMessage::pong(43);

TEST(FrameWriter, LengthThenBody) {
  // The length counts the body and not itself: category 09, type 01 and an eight-byte value make
  // 10, or 0x0a, and 42 is 0x2a. A message without payload has a length of 2.
  EXPECT_EQ(hexString(ping.encodeFrame()), "0000000a0901000000000000002a");
  EXPECT_EQ(hexString(ProtocolMessage::requestKeyFrame().encodeFrame()), "000000020306");
}

TEST(FrameParser, ByteByByteDeliversOnlyOnTheLastByte) {
  FrameParser parser;
  auto frame = ping.encodeFrame();
  // The bound leaves out the last byte: the ping frame has 14 bytes, so 13 appends must return
  // nothing before the final one completes it.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(feed(parser, Bytes{frame[i]}).empty()) << "byte " << i;
  }
  EXPECT_EQ(feed(parser, Bytes{frame.back()}), std::vector{ping});
  EXPECT_EQ(parser.bufferedByteCount(), 0u);
}

TEST(FrameParser, KeepsAPartialThirdFrame) {
  FrameParser parser;
  auto third = pong.encodeFrame();
  auto bytes = concat({ping.encodeFrame(), pong.encodeFrame(), Bytes(third.begin(), third.begin() + 3)});
  EXPECT_EQ(feed(parser, bytes), (std::vector{ping, pong}));
  // Three bytes are less than the four-byte length, so the parser must hold them without knowing
  // yet how long the frame will be.
  EXPECT_EQ(parser.bufferedByteCount(), 3u);
  EXPECT_EQ(feed(parser, Bytes(third.begin() + 3, third.end())), std::vector{pong});
}

TEST(FrameParser, LengthLimits) {
  {
    // The largest frame is accepted and waits for its body.
    FrameParser parser;
    // 0x01000000 is 16,777,216, the limit itself. The six buffered bytes are the four of the
    // length and two of the body.
    EXPECT_TRUE(feed(parser, hex("01000000 0e01")).empty());
    EXPECT_EQ(parser.bufferedByteCount(), 6u);
  }
  {
    FrameParser parser;
    // One above the limit, behind a complete ping. The ping's 14 bytes have left the buffer when
    // the error is returned, so 6 of the 20 bytes remain.
    auto result = parser.append(concat({ping.encodeFrame(), hex("01000001 0e01")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (FrameError{FrameError::Kind::frameTooLarge, 16'777'217}));
    // The offending header stays at the front.
    EXPECT_EQ(parser.bufferedByteCount(), 6u);
  }
  {
    FrameParser parser;
    // Four bytes are enough for the refusal, with no body needed. The length has to be held
    // unsigned and wide enough to report 4,294,967,295 rather than a negative number.
    auto result = parser.append(hex("ffffffff"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().length, 4'294'967'295);
  }
}

TEST(FrameParser, FullSizeFrameIsDelivered) {
  // A video frame whose body is exactly 16 MiB.
  VideoFramePayload payload;
  // The subtraction removes the bytes that are not sample data: 2 for category and type, then 33
  // for the rest of the encoded payload. That leaves 16,777,181 sample bytes; if the payload's
  // layout changes, this sum must change too, and the size assertion below catches it.
  payload.sampleData.assign(maxFrameLength - 2 - 1 - 4 - 28, 0x5A);
  auto message = ProtocolMessage::videoFrame(payload);
  auto frame = message.encodeFrame();
  ASSERT_EQ(frame.size(), 4 + std::size_t{maxFrameLength});
  FrameParser parser;
  auto half = frame.size() / 2;
  EXPECT_TRUE(feed(parser, Bytes(frame.begin(), frame.begin() + half)).empty());
  EXPECT_EQ(feed(parser, Bytes(frame.begin() + half, frame.end())), std::vector{message});
}

TEST(FrameParser, LengthZeroOrOneDiscardsTheWholeBuffer) {
  // A body needs at least its category and type bytes, so lengths 0 and 1 can never be a frame.
  // The boundary of the next frame can't be trusted after that, so the intact pong behind the bad
  // header is dropped as well.
  for (auto header : {"00000000", "00000001"}) {
    SCOPED_TRACE(header);
    FrameParser parser;
    auto bytes = concat({ping.encodeFrame(), hex(header), hex("09"), pong.encodeFrame()});
    // Frames before the bad header are still returned; everything after it is gone.
    EXPECT_EQ(feed(parser, bytes), std::vector{ping});
    EXPECT_EQ(parser.bufferedByteCount(), 0u);
    // The parser is not left in a failed state: a fresh frame after the discard is delivered
    // normally.
    EXPECT_EQ(feed(parser, pong.encodeFrame()), std::vector{pong});
  }
}

TEST(FrameParser, UndecodableFramesAreDroppedAndLaterOnesDelivered) {
  struct Case {
    const char* name;
    const char* frameHex;
  };
  // The lengths here are right and only the bodies are bad, so the parser knows where the next
  // frame starts and can skip ahead. In the last entry 2 + 2 + 1 bytes match the length of 5.
  const Case cases[] = {
      {"ping without its 8 bytes", "00000002 0901"},
      {"category 0", "00000002 0001"},
      {"category 16", "00000002 1001"},
      {"unknown type", "00000002 0311"},
      {"string that is not UTF-8", "00000005 0601 0001 ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameParser parser;
    EXPECT_EQ(feed(parser, concat({hex(c.frameHex), pong.encodeFrame()})), std::vector{pong});
    EXPECT_EQ(parser.bufferedByteCount(), 0u);
  }
}

TEST(FrameParser, ExtraPayloadBytesAreIgnored) {
  FrameParser parser;
  // The length 0x0e is 14: 2 for category and type, 8 for the value and 4 extra. The extra bytes
  // belong to this frame and must be skipped with it, or they would be read as the next length.
  EXPECT_EQ(feed(parser, hex("0000000e 0901 000000000000002a 01020304")), std::vector{ping});
}

// A sealed record's bytes go straight into the record; whatever way the
// bytes are cut, and whether they are appended or read into place, the
// records come out as the general decoding gives them.
TEST(FrameParser, SealedRecordsArriveTheSameHoweverTheBytesCome) {
  // At 300,000 bytes the record spans several reads even at the 65,536 cut. The first and last
  // bytes differ from the filler, so data that is shifted or cut at either end shows up in the
  // comparison.
  SealedPayload big{7, Bytes(300'000, 0xA5)};
  big.combined[0] = 1;
  big.combined.back() = 2;
  const auto bigRecord = ProtocolMessage::secureEnvelope(big);
  const auto empty = ProtocolMessage::secureEnvelope(SealedPayload{1, {}});
  // Both hand-written records start their body with 2 + 8 + 4 bytes. The first has length 18 and
  // data length 2, so ffff is left over; the second has length 16 and data length 3, which would
  // need 17, so it is missing from the expected list.
  const auto stream = concat({bigRecord.encodeFrame(), ping.encodeFrame(), empty.encodeFrame(),
                              // a data length short of the frame: the tail is ignored
                              hex("00000012 0107 0000000000000009 00000002 abcd ffff"),
                              // a data length past the frame: dropped
                              hex("00000010 0107 0000000000000009 00000003 abcd"), pong.encodeFrame()});
  const std::vector expected{bigRecord, ping, empty,
                             ProtocolMessage::secureEnvelope(SealedPayload{9, hex("abcd")}), pong};
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{65'536}, stream.size()}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE("cut " + std::to_string(cut) + (inPlace ? " in place" : ""));
      FrameParser parser;
      std::vector<ProtocolMessage> got;
      std::size_t at = 0;
      while (at < stream.size()) {
        // An empty span means the parser has no room to offer at this point, so the bytes go
        // through append below. The in-place runs therefore mix both ways of feeding, and
        // switching between them must not lose or repeat a byte.
        if (auto space = inPlace ? parser.bodySpace(1, cut) : std::span<std::uint8_t>(); !space.empty()) {
          // The span may be larger than what is left of the stream, so the copy is limited by
          // both, and commit is told the number really written.
          const std::size_t n = std::min(space.size(), stream.size() - at);
          std::copy_n(stream.begin() + std::ptrdiff_t(at), n, space.begin());
          at += n;
          for (auto& m : parser.commit(n)) got.push_back(std::move(m));
          continue;
        }
        const std::size_t n = std::min(cut, stream.size() - at);
        for (auto& m : feed(parser, Bytes(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n))))
          got.push_back(std::move(m));
        at += n;
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(parser.bufferedByteCount(), 0u);
    }
  }
}

TEST(FrameParser, ASpaceCommittedShortKeepsOnlyWhatWasWritten) {
  FrameParser parser;
  // The frame has 4 + 2 + 8 + 4 + 100 = 118 bytes, so 78 are missing after the first 40. The two
  // arguments of bodySpace act as the least room that is useful and the most that is wanted: 79
  // cannot be met, while 10 to 1000 gives exactly 78.
  const auto frame = ProtocolMessage::secureEnvelope(SealedPayload{3, Bytes(100, 0x11)}).encodeFrame();
  EXPECT_TRUE(feed(parser, Bytes(frame.begin(), frame.begin() + 40)).empty());
  EXPECT_TRUE(parser.bodySpace(79, 1000).empty());  // only 78 bytes are still to come
  auto space = parser.bodySpace(10, 1000);
  ASSERT_EQ(space.size(), 78u);
  // Only 20 of the 78 offered bytes are filled, so the buffered count must become 60 and not 118.
  std::copy_n(frame.begin() + 40, 20, space.begin());
  EXPECT_TRUE(parser.commit(20).empty());
  EXPECT_EQ(parser.bufferedByteCount(), 60u);
  // The room left over is not taken for bytes: the next space starts where
  // the written ones end, and so do appended bytes after it.
  space = parser.bodySpace(1, 30);
  ASSERT_EQ(space.size(), 30u);
  std::copy_n(frame.begin() + 60, 30, space.begin());
  EXPECT_TRUE(parser.commit(30).empty());
  EXPECT_EQ(parser.bufferedByteCount(), 90u);
  // The last 28 bytes come by append after two in-place writes. The record matches only if the
  // three pieces lie next to each other.
  EXPECT_EQ(feed(parser, Bytes(frame.begin() + 90, frame.end())),
            std::vector{ProtocolMessage::secureEnvelope(SealedPayload{3, Bytes(100, 0x11)})});
}

TEST(FrameParser, EmptyAppendReturnsNothing) {
  FrameParser parser;
  EXPECT_TRUE(feed(parser, {}).empty());
}

}  // namespace
}  // namespace protocol
