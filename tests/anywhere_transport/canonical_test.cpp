// The signed byte strings against golden hex, and the link answer's two
// signatures checked with OpenSSL directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "anywhere/canonical.hpp"
#include "anywhere/link_answer.hpp"

namespace {

using namespace anywhere;
using protocol::Bytes;

// Gives two lower-case digits a byte, high half first, so 0x4d becomes "4d". The golden strings
// are lower case too, and the comparison is plain text.
std::string hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Dereferences the parse result unchecked, so it is only for well-formed literals.
protocol::Uuid uuid(const char* text) { return *protocol::Uuid::parse(text); }
// Consecutive byte values starting at `from`: run(32, 32) is 0x20 to 0x3f. Each position holds a
// different value, so a field that is shifted, cut or reversed shows in the hex. The cast wraps
// past 255.
Bytes run(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::uint8_t(from + i);
  return out;
}

const auto mac = uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const auto requestID = run(0, 16);
// Appears in the goldens as the eight bytes 000000006955b900, most significant byte first.
constexpr std::uint64_t iat = 1767225600;

TEST(AnywhereCanonical, EveryLayoutMatchesItsGoldenBytes) {
  const auto nonce = run(32, 32);
  const auto token = uuid("11111111-2222-3333-4444-555555555555");
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t length;
    const char* golden;
  };
  // Each layout is its label, a zero byte, then the fields with no separators. Unlink adds up as
  // 35 label bytes + 1 + 16 (Mac) + 1 (action) + 16 (request) + 8 (time) + 32 (target) = 109. An
  // absent target or window secret is written as 32 zero bytes, so presence is also 109 long and
  // closing a window keeps the 115 of opening one. Relay proof puts the nonce before the token and
  // relay accept the token before the nonce.
  const Case cases[] = {
      {"unlink with a target",
       AnywhereCanonical::deviceRequestMessage(mac, AnywhereCanonical::DeviceAction::unlink, requestID, iat,
                                               Bytes(32, 0xAA)),
       109,
       "4d616354617672696e2d416e7977686572652d446576696365526571756573742d7631000f1e2d3c4b5a69788796a5b4c3d2e1f00200"
       "0102030405060708090a0b0c0d0e0f000000006955b900aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aa"},
      {"presence without a target",
       AnywhereCanonical::deviceRequestMessage(mac, AnywhereCanonical::DeviceAction::presence, requestID, iat, {}),
       109,
       "4d616354617672696e2d416e7977686572652d446576696365526571756573742d7631000f1e2d3c4b5a69788796a5b4c3d2e1f00100"
       "0102030405060708090a0b0c0d0e0f000000006955b9000000000000000000000000000000000000000000000000000000000000000000"},
      {"review window open",
       AnywhereCanonical::reviewWindowMessage(mac, Bytes(32, 0x11), 1767312000, requestID, iat), 115,
       "4d616354617672696e2d416e7977686572652d52657669657757696e646f772d7631000f1e2d3c4b5a69788796a5b4c3d2e1f011111111"
       "111111111111111111111111111111111111111111111111111111110000000069570a80000102030405060708090a0b0c0d0e0f0000"
       "00006955b900"},
      {"review window close", AnywhereCanonical::reviewWindowMessage(mac, {}, 0, requestID, iat), 115,
       "4d616354617672696e2d416e7977686572652d52657669657757696e646f772d7631000f1e2d3c4b5a69788796a5b4c3d2e1f000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000102030405060708090a0b0c0d0e0f000000006955b900"},
      {"review window status", AnywhereCanonical::reviewWindowStatusMessage(mac, requestID, iat), 81,
       "4d616354617672696e2d416e7977686572652d52657669657757696e646f775374617475732d7631000f1e2d3c4b5a69788796a5b4c3d2"
       "e1f0000102030405060708090a0b0c0d0e0f000000006955b900"},
      {"relay proof", AnywhereCanonical::relayProofMessage("relay.example", nonce, token), 94,
       "4d616354617672696e2d416e7977686572652d52656c617950726f6f662d76310072656c61792e6578616d706c65202122232425262728"
       "292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f11111111222233334444555555555555"},
      {"relay accept", AnywhereCanonical::relayAcceptMessage("relay.example", token, nonce), 95,
       "4d616354617672696e2d416e7977686572652d52656c61794163636570742d76310072656c61792e6578616d706c651111111122223333"
       "4444555555555555202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"},
      {"link",
       AnywhereCanonical::linkMessage(uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), nonce,
                                      {uuid("01010101-0202-0303-0404-050505050505"), Bytes(32, 1), Bytes(32, 2)},
                                      {uuid("f0f0f0f0-e1e1-d2d2-c3c3-b4b4b4b4b4b4"), Bytes(32, 3), Bytes(32, 4)}),
       237,
       "4d616354617672696e2d416e7977686572652d4c696e6b2d763100aaaaaaaabbbbccccddddeeeeeeeeeeee202122232425262728292a2b"
       "2c2d2e2f303132333435363738393a3b3c3d3e3f01010101020203030404050505050505010101010101010101010101010101010101010101"
       "01010101010101010101010202020202020202020202020202020202020202020202020202020202020202f0f0f0f0e1e1d2d2c3c3b4b4"
       "b4b4b4b4030303030303030303030303030303030303030303030303030303030303030304040404040404040404040404040404040404"
       "040404040404040404040404040002"},
  };
  for (const auto& c : cases) {
    // A wrong size points at a missing or extra field sooner than two long hex strings do. Both
    // checks are EXPECT, so one broken layout doesn't hide the others.
    EXPECT_EQ(c.bytes.size(), c.length) << c.name;
    EXPECT_EQ(hex(c.bytes), c.golden) << c.name;
  }
  // The label alone: 26 characters and the closing zero, 27 bytes. The zero keeps a label from
  // running into the first field after it.
  EXPECT_EQ(hex(AnywhereCanonical::begin("MacTavrin-Anywhere-Link-v1")),
            "4d616354617672696e2d416e7977686572652d4c696e6b2d763100");
}

