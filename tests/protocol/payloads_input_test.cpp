#include "protocol/payloads/input.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"

namespace protocol {
namespace {

using testing::encoded;

template <typename P>
void expectRoundTrip(const P& payload, const std::string& hex) {
  EXPECT_EQ(hexString(encoded(payload)), hex);
  auto back = testing::decodeHex<P>(hex);
  ASSERT_TRUE(back) << hex;
  EXPECT_EQ(*back, payload) << hex;
}

// 0.25 and 0.75 as f32: 3e800000, 3f400000.
const NormalizedPoint kPoint{0.25, 0.75};
const char* const kPointHex = "3e8000003f400000";

TEST(PointerPayloads, KnownLayoutsRoundTrip) {
  const std::string p = kPointHex;
  expectRoundTrip(MouseButtonPayload{kPoint, MouseButton::right, true}, p + "0201");
  expectRoundTrip(MouseButtonPayload{kPoint, MouseButton::left, false}, p + "0100");
  expectRoundTrip(MouseClickPayload{kPoint, MouseButton::left, 2, std::nullopt}, p + "0102");
  expectRoundTrip(MouseClickPayload{kPoint, MouseButton::right, 3, 0x0102030405060708}, p + "0203" "0102030405060708");
  expectRoundTrip(MouseDraggedPayload{kPoint, MouseButton::right}, p + "02");
  expectRoundTrip(MouseClickCurrentPayload{MouseButton::left, 1, std::nullopt}, "0101");
  expectRoundTrip(MouseClickCurrentPayload{MouseButton::right, 255, 42}, "02ff" "000000000000002a");
  expectRoundTrip(MouseButtonCurrentPayload{MouseButton::right, true, std::nullopt}, "0201");
  expectRoundTrip(MouseButtonCurrentPayload{MouseButton::left, false, 7}, "0100" "0000000000000007");
  expectRoundTrip(InputTargetPayload{1, 3}, "0000000100000003");
}

TEST(PointerPayloads, CoordinatesNarrowToSinglePrecision) {
  MouseDraggedPayload drag{{0.1, 1.0 / 3.0}, MouseButton::left};
  auto back = testing::decodeHex<MouseDraggedPayload>(hexString(encoded(drag)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->position.x, static_cast<double>(0.1f));
  EXPECT_EQ(back->position.y, static_cast<double>(static_cast<float>(1.0 / 3.0)));
}

TEST(PointerPayloads, ButtonBytesOutsideLeftAndRightAreRefused) {
  const std::string p = kPointHex;
  for (const char* button : {"00", "03", "ff"}) {
    const std::string b = button;
    EXPECT_EQ(testing::decodeHex<MouseButtonPayload>(p + b + "01").error(), CodecError(ReadError::invalidEnumRawValue)) << b;
    EXPECT_EQ(testing::decodeHex<MouseClickPayload>(p + b + "01").error(), CodecError(ReadError::invalidEnumRawValue)) << b;
    EXPECT_EQ(testing::decodeHex<MouseDraggedPayload>(p + b).error(), CodecError(ReadError::invalidEnumRawValue)) << b;
    EXPECT_EQ(testing::decodeHex<MouseClickCurrentPayload>(b + "01").error(), CodecError(ReadError::invalidEnumRawValue)) << b;
    EXPECT_EQ(testing::decodeHex<MouseButtonCurrentPayload>(b + "01").error(), CodecError(ReadError::invalidEnumRawValue)) << b;
  }
  auto isDownAnyByte = testing::decodeHex<MouseButtonPayload>(p + "01" "02");
  ASSERT_TRUE(isDownAnyByte);
  EXPECT_TRUE(isDownAnyByte->isDown);
}

TEST(PointerPayloads, SentNanosOnlyWithEightBytesLeft) {
  auto seven = testing::decodeHex<MouseClickCurrentPayload>("0101" "01020304050607");
  ASSERT_TRUE(seven);
  EXPECT_FALSE(seven->sentNanos);
  auto nine = testing::decodeHex<MouseButtonCurrentPayload>("0101" "010203040506070809");
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->sentNanos, 0x0102030405060708u);
  auto click = testing::decodeHex<MouseClickPayload>(std::string(kPointHex) + "0101" "0000");
  ASSERT_TRUE(click);
  EXPECT_FALSE(click->sentNanos);
}

TEST(PointerPayloads, ShortInputIsOutOfBounds) {
  const std::string p = kPointHex;
  EXPECT_EQ(testing::decodeHex<MouseButtonPayload>(p + "01").error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeHex<MouseClickPayload>(p.substr(0, 12)).error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeHex<MouseDraggedPayload>(p).error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeHex<MouseClickCurrentPayload>("01").error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeHex<MouseButtonCurrentPayload>("").error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeHex<InputTargetPayload>("00000001000000").error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
