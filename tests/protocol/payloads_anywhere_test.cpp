#include "protocol/payloads/anywhere.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "support/hex.hpp"

namespace protocol {
namespace {

using testing::encoded;

const Uuid kOwner = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
const CodecError kInvalid = DecodeError::invalidPayload();

Bytes requestBytes(std::size_t nonceSize, std::size_t keySize, std::string_view ownerText) {
  Bytes out;
  appendLengthPrefixedData(out, Bytes(nonceSize, 1));
  appendLengthPrefixedString(out, ownerText);
  appendLengthPrefixedData(out, Bytes(keySize, 2));
  return out;
}

TEST(AnywhereLinkRequestPayload, SizesAndOwnerText) {
  const std::string upper = kOwner.uuidString();
  const std::string lower = "abcdef01-2345-4678-89ab-cdef01234567";
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CodecError> error;
  };
  const Case cases[] = {
      {"valid", requestBytes(32, 32, upper), std::nullopt},
      {"lower-case owner", requestBytes(32, 32, lower), std::nullopt},
      {"nonce 31", requestBytes(31, 32, upper), kInvalid},
      {"nonce 33", requestBytes(33, 32, upper), kInvalid},
      {"key 33", requestBytes(32, 33, upper), kInvalid},
      {"key 31", requestBytes(32, 31, upper), kInvalid},
      {"owner not a UUID", requestBytes(32, 32, "owner"), ReadError::invalidUUID},
      {"cut inside the key", [] { Bytes b = requestBytes(32, 32, "ABCDEF01-2345-4678-89AB-CDEF01234567"); b.pop_back(); return b; }(),
       ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    auto result = testing::decodeBytes<AnywhereLinkRequestPayload>(c.bytes);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->ownerID, kOwner) << c.name;
    }
  }
  AnywhereLinkRequestPayload request{Bytes(32, 7), kOwner, Bytes(32, 8)};
  Bytes out = encoded(request);
  EXPECT_EQ(hexString(Bytes(out.begin(), out.begin() + 6)), "000000200707");
  EXPECT_EQ(out.size(), 4u + 32 + 38 + 4 + 32);
  EXPECT_EQ(testing::decodeBytes<AnywhereLinkRequestPayload>(out), request);
  out.push_back(0);  // trailing bytes are ignored
  EXPECT_EQ(testing::decodeBytes<AnywhereLinkRequestPayload>(out), request);
}

TEST(AnywhereLinkResponsePayload, SizesAndVersion) {
  auto bytes = [](std::size_t key, std::size_t sig1, std::size_t sig2, std::string version) {
    return encoded(AnywhereLinkResponsePayload{Bytes(key, 1), Bytes(sig1, 2), Bytes(sig2, 3), std::move(version)});
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CodecError> error;
  };
  const Case cases[] = {
      {"valid", bytes(32, 64, 64, "1.4.2"), std::nullopt},
      {"version 32", bytes(32, 64, 64, std::string(32, '9')), std::nullopt},
      {"version 33", bytes(32, 64, 64, std::string(33, '9')), kInvalid},
      {"key 31", bytes(31, 64, 64, "1"), kInvalid},
      {"identity signature 63", bytes(32, 63, 64, "1"), kInvalid},
      {"anywhere signature 65", bytes(32, 64, 65, "1"), kInvalid},
      {"version cut", [&] { Bytes b = bytes(32, 64, 64, "1.0"); b.pop_back(); return b; }(), ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    auto result = testing::decodeBytes<AnywhereLinkResponsePayload>(c.bytes);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(encoded(*result), c.bytes) << c.name;
    }
  }
}

TEST(AnywhereLinkRefusedPayload, ReasonTexts) {
  using R = AnywhereLinkRefusedPayload::Reason;
  const std::pair<R, const char*> reasons[] = {
      {R::declined, "declined"}, {R::notOnLAN, "not_on_lan"}, {R::busy, "busy"}, {R::unavailable, "unavailable"}};
  for (const auto& [reason, text] : reasons) {
    Bytes out = encoded(AnywhereLinkRefusedPayload{reason});
    Bytes expected;
    appendLengthPrefixedString(expected, text);
    EXPECT_EQ(out, expected) << text;
    EXPECT_EQ(testing::decodeBytes<AnywhereLinkRefusedPayload>(out), AnywhereLinkRefusedPayload{reason}) << text;
  }
  for (const char* other : {"", "Declined", "not-on-lan", "nope"}) {
    Bytes bytes;
    appendLengthPrefixedString(bytes, other);
    EXPECT_EQ(testing::decodeBytes<AnywhereLinkRefusedPayload>(bytes)->reason, R::unavailable) << other;
  }
  EXPECT_EQ(testing::decodeBytes<AnywhereLinkRefusedPayload>(testsupport::bytesFromHex("0001ff")).error(), CodecError(ReadError::invalidUTF8));
}

TEST(AnywhereLinkCommittedPayload, RelayURLRules) {
  auto bytes = [](const std::string& url) { return encoded(AnywhereLinkCommittedPayload{kOwner, url}); };
  const std::string prefix = "wss://";
  struct Case {
    const char* name;
    std::string url;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "wss://relay.example.net/v1", true},
      {"256 bytes", prefix + std::string(250, 'r'), true},
      {"257 bytes", prefix + std::string(251, 'r'), false},
      {"unencrypted", "ws://relay.example.net", false},
      {"https", "https://relay.example.net", false},
      {"upper-case scheme", "WSS://relay.example.net", false},
      {"empty", "", false},
      {"scheme only", "wss://", true},
  };
  for (const auto& c : cases) {
    auto result = testing::decodeBytes<AnywhereLinkCommittedPayload>(bytes(c.url));
    if (c.valid) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, (AnywhereLinkCommittedPayload{kOwner, c.url})) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), kInvalid) << c.name;
    }
  }
}

TEST(AnywherePreferencePayload, AnyNonZeroByteIsOn) {
  EXPECT_EQ(testing::decodeBytes<AnywherePreferencePayload>(Bytes{0})->on, false);
  EXPECT_EQ(testing::decodeBytes<AnywherePreferencePayload>(Bytes{1})->on, true);
  EXPECT_EQ(testing::decodeBytes<AnywherePreferencePayload>(Bytes{2})->on, true);
  EXPECT_EQ(encoded(AnywherePreferencePayload{true}), Bytes{1});
  EXPECT_EQ(encoded(AnywherePreferencePayload{false}), Bytes{0});
  EXPECT_EQ(testing::decodeBytes<AnywherePreferencePayload>(Bytes{}).error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
