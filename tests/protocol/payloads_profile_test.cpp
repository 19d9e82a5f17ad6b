/*
 * Checks the limits and layout of PeerProfilePayload, a name behind a 16-bit length and then an
 * avatar behind a 32-bit one. A table of raw inputs sits on and just past each limit, and a round
 * trip covers encoding. Fields that are too large, cut short or not UTF-8 must give different
 * errors.
 */
#include "protocol/payloads/profile.hpp"

#include <gtest/gtest.h>
#include "support/hex.hpp"

namespace protocol {
namespace {

// The announced avatar length and the bytes really present are separate, so a case can make them
// disagree, as with 10 announced and 3 present.
Bytes profileBytes(const std::string& name, std::uint32_t announcedAvatar, std::size_t presentAvatar) {
  Bytes out;
  appendLengthPrefixedString(out, name);
  appendUInt32(out, announcedAvatar);
  out.insert(out.end(), presentAvatar, 0x5A);
  return out;
}

TEST(PeerProfilePayload, LimitsAtTheBoundary) {
  const CodecError tooLarge = PeerProfilePayload::PayloadError{};
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CodecError> error;
  };
  // The huge prefix comes with no avatar bytes yet must report too large, so the limit has to be
  // checked before the bytes are looked for.
  const Case cases[] = {
      {"empty", profileBytes("", 0, 0), std::nullopt},
      {"name 512", profileBytes(std::string(512, 'n'), 0, 0), std::nullopt},
      {"name 513", profileBytes(std::string(513, 'n'), 0, 0), tooLarge},
      // Two-byte characters count with both bytes: 256 of them are 512 bytes.
      {"name 256 x é", profileBytes([] { std::string s; for (int i = 0; i < 256; ++i) s += "é"; return s; }(), 0, 0),
       std::nullopt},
      {"avatar 65536", profileBytes("A", 65536, 65536), std::nullopt},
      {"avatar 65537", profileBytes("A", 65537, 65537), tooLarge},
      {"avatar huge prefix", profileBytes("A", 0xFFFFFFFF, 0), tooLarge},
      {"avatar cut short", profileBytes("A", 10, 3), ReadError::outOfBounds},
      {"name not UTF-8", testsupport::bytesFromHex("0001ff00000000"), ReadError::invalidUTF8},
      {"no avatar field", testsupport::bytesFromHex("000141"), ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    ByteReader reader(c.bytes);
    auto result = PeerProfilePayload::decode(reader);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(PeerProfilePayload, RoundTrips) {
  PeerProfilePayload profile{"Ana’s phone", Bytes{0xFF, 0xD8, 0xFF, 0x00}};
  Bytes out;
  profile.encode(out);
  // The curly apostrophe takes three bytes in UTF-8, so 11 characters give a length of 13, or
  // 000d.
  EXPECT_EQ(hexString(Bytes(out.begin(), out.begin() + 2)), "000d");
  ByteReader reader(out);
  EXPECT_EQ(PeerProfilePayload::decode(reader), profile);
}

}  // namespace
}  // namespace protocol