TEST(AnywhereCanonical, RandomDataIsFreshAndOfTheCountAsked) {
  EXPECT_TRUE(randomData(0).empty());
  const auto a = randomData(16);
  const auto b = randomData(16);
  EXPECT_EQ(a.size(), 16u);
  // Two equal draws of 16 random bytes have a chance of one in 2^128, so equality means that the
  // source repeats itself.
  EXPECT_NE(a, b);
}

// Checks an Ed25519 signature without going through the project's own crypto wrapper. A key that
// OpenSSL won't load, a failed setup and a wrong signature all give false, so a false result says
// something about the signature only when the same key and signature also pass elsewhere.
bool opensslVerifies(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 does its own hashing, and the message has to be
  // given whole in one call. A null key stops the chain before it is used.
  const bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(AnywhereLinkAnswer, BothSignaturesVerifyOverTheLinkBytesWithTheirRoleBytes) {
  AnywhereLinking::MacContext context{uuid("01010101-0202-0303-0404-050505050505"),
                                      security::crypto::Ed25519PrivateKey::generate(),
                                      security::crypto::Ed25519PrivateKey::generate(), "1.4.2"};
  // The request lists the nonce before the owner, while linkMessage takes the owner first.
  protocol::AnywhereLinkRequestPayload request{run(32, 32), uuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), Bytes(32, 4)};
  const auto phone = uuid("f0f0f0f0-e1e1-d2d2-c3c3-b4b4b4b4b4b4");
  const Bytes phoneIdentity(32, 3);
  auto answer = AnywhereLinking::respond(request, context, phone, phoneIdentity);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->macAnywhereKey, context.anywhereKey.publicKeyRaw());
  EXPECT_EQ(answer->appVersion, "1.4.2");
  // Built here from the request and the public keys, not taken from the answer, so the signatures
  // are held to the layout that the golden test fixes.
  auto message = AnywhereCanonical::linkMessage(
      request.ownerID, request.nonce,
      {context.sorvellID, context.identityKey.publicKeyRaw(), context.anywhereKey.publicKeyRaw()},
      {phone, phoneIdentity, request.phoneAnywhereKey});
  // The role byte follows the complete link message: 0x01 for the identity key, 0x02 for the
  // Anywhere key.
  auto identityBytes = message;
  identityBytes.push_back(0x01);
  auto anywhereBytes = message;
  anywhereBytes.push_back(0x02);
  EXPECT_TRUE(opensslVerifies(context.identityKey.publicKeyRaw(), identityBytes, answer->identitySignature));
  EXPECT_TRUE(opensslVerifies(context.anywhereKey.publicKeyRaw(), anywhereBytes, answer->anywhereSignature));
  // Each key signed its own role only.
  EXPECT_FALSE(opensslVerifies(context.identityKey.publicKeyRaw(), anywhereBytes, answer->identitySignature));
  // The same keys and signatures passed above with their own role bytes, so only the swapped last
  // byte can make these two fail.
  EXPECT_FALSE(opensslVerifies(context.anywhereKey.publicKeyRaw(), identityBytes, answer->anywhereSignature));
}

TEST(AnywhereLinkAnswer, TheVersionIsCutToTheReadersByteLimitOnACharacterBoundary) {
  struct Case {
    std::string version;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(40, '7'), std::string(32, '7')},
      {std::string(31, 'a') + "\xC3\xA9", std::string(31, 'a')},   // é would end at byte 33
      {std::string(30, 'a') + "\xC3\xA9", std::string(30, 'a') + "\xC3\xA9"},
      {std::string(30, 'a') + "\xE2\x82\xAC", std::string(30, 'a')},  // € needs three
      {"2.0", "2.0"},
  };
  for (const auto& c : cases) {
    // The limit counts bytes, not characters. 30 letters and a two-byte character make exactly 32
    // and stay whole; 31 letters and the same character make 33, so the character goes entirely
    // and 31 bytes remain.
    const auto clipped = AnywhereLinking::clipUTF8(c.version, 32);
    EXPECT_EQ(clipped, c.expected);
    // Also guards the table itself: an expected value that ended inside a character would pass the
    // comparison but fail here.
    EXPECT_TRUE(protocol::isValidUTF8(protocol::asBytes(clipped)));
  }
}

}  // namespace
