/*
 * Pins the bytes of MacStatusPayload and of the one-byte InputAuthorityPayload and
 * InputRefusedPayload. One test encodes payloads built in code, compares the hex and decodes them
 * back; the others start from handwritten bytes. Between them they mark the line between what
 * decoding a status forgives, such as unknown values and a damaged tag, and what it refuses, which
 * is input that ends before the layout does.
 */
#include "protocol/payloads/presence.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "support/hex.hpp"

namespace protocol {
namespace {

using testing::encoded;

using P = MacStatusPayload;

// EXPECT_TRUE does not stop the test, so a failed decode is reported with its bytes and the caller
// gets a default payload to compare, rather than a dereferenced empty result.
P decodedOrFail(const Bytes& bytes) {
  ByteReader reader(bytes);
  auto result = P::decode(reader);
  EXPECT_TRUE(result) << hexString(bytes);
  return result ? *result : P{};
}

Bytes tag16() {
  Bytes tag;
  for (std::uint8_t i = 0; i < 16; ++i) tag.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return tag;
}

TEST(MacStatusPayload, KnownLayouts) {
  const std::string tagHex = hexString(tag16());
  struct Case {
    const char* name;
    P payload;
    std::string hex;
  };
  P plain;
  P readyTagged;
  readyTagged.readiness = P::Readiness::ready;
  readyTagged.accountTag = tag16();
  P tagOnly;
  tagOnly.accountTag = tag16();
  P starting;
  starting.readiness = P::Readiness::starting;
  P linked;
  linked.anywhere = MacAnywhereReport{MacAnywhereState::linked, true};
  P turnedOff;
  turnedOff.anywhere = MacAnywhereReport{MacAnywhereState::turnedOff, false};
  P notLinked;
  notLinked.anywhere = MacAnywhereReport{MacAnywhereState::notLinked, false};
  P everything;
  everything.screenRecording = everything.accessibility = everything.screenRecordingNeedsReopen = true;
  everything.agentRunning = everything.screenLocked = everything.onBattery = true;
  everything.goingToSleep = everything.aiUnavailable = everything.displayAsleep = true;
  everything.lockScreenSignIn = everything.lidClosed = true;
  everything.wake = P::Wake::notSupported;
  everything.openAtLogin = P::Login::needsApproval;

  // The layout is a format byte, 16 flag bits with the high byte first, a wake byte, a login byte
  // and a 32-bit extension length. Linked by owner sets bits 9, 11 and 12, giving 1a00; every flag
  // sets bits 0 to 8, 13 and 14, giving 61ff. Once readiness or a tag is set, the extension holds
  // a version, the readiness, a 32-bit tag length and the tag.
  const Case cases[] = {
      {"plain", plain, "010000000000000000"},
      {"ready with tag", readyTagged, "0100000000" "00000016" "010100000010" + tagHex},
      {"tag only", tagOnly, "0100000000" "00000016" "010000000010" + tagHex},
      {"starting", starting, "0100000000" "00000006" "010200000000"},
      {"linked by owner", linked, "011a000000" "00000000"},
      {"turned off", turnedOff, "0106000000" "00000000"},
      {"not linked", notLinked, "0102000000" "00000000"},
      {"every flag", everything, "0161ff0303" "00000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexString(encoded(c.payload)), c.hex) << c.name;
    EXPECT_EQ(decodedOrFail(encoded(c.payload)), c.payload) << c.name;
  }
  // 5 fixed bytes, 4 of extension length and 22 (0x16) of extension, which is version, readiness,
  // 4 bytes of tag length and the 16-byte tag.
  EXPECT_EQ(encoded(readyTagged).size(), 31u);
}

TEST(MacStatusPayload, TolerantReading) {
  struct Case {
    const char* name;
    std::string hex;
    P::Readiness readiness;
    bool hasTag;
  };
  const std::string tagHex = hexString(tag16());
  // The tag cut short announces 16 bytes but its 14-byte extension holds only 8 of them, so the
  // tag is dropped while readiness 3 is kept. A tag of 15 complete bytes is dropped the same way.
  // Extension version 0 makes the readiness byte after it count for nothing.
  const Case cases[] = {
      {"readiness out of range", "0100000000" "00000002" "010a", P::Readiness::notReported, false},
      {"tag cut short", "0100000000" "0000000e" "010300000010" "0102030405060708", P::Readiness::agentNotRunning, false},
      {"zero extension version", "0100000000" "00000006" "000100000000", P::Readiness::notReported, false},
      {"version only", "0100000000" "00000001" "01", P::Readiness::notReported, false},
      {"tag of 15", "0100000000" "00000015" "01090000000f" + tagHex.substr(0, 30), P::Readiness::screenLocked, false},
      {"any format byte", "ff00000000" "00000016" "010100000010" + tagHex, P::Readiness::ready, true},
  };
  for (const auto& c : cases) {
    P payload = decodedOrFail(testsupport::bytesFromHex(c.hex));
    EXPECT_EQ(payload.readiness, c.readiness) << c.name;
    EXPECT_EQ(payload.accountTag.empty(), !c.hasTag) << c.name;
  }

  // Unknown wake and login bytes, and bit 15, are ignored.
  P odd = decodedOrFail(testsupport::bytesFromHex("0180000407" "00000000"));
  EXPECT_EQ(odd, P{});
  // Bit 10 wins over bit 11; bits 10 to 12 mean nothing without bit 9.
  P both = decodedOrFail(testsupport::bytesFromHex("010e000000" "00000000"));
  // Flags 0e00 set bits 9, 10 and 11, claiming both states at once. The 1c00 input further down
  // sets bits 10 to 12 without bit 9.
  ASSERT_TRUE(both.anywhere);
  EXPECT_EQ(both.anywhere->state, MacAnywhereState::turnedOff);
  EXPECT_FALSE(decodedOrFail(testsupport::bytesFromHex("011c000000" "00000000")).anywhere);
}

TEST(MacStatusPayload, ShortInputFails) {
  // The eight-byte input lacks the last byte of the extension length, and the final one announces
  // 2 extension bytes but holds 1. A short extension is an error, unlike a short tag inside a
  // complete extension.
  for (const char* hex : {"", "01", "010000", "0100000000", "0100000000000000", "0100000000" "00000002" "01"}) {
    Bytes bytes = testsupport::bytesFromHex(hex);
    ByteReader reader(bytes);
    auto result = P::decode(reader);
    ASSERT_FALSE(result) << hex;
    EXPECT_EQ(result.error(), CodecError(ReadError::outOfBounds)) << hex;
  }
}

TEST(InputAuthorityAndRefusal, WireBytes) {
  using S = InputAuthorityPayload::State;
  using R = InputRefusedPayload::Reason;
  // A std::uint8_t counter wraps from 255 to 0, so a bound of <= 255 would never end; the loop
  // covers 0 to 254.
  for (std::uint8_t byte = 0; byte < 255; ++byte) {
    Bytes bytes = {byte};
    ByteReader ra(bytes);
    auto authority = InputAuthorityPayload::decode(ra);
    ByteReader rr(bytes);
    auto refused = InputRefusedPayload::decode(rr);
    EXPECT_EQ(static_cast<bool>(authority), byte <= 6) << int(byte);
    EXPECT_EQ(static_cast<bool>(refused), byte >= 1 && byte <= 6) << int(byte);
    if (!authority) {
      EXPECT_EQ(authority.error(), CodecError(ReadError::invalidEnumRawValue));
    }
    if (!refused) {
      EXPECT_EQ(refused.error(), CodecError(ReadError::invalidEnumRawValue));
    }
    if (authority) {
      Bytes out;
      authority->encode(out);
      EXPECT_EQ(out, bytes);
    }
    if (refused) {
      Bytes out;
      refused->encode(out);
      EXPECT_EQ(out, bytes);
    }
  }
  EXPECT_EQ(inputAuthorityStateFromWireByte(0), S::allowed);
  EXPECT_EQ(inputAuthorityStateFromWireByte(5), S::otherDeviceTask);
  EXPECT_EQ(inputRefusedReasonFromWireByte(1), R::agentActing);
  // The two enums number their values separately: otherDeviceTask is 2 as a refusal reason but 5
  // as an authority state.
  EXPECT_EQ(inputRefusedReasonFromWireByte(2), R::otherDeviceTask);
  EXPECT_EQ(inputRefusedReasonFromWireByte(6), R::screenLocked);
  EXPECT_EQ(wireByte(S::agentActing), 1);
  EXPECT_EQ(wireByte(R::agentActing), 1);

  Bytes empty;
  ByteReader reader(empty);
  EXPECT_EQ(InputAuthorityPayload::decode(reader).error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
