#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogue_test_support.hpp"
#include "protocol/video_payloads.hpp"

namespace protocol {
namespace {

using namespace protocol::testing;

TEST(VideoConfigPayload, TailIsWrittenAlwaysAndReadOnlyWhenWhole) {
  VideoConfigPayload config{16, 9, {0x67}, {0x68, 0xEE}, 5, 6, -2, 3, 1512, 982};
  EXPECT_EQ(hexString(encoded(config)),
            "00000010" "00000009" "0000000167" "0000000268ee"
            "00000005" "00000006" "fffffffe" "00000003" "000005e8" "000003d6");
  EXPECT_EQ(roundTrip(config), config);

  const std::string head = "00000010 00000009 0000000167 0000000268ee";
  VideoConfigPayload headOnly{16, 9, {0x67}, {0x68, 0xEE}};
  for (const std::string& extra : {std::string(), std::string(46, '1')}) {
    SCOPED_TRACE(extra.size() / 2);
    auto decoded = decodeHex<VideoConfigPayload>(head + extra);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, headOnly);
  }
  EXPECT_EQ(decodeHex<VideoConfigPayload>("00000010 00000009 0000000167 00000002 68").error(),
            CodecError(ReadError::outOfBounds));
}

TEST(VideoFramePayload, KeyFlagAndTail) {
  VideoFramePayload frame{true, {0x01, 0x02}, 7, 8, 9, 10};
  EXPECT_EQ(hexString(encoded(frame)),
            "01" "000000020102" "00000007" "0000000000000008" "0000000000000009" "000000000000000a");
  EXPECT_EQ(roundTrip(frame), frame);

  auto two = decodeHex<VideoFramePayload>("02 00000000");
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE(two->isKeyFrame);
  EXPECT_EQ(encoded(*two)[0], 1);

  auto shortTail = decodeHex<VideoFramePayload>("00 00000001 aa" + std::string(54, 'f'));
  ASSERT_TRUE(shortTail.has_value());
  EXPECT_EQ(*shortTail, (VideoFramePayload{false, {0xAA}, 0, 0, 0, 0}));
}

TEST(PointerPositionPayload, AbsentPointIsTwoQuietNaNs) {
  PointerPositionPayload absent{std::nullopt, 0x0102};
  EXPECT_EQ(hexString(encoded(absent)), "7fc000007fc000000000000000000102");
  EXPECT_EQ(roundTrip(absent), absent);

  auto infinite = decodeHex<PointerPositionPayload>("7f800000 3f800000 0000000000000001");
  ASSERT_TRUE(infinite.has_value());
  EXPECT_FALSE(infinite->point.has_value());

  PointerPositionPayload present{Point{0.1, 0.2}, 1};
  auto decoded = roundTrip(present);
  ASSERT_TRUE(decoded.point.has_value());
  EXPECT_EQ(decoded.point->x, static_cast<double>(0.1f));
  EXPECT_EQ(decoded.point->y, static_cast<double>(0.2f));
  EXPECT_NE(decoded.point->x, 0.1);

  // A point that cannot be represented arrives as absent.
  PointerPositionPayload huge{Point{1e300, 1}, 1};
  EXPECT_FALSE(roundTrip(huge).point.has_value());
  EXPECT_EQ(decodeHex<PointerPositionPayload>("7fc00000 7fc00000 00000000000001").error(),
            CodecError(ReadError::outOfBounds));
}

TEST(PointerShapePayload, LayoutAndRequiredFields) {
  PointerShapePayload shape{{0x89}, {1.5, 2}, {16, 32}};
  EXPECT_EQ(hexString(encoded(shape)), "0000000189" "3fc00000" "40000000" "41800000" "42000000");
  EXPECT_EQ(roundTrip(shape), shape);
  EXPECT_EQ(decodeHex<PointerShapePayload>("0000000189 3fc00000 40000000 41800000").error(),
            CodecError(ReadError::outOfBounds));
}

TEST(VideoSmallPayloads, FixedSizes) {
  EXPECT_EQ(hexString(encoded(VideoClockPayload{1, 2})), "00000000000000010000000000000002");
  EXPECT_EQ(decodeHex<VideoClockPayload>("000000000000000100000000000000").error(),
            CodecError(ReadError::outOfBounds));
  EXPECT_EQ(decodeHex<VideoAckPayload>("000102").error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(roundTrip(VideoAckPayload{0xFFFFFFFF}).sequence, 0xFFFFFFFFu);
  EXPECT_EQ(decodeHex<VideoErrorPayload>("0002 c328").error(), CodecError(ReadError::invalidUTF8));
}

}  // namespace
}  // namespace protocol
