/*
 * Fixes the wire format of the running application list and of the one-byte system command.
 * Payloads are encoded and compared with known hex, and raw bytes are decoded to check tolerance
 * and errors. The list needs the most care, since its 16-bit count must agree with the entries
 * that follow.
 */
#include "protocol/payloads/system.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "support/hex.hpp"

namespace protocol {
namespace {

using testing::encoded;

TEST(RunningApplicationsPayload, RoundTripsWithKnownLayout) {
  RunningApplicationsPayload payload{{
      {"com.example.Editor", "Editor", {0x89, 0x50}, true},
      {"org.example.Term", "Términal", {}, false},
  }};
  Bytes bytes = encoded(payload);
  // 0002 is the count and 0012 the length of the first identifier, whose text has 18 characters.
  EXPECT_EQ(hexString(Bytes(bytes.begin(), bytes.begin() + 4)), "00020012");
  EXPECT_EQ(testing::decodeBytes<RunningApplicationsPayload>(bytes), payload);
  EXPECT_EQ(hexString(encoded(RunningApplicationsPayload{})), "0000");

  RunningApplicationsPayload single{{{"a", "b", {}, false}}};
  EXPECT_EQ(hexString(encoded(single)), "0001" "000161" "000162" "00000000" "00");
  // The last byte is the active flag, and 07 must read as true just as 01 does.
  auto anyActiveByte = testing::decodeBytes<RunningApplicationsPayload>(testsupport::bytesFromHex("0001" "000161" "000162" "00000000" "07"));
  ASSERT_TRUE(anyActiveByte);
  EXPECT_TRUE(anyActiveByte->applications[0].isActive);
}

TEST(RunningApplicationsPayload, Failures) {
  struct Case {
    const char* hex;
    ReadError error;
  };
  // A count of 2 over a single complete entry fails as a whole; the entry that could be read is
  // not returned.
  const Case cases[] = {
      {"", ReadError::outOfBounds},
      {"ffff", ReadError::outOfBounds},  // a huge count over no bytes
      {"0001" "000161" "000162" "00000005" "0102", ReadError::outOfBounds},
      {"0001" "0001ff" "000162" "00000000" "00", ReadError::invalidUTF8},
      {"0002" "000161" "000162" "00000000" "00", ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    auto result = testing::decodeBytes<RunningApplicationsPayload>(testsupport::bytesFromHex(c.hex));
    ASSERT_FALSE(result) << c.hex;
    EXPECT_EQ(result.error(), CodecError(c.error)) << c.hex;
  }
}

TEST(RunningApplicationsPayload, LongListIsCutSoTheCountMatches) {
  RunningApplicationsPayload payload;
  payload.applications.resize(RunningApplicationsPayload::maxApplications + 2);
  Bytes bytes = encoded(payload);
  // A default entry takes 9 bytes: two empty strings of 2 each, 4 for the length of the empty data
  // field and 1 for the active flag. The two entries over the limit appear neither in the count
  // nor in the body.
  EXPECT_EQ(bytes.size(), 2u + 9u * RunningApplicationsPayload::maxApplications);
  auto back = testing::decodeBytes<RunningApplicationsPayload>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->applications.size(), RunningApplicationsPayload::maxApplications);
}

TEST(SystemCommandPayload, CommandBytes) {
  // The int counter can pass 255, so every byte value is tried and the loop still ends.
  for (int byte = 0; byte <= 255; ++byte) {
    auto result = testing::decodeBytes<SystemCommandPayload>(Bytes{static_cast<std::uint8_t>(byte)});
    if (byte >= 1 && byte <= 15) {
      ASSERT_TRUE(result) << byte;
      EXPECT_EQ(encoded(*result), Bytes{static_cast<std::uint8_t>(byte)});
    } else {
      ASSERT_FALSE(result) << byte;
      EXPECT_EQ(result.error(), CodecError(ReadError::invalidEnumRawValue)) << byte;
    }
  }
  EXPECT_EQ(systemCommandFromWireByte(1), SystemCommand::missionControl);
  EXPECT_EQ(systemCommandFromWireByte(6), SystemCommand::lockScreen);
  EXPECT_EQ(systemCommandFromWireByte(15), SystemCommand::shutdown);
  EXPECT_EQ(testing::decodeBytes<SystemCommandPayload>({}).error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
