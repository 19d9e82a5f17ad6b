/*
 * Pins the bytes of the stream statistics, the display list and the viewer report, which are built
 * from big-endian 32-bit words. The three differ in how they treat length: the statistics are a
 * fixed twelve words, the display list is led by a one-byte entry count, and the report is led by
 * a one-byte word count that may be smaller or larger than the reader's own.
 */
#include "protocol/payloads/video.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "support/hex.hpp"

namespace protocol {
namespace {

using testing::encoded;

TEST(StreamStatsPayload, TwelveWordsInOrderWithFloatBitPatterns) {
  StreamStatsPayload stats{30.0f, 29.5f, 29.0f, 1, 2, 3, 4.25f, 0.5f, 1.5f, 1920, 1080, 7};
  Bytes bytes = encoded(stats);
  EXPECT_EQ(hexString(bytes),
            "41f00000" "41ec0000" "41e80000" "00000001" "00000002" "00000003"
            "40880000" "3f000000" "3fc00000" "00000780" "00000438" "00000007");
  EXPECT_EQ(testing::decodeBytes<StreamStatsPayload>(bytes), stats);

  // A NaN's payload bits survive.
  const float quietNaN = std::bit_cast<float>(0x7fc00123u);
  StreamStatsPayload odd;
  odd.encodeMs = quietNaN;
  auto back = testing::decodeBytes<StreamStatsPayload>(encoded(odd));
  ASSERT_TRUE(back);
  // A NaN is unequal even to itself, so comparing the floats would fail; the bit patterns are
  // compared instead.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->encodeMs), 0x7fc00123u);

  // Twelve words take 48 bytes, so 47 leaves the last word one byte short.
  bytes.resize(47);
  EXPECT_EQ(testing::decodeBytes<StreamStatsPayload>(bytes).error(), CodecError(ReadError::outOfBounds));
}

TEST(DisplayListPayload, LayoutRoundTripAndFailures) {
  DisplayListPayload list{{{1, 1440, 900, true, "Main Display"}, {5, 1920, 1080, false, "Display 2"}}};
  Bytes bytes = encoded(list);
  EXPECT_EQ(hexString(Bytes(bytes.begin(), bytes.begin() + 14)), "02" "00000001" "000005a0" "00000384" "01");
  EXPECT_EQ(testing::decodeBytes<DisplayListPayload>(bytes), list);
  EXPECT_EQ(hexString(encoded(DisplayListPayload{})), "00");

  struct Case {
    const char* hex;
    ReadError error;
  };
  // The name 0002ff is both too short and not UTF-8 and must report outOfBounds, so the length is
  // checked before the text. With 0001ff the byte is there and only the encoding is wrong.
  const Case cases[] = {
      {"", ReadError::outOfBounds},
      {"01" "00000001" "00000002" "00000003" "01", ReadError::outOfBounds},
      {"01" "00000001" "00000002" "00000003" "01" "0002ff", ReadError::outOfBounds},
      {"01" "00000001" "00000002" "00000003" "01" "0001ff", ReadError::invalidUTF8},
      {"ff", ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    auto result = testing::decodeBytes<DisplayListPayload>(testsupport::bytesFromHex(c.hex));
    ASSERT_FALSE(result) << c.hex;
    EXPECT_EQ(result.error(), CodecError(c.error)) << c.hex;
  }
}

TEST(DisplayListPayload, MoreThan255DisplaysAreCut) {
  DisplayListPayload list;
  for (std::uint32_t i = 0; i < 300; ++i) list.displays.push_back({i, 1, 1, i == 0, "D"});
  auto back = testing::decodeBytes<DisplayListPayload>(encoded(list));
  ASSERT_TRUE(back);
  // The count is a single byte, so 255 is the most it can state. The first entries are kept: ids 0
  // to 254 stay and 255 to 299 are dropped.
  ASSERT_EQ(back->displays.size(), 255u);
  EXPECT_EQ(back->displays.back().id, 254u);
}

TEST(ViewerReportPayload, TolerantCount) {
  ViewerReportPayload report;
  report.receivedFPS = 60;
  report.roundTripMs = 12;
  report.network = 2;
  report.inputLate = 9;
  Bytes bytes = encoded(report);
  // One count byte and 23 words of 4 bytes make 93.
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(bytes[0], 23);
  EXPECT_EQ(hexString(Bytes(bytes.end() - 8, bytes.end())), "00000002" "00000009");
  EXPECT_EQ(testing::decodeBytes<ViewerReportPayload>(bytes), report);

  EXPECT_EQ(testing::decodeBytes<ViewerReportPayload>(Bytes{0}), ViewerReportPayload{});

  // Word i holds the value i, so a field's value shows its position: inputLate reads 23, and words
  // 24 and 25 are passed over.
  Bytes twentyFive = {25};
  for (std::uint32_t i = 1; i <= 25; ++i) appendUInt32(twentyFive, i);
  auto longer = testing::decodeBytes<ViewerReportPayload>(twentyFive);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->receivedFPS, 1u);
  EXPECT_EQ(longer->inputLate, 23u);

  // Values this host does not know must still be present.
  Bytes unknownMissing(twentyFive.begin(), twentyFive.end() - 8);
  EXPECT_EQ(testing::decodeBytes<ViewerReportPayload>(unknownMissing).error(), CodecError(ReadError::outOfBounds));

  // A count of 2 fills the first two fields with 5 and 6, and the rest keep their default of 0.
  Bytes two = {2, 0, 0, 0, 5, 0, 0, 0, 6};
  auto shorter = testing::decodeBytes<ViewerReportPayload>(two);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->renderedFPS, 6u);
  EXPECT_EQ(shorter->receivedKbps, 0u);

  // 92 bytes under a count of 23 is one byte short of the 93 needed. A short count is accepted,
  // but missing bytes are not.
  Bytes cut(1 + 91, 0);
  cut[0] = 23;
  EXPECT_EQ(testing::decodeBytes<ViewerReportPayload>(cut).error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(testing::decodeBytes<ViewerReportPayload>(Bytes{}).error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
