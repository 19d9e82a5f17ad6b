// The test phone's own key schedule against the independent known-answer
// vectors, so that the end-to-end tests do not rest on the host's code.
#include <gtest/gtest.h>

#include "security/known_answer_vectors.hpp"
#include "support/phone/phone_crypto.hpp"
#include "support/hex.hpp"

namespace {

namespace kat = security::test::kat;
namespace crypto = security::crypto;
using testsupport::bytesFromHex;
using protocol::hexString;

// Fixed private keys from the vectors take the place of generated ones, so everything derived from
// them can be compared byte for byte.
struct PhoneSide {
  crypto::X25519PrivateKey ephemeral = *crypto::X25519PrivateKey::fromRaw(testsupport::bytesFromHex(kat::phoneEphemeralPrivate));
  crypto::Ed25519PrivateKey identity = *crypto::Ed25519PrivateKey::fromRaw(testsupport::bytesFromHex(kat::phoneIdentitySeed));

  // Both public keys on the phone's side are computed from its private keys and not read from the
  // vectors, so a wrong derivation changes the transcript too.
  phone::TranscriptInputs session() const {
    phone::TranscriptInputs in;
    in.mode = 2;
    in.purpose = 1;
    in.phoneID = *protocol::Uuid::parse(kat::phoneID);
    in.macID = *protocol::Uuid::parse(kat::macID);
    in.phoneLink = 2;
    in.macLink = 1;
    in.phoneIdentityKey = identity.publicKeyRaw();
    in.macIdentityKey = testsupport::bytesFromHex(kat::macIdentityPublic);
    in.phoneEphemeral = ephemeral.publicKeyRaw();
    in.macEphemeral = testsupport::bytesFromHex(kat::macEphemeralPublic);
    in.nonce = testsupport::bytesFromHex(kat::nonce);
    in.accountClaim = testsupport::bytesFromHex(kat::accountClaim);
    return in;
  }
  // Starts from the session's inputs and changes only what differs in pairing. The phone's
  // identity key is left empty and the account claim is absent altogether; the key is tied in
  // later through the binding hash.
  phone::TranscriptInputs pairing() const {
    auto in = session();
    in.mode = 1;
    in.phoneLink = 3;
    in.macLink = 3;
    in.phoneIdentityKey.clear();
    in.accountClaim.reset();
    return in;
  }
  // Uses the phone's private half and the Mac's public half. X25519 yields the same secret from
  // the opposite halves, so the Mac's private key is not needed.
  protocol::Bytes secret() const { return ephemeral.agree(testsupport::bytesFromHex(kat::macEphemeralPublic))->copyBytes(); }
};

TEST(TestPhoneKnownAnswers, SessionSchedule) {
  PhoneSide p;
  // The raw transcript is compared before its hash, so a mistake in the encoding shows up in
  // readable bytes and not only as a different digest.
  EXPECT_EQ(hexString(phone::transcriptBytes(p.session())), kat::sessionTranscript);
  auto hash = phone::transcriptHash(p.session());
  EXPECT_EQ(hexString(hash), kat::sessionTranscriptHash);
  EXPECT_EQ(hexString(p.secret()), kat::sharedSecret);
  // Ed25519 signatures are deterministic, so the phone's own can be compared with the vector
  // directly.
  EXPECT_EQ(hexString(*p.identity.sign(phone::labelled("Sorvell-v2 phone-signature", hash))), kat::phoneSignature);
  auto macKey = crypto::Ed25519PublicKey::fromRaw(testsupport::bytesFromHex(kat::macIdentityPublic));
  // Only the Mac's public key is loaded here, so its signature is verified and not recreated.
  EXPECT_TRUE(macKey->verify(testsupport::bytesFromHex(kat::macSignature), phone::labelled("Sorvell-v2 mac-signature", hash)));
  auto schedule = phone::sessionSchedule(p.secret(), hash);
  EXPECT_EQ(hexString(schedule.finished), kat::sessionFinishedTag);
  // The names are from the phone's side: it sends under the phone-to-Mac key and receives under
  // the other.
  EXPECT_EQ(hexString(schedule.keys.send), kat::sessionPhoneToMac);
  EXPECT_EQ(hexString(schedule.keys.receive), kat::sessionMacToPhone);
}

// Follows the order of the protocol: the transcript comes first, then the keys and confirmations
// that depend on the code, and last the finished tag over the binding hash.
TEST(TestPhoneKnownAnswers, PairingSchedule) {
  PhoneSide p;
  auto hash = phone::transcriptHash(p.pairing());
  EXPECT_EQ(hexString(hash), kat::pairingTranscriptHash);
  auto macKey = crypto::Ed25519PublicKey::fromRaw(testsupport::bytesFromHex(kat::macIdentityPublic));
  EXPECT_TRUE(
      macKey->verify(testsupport::bytesFromHex(kat::macPairingSignature), phone::labelled("Sorvell-v2 mac-pairing-signature", hash)));
  auto schedule = phone::pairingSchedule(p.secret(), hash, kat::pairingCode);
  EXPECT_EQ(hexString(schedule.confirmKey), kat::pairingConfirmKey);
  EXPECT_EQ(hexString(schedule.phoneConfirm), kat::phoneConfirmTag);
  EXPECT_EQ(hexString(schedule.macConfirm), kat::macConfirmTag);
  EXPECT_EQ(hexString(schedule.keys.send), kat::pairingPhoneToMac);
  EXPECT_EQ(hexString(schedule.keys.receive), kat::pairingMacToPhone);
  // The pairing transcript lacks the phone's identity key, so this second hash joins the
  // transcript's hash with both identity keys. The finished tag below is computed from it, which
  // ties the tag to these two identities.
  auto binding = phone::bindingHash(hash, p.identity.publicKeyRaw(), testsupport::bytesFromHex(kat::macIdentityPublic));
  EXPECT_EQ(hexString(binding), kat::bindingHash);
  EXPECT_EQ(hexString(phone::pairingFinished(p.secret(), binding, kat::pairingCode)), kat::pairingFinishedTag);
}

// The record layer here is the phone's end in spite of the variable's name: its key pair is in the
// phone's order, sending key first, and it opens what the Mac sealed.
TEST(TestPhoneKnownAnswers, RecordLayerOpensInStrictOrder) {
  // The vectors' record: counter 1 from the Mac, under the Mac-to-phone key.
  phone::RecordLayer mac(phone::KeyPair{testsupport::bytesFromHex(kat::sessionPhoneToMac), testsupport::bytesFromHex(kat::sessionMacToPhone)});
  protocol::SealedPayload record{1, testsupport::bytesFromHex(kat::recordCombined)};
  auto plain = mac.open(record);
  ASSERT_TRUE(plain);
  EXPECT_EQ(hexString(*plain), kat::recordPlaintext);
  // The first open moved the expected counter past 1, so the same record is now a replay although
  // its contents are still authentic.
  EXPECT_EQ(mac.open(record).error(), phone::RecordLayer::OpenError::replay);
}

}  // namespace
