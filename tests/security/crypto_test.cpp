/*
 * Holds the crypto wrappers to fixed test vectors, to OpenSSL and libsodium on random inputs, and
 * to their own rules for sizes and refusals. The vectors show that single results are right, while
 * the cross-checks cover lengths and key shapes that no vector has. Some tests repeat or
 * interleave operations on one thread, across copies of a key or on several threads, because
 * contexts and digests are kept between calls and a leftover would show only there. The OpenSSL
 * helpers return an empty value or false on failure, so a broken reference shows up as a mismatch.
 */
#include "security/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol/random.hpp"
#include "support/hex.hpp"

namespace security::crypto {
namespace {

using testsupport::bytesFromHex;
using protocol::hexString;

// Published vectors: RFC 8032 (Ed25519 test 1), RFC 7748 (X25519),
// RFC 5869 (HKDF test case 1), RFC 4231 (HMAC-SHA256 test case 2).
TEST(CryptoVectors, Ed25519) {
  // The raw private form is the 32-byte seed, and the public key is computed from it.
  auto key = Ed25519PrivateKey::fromRaw(testsupport::bytesFromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
  ASSERT_TRUE(key);
  EXPECT_EQ(hexString(key->publicKeyRaw()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string signature =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  EXPECT_EQ(hexString(*key->sign({})), signature);
  auto publicKey = Ed25519PublicKey::fromRaw(key->publicKeyRaw());
  ASSERT_TRUE(publicKey);
  EXPECT_TRUE(publicKey->verify(testsupport::bytesFromHex(signature), {}));
  EXPECT_FALSE(publicKey->verify(testsupport::bytesFromHex(signature), protocol::asBytes("x")));
  // A signature of the wrong length is simply not valid; it must be turned away before 64 bytes
  // are read from it.
  EXPECT_FALSE(publicKey->verify(protocol::Bytes(63, 0), {}));
  // Keys one byte short or one byte long are refused at construction, so a key object that exists
  // has the right size.
  EXPECT_FALSE(Ed25519PrivateKey::fromRaw(protocol::Bytes(31, 1)));
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(protocol::Bytes(33, 1)));
}

// RFC 8032 tests 2 and 3: a one- and a two-byte message.
TEST(CryptoVectors, Ed25519ShortMessages) {
  struct Case {
    const char *seed, *publicKey, *message, *signature;
  };
  const Case cases[] = {
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    auto key = Ed25519PrivateKey::fromRaw(testsupport::bytesFromHex(c.seed));
    ASSERT_TRUE(key);
    EXPECT_EQ(hexString(key->publicKeyRaw()), c.publicKey);
    // The seed comes back as it went in, not in the hashed or clamped form that signing works
    // with, so a stored key can be loaded again.
    EXPECT_EQ(hexString(key->rawRepresentation().view()), c.seed);
    EXPECT_EQ(hexString(*key->sign(testsupport::bytesFromHex(c.message))), c.signature);
    EXPECT_TRUE(Ed25519PublicKey::fromRaw(testsupport::bytesFromHex(c.publicKey))->verify(testsupport::bytesFromHex(c.signature),
                                                                              testsupport::bytesFromHex(c.message)));
  }
}

// RFC 7748: both sides of section 6.1, and the two single multiplications of
// section 5.2 (the second with the u-coordinate's top bit set, which is ignored).
TEST(CryptoVectors, X25519) {
  auto alice = X25519PrivateKey::fromRaw(testsupport::bytesFromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(hexString(alice->publicKeyRaw()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // The peer given here is the public key that bob's private key yields below, so both directions
  // of one exchange are covered.
  auto secret = alice->agree(testsupport::bytesFromHex("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(hexString(secret->view()), "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
  auto bob = X25519PrivateKey::fromRaw(testsupport::bytesFromHex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  ASSERT_TRUE(bob);
  EXPECT_EQ(hexString(bob->publicKeyRaw()), "de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5");
  EXPECT_EQ(hexString(bob->agree(alice->publicKeyRaw())->view()), hexString(secret->view()));

  // Scalar and u go in as raw bytes, and out is the shared secret before any key derivation.
  struct Case {
    const char *scalar, *u, *out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto out = X25519PrivateKey::fromRaw(testsupport::bytesFromHex(c.scalar))->agree(testsupport::bytesFromHex(c.u));
    ASSERT_TRUE(out);
    EXPECT_EQ(hexString(out->view()), c.out);
  }
  EXPECT_FALSE(X25519PrivateKey::fromRaw(protocol::Bytes(31, 1)));
}

// Peer points of small order make the shared secret all zeros: refused, so
// that a peer cannot fix the session's keys.
TEST(CryptoVectors, X25519RefusesSmallOrderPoints) {
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // Any key will do: clamping makes each scalar a multiple of 8, which takes every point of small
  // order to the neutral one.
  auto key = X25519PrivateKey::generate();
  for (const char* point : points) {
    auto secret = key.agree(testsupport::bytesFromHex(point));
    ASSERT_FALSE(secret) << point;
    // The error matters as well as the refusal, as it tells a bad point apart from other failures.
    EXPECT_EQ(secret.error(), AgreementError::agreementFailed);
  }
}

// Agreements and verifications one after another on one thread, as sessions
// make them: each uses its own peer's key, whatever came before.
TEST(CryptoVectors, KeysOfOneSessionDoNotLeakIntoTheNext) {
  // Each pair stands for the two ends of one session.
  std::vector<std::pair<X25519PrivateKey, X25519PrivateKey>> pairs;
  for (int i = 0; i < 4; ++i) pairs.emplace_back(X25519PrivateKey::generate(), X25519PrivateKey::generate());
  std::vector<std::string> secrets;
  for (auto& [mac, phone] : pairs) {
    auto ours = mac.agree(phone.publicKeyRaw());
    auto theirs = phone.agree(mac.publicKeyRaw());
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(hexString(ours->view()), hexString(theirs->view()));
    secrets.push_back(hexString(ours->view()));
    // A refused agreement in the middle of the series must not disturb the ones that follow.
    EXPECT_FALSE(mac.agree(protocol::Bytes(31, 1)));
  }
  // unique only drops neighbours that are equal, so the list is sorted first. It returns the end
  // exactly when all four secrets differ.
  std::sort(secrets.begin(), secrets.end());
  EXPECT_EQ(std::unique(secrets.begin(), secrets.end()), secrets.end());
  // A known answer after the random pairs: anything left over from them would change it.
  auto alice = X25519PrivateKey::fromRaw(testsupport::bytesFromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  auto again = alice->agree(testsupport::bytesFromHex("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5"));
  EXPECT_EQ(hexString(again->view()), "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");

  // Twenty phones' keys, more than are kept: each verifies only its own signature.
  std::vector<Ed25519PrivateKey> phones;
  for (int i = 0; i < 20; ++i) phones.push_back(Ed25519PrivateKey::generate());
  const auto message = protocol::asBytes("transcript");
  // The second round comes back to keys that others have been used after, so both a new and a
  // returning key are tried.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < phones.size(); ++i) {
      auto key = Ed25519PublicKey::fromRaw(phones[i].publicKeyRaw());
      ASSERT_TRUE(key);
      EXPECT_TRUE(key->verify(*phones[i].sign(message), message));
      // The next phone's signature over the same message, with the last phone wrapping round to
      // the first. A verifier still holding another key would accept it.
      EXPECT_FALSE(key->verify(*phones[(i + 1) % phones.size()].sign(message), message));
    }
  }
}

// RFC 4231 test cases 1-7 (5 truncated to 128 bits; 6 and 7 with a key
// longer than a block, hashed first).
TEST(CryptoVectors, HmacSha256) {
  // Longer than SHA-256's 64-byte block, which is what makes HMAC hash the key first.
  const std::string longKey(131, '\xaa');
  struct Case {
    std::string key, data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
       "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto mac = hexString(hmacSha256(protocol::asBytes(c.key), {protocol::asBytes(c.data)}));
    // Compares only as many digits as the vector gives: 32 for the truncated case, which are 16
    // bytes, and all 64 for the others.
    EXPECT_EQ(mac.substr(0, std::string_view(c.mac).size()), c.mac);
    // The same bytes in pieces, one of them empty.
    const auto data = protocol::asBytes(c.data);
    // Splits after three bytes, so each input needs at least that many. The shortest, of 8 bytes,
    // becomes 3, 0 and 5.
    EXPECT_EQ(hexString(hmacSha256(protocol::asBytes(c.key), {data.first(3), {}, data.subspan(3)})), mac);
  }
}

// RFC 5869 test cases 1-3 (3: no salt, no info), whole and in its two steps.
TEST(CryptoVectors, HkdfSha256) {
  // Counts up from the first value and stops before the second. The bounds are int because 0x100,
  // the end of the last range, does not fit a byte.
  auto range = [](int from, int to) {
    protocol::Bytes out;
    for (int i = from; i < to; ++i) out.push_back(std::uint8_t(i));
    return out;
  };
  // The prk is the result of the extract step, and okm is the final output.
  struct Case {
    protocol::Bytes ikm, salt, info;
    std::size_t length;
    const char *prk, *okm;
  };
  // The outputs are longer than one 32-byte hash: 42 bytes take two rounds of the expand step and
  // 82 take three, so the chaining between rounds is covered.
  const Case cases[] = {
      {protocol::Bytes(22, 0x0b), range(0, 13), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {protocol::Bytes(22, 0x0b), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prk);
    EXPECT_EQ(hexString(hkdfSha256(c.ikm, c.salt, c.info, c.length).view()), c.okm);
    // The two steps on their own must lead to the same bytes as the single call, with the value
    // between them matching the vector too.
    const auto prk = hkdfSha256Extract(c.ikm, c.salt);
    EXPECT_EQ(hexString(prk.view()), c.prk);
    EXPECT_EQ(hexString(hkdfSha256Expand(prk.view(), c.info, c.length).view()), c.okm);
  }
}

// Each MAC is keyed afresh and each digest starts clean: nothing of one call
// reaches the next on the same thread.
TEST(CryptoVectors, KeptDigestsCarryNothingBetweenCalls) {
  const auto message = protocol::asBytes("what do ya want for nothing?");
  const auto mac = hexString(hmacSha256(protocol::asBytes("Jefe"), {message}));
  // An empty key straight after a real one. If the earlier key were still in place, this would
  // give the same MAC.
  EXPECT_NE(hexString(hmacSha256({}, {message})), mac);
  EXPECT_EQ(hexString(hmacSha256(protocol::asBytes("Jefe"), {message})), mac);
  EXPECT_EQ(hexString(sha256(protocol::asBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  (void)hkdfSha256(message, message, message, 100);
  // The same three letters in pieces, one of them empty, right after a derivation has used the
  // digests.
  EXPECT_EQ(hexString(sha256(std::initializer_list<ByteView>{protocol::asBytes("a"), {}, protocol::asBytes("bc")})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Hashing nothing still has a defined digest, and it must not be the previous one.
  EXPECT_EQ(hexString(sha256(ByteView())), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Repeats the first MAC last, after an empty key, a derivation and plain hashes have all run in
  // between.
  EXPECT_EQ(hexString(hmacSha256(protocol::asBytes("Jefe"), {message})), mac);
}

// Signing and verifying contexts are set up once per key and shared by its
// copies: signatures stay the key's own, whichever copy or order.
TEST(CryptoVectors, KeptContextsGiveEachOperationItsOwnResult) {
  const auto seed = testsupport::bytesFromHex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  auto key = *Ed25519PrivateKey::fromRaw(seed);
  // Copies share the context with the original, so signing through one must not affect the other.
  auto copy = key;
  const auto first = protocol::asBytes("first"), second = protocol::asBytes("second");
  auto a = *key.sign(first), b = *copy.sign(second);
  // The reference is made with a new key object from the same seed, whose context has signed
  // nothing yet.
  EXPECT_EQ(hexString(a), hexString(*Ed25519PrivateKey::fromRaw(seed)->sign(first)));
  EXPECT_EQ(hexString(b), hexString(*Ed25519PrivateKey::fromRaw(seed)->sign(second)));
  EXPECT_EQ(hexString(*key.sign({})),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

  auto publicKey = *Ed25519PublicKey::fromRaw(key.publicKeyRaw());
  auto publicCopy = publicKey;
  protocol::Bytes tampered = a;
  // Damages one bit of a copy and leaves the good signature for the next steps.
  tampered[5] ^= 1;
  // The refusal comes first on purpose: the same key object must still accept the good signature
  // afterwards.
  EXPECT_FALSE(publicKey.verify(tampered, first));
  EXPECT_TRUE(publicKey.verify(a, first));
  // Each copy is tried with the other's message or signature between valid ones, so a message kept
  // from the last call would turn a refusal into an acceptance.
  EXPECT_FALSE(publicCopy.verify(a, second));
  EXPECT_TRUE(publicCopy.verify(b, second));
  EXPECT_FALSE(publicKey.verify(b, first));
  EXPECT_TRUE(Ed25519PublicKey::fromRaw(key.publicKeyRaw())->verify(a, first));
  auto other = Ed25519PrivateKey::generate();
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(other.publicKeyRaw())->verify(a, first));
}

// OpenSSL's own Ed25519 and X25519, to check ours against on random keys.
struct PkeyFree {
  // Lets unique_ptr release OpenSSL keys. It is not called for a null pointer, so a key that could
  // not be made needs no special care.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// For inputs that should differ on each run. A size of zero gives an empty buffer.
protocol::Bytes randomBytes(std::size_t size) {
  protocol::Bytes out(size);
  protocol::secureRandomFill(out);
  return out;
}

// Signs with OpenSSL from the 32-byte seed, and returns an empty buffer if any step fails.
protocol::Bytes opensslSign(ByteView seed, ByteView message) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  protocol::Bytes signature(64);
  std::size_t length = signature.size();
  // No digest is named, as Ed25519 does its own hashing and takes the whole message in one call.
  // The chain stops at the first failure, so later calls never see a null key or context.
  const bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size()) == 1;
  // Freed on every path, which is why the result is kept in ok instead of returning early. Freeing
  // a null context does nothing.
  EVP_MD_CTX_free(ctx);
  return ok ? signature : protocol::Bytes{};
}

// True only for a result of exactly 1. OpenSSL reports a mismatch and an error with different
// values, and both count as a refusal here.
bool opensslVerify(ByteView publicKey, ByteView signature, ByteView message) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Serves Ed25519 and X25519 alike, since both have 32-byte private and public raw forms; the type
// says which curve the bytes belong to.
protocol::Bytes opensslPublicKey(int type, ByteView privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, privateKey.data(), privateKey.size()));
  protocol::Bytes out(32);
  std::size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1) return {};
  return out;
}

// OpenSSL's side of an X25519 exchange. It returns an empty buffer on failure, and that includes a
// peer point that leads to an all-zero secret.
protocol::Bytes opensslAgree(ByteView privateKey, ByteView peer) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  Pkey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  // Without a key no context is made, and the null then ends the chain below at its first test.
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr;
  protocol::Bytes out(32);
  std::size_t length = out.size();
  // The order is fixed by OpenSSL: start the derivation, set the peer, then derive.
  const bool ok = ctx && peerKey && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peerKey.get()) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &length) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok ? out : protocol::Bytes{};
}

// Random keys and messages: OpenSSL accepts what we sign and we accept what
// it signs (the signatures are the same bytes: Ed25519 is deterministic);
// a flipped bit, another message or another key is refused.
TEST(CryptoCrossCheck, Ed25519AgainstOpenSsl) {
  // From the empty message through one byte to several thousand, so that both short and many-block
  // hashing are covered.
  const std::size_t lengths[] = {0, 1, 32, 64, 200, 5000};
  for (std::size_t length : lengths) {
    const auto seed = randomBytes(32);
    const auto message = randomBytes(length);
    auto ours = Ed25519PrivateKey::fromRaw(seed);
    ASSERT_TRUE(ours);
    // Stops the test if the two disagree on the public key, since each later comparison would fail
    // for that reason alone.
    ASSERT_EQ(hexString(ours->publicKeyRaw()), hexString(opensslPublicKey(EVP_PKEY_ED25519, seed)));
    const auto signature = *ours->sign(message);
    EXPECT_TRUE(opensslVerify(ours->publicKeyRaw(), signature, message)) << length;
    const auto theirs = opensslSign(seed, message);
    // opensslSign returns nothing on failure. Stopping here also keeps the bit flip below inside
    // the buffer.
    ASSERT_EQ(theirs.size(), 64u);
    EXPECT_EQ(hexString(theirs), hexString(signature));
    const auto publicKey = *Ed25519PublicKey::fromRaw(ours->publicKeyRaw());
    EXPECT_TRUE(publicKey.verify(theirs, message)) << length;

    auto tampered = theirs;
    // One random byte picks both the position and the bit: 77 gives byte 77 % 64 = 13 and bit 77 %
    // 8 = 5, so 0x20 is flipped in byte 13.
    const auto bit = protocol::randomBytes()[0];
    tampered[bit % 64] ^= std::uint8_t(1u << (bit % 8));
    EXPECT_FALSE(publicKey.verify(tampered, message)) << "bit " << int(bit);
    auto otherMessage = message;
    // An added zero byte changes only the length in effect, which a verifier that pads or cuts the
    // message could overlook.
    otherMessage.push_back(0);
    EXPECT_FALSE(publicKey.verify(theirs, otherMessage));
    // The empty message has no byte to flip. With one byte, length / 2 is 0, which is still
    // inside.
    if (!message.empty()) {
      otherMessage = message;
      otherMessage[length / 2] ^= 0x80;
      EXPECT_FALSE(publicKey.verify(theirs, otherMessage));
    }
    const auto otherSeed = randomBytes(32);
    // Both ways of using the wrong key: a good signature under another public key, then another
    // signer's signature under ours.
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(opensslPublicKey(EVP_PKEY_ED25519, otherSeed))->verify(theirs, message));
    EXPECT_FALSE(publicKey.verify(opensslSign(otherSeed, message), message));
  }
  auto generated = Ed25519PrivateKey::generate();
  EXPECT_EQ(hexString(opensslPublicKey(EVP_PKEY_ED25519, generated.rawRepresentation().view())),
            hexString(generated.publicKeyRaw()));
}

// Our verification is stricter than RFC 8032's minimum: signatures that
// hold under a point of small order, or carry an S at or above the group
// order, are refused (OpenSSL accepts some of these).
TEST(CryptoCrossCheck, Ed25519RefusesMalformedKeysAndSignatures) {
  const auto identity = testsupport::bytesFromHex("0100000000000000000000000000000000000000000000000000000000000000");
  // R the neutral point and S zero: valid under the neutral key for every message.
  protocol::Bytes forged = identity;
  // Appends 32 zero bytes, so the neutral point is R and S is zero. With the neutral point as key
  // too, both sides of the verification equation are neutral whatever the message hashes to.
  forged.resize(64, 0);
  for (const char* message : {"", "anything", "open the door"}) {
    // The key is dereferenced without a test because fromRaw looks at no more than what these keys
    // satisfy. The refusal has to come from verify.
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(identity)->verify(forged, protocol::asBytes(message))) << message;
  }
  // A key of order 8, and a non-canonical encoding of the neutral point (y = p + 1).
  const char* smallOrderKeys[] = {
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* key : smallOrderKeys) {
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(testsupport::bytesFromHex(key))->verify(forged, {})) << key;
  }

  // A good signature with the group order L added to S is the same equation, a second form.
  const auto seed = randomBytes(32);
  const auto message = protocol::asBytes("transcript");
  auto key = *Ed25519PrivateKey::fromRaw(seed);
  auto signature = *key.sign(message);
  const auto order = testsupport::bytesFromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds the order to S in little-endian bytes. If the first pair is 0xf0 and 0xed, the sum is
  // 0x1dd: 0xdd is written and 1 carries into the next byte.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned(signature[32 + i]) + order[i];
    signature[32 + i] = std::uint8_t(carry);
    carry >>= 8;
  }
  // S is below the order, which is a little over 2^252, so the sum stays under 2^254 and fits the
  // 32 bytes. A carry would mean the changed signature is not the one intended.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(key.publicKeyRaw())->verify(signature, message));
}

TEST(CryptoCrossCheck, X25519AgainstOpenSsl) {
  for (int i = 0; i < 6; ++i) {
    const auto scalar = randomBytes(32);
    auto ours = X25519PrivateKey::fromRaw(scalar);
    ASSERT_TRUE(ours);
    EXPECT_EQ(hexString(ours->publicKeyRaw()), hexString(opensslPublicKey(EVP_PKEY_X25519, scalar)));
    auto peer = X25519PrivateKey::generate();
    // The peer's key is made by our own code and used by both sides, so this compares the
    // agreement itself, after the line above has compared the public keys.
    EXPECT_EQ(hexString(ours->agree(peer.publicKeyRaw())->view()), hexString(opensslAgree(scalar, peer.publicKeyRaw())));
  }
}

// Public keys are made on the Edwards curve and mapped across: they must be
// the ladder's, for random scalars and for every pattern of the bits that
// clamping sets or clears (over all-zero, all-one and random bytes), and for
// each single bit.
TEST(CryptoCrossCheck, X25519PublicKeysAreTheLaddersForEveryScalar) {
  std::vector<protocol::Bytes> scalars;
  // The value -1 stands for random bytes; the other two fill the whole scalar.
  for (int fill : {0x00, 0xff, -1}) {
    // Five bits are involved, the lowest three of the first byte and the highest two of the last,
    // which makes 32 patterns.
    for (int bits = 0; bits < 32; ++bits) {
      auto scalar = fill < 0 ? randomBytes(32) : protocol::Bytes(32, std::uint8_t(fill));
      // With bits at 22, binary 10110, the low three give 6 for the first byte, and the remaining
      // 2 shifted by six gives 0x80 in the last byte. The other bits keep their fill.
      scalar[0] = std::uint8_t((scalar[0] & ~7) | (bits & 7));
      scalar[31] = std::uint8_t((scalar[31] & 0x3f) | ((bits >> 3) << 6));
      scalars.push_back(scalar);
    }
  }
  for (int bit = 0; bit < 256; ++bit) {
    protocol::Bytes scalar(32);
    // Bit 10 falls in byte 1 as the value 4; the rest of the scalar stays zero. Most of these
    // scalars lack the high bit that clamping sets.
    scalar[bit / 8] = std::uint8_t(1 << (bit % 8));
    scalars.push_back(scalar);
  }
  for (int i = 0; i < 3000; ++i) scalars.push_back(randomBytes(32));
  // All scalars are tried even after a mismatch, but only the first five are printed, so a general
  // fault does not flood the log.
  int mismatches = 0;
  for (const auto& scalar : scalars) {
    const auto ours = hexString(X25519PrivateKey::fromRaw(scalar)->publicKeyRaw());
    std::uint8_t ladder[32];
    ASSERT_EQ(crypto_scalarmult_curve25519_base(ladder, scalar.data()), 0);
    // Must match both libsodium and OpenSSL, so an error common to ours and one of them would
    // still be seen.
    const bool same = ours == hexString(ByteView(ladder, 32)) &&
                      ours == hexString(opensslPublicKey(EVP_PKEY_X25519, scalar));
    if (!same && ++mismatches <= 5) ADD_FAILURE() << "scalar " << hexString(scalar) << " gave " << ours;
  }
  EXPECT_EQ(mismatches, 0);
  // A generated key's public half agrees with OpenSSL's agreement from the
  // other side.
  for (int i = 0; i < 20; ++i) {
    // The generated key is never handed to OpenSSL. Only its public half is, and the two secrets
    // agree only if that half belongs to the private one kept inside.
    const auto scalar = randomBytes(32);
    auto generated = X25519PrivateKey::generate();
    EXPECT_EQ(hexString(opensslAgree(scalar, generated.publicKeyRaw())),
              hexString(generated.agree(opensslPublicKey(EVP_PKEY_X25519, scalar))->view()));
  }
}

// The old way of each derivation, straight through OpenSSL's MAC and KDF.
protocol::Bytes opensslHmac(ByteView key, ByteView data) {
  // An empty view may have a null data pointer. This byte gives OpenSSL a real address to go with
  // the zero length; it is never read.
  static const std::uint8_t none = 0;
  protocol::Bytes out(32);
  std::size_t length = 0;
  // The length test turns an output of another size into the same empty result as an error.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &none : key.data(), key.size(),
                 data.empty() ? &none : data.data(), data.size(), out.data(), out.size(), &length) ||
      length != 32) {
    return {};
  }
  return out;
}

// Runs extract and expand in one call through OpenSSL's KDF interface, and returns an empty buffer
// if any step fails.
protocol::Bytes opensslHkdf(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // OSSL_PARAM entries take non-const pointers even for inputs, hence the casts. They point into
  // the caller's views, which have to stay alive until the derivation below is done.
  std::vector<OSSL_PARAM> params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size())};
  // An absent salt and an empty one mean the same to HKDF, so the parameter is left out instead of
  // being passed with a possibly null pointer. The info below is treated likewise.
  if (!salt.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()));
  }
  if (!info.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()));
  }
  // OpenSSL reads the array up to this end marker, so it has to be the last entry.
  params.push_back(OSSL_PARAM_construct_end());
  protocol::Bytes out(length);
  const bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params.data()) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok ? out : protocol::Bytes{};
}

