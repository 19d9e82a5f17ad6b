/*
 * Runs the Mac's side of the handshake with a phone as a state machine whose steps each accept a
 * single state. A session goes through receiveHello, begin and completeSession; a pairing through
 * receiveHello, begin, confirmPairing and receivePhoneIdentity, with matchPairingCode as a lookup
 * before the confirmation. begin fixes the shared secret and the transcript hash, on which the
 * later signature checks, tags and traffic keys rest. A refusal leaves the object in the failed
 * state, which no step accepts.
 */
#include "security/mac_handshake.hpp"

#include <array>

#include "protocol/random.hpp"
#include "security/account_assertion.hpp"
#include "security/pairing_identity_plaintext.hpp"
#include "security/security_v2.hpp"

namespace security {

using protocol::AuthChallengePayload;
using protocol::AuthResultPayload;
using protocol::Bytes;
using protocol::ByteView;
using protocol::HelloAckPayload;
using protocol::HelloPayload;
using protocol::LinkClass;

namespace {

// wireCode indexes this table with the numeric value of HandshakeRejection, so the order must
// follow the enumerators, and a new one needs its text at the same position. Value 3, for example,
// gives "v2.pairing_not_allowed"; values must stay below 13.
constexpr std::array<std::string_view, 13> wireCodes = {
    "v2.version_unsupported",         "v2.wrong_mac",        "v2.phone_not_recognized",
    "v2.pairing_not_allowed",         "v2.already_paired",   "v2.incorrect_pairing_code",
    "v2.identity_verification_failed", "v2.invalid_handshake", "v2.internal_error",
    "v2.mac_signed_out",              "v2.mac_account_changed", "v2.account_mismatch",
    "v2.account_unverified",
};

// Uses the same format that receivePhoneIdentity decodes from the phone, with the optional last
// field left absent.
Bytes macIdentityPlaintext(const Bytes& publicKey, const std::string& name, const std::string& model) {
  Bytes out;
  PairingIdentityPlaintext{publicKey, name, model, std::nullopt}.encode(out);
  return out;
}

}  // namespace

std::string_view wireCode(HandshakeRejection rejection) { return wireCodes[static_cast<std::size_t>(rejection)]; }

AuthResultPayload refusingResult(HandshakeRejection rejection) {
  return refusingResult(std::string(wireCode(rejection)));
}

AuthResultPayload refusingResult(std::string reason) {
  AuthResultPayload result;
  result.accepted = false;
  result.reason = std::move(reason);
  return result;
}

// Either lookup may be empty. Without knownPhone, only LAN and review pairing hellos are admitted;
// without trustedPhone, each session is refused as phoneNotRecognized and no pairing phone counts
// as already paired.
MacHandshake::MacHandshake(protocol::Uuid macID, std::string macName, std::string macModel, LinkClass macLink,
                           crypto::Ed25519PrivateKey identity, TrustedPhone trustedPhone, KnownPhone knownPhone,
                           bool reviewPairingOpen)
    : macID_(macID),
      macName_(std::move(macName)),
      macModel_(std::move(macModel)),
      macLink_(macLink),
      identity_(std::move(identity)),
      trustedPhone_(std::move(trustedPhone)),
      knownPhone_(std::move(knownPhone)),
      reviewPairingOpen_(reviewPairingOpen) {}

// Failure is final, so another attempt needs a new object. The caller gets both the result to send
// and the rejection behind it.
MacHandshake::Rejected MacHandshake::fail(HandshakeRejection rejection) {
  state_ = State::failed;
  return Rejected{refusingResult(rejection), rejection};
}

// Asked twice: receiveHello uses it to admit a phone it does not know, and begin to allow a
// pairing over the relay.
bool MacHandshake::isReviewPairingHello(const HelloPayload& hello) const {
  return reviewPairingOpen_ && macLink_ == LinkClass::relay &&
         hello.channelPurpose == protocol::ChannelPurpose::control;
}

HelloAckPayload MacHandshake::receiveHello(const HelloPayload& hello) {
  // The state is part of this check, so a second hello is answered with versionUnsupported, just
  // like a wrong version or device kind, and knownPhone_ is not asked.
  const bool protocolHolds = state_ == State::start && hello.protocolVersion == protocol::currentProtocolVersion &&
                             hello.deviceKind == protocol::DeviceKind::iPhone;
  bool admitted = false;
  if (protocolHolds) {
    // On the LAN an unknown iPhone gets through here, because it may have come to pair; begin
    // decides whether it is trusted.
    admitted = macLink_ == LinkClass::lan || (knownPhone_ && knownPhone_(hello.deviceID)) ||
               isReviewPairingHello(hello);
  }
  HelloAckPayload ack;
  ack.protocolVersion = protocol::currentProtocolVersion;
  if (protocolHolds && admitted) {
    state_ = State::awaitingAuthBegin;
    hello_ = hello;
    ack.deviceID = macID_;
    ack.deviceName = macName_;
    ack.deviceModel = macModel_;
    ack.accepted = true;
    ack.acceptsAccountClaim = true;
    ack.acceptsAccountAssertion = true;
    ack.acceptsKeyboardStream = true;
    ack.acceptsFilesAnywhere = true;
    return ack;
  }
  state_ = State::failed;
  // A refused peer gets a default ID and no name or model, so it does not learn them from the ack.
  ack.deviceID = protocol::Uuid{};
  ack.accepted = false;
  ack.reason = std::string(wireCode(protocolHolds ? HandshakeRejection::phoneNotRecognized
                                                  : HandshakeRejection::versionUnsupported));
  return ack;
}

// Decides whether the phone may go on, then agrees a secret, hashes the terms of the handshake and
// signs the hash. The phone has to arrive at the same hash, so a field changed in the transcript
// here must change on its side too.
MacHandshake::BeginStep MacHandshake::begin(const protocol::AuthBeginPayload& payload) {
  if (state_ != State::awaitingAuthBegin || !hello_) return fail(HandshakeRejection::invalidHandshake);
  const bool session = payload.intent == protocol::HandshakeIntent::session;
  bool reviewPairing = false;
  if (session) {
    if (payload.expectedMacID != macID_) return fail(HandshakeRejection::wrongMac);
    auto record = trustedPhone_ ? trustedPhone_(hello_->deviceID) : std::nullopt;
    if (!record) return fail(HandshakeRejection::phoneNotRecognized);
    // Kept so that completeSession verifies with the very key that goes into the transcript,
    // without a second lookup.
    phoneRecord_ = std::move(record);
  } else {
    // Both ends must be on the same kind of link: both on the LAN, or both on the relay with
    // review pairing open. A Mac on the LAN is refused a pairing when the phone reports the relay,
    // since neither condition then holds.
    const bool localPairing = macLink_ == LinkClass::lan && payload.phoneLink == LinkClass::lan;
    reviewPairing = isReviewPairingHello(*hello_) && payload.phoneLink == LinkClass::relay;
    if (hello_->channelPurpose != protocol::ChannelPurpose::control || !(localPairing || reviewPairing)) {
      return fail(HandshakeRejection::pairingNotAllowed);
    }
    // A phone that is still trusted cannot pair again over its existing record.
    if (trustedPhone_ && trustedPhone_(hello_->deviceID)) return fail(HandshakeRejection::alreadyPaired);
    isReviewPairing_ = reviewPairing;
  }

  // The private half is a local of this call; only the secret derived from it is kept for the
  // later steps.
  auto ephemeral = crypto::X25519PrivateKey::generate();
  auto secret = SecurityV2::sharedSecret(ephemeral, payload.ephemeralPublicKey);
  if (!secret) return fail(HandshakeRejection::invalidHandshake);
  sharedSecret_ = std::move(*secret);

  auto random = protocol::randomBytes();
  Bytes nonce(random.begin(), random.end());
  crypto::wipe(random);

  SecurityV2::Transcript transcript;
  transcript.mode = session ? protocol::AuthMode::sessionAuth : protocol::AuthMode::pairingRequired;
  transcript.purpose = hello_->channelPurpose;
  transcript.phoneID = hello_->deviceID;
  transcript.macID = macID_;
  transcript.phoneLink = payload.phoneLink;
  transcript.macLink = macLink_;
  // A pairing phone's identity key is not known yet. It arrives sealed in receivePhoneIdentity,
  // where the binding hash ties it to this transcript.
  if (session) transcript.phoneIdentityKey = phoneRecord_->publicKey;
  transcript.macIdentityKey = identity_.publicKeyRaw();
  transcript.phoneEphemeral = payload.ephemeralPublicKey;
  transcript.macEphemeral = ephemeral.publicKeyRaw();
  transcript.nonce = nonce;
  transcript.accountClaim = payload.accountClaim;
  transcriptHash_ = transcript.hash();

  auto signature = identity_.sign(session ? SecurityV2::macSignatureInput(*transcriptHash_)
                                          : SecurityV2::macPairingSignatureInput(*transcriptHash_));
  if (!signature) return fail(HandshakeRejection::internalError);

  // The state moves on only once the signature exists, so a signing failure cannot leave the
  // handshake waiting for a phone that got no challenge.
  state_ = session ? State::awaitingSessionResponse : State::awaitingPhoneConfirm;
  AuthChallengePayload challenge;
  challenge.mode = transcript.mode;
  challenge.macLink = macLink_;
  challenge.ephemeralPublicKey = transcript.macEphemeral;
  challenge.nonce = std::move(nonce);
  challenge.signature = std::move(*signature);
  // Only a pairing phone is sent the key; a phone that paired earlier received it then, in the
  // sealed identity.
  if (!session) challenge.macIdentityKey = identity_.publicKeyRaw();
  return challenge;
}

// The phone proves itself by signing this transcript's hash with the identity key from its record.
// Nothing is derived for the session before that signature holds.
MacHandshake::SessionOutcome MacHandshake::completeSession(ByteView signature,
                                                           const std::optional<Bytes>& sealedAssertion) {
  if (state_ != State::awaitingSessionResponse || !phoneRecord_ || !sharedSecret_ || !transcriptHash_) {
    return fail(HandshakeRejection::invalidHandshake);
  }
  auto phoneKey = crypto::Ed25519PublicKey::fromRaw(phoneRecord_->publicKey);
  if (!phoneKey) return fail(HandshakeRejection::invalidHandshake);
  if (!phoneKey->verify(signature, SecurityV2::phoneSignatureInput(*transcriptHash_))) {
    return fail(HandshakeRejection::identityVerificationFailed);
  }
  state_ = State::done;
  // An assertion that does not open is recorded as unreadable and does not fail the session. When
  // none was sent, accountAssertion_ is left as it was.
  if (sealedAssertion) {
    auto opened = AccountAssertion::openSealed(*sealedAssertion, sharedSecret_->view(), *transcriptHash_);
    accountAssertion_ = opened ? AccountAssertionEvidence::makeToken(std::move(*opened))
                               : AccountAssertionEvidence::unreadable();
  }
  AuthResultPayload result;
  result.accepted = true;
  result.finished = SecurityV2::sessionFinishedTag(sharedSecret_->view(), *transcriptHash_);
  auto keys = SecurityV2::sessionTrafficKeys(sharedSecret_->view(), *transcriptHash_);
  SecureSession session(std::move(keys.macToPhone), std::move(keys.phoneToMac));
  return SessionAccepted{std::move(result), std::move(session), phoneRecord_->publicKey};
}

// Tries each candidate by deriving its confirm key and checking the phone's tag, and returns the
// first that fits. It changes no state, so finding none does not end the handshake; confirmPairing
// does that when it is given no code.
std::optional<std::string> MacHandshake::matchPairingCode(ByteView tag,
                                                          const std::vector<std::string>& candidates) const {
  if (state_ != State::awaitingPhoneConfirm || !sharedSecret_ || !transcriptHash_ || candidates.empty()) {
    return std::nullopt;
  }
  for (const auto& candidate : candidates) {
    auto key = SecurityV2::pairingConfirmKey(sharedSecret_->view(), *transcriptHash_, candidate);
    if (SecurityV2::verifyConfirmTag(tag, key.view(), SecurityV2::Role::phone, *transcriptHash_)) return candidate;
  }
  return std::nullopt;
}

// Checks the tag again itself, so it does not depend on matchPairingCode having run. A missing or
// wrong code fails the handshake, which leaves one guess per transcript.
MacHandshake::ConfirmOutcome MacHandshake::confirmPairing(ByteView tag, const std::optional<std::string>& code) {
  if (state_ != State::awaitingPhoneConfirm || !sharedSecret_ || !transcriptHash_) {
    return fail(HandshakeRejection::invalidHandshake);
  }
  if (!code) return fail(HandshakeRejection::incorrectPairingCode);
  auto key = SecurityV2::pairingConfirmKey(sharedSecret_->view(), *transcriptHash_, *code);
  if (!SecurityV2::verifyConfirmTag(tag, key.view(), SecurityV2::Role::phone, *transcriptHash_)) {
    return fail(HandshakeRejection::incorrectPairingCode);
  }
  code_ = *code;
  auto keys = SecurityV2::pairingTrafficKeys(sharedSecret_->view(), *transcriptHash_, *code);
  SecureSession session(std::move(keys.macToPhone), std::move(keys.phoneToMac));
  auto sealed = session.seal(macIdentityPlaintext(identity_.publicKeyRaw(), macName_, macModel_));
  if (!sealed) return fail(HandshakeRejection::internalError);
  // Stored after sealing, so receivePhoneIdentity continues from the state the session has
  // reached.
  pairingSession_ = std::move(session);
  state_ = State::awaitingPhoneIdentity;
  protocol::PairingConfirmPayload macConfirm;
  // Same key as the phone's tag but with the Mac's role, so the reply shows that the Mac knows the
  // code too.
  macConfirm.confirmTag = SecurityV2::confirmTag(key.view(), SecurityV2::Role::mac, *transcriptHash_);
  return Confirmed{std::move(macConfirm), std::move(*sealed)};
}

MacHandshake::PairingOutcome MacHandshake::receivePhoneIdentity(const protocol::SealedPayload& sealed,
                                                                platform::WallClock::time_point now) {
  if (state_ != State::awaitingPhoneIdentity || !pairingSession_ || !sharedSecret_ || !transcriptHash_ || !code_ ||
      !hello_) {
    return fail(HandshakeRejection::invalidHandshake);
  }
  // Opening works on a copy, which is handed to the caller at the end; pairingSession_ itself
  // stays unchanged.
  SecureSession session = *pairingSession_;
  auto plaintext = session.open(sealed);
  if (!plaintext) return fail(HandshakeRejection::identityVerificationFailed);
  auto identity = PairingIdentityPlaintext::decode(*plaintext);
  // Wiped before the decode result is tested, so a failed decode clears the plaintext as well.
  crypto::wipe(*plaintext);
  if (!identity) return fail(HandshakeRejection::identityVerificationFailed);
  // A raw Ed25519 public key is 32 bytes. The key is checked before it enters the record, because
  // completeSession has to parse it again in later sessions.
  if (identity->publicKey.size() != 32 || !crypto::Ed25519PublicKey::fromRaw(identity->publicKey)) {
    return fail(HandshakeRejection::identityVerificationFailed);
  }
  state_ = State::done;
  accountAssertion_ = identity->accountAssertion ? AccountAssertionEvidence::makeToken(*identity->accountAssertion)
                                                 : AccountAssertionEvidence::absent();
  // The transcript of a pairing lacks the phone's identity key, so the finished tag is made over a
  // hash that joins the transcript with both identity keys.
  auto binding = SecurityV2::identityBindingHash(*transcriptHash_, identity->publicKey, identity_.publicKeyRaw());
  AuthResultPayload result;
  result.accepted = true;
  result.finished = SecurityV2::pairingFinishedTag(sharedSecret_->view(), binding, *code_);

  PairedDeviceRecord record;
  record.id = hello_->deviceID;
  record.name = identity->deviceName;
  record.model = identity->deviceModel;
  record.publicKey = identity->publicKey;
  record.pairedAt = platform::secondsSinceReferenceDate(now);
  // Nothing is stored here: the caller must keep the record for trustedPhone_ to find this phone
  // in a later session.
  return Paired{std::move(record), std::move(result), std::move(session)};
}

}  // namespace security
