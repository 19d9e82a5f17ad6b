/*
 * Checks the handshake computations of SecurityV2 and the account claim against fixed reference
 * values, then checks rules that a single matching value cannot show. Private keys yield public
 * keys and a shared secret, the transcript yields a hash, and secret and hash together yield tags
 * and traffic keys; pairing also mixes in a code. The known-answer tests for signatures and key
 * schedules take their inputs from the vectors instead of from earlier computed steps, so a
 * mistake in one step does not spread to the tests of the next. The remaining tests cover encoding
 * edges, refused peer keys, role separation and comparison of empty or shortened values.
 */
#include "security/security_v2.hpp"

#include <gtest/gtest.h>

#include "known_answer_vectors.hpp"
#include "security/account_claim.hpp"
#include "support/hex.hpp"

namespace security {
namespace {

using protocol::Bytes;
using testsupport::bytesFromHex;
using protocol::hexString;
namespace kat = test::kat;

Bytes hex(std::string_view text) { return testsupport::bytesFromHex(text); }

// The fixed handshake of the vectors, computed through our own code.
struct VectorHandshake {
  crypto::X25519PrivateKey macEphemeral = *crypto::X25519PrivateKey::fromRaw(hex(kat::macEphemeralPrivate));
  crypto::Ed25519PrivateKey macIdentity = *crypto::Ed25519PrivateKey::fromRaw(hex(kat::macIdentitySeed));
  crypto::Ed25519PrivateKey phoneIdentity = *crypto::Ed25519PrivateKey::fromRaw(hex(kat::phoneIdentitySeed));
  // Only the public half is kept, because the handshake is computed from the Mac's side, which
  // needs nothing more from the phone.
  Bytes phoneEphemeralPublic = crypto::X25519PrivateKey::fromRaw(hex(kat::phoneEphemeralPrivate))->publicKeyRaw();

  // The two link classes differ here, as do the two identifiers and the two keys of each kind, so
  // encoding a pair in the wrong order would change the bytes and miss the reference.
  SecurityV2::Transcript sessionTranscript() const {
    SecurityV2::Transcript t;
    t.mode = protocol::AuthMode::sessionAuth;
    t.purpose = protocol::ChannelPurpose::control;
    t.phoneID = *protocol::Uuid::parse(kat::phoneID);
    t.macID = *protocol::Uuid::parse(kat::macID);
    t.phoneLink = protocol::LinkClass::remote;
    t.macLink = protocol::LinkClass::lan;
    t.phoneIdentityKey = phoneIdentity.publicKeyRaw();
    t.macIdentityKey = macIdentity.publicKeyRaw();
    t.phoneEphemeral = phoneEphemeralPublic;
    t.macEphemeral = macEphemeral.publicKeyRaw();
    t.nonce = hex(kat::nonce);
    // The claim is computed over the phone's ephemeral key, so it belongs to this one handshake
    // and has to be recomputed if that key changes.
    t.accountClaim = AccountClaim::tag(hex(kat::accountTag), phoneEphemeralPublic);
    return t;
  }

  // Starts from the session transcript and overrides what differs, so identifiers, ephemeral keys,
  // nonce and the Mac's identity stay shared. The phone's identity key is emptied here and enters
  // pairing later, through identityBindingHash.
  SecurityV2::Transcript pairingTranscript() const {
    auto t = sessionTranscript();
    t.mode = protocol::AuthMode::pairingRequired;
    t.phoneLink = protocol::LinkClass::relay;
    t.macLink = protocol::LinkClass::relay;
    t.phoneIdentityKey.clear();
    t.accountClaim.reset();
    return t;
  }