// Gives 0 to bound - 1, and bound must not be zero. The remainder favours small values very
// slightly, which makes no difference with bounds of a few hundred.
std::size_t randomBelow(std::size_t bound) {
  std::uint32_t value = 0;
  protocol::secureRandomFill(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  return value % bound;
}

// One set of inputs, used for a MAC, a derivation and a plain hash alike, so a single random draw
// exercises all three.
struct Derivation {
  protocol::Bytes key, data, salt, info;
  std::size_t length;
};

// Each part except the output length may come out empty. The added 1 keeps that length between 1
// and 300 bytes, which is up to ten rounds of the expand step.
Derivation randomDerivation() {
  // Keys and salts up to past a block (hashed first), messages to several
  // blocks, outputs to many blocks.
  return {randomBytes(randomBelow(150)), randomBytes(randomBelow(300)), randomBytes(randomBelow(100)),
          randomBytes(randomBelow(80)), 1 + randomBelow(300)};
}

// Random inputs give the same bytes as OpenSSL's HMAC, HKDF and SHA-256.
TEST(CryptoCrossCheck, DerivationsAgainstOpenSsl) {
  for (int i = 0; i < 400; ++i) {
    // A copy that may be changed, since an empty key is replaced on the next line.
    auto d = randomDerivation();
    if (d.key.empty()) d.key.push_back(1);  // OpenSSL's HKDF wants some input key
    SCOPED_TRACE(i);
    // ASSERT ends the test at the first difference, and the trace names the round, so one fault
    // does not produce hundreds of messages.
    ASSERT_EQ(hexString(hmacSha256(d.key, {d.data})), hexString(opensslHmac(d.key, d.data)));
    ASSERT_EQ(hexString(hkdfSha256(d.key, d.salt, d.info, d.length).view()),
              hexString(opensslHkdf(d.key, d.salt, d.info, d.length)));
    protocol::Bytes digest(32);
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(d.data.data(), d.data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(hexString(sha256(d.data)), hexString(digest));
  }
  // Covers the empty MAC key, which the loop never reaches because it fills empty keys.
  EXPECT_EQ(hexString(hmacSha256({}, {protocol::asBytes("x")})), hexString(opensslHmac({}, protocol::asBytes("x"))));
}

// Each thread keeps digests of its own: threads deriving at once get what one
// thread alone gets.
TEST(CryptoCrossCheck, DerivationsOnSeveralThreadsAtOnce) {
  // All inputs and expected values are finished before the first thread starts. From then on the
  // threads only read them, so no lock is needed.
  std::vector<Derivation> inputs;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    inputs.push_back(randomDerivation());
    const auto& d = inputs.back();
    // The three results are joined into one string, so a single comparison covers the MAC, the
    // derivation and the hash.
    expected.push_back(hexString(hmacSha256(d.key, {d.data})) +
                       hexString(hkdfSha256(d.key, d.salt, d.info, d.length).view()) + hexString(sha256(d.data)));
  }
  // The threads only count. The test's expectations stay on the main thread, after the joins.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Takes t by value, as the loop goes on changing it while earlier threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t k = 0; k < inputs.size(); ++k) {
          // Each thread starts 37 inputs after the one before, at 0, 37, 74 and 111, and wraps
          // round. So the threads work on different inputs at the same moment, and a digest shared
          // between them would mix them up.
          const auto& d = inputs[(k + std::size_t(t) * 37) % inputs.size()];
          const auto got = hexString(hmacSha256(d.key, {d.data})) +
                           hexString(hkdfSha256(d.key, d.salt, d.info, d.length).view()) + hexString(sha256(d.data));
          if (got != expected[(k + std::size_t(t) * 37) % inputs.size()]) ++mismatches;
        }
      }
    });
  }
  // Joining comes before the count is read, and before the vectors that the threads refer to go
  // out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CryptoAesGcm, SizesAndAuthentication) {
  protocol::Bytes key(32, 5);
  auto sealed = aesGcmSeal(key, protocol::asBytes("hello"), protocol::asBytes("aad"));
  ASSERT_TRUE(sealed);
  // The sealed form carries a 12-byte nonce and a 16-byte tag besides the ciphertext, which is as
  // long as the plaintext: 33 bytes in all.
  EXPECT_EQ(sealed->size(), 12u + 5u + 16u);
  EXPECT_EQ(protocol::toString(*aesGcmOpen(key, *sealed, protocol::asBytes("aad"))), "hello");
  // The additional data is not part of the sealed bytes but is authenticated with them, so one
  // changed letter makes opening fail.
  EXPECT_EQ(aesGcmOpen(key, *sealed, protocol::asBytes("aae")).error(), AesGcmError::authenticationFailure);
  // Too short for a nonce and a tag, which take 28 bytes. This is reported as a size error, not as
  // a failed authentication.
  EXPECT_EQ(aesGcmOpen(key, protocol::Bytes(27, 0), {}).error(), AesGcmError::incorrectParameterSize);
  // AES itself allows 16-byte keys, but this wrapper takes only 32.
  EXPECT_EQ(aesGcmOpen(protocol::Bytes(16, 5), *sealed, {}).error(), AesGcmError::incorrectParameterSize);
  // This form takes the nonce from the caller, and 11 bytes is one short of the required 12.
  EXPECT_EQ(aesGcmSeal(key, protocol::Bytes(11, 0), {}, {}).error(), AesGcmError::incorrectParameterSize);
}

TEST(CryptoSecretBytes, CopiesMovesAndCompares) {
  SecretBytes a(protocol::Bytes{1, 2, 3});
  SecretBytes b = a;
  EXPECT_EQ(a, b);
  // A copy has a buffer of its own, so wiping or releasing one secret cannot affect the other.
  EXPECT_NE(b.data(), a.data());
  SecretBytes c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
  EXPECT_EQ(c, a);
  // Assigns over a secret that already holds a value; the old bytes must be gone from the
  // comparison below.
  c = SecretBytes(protocol::Bytes{1, 2, 4});
  EXPECT_NE(c, a);
  // A prefix is not equal: the length counts as well as the bytes.
  EXPECT_NE(SecretBytes(protocol::Bytes{1, 2}), a);
  // A secret made from nothing and one made from an empty buffer are the same, with no separate
  // unset state.
  EXPECT_EQ(SecretBytes(), SecretBytes(protocol::Bytes{}));
}

}  // namespace
}  // namespace security::crypto
