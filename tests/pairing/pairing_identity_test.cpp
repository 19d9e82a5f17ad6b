/*
 * Pins down the bytes of the identity that is exchanged during pairing and the text of the link
 * carried by the QR code. One known identity is kept both as hex and as a value, and the tests
 * compare decode() and encode() against it, then cut, extend and corrupt the bytes to fix the
 * error for each kind of damage. The link tests cover which codes and fingerprints make() accepts
 * and the exact text url() produces. The literals are the wire format itself, so changing one
 * means changing what the other device has to understand.
 */
#include "pairing/pairing_identity.hpp"

#include <gtest/gtest.h>

#include "security/security_v2.hpp"
#include "support/hex.hpp"

namespace pairing {
namespace {

using protocol::Bytes;
using testsupport::bytesFromHex;
using protocol::ReadError;

// Key 01 02 03, name "Ann", model "iPhone15,2", assertion "xy".
const char* const knownIdentityHex =
    "00000003" "010203"
    "0003" "416e6e"
    "000a" "6950686f6e6531352c32"
    "00000002" "7879";
// Offset 24, just after the model: a 4-byte key length with 3 bytes, then two texts with 2-byte
// lengths, of 3 and 10 bytes. The assertion with its own 4-byte length brings the total to 30.
const std::size_t knownTailStart = 4 + 3 + 2 + 3 + 2 + 10;

PairingIdentityPlaintext knownIdentity() {
  return {Bytes{1, 2, 3}, "Ann", "iPhone15,2", protocol::toBytes("xy")};
}

ReadError readErrorOf(const protocol::CodecResult<PairingIdentityPlaintext>& result) {
  EXPECT_FALSE(result.has_value());
  // std::get throws if the error holds another alternative, so a failure of a different kind also
  // fails the test.
  return std::get<ReadError>(result.error());
}

TEST(PairingIdentityPlaintextTest, KnownBytesBothWays) {
  const Bytes bytes = testsupport::bytesFromHex(knownIdentityHex);
  auto decoded = PairingIdentityPlaintext::decode(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, knownIdentity());

  Bytes written;
  knownIdentity().encode(written);
  EXPECT_EQ(protocol::hexString(written), knownIdentityHex);

  // The Mac's own identity carries no tail.
  auto mac = knownIdentity();
  mac.accountAssertion.reset();
  written.clear();
  mac.encode(written);
  // Without an assertion not even a zero length is written; the output simply stops after the
  // first 24 bytes.
  EXPECT_EQ(written, Bytes(bytes.begin(), bytes.begin() + knownTailStart));
}

TEST(PairingIdentityPlaintextTest, OptionalTail) {
  // A zero key length and two zero text lengths.
  const Bytes empty(8, 0);
  struct Case {
    const char* name;
    Bytes suffix;
    std::optional<Bytes> assertion;
  };
  // Fewer than four bytes after the model cannot hold a length and are ignored. A zero length is
  // different: it gives an assertion that is present but empty. In the last row the length 1 takes
  // the 9, and the two 8s behind it are ignored.
  const Case cases[] = {
      {"nothing after the model", {}, std::nullopt},
      {"three stray bytes", {7, 7, 7}, std::nullopt},
      {"zero length", {0, 0, 0, 0}, Bytes{}},
      {"bytes after the assertion", {0, 0, 0, 1, 9, 8, 8}, Bytes{9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = empty;
    bytes.insert(bytes.end(), c.suffix.begin(), c.suffix.end());
    auto decoded = PairingIdentityPlaintext::decode(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->publicKey.empty());
    EXPECT_EQ(decoded->deviceName, "");
    EXPECT_EQ(decoded->deviceModel, "");
    EXPECT_EQ(decoded->accountAssertion, c.assertion);
  }
}

TEST(PairingIdentityPlaintextTest, ShortOrInvalidInput) {
  const Bytes full = testsupport::bytesFromHex(knownIdentityHex);
  // Every cut inside the three fields, and inside a tail whose length is read.
  for (std::size_t length = 0; length < full.size(); ++length) {
    // Cuts of 24 to 27 bytes decode successfully without an assertion, so they are no errors. From
    // 28 on the length 2 can be read but its bytes are incomplete, which must fail.
    if (length >= knownTailStart && length < knownTailStart + 4) continue;  // too short to be a tail
    SCOPED_TRACE(length);
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(readErrorOf(PairingIdentityPlaintext::decode(cut)), ReadError::outOfBounds);
  }

  Bytes longTail(8, 0);
  // The tail announces 10 bytes but only 5 follow.
  for (std::uint8_t b : {0, 0, 0, 10, 1, 2, 3, 4, 5}) longTail.push_back(b);
  EXPECT_EQ(readErrorOf(PairingIdentityPlaintext::decode(longTail)), ReadError::outOfBounds);

  // A key length far beyond the input must not be believed.
  EXPECT_EQ(readErrorOf(PairingIdentityPlaintext::decode(testsupport::bytesFromHex("ffffffff00"))), ReadError::outOfBounds);

  // ff can never occur in UTF-8; here it is the one byte of the name.
  EXPECT_EQ(readErrorOf(PairingIdentityPlaintext::decode(testsupport::bytesFromHex("00000000" "0001ff" "0000"))),
            ReadError::invalidUTF8);
  // c3 opens a two-byte sequence, but 28 is no continuation byte. This time the name is empty and
  // the fault sits in the model, so both texts are covered.
  EXPECT_EQ(readErrorOf(PairingIdentityPlaintext::decode(testsupport::bytesFromHex("00000000" "0000" "0002c328"))),
            ReadError::invalidUTF8);
}

TEST(PairingIdentityPlaintextTest, ReadsFromTheMiddleOfABuffer) {
  const Bytes known = testsupport::bytesFromHex(knownIdentityHex);
  Bytes buffer = {0xAA, 0xBB, 0xCC};
  buffer.insert(buffer.end(), known.begin(), known.end());
  buffer.push_back(0xDD);
  // The view leaves out the three bytes in front and the one behind, so positions and limits must
  // be measured from the view and not from the buffer around it.
  auto decoded = PairingIdentityPlaintext::decode(protocol::ByteView(buffer).subspan(3, known.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, knownIdentity());
}

TEST(PairingQRPayloadTest, IsValidCode) {
  // Only the ASCII digits 0 to 9 count, and there must be exactly six. Digits of other scripts are
  // refused even where six of them are shown.
  const std::pair<const char*, bool> cases[] = {
      {"123456", true},
      {"000042", true},
      {"12345", false},
      {"1234567", false},
      {"12a456", false},
      {"12345 ", false},
      {"", false},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", false},  // full-width digits
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6", false},                          // Arabic-Indic digits
      {"12345\xCC\x81", false},  // a combining mark makes six bytes but not six digits
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PairingQRPayload::isValidCode(text), valid);
  }
}

TEST(PairingQRPayloadTest, LinkText) {
  const auto mac = *protocol::Uuid::parse("00000000-0000-0000-0000-000000000001");
  Bytes fingerprint;
  // The counter is an int because a std::uint8_t could never exceed 0xFF and the loop would not
  // end.
  for (int b = 0xF0; b <= 0xFF; ++b) fingerprint.push_back(static_cast<std::uint8_t>(b));
  auto payload = PairingQRPayload::make(mac, "042917", fingerprint);
  ASSERT_TRUE(payload.has_value());
  // The 16 bytes F0 to FF are chosen so that k contains both "-" and "_", the two characters in
  // which the URL-safe Base64 alphabet differs from the ordinary one. Padding is left off.
  EXPECT_EQ(payload->url(),
            "mactavrin://pair?v=2&mac=00000000-0000-0000-0000-000000000001&code=042917&k=8PHy8_T19vf4-fr7_P3-_w");

  payload = PairingQRPayload::make(mac, "000000", Bytes(16, 0));
  ASSERT_TRUE(payload.has_value());
  // 16 bytes are 128 bits, which at 6 bits per character take 22 characters.
  EXPECT_EQ(payload->url(), "mactavrin://pair?v=2&mac=00000000-0000-0000-0000-000000000001&code=000000&k=" +
                                std::string(22, 'A'));

  // The identifier is written upper-case whatever case it was read in.
  const auto lower = *protocol::Uuid::parse("abcdef01-2345-6789-abcd-ef0123456789");
  // Built directly instead of through make(), to have no fingerprint: the link then says v=1 and
  // carries no k.
  const PairingQRPayload versionOne{lower, "123456", std::nullopt};
  EXPECT_EQ(versionOne.url(), "mactavrin://pair?v=1&mac=ABCDEF01-2345-6789-ABCD-EF0123456789&code=123456");
}

TEST(PairingQRPayloadTest, LinkFromTheMacKey) {
  // The fingerprint of 32 zero key bytes is the first half of their SHA-256.
  const auto fingerprint = security::SecurityV2::keyFingerprint(Bytes(32, 0));
  const auto mac = *protocol::Uuid::parse("6E0C3F5A-2B1D-4C8E-9F7A-0123456789AB");
  // make() takes only 16-byte fingerprints, so the assertion below also shows that
  // keyFingerprint() delivers that length.
  auto payload = PairingQRPayload::make(mac, "123456", fingerprint);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->url(),
            "mactavrin://pair?v=2&mac=6E0C3F5A-2B1D-4C8E-9F7A-0123456789AB&code=123456&k=Zmh6rfhivXdsj8GLjp-OIA");
}

TEST(PairingQRPayloadTest, NoPayloadForABadCodeOrFingerprint) {
  const auto mac = *protocol::Uuid::parse("00000000-0000-0000-0000-000000000001");
  EXPECT_FALSE(PairingQRPayload::make(mac, "12345", Bytes(16, 1)));
  EXPECT_FALSE(PairingQRPayload::make(mac, "123456", Bytes(15, 1)));
  EXPECT_FALSE(PairingQRPayload::make(mac, "123456", Bytes(17, 1)));
  EXPECT_FALSE(PairingQRPayload::make(mac, "123456", Bytes{}));
  // The same arguments with 16 bytes succeed, so the refusals above are due to the one value each
  // of them varies.
  EXPECT_TRUE(PairingQRPayload::make(mac, "123456", Bytes(16, 1)));
}

}  // namespace
}  // namespace pairing