  Bytes secret() const { return SecurityV2::sharedSecret(macEphemeral, phoneEphemeralPublic)->copyBytes(); }
};

TEST(SecurityV2KnownAnswers, KeysAndAgreement) {
  VectorHandshake v;
  EXPECT_EQ(hexString(v.macEphemeral.publicKeyRaw()), kat::macEphemeralPublic);
  EXPECT_EQ(hexString(v.phoneEphemeralPublic), kat::phoneEphemeralPublic);
  EXPECT_EQ(hexString(v.macIdentity.publicKeyRaw()), kat::macIdentityPublic);
  EXPECT_EQ(hexString(v.phoneIdentity.publicKeyRaw()), kat::phoneIdentityPublic);
  EXPECT_EQ(hexString(v.secret()), kat::sharedSecret);
  // Reading the private key back must give the seed it was built from, not an expanded form.
  EXPECT_EQ(hexString(v.macIdentity.rawRepresentation().view()), kat::macIdentitySeed);
}

// The checks run from the inside out: claim, then transcript bytes, then hash. The first one to
// fail shows the stage that went wrong, since each later value contains the earlier one.
TEST(SecurityV2KnownAnswers, TranscriptAndHash) {
  VectorHandshake v;
  auto session = v.sessionTranscript();
  EXPECT_EQ(hexString(*session.accountClaim), kat::accountClaim);
  EXPECT_EQ(hexString(session.bytes()), kat::sessionTranscript);
  EXPECT_EQ(hexString(session.hash()), kat::sessionTranscriptHash);
  EXPECT_EQ(hexString(v.pairingTranscript().hash()), kat::pairingTranscriptHash);
}

TEST(SecurityV2KnownAnswers, SignaturesOverLabelledHash) {
  VectorHandshake v;
  // Both hashes come from the vectors, so a fault in transcript encoding cannot make this test
  // fail.
  auto h = hex(kat::sessionTranscriptHash);
  auto hp = hex(kat::pairingTranscriptHash);
  // Ed25519 is deterministic, so our signatures must be the reference bytes.
  EXPECT_EQ(hexString(*v.macIdentity.sign(SecurityV2::macSignatureInput(h))), kat::macSignature);
  // Pairing has its own signature input, checked here over the pairing hash with the same identity
  // key.
  EXPECT_EQ(hexString(*v.macIdentity.sign(SecurityV2::macPairingSignatureInput(hp))), kat::macPairingSignature);
  auto phoneKey = crypto::Ed25519PublicKey::fromRaw(hex(kat::phoneIdentityPublic));
  ASSERT_TRUE(phoneKey);
  EXPECT_TRUE(phoneKey->verify(hex(kat::phoneSignature), SecurityV2::phoneSignatureInput(h)));
  // The phone's signature over the Mac's input must not verify.
  EXPECT_FALSE(phoneKey->verify(hex(kat::phoneSignature), SecurityV2::macSignatureInput(h)));
}

// Each direction gets its own key. The session tests use the macToPhone value as the phone's
// receiving key for the reference record.
TEST(SecurityV2KnownAnswers, SessionKeySchedule) {
  auto s = hex(kat::sharedSecret);
  auto h = hex(kat::sessionTranscriptHash);
  EXPECT_EQ(hexString(SecurityV2::sessionFinishedTag(s, h)), kat::sessionFinishedTag);
  auto keys = SecurityV2::sessionTrafficKeys(s, h);
  EXPECT_EQ(hexString(keys.phoneToMac.view()), kat::sessionPhoneToMac);
  EXPECT_EQ(hexString(keys.macToPhone.view()), kat::sessionMacToPhone);
}

// The code enters the confirm key, the traffic keys and the finished tag. The confirm tags cover
// the transcript hash alone, while the finished tag covers the binding hash, which adds both
// identity keys.
TEST(SecurityV2KnownAnswers, PairingKeySchedule) {
  auto s = hex(kat::sharedSecret);
  auto h = hex(kat::pairingTranscriptHash);
  auto confirmKey = SecurityV2::pairingConfirmKey(s, h, kat::pairingCode);
  EXPECT_EQ(hexString(confirmKey.view()), kat::pairingConfirmKey);
  EXPECT_EQ(hexString(SecurityV2::confirmTag(confirmKey.view(), SecurityV2::Role::mac, h)), kat::macConfirmTag);
  // The phone's tag is verified where the Mac's was computed, so both operations are held to
  // reference values.
  EXPECT_TRUE(SecurityV2::verifyConfirmTag(hex(kat::phoneConfirmTag), confirmKey.view(), SecurityV2::Role::phone, h));
  auto keys = SecurityV2::pairingTrafficKeys(s, h, kat::pairingCode);
  EXPECT_EQ(hexString(keys.phoneToMac.view()), kat::pairingPhoneToMac);
  EXPECT_EQ(hexString(keys.macToPhone.view()), kat::pairingMacToPhone);
  // The pairing transcript carries an empty phone key, so this hash is where the phone's identity
  // is tied to the handshake.
  auto binding = SecurityV2::identityBindingHash(h, hex(kat::phoneIdentityPublic), hex(kat::macIdentityPublic));
  EXPECT_EQ(hexString(binding), kat::bindingHash);
  EXPECT_EQ(hexString(SecurityV2::pairingFinishedTag(s, binding, kat::pairingCode)), kat::pairingFinishedTag);
  auto fingerprint = SecurityV2::keyFingerprint(hex(kat::macIdentityPublic));
  EXPECT_EQ(hexString(fingerprint), kat::macKeyFingerprint);
}

TEST(SecurityV2Transcript, ClaimTailAndEmptyFields) {
  VectorHandshake v;
  auto withoutClaim = v.sessionTranscript();
  withoutClaim.accountClaim.reset();
  // An absent claim adds no bytes at all, not even a zero length, so the encoding stops at the
  // nonce.
  auto noClaim = withoutClaim.bytes();
  // Ends with the nonce as u32 data.
  Bytes nonceTail = {0, 0, 0, 32};
  auto n = hex(kat::nonce);
  nonceTail.insert(nonceTail.end(), n.begin(), n.end());
  // Guards the subtraction below, which would step before the start of a shorter buffer.
  ASSERT_GE(noClaim.size(), nonceTail.size());
  EXPECT_TRUE(std::equal(nonceTail.begin(), nonceTail.end(), noClaim.end() - std::ptrdiff_t(nonceTail.size())));

  auto emptyClaim = withoutClaim;
  // A claim that is present but empty still writes its label and a zero length: 4 + 22 + 4 = 30
  // bytes more than an absent one. The two cases therefore hash differently.
  emptyClaim.accountClaim = Bytes{};
  Bytes expected = noClaim;
  protocol::appendLengthPrefixedData(expected, protocol::asBytes("Tavrin-AccountClaim-v1"));
  protocol::appendUInt32(expected, 0);
  EXPECT_EQ(emptyClaim.bytes(), expected);

  auto pairing = v.pairingTranscript();
  auto bytes = pairing.bytes();
  // After the 20-byte label (+4), version (2), mode and purpose (2), two
  // 36-character identifiers (2 × 38) and two link bytes: the empty phone key.
  const std::size_t phoneKeyOffset = 4 + 20 + 2 + 2 + 38 + 38 + 2;
  // The offset comes to 106, so bytes 106 to 109 hold the length of the phone key. An empty key
  // must still write those four zero bytes, or the fields after it would shift.
  ASSERT_GT(bytes.size(), phoneKeyOffset + 4);
  EXPECT_EQ(Bytes(bytes.begin() + phoneKeyOffset, bytes.begin() + phoneKeyOffset + 4), (Bytes{0, 0, 0, 0}));
}

// Each variant differs from the base in one field. A field left out of the encoding would give the
// same hash as the base, and the streamed name tells which one it was.
TEST(SecurityV2Transcript, EveryBindingFieldChangesTheHash) {
  VectorHandshake v;
  const auto base = v.sessionTranscript();
  const auto baseHash = base.hash();
  std::vector<std::pair<const char*, SecurityV2::Transcript>> variants;
  auto add = [&](const char* name, auto change) {
    // Works on a fresh copy, so changes do not build up from one variant to the next.
    auto t = base;
    change(t);
    variants.emplace_back(name, t);
  };
  add("mode", [](auto& t) { t.mode = protocol::AuthMode::pairingRequired; });
  add("purpose video", [](auto& t) { t.purpose = protocol::ChannelPurpose::video; });
  add("purpose file", [](auto& t) { t.purpose = protocol::ChannelPurpose::file; });
  add("phoneLink", [](auto& t) { t.phoneLink = protocol::LinkClass::relay; });
  add("macLink", [](auto& t) { t.macLink = protocol::LinkClass::remote; });
  // Flips one bit of the last byte, so an identifier that was cut short in the encoding would be
  // noticed.
  add("phoneID", [](auto& t) { t.phoneID.bytes[15] ^= 1; });
  add("nonce", [](auto& t) { t.nonce[0] ^= 1; });
  add("claim absent", [](auto& t) { t.accountClaim.reset(); });
  for (const auto& [name, t] : variants) EXPECT_NE(t.hash(), baseHash) << name;
}

TEST(SecurityV2Agreement, RefusesBadPeerKeys) {
  // A random key will do, because a point of small order gives the same all-zero result with every
  // X25519 private key.
  auto ours = crypto::X25519PrivateKey::generate();
  // Lengths one below and one above 32 are refused as malformed. The keys below have the right
  // length and are refused for the point they encode, with a different error.
  EXPECT_EQ(SecurityV2::sharedSecret(ours, Bytes(31, 9)).error(), SecurityV2::CryptoError::invalidPublicKey);
  EXPECT_EQ(SecurityV2::sharedSecret(ours, Bytes(33, 9)).error(), SecurityV2::CryptoError::invalidPublicKey);
  EXPECT_EQ(SecurityV2::sharedSecret(ours, Bytes(32, 0)).error(), SecurityV2::CryptoError::lowOrderPoint);
  // u = 1 is another point of small order: the secret would be all zeros.
  Bytes one(32, 0);
  one[0] = 1;
  EXPECT_EQ(SecurityV2::sharedSecret(ours, one).error(), SecurityV2::CryptoError::lowOrderPoint);

  auto theirs = crypto::X25519PrivateKey::generate();
  auto a = SecurityV2::sharedSecret(ours, theirs.publicKeyRaw());
  auto b = SecurityV2::sharedSecret(theirs, ours.publicKeyRaw());
  ASSERT_TRUE(a && b);
  // Each side combines its own private key with the other's public key and must reach the same
  // secret.
  EXPECT_EQ(*a, *b);
}

TEST(SecurityV2Comparison, ConstantTimeEqualsAndFingerprint) {
  // Two empty inputs count as unequal, unlike with ordinary comparison, so a missing tag cannot
  // match a missing expectation.
  EXPECT_FALSE(SecurityV2::constantTimeEquals({}, {}));
  EXPECT_FALSE(SecurityV2::constantTimeEquals(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(SecurityV2::constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
  EXPECT_TRUE(SecurityV2::constantTimeEquals(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
  // Empty input: the first 16 bytes of SHA-256 of nothing.
  EXPECT_EQ(hexString(SecurityV2::keyFingerprint({})), "e3b0c44298fc1c149afbf4c8996fb924");
  // The fingerprint is 16 bytes long whatever the length of the key.
  EXPECT_EQ(SecurityV2::keyFingerprint(Bytes(1000, 7)).size(), 16u);
}

// The role is part of what a confirm tag covers, so a side that gets its own tag back cannot take
// it for the peer's.
TEST(SecurityV2Confirm, RolesAreNotInterchangeable) {
  auto s = hex(kat::sharedSecret);
  auto h = hex(kat::pairingTranscriptHash);
  auto key = SecurityV2::pairingConfirmKey(s, h, kat::pairingCode);
  auto phoneTag = hex(kat::phoneConfirmTag);
  auto macTag = hex(kat::macConfirmTag);
  EXPECT_FALSE(SecurityV2::verifyConfirmTag(phoneTag, key.view(), SecurityV2::Role::mac, h));
  EXPECT_FALSE(SecurityV2::verifyConfirmTag(macTag, key.view(), SecurityV2::Role::phone, h));
  EXPECT_TRUE(SecurityV2::verifyConfirmTag(macTag, key.view(), SecurityV2::Role::mac, h));
  // Dropping the last byte must fail: a matching prefix is not enough.
  EXPECT_FALSE(SecurityV2::verifyConfirmTag(Bytes(phoneTag.begin(), phoneTag.end() - 1), key.view(),
                                            SecurityV2::Role::phone, h));
  // Another code gives another key, tags and finished tag.
  auto other = SecurityV2::pairingConfirmKey(s, h, "482914");
  EXPECT_FALSE(SecurityV2::verifyConfirmTag(phoneTag, other.view(), SecurityV2::Role::phone, h));
  EXPECT_NE(SecurityV2::pairingTrafficKeys(s, h, "482914"), SecurityV2::pairingTrafficKeys(s, h, kat::pairingCode));
  // The transcript hash stands where the key schedule test passes the binding hash; only the
  // effect of the code matters here.
  EXPECT_NE(SecurityV2::pairingFinishedTag(s, h, "482914"), SecurityV2::pairingFinishedTag(s, h, kat::pairingCode));
}

TEST(AccountClaimTest, TagAndVerification) {
  auto account = hex(kat::accountTag);
  auto ephemeral = hex(kat::phoneEphemeralPublic);
  auto tag = AccountClaim::tag(account, ephemeral);
  EXPECT_EQ(hexString(tag), kat::accountClaim);
  EXPECT_TRUE(AccountClaim::verifyTag(tag, account, ephemeral));

  // Without an account tag there is no claim, and the result is empty instead of a tag over an
  // empty key.
  EXPECT_TRUE(AccountClaim::tag({}, ephemeral).empty());
  // The recomputed tag would be empty as well, so plain equality would accept this; verification
  // has to refuse it.
  EXPECT_FALSE(AccountClaim::verifyTag({}, {}, {}));
  EXPECT_FALSE(AccountClaim::verifyTag(tag, {}, ephemeral));
  EXPECT_FALSE(AccountClaim::verifyTag(Bytes(tag.begin(), tag.end() - 1), account, ephemeral));
  auto changed = tag;
  // A single flipped bit in the middle of the tag is enough for refusal.
  changed[17] ^= 0x40;
  EXPECT_FALSE(AccountClaim::verifyTag(changed, account, ephemeral));
  auto otherEphemeral = ephemeral;
  otherEphemeral[31] ^= 1;
  EXPECT_NE(AccountClaim::tag(account, otherEphemeral), tag);
}

}  // namespace
}  // namespace security
