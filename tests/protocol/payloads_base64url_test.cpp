#include "protocol/payloads/base64url.hpp"

#include <gtest/gtest.h>

namespace protocol {
namespace {

TEST(Base64, StandardEncodingAndStrictDecoding) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(asBytes(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
  }
  EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(base64Decode("+/8="), (Bytes{0xFB, 0xFF}));

  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "====", "Z", "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_", "Z=g=", "Zg==Zg==",
                          "=Zg=", "Zm\xC3\xA9"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Base64URL, DecodeTable) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"AA", Bytes{0x00}},
      {"AAA", Bytes{0x00, 0x00}},
      {"AAAA", Bytes{0x00, 0x00, 0x00}},
      {"-_8", Bytes{0xFB, 0xFF}},
      {"Zm9vYmFy", toBytes("foobar")},
      {"AA==", std::nullopt},
      {"AA=", std::nullopt},
      {"=", std::nullopt},
      {"A", std::nullopt},
      {"AAAAA", std::nullopt},
      {"+_8", std::nullopt},
      {"-/8", std::nullopt},
      {"AA AA", std::nullopt},
      {"AA\n", std::nullopt},
      {"\xC3\xA9" "A", std::nullopt},  // a letter outside ASCII
      {std::string("A\0A", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64URLDecode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64URL, EncodeLengthsAndRoundTrip) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 16u, 32u, 64u, 100u}) {
    Bytes bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 0xF8));
    std::string text = base64URLEncode(bytes);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    EXPECT_EQ(base64URLDecode(text), bytes) << text;
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(base64URLEncode(Bytes(16, 0xFF)).size(), 22u);
  EXPECT_EQ(base64URLEncode(Bytes(32, 0xFF)).size(), 43u);
  EXPECT_EQ(base64URLEncode(Bytes(64, 0xFF)).size(), 86u);
  EXPECT_EQ(base64URLEncode(Bytes{0xFB, 0xFF}), "-_8");
}

}  // namespace
}  // namespace protocol
