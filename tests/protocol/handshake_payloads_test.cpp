/*
 * Handshake and renewal payloads are compared with exact hex, sent through encode and decode, and
 * fed malformed input. Variable fields carry their own length, so a test can cut, lengthen or
 * mislabel one field and name the error it expects. Several forms are deliberately uneven: some
 * bytes are read leniently, and some fields are present only in one mode or when bytes remain.
 */
#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "protocol/handshake_payloads.hpp"
#include "protocol/renewal_payloads.hpp"

namespace protocol {
namespace {

using namespace protocol::testing;

const Uuid macID = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
// 0x0024 is 36, the length of the UUID text that follows it. The hex is built from the characters,
// not from the 16 raw bytes of the UUID.
const std::string uuidHex = "0024" + hexString(asBytes("00112233-4455-6677-8899-AABBCCDDEEFF"));

TEST(AuthBeginPayload, AbsentAndEmptyClaimDiffer) {
  // The claim is the last field and has no presence flag: absent writes nothing, while an empty
  // one writes a zero length of four bytes. Swapping nullopt for an empty value therefore changes
  // the bytes on the wire.
  AuthBeginPayload absent{HandshakeIntent::session, macID, LinkClass::remote, {0xAB}, std::nullopt};
  AuthBeginPayload empty = absent;
  empty.accountClaim = Bytes{};
  EXPECT_EQ(hexString(encoded(absent)), "01" + uuidHex + "02" + "00000001ab");
  EXPECT_EQ(hexString(encoded(empty)), "01" + uuidHex + "02" + "00000001ab" + "00000000");
  EXPECT_EQ(roundTrip(absent), absent);
  EXPECT_EQ(roundTrip(empty), empty);

  // One to three bytes are too short for the four-byte length of a claim, so they are ignored and
  // the claim counts as absent instead of failing the decode.
  for (const char* stray : {"00", "0000", "000000"}) {
    auto decoded = decodeHex<AuthBeginPayload>("02" + uuidHex + "03" + "00000001ab" + stray);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->intent, HandshakeIntent::pair);
    EXPECT_EQ(decoded->phoneLink, LinkClass::relay);
    EXPECT_FALSE(decoded->accountClaim.has_value());
  }
}

TEST(AuthBeginPayload, Failures) {
  struct Case {
    std::string hex;
    ReadError error;
  };
  // The entries damage one field at a time: intent outside 1 to 2, link outside 1 to 3, text that
  // is no UUID, then short data. In the last entry four bytes are there for a claim length of 5
  // but one byte follows; once a length can be read, a short claim is an error and no longer
  // counts as absent.
  const Case cases[] = {
      {"00" + uuidHex + "01 00000000", ReadError::invalidEnumRawValue},
      {"03" + uuidHex + "01 00000000", ReadError::invalidEnumRawValue},
      {"01" + uuidHex + "00 00000000", ReadError::invalidEnumRawValue},
      {"01" + uuidHex + "04 00000000", ReadError::invalidEnumRawValue},
      {"01 0003 414243 01 00000000", ReadError::invalidUUID},
      {"01" + uuidHex + "01 00000002 aa", ReadError::outOfBounds},
      {"01" + uuidHex + "01 00000000 00000005 aa", ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto decoded = decodeHex<AuthBeginPayload>(c.hex);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), CodecError(c.error));
  }
}

TEST(AuthChallengePayload, IdentityKeyOnlyInPairingMode) {
  // In session mode the encoding ends after the third length-prefixed field, with not even a zero
  // length for the key. The reader has to take the mode from the first byte to know whether a key
  // follows.
  AuthChallengePayload session{AuthMode::sessionAuth, LinkClass::lan, {1}, {2}, {3}, {}};
  EXPECT_EQ(hexString(encoded(session)), "0201" "0000000101" "0000000102" "0000000103");
  EXPECT_EQ(roundTrip(session), session);

  // Here the 32-byte key must survive the round trip, which shows that it is written in this mode.
  AuthChallengePayload pairing{AuthMode::pairingRequired, LinkClass::relay, {1}, {2}, {3}, Bytes(32, 9)};
  EXPECT_EQ(roundTrip(pairing), pairing);

  EXPECT_EQ(decodeHex<AuthChallengePayload>("0301 00000000 00000000 00000000").error(),
            CodecError(ReadError::invalidEnumRawValue));
  EXPECT_EQ(decodeHex<AuthChallengePayload>("0204 00000000 00000000 00000000").error(),
            CodecError(ReadError::invalidEnumRawValue));
  // Mode and link are valid, but just two of the three length-prefixed fields are there, so the
  // missing third is an error.
  EXPECT_EQ(decodeHex<AuthChallengePayload>("0201 00000000 00000000").error(), CodecError(ReadError::outOfBounds));
}

