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

std::vector<ProtocolMessage> feed(FrameParser& parser, const Bytes& bytes) {
  auto result = parser.append(bytes);
  EXPECT_TRUE(result.has_value());
  return result.value_or(std::vector<ProtocolMessage>{});
}

const ProtocolMessage ping = ProtocolMessage::ping(42);
const ProtocolMessage pong = ProtocolMessage::pong(43);

TEST(FrameWriter, LengthThenBody) {
  EXPECT_EQ(hexString(ping.encodeFrame()), "0000000a0901000000000000002a");
  EXPECT_EQ(hexString(ProtocolMessage::requestKeyFrame().encodeFrame()), "000000020306");
}

TEST(FrameParser, ByteByByteDeliversOnlyOnTheLastByte) {
  FrameParser parser;
  auto frame = ping.encodeFrame();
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
  EXPECT_EQ(parser.bufferedByteCount(), 3u);
  EXPECT_EQ(feed(parser, Bytes(third.begin() + 3, third.end())), std::vector{pong});
}

TEST(FrameParser, LengthLimits) {
  {
    // The largest frame is accepted and waits for its body.
    FrameParser parser;
    EXPECT_TRUE(feed(parser, hex("01000000 0e01")).empty());
    EXPECT_EQ(parser.bufferedByteCount(), 6u);
  }
  {
    FrameParser parser;
    auto result = parser.append(concat({ping.encodeFrame(), hex("01000001 0e01")}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (FrameError{FrameError::Kind::frameTooLarge, 16'777'217}));
    // The offending header stays at the front.
    EXPECT_EQ(parser.bufferedByteCount(), 6u);
  }
  {
    FrameParser parser;
    auto result = parser.append(hex("ffffffff"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().length, 4'294'967'295);
  }
}

TEST(FrameParser, FullSizeFrameIsDelivered) {
  // A video frame whose body is exactly 16 MiB.
  VideoFramePayload payload;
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
  for (auto header : {"00000000", "00000001"}) {
    SCOPED_TRACE(header);
    FrameParser parser;
    auto bytes = concat({ping.encodeFrame(), hex(header), hex("09"), pong.encodeFrame()});
    // Frames before the bad header are still returned; everything after it is gone.
    EXPECT_EQ(feed(parser, bytes), std::vector{ping});
    EXPECT_EQ(parser.bufferedByteCount(), 0u);
    EXPECT_EQ(feed(parser, pong.encodeFrame()), std::vector{pong});
  }
}

TEST(FrameParser, UndecodableFramesAreDroppedAndLaterOnesDelivered) {
  struct Case {
    const char* name;
    const char* frameHex;
  };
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
  EXPECT_EQ(feed(parser, hex("0000000e 0901 000000000000002a 01020304")), std::vector{ping});
}

TEST(FrameParser, EmptyAppendReturnsNothing) {
  FrameParser parser;
  EXPECT_TRUE(feed(parser, {}).empty());
}

}  // namespace
}  // namespace protocol
