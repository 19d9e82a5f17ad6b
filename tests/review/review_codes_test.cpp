#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.hpp"
#include "review/review_pairing_codes.hpp"

namespace {

using review::Date;

Date unix(double s) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s)));
}

protocol::Bytes countingSecret() {
  protocol::Bytes secret(32);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

TEST(ReviewPairingCodes, CodeVectors) {
  // Computed apart from this code, from the label, HMAC-SHA256 and "%08u".
  const auto secret = countingSecret();
  EXPECT_EQ(review::code(secret, 0), "55797626");
  EXPECT_EQ(review::code(secret, 1), "76302714");
  EXPECT_EQ(review::code(secret, 2), "56404542");
  EXPECT_EQ(review::code(secret, 5765432), "60387882");
  const std::string label = "DgdMhitvl-IdmxbiHwrqdanTrst-h9";
  ASSERT_EQ(review::codeKey().size(), label.size() + 1);
  EXPECT_EQ(review::codeKey().back(), 0);
}

TEST(ReviewPairingCodes, EightDigitsFromTheFirstFourBytes) {
  protocol::Bytes mac(32, 0xAB);
  mac[0] = 0, mac[1] = 0, mac[2] = 0x04, mac[3] = 0xD2;  // 1234
  EXPECT_EQ(review::codeFromMAC(mac), "00001234");
  mac[0] = mac[1] = mac[2] = mac[3] = 0xFF;  // 4 294 967 295
  EXPECT_EQ(review::codeFromMAC(mac), "94967295");
}

TEST(ReviewPairingCodes, AcceptedCodesByStep) {
  const auto secret = countingSecret();
  using V = std::vector<std::string>;
  const auto c = [&](std::uint64_t step) { return review::code(secret, step); };
  EXPECT_EQ(review::codes(secret, unix(600)), (V{c(2), c(1)}));
  EXPECT_EQ(review::codes(secret, unix(599.999)), (V{c(1), c(0)}));
  EXPECT_EQ(review::codes(secret, unix(300)), (V{c(1), c(0)}));
  EXPECT_EQ(review::codes(secret, unix(299.9)), (V{c(0)}));
  EXPECT_EQ(review::codes(secret, unix(-86400)), (V{c(0)}));
  EXPECT_EQ(review::codes(secret, unix(1'729'629'600)), (V{c(5765432), c(5765431)}));
}

TEST(ReviewPairingCodes, LinkCarriesTheUpperCaseIdAndTheUnpaddedFingerprint) {
  const auto mac = *protocol::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  const protocol::Bytes key(32, 7);
  // The fingerprint computed apart: base64url(SHA-256(key)[0..16]) unpadded.
  EXPECT_EQ(review::link(mac, key),
            "mactavrin://review-pair?v=1&mac=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D&k=S7Bvjk46dxXSAdVz0KpCNw");
  for (std::uint8_t fill = 0; fill < 64; ++fill) {
    const auto text = review::link(mac, protocol::Bytes(32, fill));
    const auto k = text.substr(text.find("&k=") + 3);
    EXPECT_EQ(k.size(), 22u);
    EXPECT_EQ(k.find_first_of("+/="), std::string::npos) << k;
  }
}

}  // namespace
