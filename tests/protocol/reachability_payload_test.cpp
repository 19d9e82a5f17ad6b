/*
 * Checks how ReachabilityUpdatePayload is written and read: two texts, a port with a presence
 * byte, a list of IPv6 addresses, then a tail with a VPN list and a wake text. Everything up to
 * the IPv6 list is required, while the tail may be absent. Reading is looser than writing, so
 * handwritten hex is used where the encoder would not produce the bytes.
 */
#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "protocol/reachability_payload.hpp"

namespace protocol {
namespace {

using namespace protocol::testing;

TEST(ReachabilityUpdatePayload, EverythingAbsentIsElevenBytes) {
  ReachabilityUpdatePayload empty;
  EXPECT_EQ(hexString(encoded(empty)), "0000" "0000" "00" "0000" "00" "00" "0000");
  EXPECT_EQ(roundTrip(empty), empty);
}

TEST(ReachabilityUpdatePayload, ListsAreCutToEightOnWritingOnly) {
  ReachabilityUpdatePayload payload;
  for (int i = 0; i < 10; ++i) payload.ipv6Addresses.push_back("fe80::" + std::to_string(i));
  auto decoded = roundTrip(payload);
  ASSERT_EQ(decoded.ipv6Addresses.size(), 8u);
  // The first eight of the ten addresses survive, numbered 0 to 7.
  EXPECT_EQ(decoded.ipv6Addresses.back(), "fe80::7");

  // These bytes are built by hand because the encoder would stop at eight. The input ends right
  // after the list, so it has no tail either.
  Bytes ten = hex("0000 0000 00 0000 0a");
  for (int i = 0; i < 10; ++i) appendLengthPrefixedString(ten, "a" + std::to_string(i));
  auto read = decodeBytes<ReachabilityUpdatePayload>(ten);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->ipv6Addresses.size(), 10u);
}

TEST(ReachabilityUpdatePayload, OptionalTailAndPortByte) {
  struct Case {
    const char* name;
    const char* hex;
    ReachabilityUpdatePayload expected;
  };
  // The port's two bytes are present even when its presence byte is 0, and d107 is then read and
  // discarded. With presence byte 2 the same bytes give 53511.
  const std::vector<Case> cases = {
      {"ends after the IPv6 list", "0000 0000 00 0000 00", {}},
      {"two further bytes are the wake text", "0000 0000 00 0000 00 0000", {}},
      {"port byte 2 means present", "0000 0000 02 d107 00", {std::nullopt, std::nullopt, 53511, {}, {}, std::nullopt}},
      {"absent port keeps its value out", "0000 0000 00 d107 00", {}},
      {"vpn and wake", "0003 312e32 0000 01 0016 00 01 0002 3130 0001 6d",
       {"1.2", std::nullopt, 22, {}, {"10"}, "m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeHex<ReachabilityUpdatePayload>(c.hex);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful decode.
    ASSERT_TRUE(decoded.has_value()) << describe(decoded.error());
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(ReachabilityUpdatePayload, Failures) {
  struct Case {
    const char* name;
    const char* hex;
    ReadError error;
  };
  // An input that stops before the IPv6 count fails, whereas one that stops just after an IPv6
  // count of 0 decodes. Once a tail text is begun, it must be complete and valid UTF-8.
  const Case cases[] = {
      {"ends inside the port", "0000 0000 01 00", ReadError::outOfBounds},
      {"ends before the IPv6 count", "0000 0000 01 0016", ReadError::outOfBounds},
      {"list text runs past the end", "0000 0000 00 0000 01 0005 61", ReadError::outOfBounds},
      {"vpn text runs past the end", "0000 0000 00 0000 00 01 0009 61", ReadError::outOfBounds},
      {"lan text not UTF-8", "0001 ff 0000 00 0000 00", ReadError::invalidUTF8},
      {"wake text not UTF-8", "0000 0000 00 0000 00 00 0001 ff", ReadError::invalidUTF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeHex<ReachabilityUpdatePayload>(c.hex);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), CodecError(c.error));
  }
}

TEST(ReachabilityUpdatePayload, EmptyTextIsAbsent) {
  // An empty text and an absent one are both written as length 0, so the reader cannot tell them
  // apart and returns nullopt for both.
  ReachabilityUpdatePayload payload{"", "", std::nullopt, {}, {}, ""};
  EXPECT_EQ(roundTrip(payload), ReachabilityUpdatePayload{});
}

}  // namespace
}  // namespace protocol
