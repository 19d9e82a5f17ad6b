#include "security/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace security::crypto {
namespace {

using protocol::bytesFromHex;
using protocol::hexString;

// Published vectors: RFC 8032 (Ed25519 test 1), RFC 7748 (X25519),
// RFC 5869 (HKDF test case 1), RFC 4231 (HMAC-SHA256 test case 2).
TEST(CryptoVectors, Ed25519) {
  auto key = Ed25519PrivateKey::fromRaw(bytesFromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key);
  EXPECT_EQ(hexString(key->publicKeyRaw()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string signature =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  EXPECT_EQ(hexString(*key->sign({})), signature);
  auto publicKey = Ed25519PublicKey::fromRaw(key->publicKeyRaw());
  ASSERT_TRUE(publicKey);
  EXPECT_TRUE(publicKey->verify(bytesFromHex(signature), {}));
  EXPECT_FALSE(publicKey->verify(bytesFromHex(signature), protocol::asBytes("x")));
  EXPECT_FALSE(publicKey->verify(protocol::Bytes(63, 0), {}));
  EXPECT_FALSE(Ed25519PrivateKey::fromRaw(protocol::Bytes(31, 1)));
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(protocol::Bytes(33, 1)));
}

TEST(CryptoVectors, X25519) {
  auto alice = X25519PrivateKey::fromRaw(bytesFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(hexString(alice->publicKeyRaw()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto secret = alice->agree(bytesFromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(hexString(secret->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

// Agreements and verifications one after another on one thread, as sessions
// make them: each uses its own peer's key, whatever came before.
TEST(CryptoVectors, KeysOfOneSessionDoNotLeakIntoTheNext) {
  std::vector<std::pair<X25519PrivateKey, X25519PrivateKey>> pairs;
  for (int i = 0; i < 4; ++i) pairs.emplace_back(X25519PrivateKey::generate(), X25519PrivateKey::generate());
  std::vector<std::string> secrets;
  for (auto& [mac, phone] : pairs) {
    auto ours = mac.agree(phone.publicKeyRaw());
    auto theirs = phone.agree(mac.publicKeyRaw());
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(hexString(ours->view()), hexString(theirs->view()));
    secrets.push_back(hexString(ours->view()));
    EXPECT_FALSE(mac.agree(protocol::Bytes(31, 1)));
  }
  std::sort(secrets.begin(), secrets.end());
  EXPECT_EQ(std::unique(secrets.begin(), secrets.end()), secrets.end());
  auto alice = X25519PrivateKey::fromRaw(bytesFromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto again = alice->agree(bytesFromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  EXPECT_EQ(hexString(again->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

  // Twenty phones' keys, more than are kept: each verifies only its own signature.
  std::vector<Ed25519PrivateKey> phones;
  for (int i = 0; i < 20; ++i) phones.push_back(Ed25519PrivateKey::generate());
  const auto message = protocol::asBytes("transcript");
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < phones.size(); ++i) {
      auto key = Ed25519PublicKey::fromRaw(phones[i].publicKeyRaw());
      ASSERT_TRUE(key);
      EXPECT_TRUE(key->verify(*phones[i].sign(message), message));
      EXPECT_FALSE(key->verify(*phones[(i + 1) % phones.size()].sign(message), message));
    }
  }
}

TEST(CryptoVectors, HkdfAndHmac) {
  auto okm = hkdfSha256(protocol::Bytes(22, 0x0b), bytesFromHex("000102030405060708090a0b0c"),
                        bytesFromHex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(hexString(okm.view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  auto mac = hmacSha256(protocol::asBytes("Jefe"), {protocol::asBytes("what do ya want "), protocol::asBytes("for nothing?")});
  EXPECT_EQ(hexString(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test case 3: no salt, no info.
  EXPECT_EQ(hexString(hkdfSha256(protocol::Bytes(22, 0x0b), {}, {}, 42).view()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // Each MAC is keyed afresh: the key of one never reaches the next.
  EXPECT_EQ(hexString(hmacSha256(protocol::asBytes("Jefe"), {protocol::asBytes("what do ya want for nothing?")})),
            hexString(mac));
  EXPECT_NE(hexString(hmacSha256({}, {protocol::asBytes("what do ya want for nothing?")})), hexString(mac));
}

// Signing and verifying contexts are set up once per key and shared by its
// copies: signatures stay the key's own, whichever copy or order.
TEST(CryptoVectors, KeptContextsGiveEachOperationItsOwnResult) {
  const auto seed = bytesFromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto key = *Ed25519PrivateKey::fromRaw(seed);
  auto copy = key;
  const auto first = protocol::asBytes("first"), second = protocol::asBytes("second");
  auto a = *key.sign(first), b = *copy.sign(second);
  EXPECT_EQ(hexString(a), hexString(*Ed25519PrivateKey::fromRaw(seed)->sign(first)));
  EXPECT_EQ(hexString(b), hexString(*Ed25519PrivateKey::fromRaw(seed)->sign(second)));
  EXPECT_EQ(hexString(*key.sign({})),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

  auto publicKey = *Ed25519PublicKey::fromRaw(key.publicKeyRaw());
  auto publicCopy = publicKey;
  protocol::Bytes tampered = a;
  tampered[5] ^= 1;
  EXPECT_FALSE(publicKey.verify(tampered, first));
  EXPECT_TRUE(publicKey.verify(a, first));
  EXPECT_FALSE(publicCopy.verify(a, second));
  EXPECT_TRUE(publicCopy.verify(b, second));
  EXPECT_FALSE(publicKey.verify(b, first));
  EXPECT_TRUE(Ed25519PublicKey::fromRaw(key.publicKeyRaw())->verify(a, first));
  auto other = Ed25519PrivateKey::generate();
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(other.publicKeyRaw())->verify(a, first));
}

TEST(CryptoAesGcm, SizesAndAuthentication) {
  protocol::Bytes key(32, 5);
  auto sealed = aesGcmSeal(key, protocol::asBytes("hello"), protocol::asBytes("aad"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 12u + 5u + 16u);
  EXPECT_EQ(protocol::toString(*aesGcmOpen(key, *sealed, protocol::asBytes("aad"))), "hello");
  EXPECT_EQ(aesGcmOpen(key, *sealed, protocol::asBytes("aae")).error(), AesGcmError::authenticationFailure);
  EXPECT_EQ(aesGcmOpen(key, protocol::Bytes(27, 0), {}).error(), AesGcmError::incorrectParameterSize);
  EXPECT_EQ(aesGcmOpen(protocol::Bytes(16, 5), *sealed, {}).error(), AesGcmError::incorrectParameterSize);
  EXPECT_EQ(aesGcmSeal(key, protocol::Bytes(11, 0), {}, {}).error(), AesGcmError::incorrectParameterSize);
}

TEST(CryptoSecretBytes, CopiesMovesAndCompares) {
  SecretBytes a(protocol::Bytes{1, 2, 3});
  SecretBytes b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(b.data(), a.data());
  SecretBytes c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
  EXPECT_EQ(c, a);
  c = SecretBytes(protocol::Bytes{1, 2, 4});
  EXPECT_NE(c, a);
  EXPECT_NE(SecretBytes(protocol::Bytes{1, 2}), a);
  EXPECT_EQ(SecretBytes(), SecretBytes(protocol::Bytes{}));
}

}  // namespace
}  // namespace security::crypto
