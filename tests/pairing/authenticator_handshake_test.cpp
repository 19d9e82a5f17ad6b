/*
 * Drives the Mac's side of the handshake step by step, with the test playing the phone and
 * computing its own keys, tags and signatures for comparison. A hello comes first, then a begin
 * that yields a challenge. From there a session ends with the phone's signature, while pairing
 * goes through a code confirmation and a sealed identity. Both sides must derive the same shared
 * secret and transcript hash, since all later tags and traffic keys are checked against them. A
 * refused step leaves the handshake failed, so the table tests build fresh keys and a fresh
 * handshake for each row.
 */
#include <gtest/gtest.h>

#include "protocol/byte_codec.hpp"
#include "security/account_assertion.hpp"
#include "security/mac_handshake.hpp"
#include "security/security_v2.hpp"
#include "support/handshake_codes.hpp"

namespace security {
namespace {

using protocol::AuthBeginPayload;
using protocol::Bytes;
using protocol::ChannelPurpose;
using protocol::HelloPayload;
using protocol::LinkClass;

// A phone and a Mac, with the phone's side computed from the challenge.
struct Pair {
  crypto::Ed25519PrivateKey macKey = crypto::Ed25519PrivateKey::generate();
  crypto::Ed25519PrivateKey phoneKey = crypto::Ed25519PrivateKey::generate();
  crypto::X25519PrivateKey phoneEphemeral = crypto::X25519PrivateKey::generate();
  protocol::Uuid macID = protocol::Uuid::random();
  protocol::Uuid phoneID = protocol::Uuid::random();
  // Set this and reviewOpen before calling handshake(), which takes their values at that moment.
  bool trusted = true;
  bool reviewOpen = false;

  PairedDeviceRecord record() const {
    PairedDeviceRecord r;
    r.id = phoneID;
    r.name = "Phone";
    r.publicKey = phoneKey.publicKeyRaw();
    return r;
  }

  MacHandshake handshake(LinkClass link) const {
    // The lambdas hold copies of the record and the trust flag, so they do not depend on this Pair
    // staying alive or unchanged. Changing trusted later has no effect on a handshake already
    // made.
    auto rec = record();
    bool t = trusted;
    return MacHandshake(
        macID, "Mac", "Linux", link, macKey,
        [rec, t](const protocol::Uuid& id) -> std::optional<PairedDeviceRecord> {
          if (t && id == rec.id) return rec;
          return std::nullopt;
        },
        [rec, t](const protocol::Uuid& id) { return t && id == rec.id; }, reviewOpen);
  }

  HelloPayload hello(ChannelPurpose purpose = ChannelPurpose::control) const {
    HelloPayload h;
    h.deviceID = phoneID;
    // These names differ from the ones in the sealed identity, so the pairing test can tell which
    // source ends up in the stored record.
    h.deviceName = "Hello name";
    h.deviceModel = "Hello model";
    h.channelPurpose = purpose;
    return h;
  }

  // The phone states its own view of the link here, separate from the link type given to
  // handshake(). The two can be set to disagree, as the pairing refusal with a remote phone link
  // does.
  AuthBeginPayload begin(protocol::HandshakeIntent intent, LinkClass phoneLink) const {
    AuthBeginPayload b;
    b.intent = intent;
    b.expectedMacID = macID;
    b.phoneLink = phoneLink;
    b.ephemeralPublicKey = phoneEphemeral.publicKeyRaw();
    return b;
  }