TEST(AuthResultPayload, LayoutAndLenientAcceptedByte) {
  AuthResultPayload refused{false, "v2.wrong_mac", {}};
  // 0x000c is the 12 characters of the reason. The four zero bytes at the end are the length of
  // the empty data field, which is written even when there is nothing in it.
  EXPECT_EQ(hexString(encoded(refused)), "00" "000c" + hexString(asBytes("v2.wrong_mac")) + "00000000");
  EXPECT_EQ(roundTrip(refused), refused);

  // A byte of 02 counts as accepted, and a reason of length zero reads as no reason.
  auto accepted = decodeHex<AuthResultPayload>("02 0000 00000002 0102");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, (AuthResultPayload{true, std::nullopt, {1, 2}}));
  // An empty reason and a missing one share the same bytes, so an empty string would come back as
  // nullopt after a round trip.
  EXPECT_EQ(encoded(AuthResultPayload{true, std::string(), {}}), encoded(AuthResultPayload{true, std::nullopt, {}}));
  EXPECT_EQ(decodeHex<AuthResultPayload>("00 0001 ff 00000000").error(), CodecError(ReadError::invalidUTF8));
  EXPECT_EQ(decodeHex<AuthResultPayload>("00 0000").error(), CodecError(ReadError::outOfBounds));
}

// A token must have 1 to 4096 bytes. The 4097-byte one is fully present and still refused, and
// both limits report outOfBounds, the same error as a token cut short.
TEST(AccountAssertionRenewalPayload, TokenLengthBounds) {
  Bytes largest;
  appendLengthPrefixedData(largest, Bytes(4096, 'a'));
  auto read = decodeBytes<AccountAssertionRenewalPayload>(largest);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->token.size(), 4096u);

  Bytes tooLarge;
  appendLengthPrefixedData(tooLarge, Bytes(4097, 'a'));
  EXPECT_EQ(decodeBytes<AccountAssertionRenewalPayload>(tooLarge).error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(decodeHex<AccountAssertionRenewalPayload>("00000000").error(), CodecError(ReadError::outOfBounds));
  EXPECT_EQ(decodeHex<AccountAssertionRenewalPayload>("00000003 6162").error(), CodecError(ReadError::outOfBounds));
  AccountAssertionRenewalPayload token{toBytes("abc")};
  EXPECT_EQ(hexString(encoded(token)), "00000003616263");
}

TEST(AccountAssertionRenewedPayload, LayoutAndReasons) {
  AccountAssertionRenewedPayload accepted{true, 1'800'000'000, std::nullopt};
  // 1,800,000,000 is 0x6b49d200, padded to eight bytes. The closing 0000 is the length of the
  // reason, so having no reason still takes two bytes.
  EXPECT_EQ(hexString(encoded(accepted)), "01" "000000006b49d200" "0000");
  EXPECT_EQ(roundTrip(accepted), accepted);

  // As with the accepted byte of the authentication result, 02 reads as true, and a zero length
  // becomes nullopt and not an empty string.
  auto two = decodeHex<AccountAssertionRenewedPayload>("02 0000000000000000 0000");
  ASSERT_TRUE(two.has_value());
  EXPECT_TRUE(two->accepted);
  EXPECT_FALSE(two->reason.has_value());

  AccountAssertionRenewedPayload refused{false, 0, "v2.account_unverified"};
  EXPECT_EQ(roundTrip(refused), refused);
  EXPECT_EQ(decodeHex<AccountAssertionRenewedPayload>("00 0000000000000000 0001 ff").error(),
            CodecError(ReadError::invalidUTF8));
  // Seven bytes stand where the eight-byte number belongs, so decoding fails before it reaches the
  // reason.
  EXPECT_EQ(decodeHex<AccountAssertionRenewedPayload>("00 00000000000000").error(),
            CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
