#include "protocol/payloads/lock_screen.hpp"

#include <gtest/gtest.h>
#include "support/hex.hpp"

namespace protocol {
namespace {

const Uuid kID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

Bytes uuidField(const Uuid& id) {
  Bytes out;
  appendUUID(out, id);
  return out;
}

Bytes requestBytes(std::uint32_t announced, std::size_t present) {
  Bytes out = uuidField(kID);
  appendUInt32(out, announced);
  out.insert(out.end(), present, 0x61);
  return out;
}

TEST(LockScreenSignInRequest, SecretLimitIsCheckedOnTheAnnouncedLength) {
  struct Case {
    std::uint32_t announced;
    std::size_t present;
    std::optional<CodecError> error;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {256, 256, std::nullopt},
      {257, 257, DecodeError::invalidPayload()},
      {0xFFFFFFFF, 0, DecodeError::invalidPayload()},  // refused before anything is read
      {10, 9, ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    Bytes bytes = requestBytes(c.announced, c.present);
    ByteReader reader(bytes);
    auto result = LockScreenSignInRequestPayload::decode(reader);
    if (c.error) {
      ASSERT_FALSE(result) << c.announced;
      EXPECT_EQ(result.error(), *c.error) << c.announced;
    } else {
      ASSERT_TRUE(result) << c.announced;
      EXPECT_EQ(result->requestID, kID);
      EXPECT_EQ(result->secret, Bytes(c.present, 0x61));
    }
  }
}

TEST(LockScreenSignInRequest, RoundTripsAndRejectsBadIdentifiers) {
  LockScreenSignInRequestPayload request{kID, toBytes("hunter2")};
  Bytes out;
  request.encode(out);
  EXPECT_EQ(out.size(), 42u + 7u);
  ByteReader reader(out);
  EXPECT_EQ(LockScreenSignInRequestPayload::decode(reader), request);

  Bytes notUuid = testsupport::bytesFromHex("0003616263" "00000000");
  ByteReader r1(notUuid);
  EXPECT_EQ(LockScreenSignInRequestPayload::decode(r1).error(), CodecError(ReadError::invalidUUID));
  Bytes badText = testsupport::bytesFromHex("0001ff" "00000000");
  ByteReader r2(badText);
  EXPECT_EQ(LockScreenSignInRequestPayload::decode(r2).error(), CodecError(ReadError::invalidUTF8));
}

TEST(LockScreenSignInResult, OutcomeAndRetryReading) {
  using O = LockScreenSignInResultPayload::Outcome;
  struct Case {
    const char* tail;
    O outcome;
    std::uint16_t retry;
  };
  const Case cases[] = {
      {"06012c", O::rateLimited, 300}, {"01012c", O::unlocked, 0}, {"00012c", O::unavailable, 0},
      {"0a0001", O::unavailable, 0},   {"090000", O::lidClosed, 0},
  };
  for (const auto& c : cases) {
    Bytes bytes = uuidField(kID);
    Bytes tail = testsupport::bytesFromHex(c.tail);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    ByteReader reader(bytes);
    auto result = LockScreenSignInResultPayload::decode(reader);
    ASSERT_TRUE(result) << c.tail;
    EXPECT_EQ(result->outcome, c.outcome) << c.tail;
    EXPECT_EQ(result->retryAfterSeconds, c.retry) << c.tail;
  }

  Bytes cut = uuidField(kID);
  cut.push_back(6);
  cut.push_back(1);
  ByteReader reader(cut);
  EXPECT_EQ(LockScreenSignInResultPayload::decode(reader).error(), CodecError(ReadError::outOfBounds));
}

TEST(LockScreenSignInResult, EncodesEveryOutcomeAndRoundTrips) {
  using O = LockScreenSignInResultPayload::Outcome;
  LockScreenSignInResultPayload limited{kID, O::rateLimited, 65535};
  Bytes out;
  limited.encode(out);
  Bytes expected = uuidField(kID);
  Bytes tail = testsupport::bytesFromHex("06ffff");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.size(), 41u);

  for (std::uint8_t byte = 1; byte <= 9; ++byte) {
    auto outcome = lockScreenSignInOutcomeFromWireByte(byte);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(wireByte(*outcome), byte);
    LockScreenSignInResultPayload result{kID, *outcome, *outcome == O::rateLimited ? std::uint16_t{7} : std::uint16_t{0}};
    Bytes encoded;
    result.encode(encoded);
    ByteReader reader(encoded);
    EXPECT_EQ(LockScreenSignInResultPayload::decode(reader), result);
  }
  EXPECT_FALSE(lockScreenSignInOutcomeFromWireByte(0));
  EXPECT_FALSE(lockScreenSignInOutcomeFromWireByte(10));
  EXPECT_STREQ(describe(O::rateLimited), "rateLimited");
}

}  // namespace
}  // namespace protocol