  // S and H as the phone computes them.
  std::pair<Bytes, Bytes> keys(const protocol::AuthChallengePayload& c, const AuthBeginPayload& b,
                               const HelloPayload& h) const {
    // Every field has to match what the Mac hashed. A single difference changes the hash, and with
    // it the signatures, tags and keys that depend on it.
    SecurityV2::Transcript t;
    t.mode = c.mode;
    t.purpose = h.channelPurpose;
    t.phoneID = phoneID;
    t.macID = macID;
    t.phoneLink = b.phoneLink;
    t.macLink = c.macLink;
    // In pairing the phone's identity key is still unknown to the Mac at this point, because it
    // arrives later in the sealed identity. It can only be part of the transcript for a session.
    if (c.mode == protocol::AuthMode::sessionAuth) t.phoneIdentityKey = phoneKey.publicKeyRaw();
    // Taken from the Pair rather than the challenge, because a session challenge leaves the Mac's
    // identity key empty.
    t.macIdentityKey = macKey.publicKeyRaw();
    t.phoneEphemeral = b.ephemeralPublicKey;
    t.macEphemeral = c.ephemeralPublicKey;
    t.nonce = c.nonce;
    t.accountClaim = b.accountClaim;
    return {phoneEphemeral.agree(c.ephemeralPublicKey)->copyBytes(), t.hash()};
  }
};

// If begin() was refused, std::get throws and the test fails here instead of going on with an
// empty challenge.
protocol::AuthChallengePayload challengeOf(const MacHandshake::BeginStep& step) {
  return std::get<protocol::AuthChallengePayload>(step);
}

HandshakeRejection rejectionOf(const MacHandshake::BeginStep& step) {
  return std::get<MacHandshake::Rejected>(step).rejection;
}

// Admission depends on the link, trust, the review window, the purpose and the kind of device. An
// unknown phone gets in over the local network, but on a relay it needs an open review window and
// the control purpose. A device of kind mac is refused even when it is trusted and local.
TEST(MacHandshakeHello, AdmissionByLinkAndPurpose) {
  struct Case {
    const char* name;
    LinkClass link;
    bool trusted;
    bool reviewOpen;
    ChannelPurpose purpose;
    protocol::DeviceKind kind;
    std::optional<std::string> reason;  // none: accepted
  };
  const Case cases[] = {
      {"unknown phone on the local network", LinkClass::lan, false, false, ChannelPurpose::control,
       protocol::DeviceKind::iPhone, std::nullopt},
      {"unknown phone on a remote link", LinkClass::remote, false, false, ChannelPurpose::control,
       protocol::DeviceKind::iPhone, "v2.phone_not_recognized"},
      {"trusted phone on a remote link", LinkClass::remote, true, false, ChannelPurpose::video,
       protocol::DeviceKind::iPhone, std::nullopt},
      {"a Mac", LinkClass::lan, true, false, ChannelPurpose::control, protocol::DeviceKind::mac,
       "v2.version_unsupported"},
      {"review window, control", LinkClass::relay, false, true, ChannelPurpose::control,
       protocol::DeviceKind::iPhone, std::nullopt},
      {"review window, video", LinkClass::relay, false, true, ChannelPurpose::video, protocol::DeviceKind::iPhone,
       "v2.phone_not_recognized"},
      {"review window closed", LinkClass::relay, false, false, ChannelPurpose::control, protocol::DeviceKind::iPhone,
       "v2.phone_not_recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.trusted = c.trusted;
    p.reviewOpen = c.reviewOpen;
    auto h = p.handshake(c.link);
    auto hello = p.hello(c.purpose);
    hello.deviceKind = c.kind;
    auto ack = h.receiveHello(hello);
    EXPECT_EQ(ack.accepted, !c.reason);
    // Compares optionals, so an accepted hello must carry no reason at all, not just an empty
    // text.
    EXPECT_EQ(ack.reason, c.reason);
    if (c.reason) {
      EXPECT_EQ(h.state(), MacHandshake::State::failed);
      // A refusal must not tell the caller which Mac answered: the ID stays at its default and the
      // names are empty. The capability flags below must be off for the same reason.
      EXPECT_EQ(ack.deviceID, protocol::Uuid{});
      EXPECT_TRUE(ack.deviceName.empty() && ack.deviceModel.empty());
      EXPECT_FALSE(ack.acceptsAccountClaim || ack.acceptsAccountAssertion || ack.acceptsKeyboardStream ||
                   ack.acceptsFilesAnywhere);
    } else {
      EXPECT_EQ(h.state(), MacHandshake::State::awaitingAuthBegin);
      EXPECT_EQ(ack.deviceID, p.macID);
      EXPECT_TRUE(ack.acceptsAccountClaim && ack.acceptsFilesAnywhere);
    }
  }

  Pair p;
  auto h = p.handshake(LinkClass::lan);
  EXPECT_TRUE(h.receiveHello(p.hello()).accepted);
  // The first hello moved the state to awaitingAuthBegin. A repeat is refused and ends a handshake
  // that was going well until then.
  auto second = h.receiveHello(p.hello());
  EXPECT_EQ(second.reason, "v2.version_unsupported");
  EXPECT_EQ(h.state(), MacHandshake::State::failed);
}

TEST(MacHandshakeBegin, RefusalsInOrder) {
  using protocol::HandshakeIntent;
  struct Case {
    const char* name;
    LinkClass macLink;
    bool trusted;
    ChannelPurpose purpose;
    // A function rather than a ready payload, because the Mac's ID and the phone's keys are
    // generated anew for each row.
    std::function<AuthBeginPayload(const Pair&)> begin;
    HandshakeRejection rejection;
  };
  // Each row passes the hello stage, so the refusal comes from begin() itself. The untrusted rows
  // depend on the local link for that, since an unknown phone is admitted there.
  const Case cases[] = {
      {"session naming another Mac", LinkClass::lan, true, ChannelPurpose::control,
       [](const Pair& p) {
         auto b = p.begin(HandshakeIntent::session, LinkClass::lan);
         b.expectedMacID = protocol::Uuid::random();
         return b;
       },
       HandshakeRejection::wrongMac},
      {"session of an untrusted phone", LinkClass::lan, false, ChannelPurpose::control,
       [](const Pair& p) { return p.begin(HandshakeIntent::session, LinkClass::lan); },
       HandshakeRejection::phoneNotRecognized},
      {"pairing where the phone says remote", LinkClass::lan, false, ChannelPurpose::control,
       [](const Pair& p) { return p.begin(HandshakeIntent::pair, LinkClass::remote); },
       HandshakeRejection::pairingNotAllowed},
      {"pairing on a video connection", LinkClass::lan, false, ChannelPurpose::video,
       [](const Pair& p) { return p.begin(HandshakeIntent::pair, LinkClass::lan); },
       HandshakeRejection::pairingNotAllowed},
      {"pairing of a trusted phone", LinkClass::lan, true, ChannelPurpose::control,
       [](const Pair& p) { return p.begin(HandshakeIntent::pair, LinkClass::lan); },
       HandshakeRejection::alreadyPaired},
      {"31-byte ephemeral key", LinkClass::lan, true, ChannelPurpose::control,
       [](const Pair& p) {
         auto b = p.begin(HandshakeIntent::session, LinkClass::lan);
         // One byte short of the 32 that an X25519 public key has.
         b.ephemeralPublicKey.pop_back();
         return b;
       },
       HandshakeRejection::invalidHandshake},
      {"all-zero ephemeral key", LinkClass::lan, true, ChannelPurpose::control,
       [](const Pair& p) {
         auto b = p.begin(HandshakeIntent::session, LinkClass::lan);
         // This key has the right length, so a length check alone would let it through.
         b.ephemeralPublicKey.assign(32, 0);
         return b;
       },
       HandshakeRejection::invalidHandshake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.trusted = c.trusted;
    auto h = p.handshake(c.macLink);
    ASSERT_TRUE(h.receiveHello(p.hello(c.purpose)).accepted);
    auto step = h.begin(c.begin(p));
    ASSERT_TRUE(std::holds_alternative<MacHandshake::Rejected>(step));
    EXPECT_EQ(rejectionOf(step), c.rejection);
    const auto& result = std::get<MacHandshake::Rejected>(step).result;
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.reason, std::string(wireCode(c.rejection)));
    // A refused result carries no finished tag, so the phone cannot take it for a completed
    // handshake.
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(h.state(), MacHandshake::State::failed);
  }
}

// An assertion that cannot be read does not refuse the session: it is only recorded as unreadable
// evidence. A signature over the wrong input does refuse it, although the key and the transcript
// hash are the right ones.
TEST(MacHandshakeSession, SignatureAndAssertionEvidence) {
  struct Case {
    const char* name;
    bool macLabel;
    std::optional<Bytes> sealed;
    std::optional<HandshakeRejection> rejection;
    AccountAssertionEvidence::Kind evidence;
  };
  const Case cases[] = {
      {"no assertion", false, std::nullopt, std::nullopt, AccountAssertionEvidence::Kind::absent},
      {"rubbish assertion", false, Bytes(27, 0x5a), std::nullopt, AccountAssertionEvidence::Kind::unreadable},
      {"signed over the Mac's input", true, std::nullopt, HandshakeRejection::identityVerificationFailed,
       AccountAssertionEvidence::Kind::absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    auto h = p.handshake(LinkClass::remote);
    auto hello = p.hello();
    ASSERT_TRUE(h.receiveHello(hello).accepted);
    auto begin = p.begin(protocol::HandshakeIntent::session, LinkClass::remote);
    auto challenge = challengeOf(h.begin(begin));
    // The phone is expected to know the Mac's key from pairing, so a session challenge does not
    // repeat it.
    EXPECT_TRUE(challenge.macIdentityKey.empty());
    auto [secret, hash] = p.keys(challenge, begin, hello);
    auto macPublic = crypto::Ed25519PublicKey::fromRaw(p.macKey.publicKeyRaw());
    // Verifying with the locally computed hash also shows that the Mac and the test built the same
    // transcript.
    EXPECT_TRUE(macPublic->verify(challenge.signature, SecurityV2::macSignatureInput(hash)));
    // Both inputs come from the same hash and differ by role. This is what stops a signature made
    // for one side from being accepted as the other's.
    auto input = c.macLabel ? SecurityV2::macSignatureInput(hash) : SecurityV2::phoneSignatureInput(hash);
    auto outcome = h.completeSession(*p.phoneKey.sign(input), c.sealed);
    if (c.rejection) {
      EXPECT_EQ(std::get<MacHandshake::Rejected>(outcome).rejection, *c.rejection);
      EXPECT_EQ(h.state(), MacHandshake::State::failed);
      // The evidence column is not checked for refused rows.
      continue;
    }
    auto& accepted = std::get<MacHandshake::SessionAccepted>(outcome);
    EXPECT_EQ(accepted.result.finished, SecurityV2::sessionFinishedTag(secret, hash));
    EXPECT_EQ(accepted.peerPublicKey, p.phoneKey.publicKeyRaw());
    auto keys = SecurityV2::sessionTrafficKeys(secret, hash);
    // The directions are seen from the Mac: it sends with macToPhone and receives with phoneToMac.
    // Swapping them would leave the two sides unable to read each other.
    EXPECT_EQ(accepted.session.sendKey, keys.macToPhone);
    EXPECT_EQ(accepted.session.receiveKey, keys.phoneToMac);
    EXPECT_EQ(h.accountAssertion().kind, c.evidence);
    EXPECT_EQ(h.state(), MacHandshake::State::done);
  }

  Pair p;
  auto h = p.handshake(LinkClass::lan);
  ASSERT_TRUE(h.receiveHello(p.hello()).accepted);
  // No begin() came before this call, so there is no challenge to answer. The bytes have the
  // length of an Ed25519 signature, and the expected rejection is invalidHandshake rather than a
  // failed identity check.
  auto early = h.completeSession(Bytes(64, 1), std::nullopt);
  EXPECT_EQ(std::get<MacHandshake::Rejected>(early).rejection, HandshakeRejection::invalidHandshake);
  EXPECT_EQ(h.state(), MacHandshake::State::failed);
}

// Brings a pairing handshake to the point where the Mac waits for the phone's confirmation, and
// holds what the phone needs to go on. The initialisers of h, hello and begin read p, so p must be
// declared before them.
struct PairingRun {
  Pair p;
  MacHandshake h = p.handshake(LinkClass::lan);
  protocol::HelloPayload hello = p.hello();
  AuthBeginPayload begin = p.begin(protocol::HandshakeIntent::pair, LinkClass::lan);
  protocol::AuthChallengePayload challenge;
  Bytes secret, hash;

  PairingRun() {
    p.trusted = false;
    // The initialiser of h ran while trusted was still true, and the handshake keeps its own copy
    // of that flag. It has to be built again, or begin() would refuse the pairing as
    // alreadyPaired.
    h = p.handshake(LinkClass::lan);
    // EXPECT is used because the fatal ASSERT macros return from the function, which does not
    // compile in a constructor.
    EXPECT_TRUE(h.receiveHello(hello).accepted);
    challenge = challengeOf(h.begin(begin));
    std::tie(secret, hash) = p.keys(challenge, begin, hello);
  }
  // The code goes into the key, not into the message, so a wrong code shows up only as a tag that
  // does not match.
  Bytes phoneTag(const std::string& code) const {
    auto key = SecurityV2::pairingConfirmKey(secret, hash, code);
    return SecurityV2::confirmTag(key.view(), SecurityV2::Role::phone, hash);
  }
  protocol::SealedPayload phoneIdentity(const std::string& code, Bytes plaintext, std::uint64_t counter = 1) const {
    auto keys = SecurityV2::pairingTrafficKeys(secret, hash, code);
    SecureSession phone(std::move(keys.phoneToMac), std::move(keys.macToPhone));
    // Sealing raises the counter before using it: for counter 1 the session starts at 0, for
    // counter 2 it starts at 1. The argument must be at least 1, because 0 would wrap round.
    phone.sendCounter = counter - 1;
    return *phone.seal(plaintext);
  }
  // Builds the plaintext as key, name and model, each with a length prefix, then an optional
  // assertion and raw tail bytes. An absent assertion adds nothing, while an empty one still adds
  // its length prefix, so the receiver can tell the two apart.
  Bytes identityBytes(Bytes key, std::optional<Bytes> assertion = std::nullopt, Bytes tail = {}) const {
    Bytes out;
    protocol::appendLengthPrefixedData(out, key);
    protocol::appendLengthPrefixedString(out, "Identity name");
    protocol::appendLengthPrefixedString(out, "Identity model");
    if (assertion) protocol::appendLengthPrefixedData(out, *assertion);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
};

TEST(MacHandshakePairing, CodeMatchingAndConfirmation) {
  PairingRun run;
  EXPECT_EQ(run.challenge.mode, protocol::AuthMode::pairingRequired);
  EXPECT_EQ(run.challenge.macIdentityKey, run.p.macKey.publicKeyRaw());
  auto macPublic = crypto::Ed25519PublicKey::fromRaw(run.p.macKey.publicKeyRaw());
  // Pairing signs a different input from a session, so the check has to use the pairing variant.
  EXPECT_TRUE(macPublic->verify(run.challenge.signature, SecurityV2::macPairingSignatureInput(run.hash)));

  auto tag = run.phoneTag("222222");
  EXPECT_EQ(run.h.matchPairingCode(tag, {}), std::nullopt);
  // Returns the candidate whose tag matches, so the caller learns which of several codes the phone
  // used.
  EXPECT_EQ(run.h.matchPairingCode(tag, {"111111", "222222"}), "222222");
  // Matching is only a lookup. Hits and misses both leave the state alone, so it can be repeated
  // before confirmPairing.
  EXPECT_EQ(run.h.state(), MacHandshake::State::awaitingPhoneConfirm);

  // A tag made with the Mac's label is not the phone's.
  auto key = SecurityV2::pairingConfirmKey(run.secret, run.hash, "222222");
  auto macLabelled = SecurityV2::confirmTag(key.view(), SecurityV2::Role::mac, run.hash);
  EXPECT_EQ(run.h.matchPairingCode(macLabelled, {"222222"}), std::nullopt);

  PairingRun noCode;
  auto refused = noCode.h.confirmPairing(noCode.phoneTag("123456"), std::nullopt);
  EXPECT_EQ(std::get<MacHandshake::Rejected>(refused).rejection, HandshakeRejection::incorrectPairingCode);
  // The tag and code now agree, but the first refusal already ended the handshake. A handshake
  // therefore allows one confirmation attempt, and a retry needs a new one.
  auto again = noCode.h.confirmPairing(noCode.phoneTag("123456"), "123456");
  EXPECT_EQ(std::get<MacHandshake::Rejected>(again).rejection, HandshakeRejection::invalidHandshake);
  EXPECT_EQ(noCode.h.matchPairingCode(noCode.phoneTag("123456"), {"123456"}), std::nullopt);
}

// The identity must be the first sealed message and hold a full-length key. The rows that break
// this, or cannot be parsed, share one rejection, so the answer does not tell which check failed.
// Trailing bytes too short to form an assertion are tolerated and count as absent.
TEST(MacHandshakePairing, IdentityExchange) {
  struct Case {
    const char* name;
    std::function<protocol::SealedPayload(const PairingRun&)> identity;
    std::optional<AccountAssertionEvidence> evidence;  // none: refused
  };
  const Case cases[] = {
      {"no assertion, three trailing bytes",
       [](const PairingRun& r) {
         return r.phoneIdentity("482913", r.identityBytes(r.p.phoneKey.publicKeyRaw(), std::nullopt, Bytes(3, 9)));
       },
       AccountAssertionEvidence::absent()},
      {"empty assertion",
       [](const PairingRun& r) { return r.phoneIdentity("482913", r.identityBytes(r.p.phoneKey.publicKeyRaw(), Bytes{})); },
       AccountAssertionEvidence::makeToken({})},
      {"sealed with counter 2",
       [](const PairingRun& r) { return r.phoneIdentity("482913", r.identityBytes(r.p.phoneKey.publicKeyRaw()), 2); },
       std::nullopt},
      {"31-byte key",
       [](const PairingRun& r) {
         auto key = r.p.phoneKey.publicKeyRaw();
         key.pop_back();
         return r.phoneIdentity("482913", r.identityBytes(key));
       },
       std::nullopt},
      {"short plaintext", [](const PairingRun& r) { return r.phoneIdentity("482913", Bytes{0, 0, 0}); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingRun run;
    auto confirm = run.h.confirmPairing(run.phoneTag("482913"), "482913");
    auto& confirmed = std::get<MacHandshake::Confirmed>(confirm);
    // The Mac's identity is the first message sealed under the pairing keys, so its counter is 1.
    EXPECT_EQ(confirmed.macIdentity.counter, 1u);
    auto key = SecurityV2::pairingConfirmKey(run.secret, run.hash, "482913");
    // The Mac answers with its own role in the tag, so sending the phone's tag back would not pass
    // as the Mac's confirmation.
    EXPECT_EQ(confirmed.macConfirm.confirmTag, SecurityV2::confirmTag(key.view(), SecurityV2::Role::mac, run.hash));

    auto outcome = run.h.receivePhoneIdentity(c.identity(run), *platform::fromReferenceDate(1000));
    if (!c.evidence) {
      EXPECT_EQ(std::get<MacHandshake::Rejected>(outcome).rejection, HandshakeRejection::identityVerificationFailed);
      EXPECT_EQ(run.h.state(), MacHandshake::State::failed);
      continue;
    }
    auto& paired = std::get<MacHandshake::Paired>(outcome);
    EXPECT_EQ(run.h.accountAssertion(), *c.evidence);
    EXPECT_EQ(paired.record.id, run.p.phoneID);
    // The stored name and model come from the sealed identity, not from the hello, which was sent
    // before any key was agreed.
    EXPECT_EQ(paired.record.name, "Identity name");
    EXPECT_EQ(paired.record.model, "Identity model");
    EXPECT_EQ(paired.record.publicKey, run.p.phoneKey.publicKeyRaw());
    EXPECT_DOUBLE_EQ(paired.record.pairedAt, 1000);
    // The pairing transcript lacks the phone's identity key, so this second hash ties both
    // identity keys to it. The finished tag is computed over the binding hash rather than the
    // transcript hash.
    auto binding = SecurityV2::identityBindingHash(run.hash, run.p.phoneKey.publicKeyRaw(), run.p.macKey.publicKeyRaw());
    EXPECT_EQ(paired.result.finished, SecurityV2::pairingFinishedTag(run.secret, binding, "482913"));
    // One message was sealed and one opened during the exchange. The session goes on from those
    // counters, since starting again under the same keys would reuse counter 1.
    EXPECT_EQ(paired.session.sendCounter, 1u);
    EXPECT_EQ(paired.session.lastReceivedCounter, 1u);
  }
}

TEST(HandshakeRejectionCodes, ExactTextOnly) {
  // The loop needs the enumerators to run from 0 without gaps and accountUnverified to be the
  // last. One added after it would not be covered until this bound is moved.
  for (int i = 0; i <= static_cast<int>(HandshakeRejection::accountUnverified); ++i) {
    auto r = static_cast<HandshakeRejection>(i);
    EXPECT_EQ(testsupport::handshakeRejectionFromWireCode(wireCode(r)), r);
  }
  EXPECT_EQ(testsupport::handshakeRejectionFromWireCode("v2.wrong_mac"), HandshakeRejection::wrongMac);
  // The lookup is exact: other letter case, an empty text and a mere prefix of a known code all
  // give no value.
  EXPECT_EQ(testsupport::handshakeRejectionFromWireCode("V2.WRONG_MAC"), std::nullopt);
  EXPECT_EQ(testsupport::handshakeRejectionFromWireCode(""), std::nullopt);
  EXPECT_EQ(testsupport::handshakeRejectionFromWireCode("v2.wrong"), std::nullopt);
}

}  // namespace
}  // namespace security
