#include "protocol/payloads/keyboard.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"

namespace protocol {
namespace {

using testing::encodedHex;

const Uuid kStream = *Uuid::parse("11111111-2222-4333-8444-555555555555");

std::string uuidHex(const Uuid& id) {
  Bytes out;
  appendUUID(out, id);
  return hexString(out);
}

TEST(SpecialKey, WireTableCoversExactlyTheNamedKeys) {
  int named = 0;
  for (int byte = 0; byte <= 255; ++byte) {
    const bool expected = (byte >= 1 && byte <= 15) || (byte >= 20 && byte <= 31) || (byte >= 40 && byte <= 65) ||
                          (byte >= 70 && byte <= 79);
    auto key = specialKeyFromWireByte(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(key.has_value(), expected) << byte;
    if (key) {
      ++named;
      EXPECT_EQ(wireByte(*key), byte);
    }
  }
  EXPECT_EQ(named, 63);
  EXPECT_EQ(specialKeyFromWireByte(3), SpecialKey::return_);
  EXPECT_EQ(specialKeyFromWireByte(15), SpecialKey::insert);
  EXPECT_EQ(specialKeyFromWireByte(31), SpecialKey::f12);
  EXPECT_EQ(specialKeyFromWireByte(65), SpecialKey::z);
  EXPECT_EQ(specialKeyFromWireByte(70), SpecialKey::digit0);
  EXPECT_EQ(specialKeyFromWireByte(79), SpecialKey::digit9);
}

TEST(SpecialKeyPayload, LayoutAndRefusals) {
  SpecialKeyPayload tap{SpecialKey::c, KeyModifiers::command | KeyModifiers::shift, true};
  EXPECT_EQ(encodedHex(tap), "2a0901");
  EXPECT_EQ(testing::decodeHex<SpecialKeyPayload>("2a0901"), tap);
  // Unnamed modifier bits travel unchanged; any non-zero isDown is down.
  auto odd = testing::decodeHex<SpecialKeyPayload>("03f002");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->modifiers.rawValue, 0xF0);
  EXPECT_TRUE(odd->isDown);
  EXPECT_TRUE(tap.modifiers.contains(KeyModifiers::shift));
  EXPECT_FALSE(tap.modifiers.contains(KeyModifiers::option));

  for (const char* hex : {"000001", "100001", "200001", "ff0001"}) {
    EXPECT_EQ(testing::decodeHex<SpecialKeyPayload>(hex).error(), CodecError(ReadError::invalidEnumRawValue)) << hex;
  }
  EXPECT_EQ(testing::decodeHex<SpecialKeyPayload>("0300").error(), CodecError(ReadError::outOfBounds));
}

TEST(KeyboardInputPayload, ItemsRoundTripAndBadKindsAreRefused) {
  const std::string head = uuidHex(kStream) + "0000000000000005";
  struct Case {
    KeyboardInputPayload payload;
    std::string hex;
  };
  const Case cases[] = {
      {{kStream, 5, KeyboardInputPayload::Text{"hé"}}, head + "01" "000368c3a9"},
      {{kStream, 5, KeyboardInputPayload::Text{""}}, head + "01" "0000"},
      {{kStream, 5, KeyboardInputPayload::Tap{SpecialKey::tab, KeyModifiers::control}}, head + "02" "0404"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodedHex(c.payload), c.hex);
    EXPECT_EQ(testing::decodeHex<KeyboardInputPayload>(c.hex), c.payload) << c.hex;
  }

  struct Failure {
    std::string hex;
    ReadError error;
  };
  const Failure failures[] = {
      {head + "00", ReadError::invalidEnumRawValue},
      {head + "03" "0404", ReadError::invalidEnumRawValue},
      {head + "02" "1004", ReadError::invalidEnumRawValue},
      {head + "01" "0001ff", ReadError::invalidUTF8},
      {head + "02" "04", ReadError::outOfBounds},
      {head, ReadError::outOfBounds},
      {"0003414243" "0000000000000005" "01" "0000", ReadError::invalidUUID},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(testing::decodeHex<KeyboardInputPayload>(f.hex).error(), CodecError(f.error)) << f.hex;
  }
}

TEST(KeyboardAckPayload, OutcomeLayouts) {
  using A = KeyboardAckPayload;
  const std::string head = uuidHex(kStream) + "0000000000000009";
  struct Case {
    A::Outcome outcome;
    std::string tail;
  };
  const Case cases[] = {
      {A::Applied{}, "01"},
      {A::Refused{InputRefusedPayload::Reason::agentActing}, "0201"},
      {A::Refused{InputRefusedPayload::Reason::screenLocked}, "0206"},
      {A::Gap{1}, "03" "0000000000000001"},
      {A::ProtectedWindow{}, "04"},
  };
  for (const auto& c : cases) {
    A ack{kStream, 9, c.outcome};
    EXPECT_EQ(encodedHex(ack), head + c.tail);
    EXPECT_EQ(testing::decodeHex<A>(head + c.tail), ack) << c.tail;
  }

  struct Failure {
    std::string tail;
    ReadError error;
  };
  const Failure failures[] = {
      {"00", ReadError::invalidEnumRawValue},   {"05", ReadError::invalidEnumRawValue},
      {"0200", ReadError::invalidEnumRawValue}, {"0207", ReadError::invalidEnumRawValue},
      {"02", ReadError::outOfBounds},           {"03" "00000000000000", ReadError::outOfBounds},
      {"", ReadError::outOfBounds},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(testing::decodeHex<A>(head + f.tail).error(), CodecError(f.error)) << f.tail;
  }
}

}  // namespace
}  // namespace protocol
