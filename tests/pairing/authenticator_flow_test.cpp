/*
 * Drives HostAuthenticator through its handshake with a scripted phone, in-memory authorities and
 * a fake link, then checks the messages sent, the outcome and the calls made. The fixture spawns
 * authenticate() on an io_context, and each deliver() runs that until idle, so the host's reply
 * can be read as soon as deliver() returns. The phone's helpers compute their next message from
 * the host's last one, so hello, authBegin and then the response or confirm have to go in that
 * order. The fakes' fields serve both as script, set before a step, and as record, read after it.
 * The tests at the end cover the free functions for failure mapping, refusal texts and the race
 * between an answer and the link.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <set>

#include "pairing/host_authenticator.hpp"
#include "platform/async_queue.hpp"
#include "security/security_v2.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace pairing {
namespace {

namespace asio = boost::asio;
using protocol::Bytes;
using protocol::LinkClass;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using security::HandshakeRejection;
using Outcome = HostAuthenticator::Outcome;

// Keeps paired devices in a map. The interface makes record() and save() const, so what they
// change is mutable. A lookup counts whether it finds a record or not, which lets a test pin how
// often the host looks.
class FakeTrust final : public security::TrustStore {
 public:
  std::optional<security::PairedDeviceRecord> record(const protocol::Uuid& id) const override {
    ++lookups;
    auto it = records.find(id);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, security::TrustedDeviceSaveError> save(const security::PairedDeviceRecord& r) const override {
    // Returns before the map is touched, so a failed save leaves no record behind.
    if (failSave) return std::unexpected(security::RecordCodingError::invalidText);
    records[r.id] = r;
    return {};
  }
  mutable std::map<protocol::Uuid, security::PairedDeviceRecord> records;
  mutable int lookups = 0;
  bool failSave = false;
};

// Answers from fields that a test sets and notes the calls that change something. codeState(),
// answer() and mayPairWithoutAsking() leave no entry in calls, so an expected list such as
// requestPairing, withdraw can be compared exactly although the host also waited in answer().
class FakePairing final : public PairingAuthority {
 public:
  asio::awaitable<PairingCodeState> codeState(platform::ContinuousClock::time_point) override { co_return state; }
  asio::awaitable<void> recordFailedAttempt() override {
    calls.push_back("recordFailedAttempt");
    // Counts before it compares: with lockAfter 1 the first wrong code locks out, with 5 the fifth
    // does.
    if (++failedAttempts >= lockAfter) state = PairingCodeState::lockedOut();
    co_return;
  }
  asio::awaitable<void> markPaired() override {
    calls.push_back("markPaired");
    co_return;
  }
  asio::awaitable<void> fail(PairingFailure failure) override {
    failures.push_back(failure);
    co_return;
  }
  asio::awaitable<Decision> requestPairing(protocol::Uuid, std::string, std::string, EndAttempt end) override {
    calls.push_back("requestPairing");
    // Kept so that a test can end the attempt with a reason of its own before it pushes the
    // answer.
    endAttempt = std::move(end);
    co_return decision;
  }
  asio::awaitable<bool> answer(protocol::Uuid device) override {
    // Suspends until the test pushes an answer for this device; a pop that yields nothing counts
    // as a no.
    auto a = co_await answersFor(device).pop();
    co_return a.value_or(false);
  }
  // One reader per queue: each phone's answer has its own.
  platform::AsyncQueue<bool>& answersFor(const protocol::Uuid& device) { return answers[device]; }
  asio::awaitable<void> withdraw(protocol::Uuid) override {
    calls.push_back("withdraw");
    co_return;
  }
  asio::awaitable<bool> mayPairWithoutAsking(protocol::Uuid) override { co_return mayPair; }

  PairingCodeState state = PairingCodeState::noCode();
  Decision decision = Decision::ask;
  bool mayPair = true;
  int failedAttempts = 0;
  int lockAfter = 5;
  // A map leaves its nodes in place, so a queue that answer() is waiting on stays valid while
  // other phones add theirs.
  std::map<protocol::Uuid, platform::AsyncQueue<bool>> answers;
  EndAttempt endAttempt;
  std::vector<std::string> calls;
  std::vector<PairingFailure> failures;
};

// By default a signed-in Mac with assertion keys and a bound phone that passes each check. The
// order of calls shows how far the host got, since a refusal is expected to stop the checks after
// it.
class FakeAccess final : public RemoteAccessAuthority {
 public:
  Account account() const override { return current; }
  bool hasAssertionKeys() const override { return keys; }
  bool isBoundToCurrentAccount(const protocol::Uuid&) const override { return bound; }
  asio::awaitable<std::optional<HandshakeRejection>> admit(protocol::Uuid, Intent, bool,
                                                           std::optional<ClaimEvidence>) override {
    calls.push_back("admit");
    co_return admitAnswer;
  }
  std::optional<HandshakeRejection> checkClaim(const protocol::Uuid&, const std::optional<ClaimEvidence>&) override {
    calls.push_back("checkClaim");
    return checkAnswer;
  }
  std::optional<HandshakeRejection> acceptAssertion(const protocol::Uuid&, const security::AccountAssertionEvidence&,
                                                    protocol::ByteView, bool) override {
    calls.push_back("acceptAssertion");
    return acceptAnswer;
  }
  void bindToCurrentAccount(const protocol::Uuid&) override { calls.push_back("bind"); }
  void recordClaimant(const protocol::Uuid&) override { calls.push_back("recordClaimant"); }

  Account current{Account::Kind::signedIn, Bytes(16, 7)};
  bool keys = true;
  bool bound = true;
  // nullopt lets the step pass; a value is the refusal that the host gets from it.
  std::optional<HandshakeRejection> admitAnswer, checkAnswer, acceptAnswer;
  std::vector<std::string> calls;
};

// An open review window that accepts a single code by default. A test swaps codes to make the
// window closed or cooling down, which the host gets from acceptableCodes() and not from admits().
class FakeReview final : public ReviewPairingAuthority {
 public:
  asio::awaitable<bool> admits(std::optional<Bytes>) override { co_return open; }
  asio::awaitable<AcceptableCodes> acceptableCodes(Bytes) override { co_return codes; }
  asio::awaitable<bool> recordWrongCode() override { co_return coolDownStarts; }
  asio::awaitable<std::vector<protocol::Uuid>> recordPairing(protocol::Uuid id) override {
    recorded.push_back(id);
    co_return std::vector<protocol::Uuid>{};
  }
  bool open = true;
  bool coolDownStarts = false;
  AcceptableCodes codes{AcceptableCodes::Kind::codes, {"12345678"}};
  std::vector<protocol::Uuid> recorded;
};

// The phone's side, computed from what the Mac sends.
struct Phone {
  // Keys and id are made once for each Phone and then stay fixed, as hello, authBegin and the
  // signature must all speak for the same device. Assigning Phone{} gives a test a different one.
  security::crypto::Ed25519PrivateKey key = security::crypto::Ed25519PrivateKey::generate();
  security::crypto::X25519PrivateKey ephemeral = security::crypto::X25519PrivateKey::generate();
  protocol::Uuid id = protocol::Uuid::random();
  // Version 2 is the one the host accepts in these tests; 1 and 3 are declined as too old and too
  // new.
  protocol::HelloPayload hello(std::uint16_t version = 2,
                               protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control) const {
    protocol::HelloPayload h;
    h.protocolVersion = version;
    h.deviceID = id;
    h.deviceName = "Phone";
    h.deviceModel = "iPhone";
    h.channelPurpose = purpose;
    return h;
  }
  // An absent claim and an empty one are not the same: on an account mismatch the empty one is
  // shown as a signed-out phone, the absent one as a plain mismatch.
  protocol::AuthBeginPayload begin(protocol::HandshakeIntent intent, LinkClass link, const protocol::Uuid& mac,
                                   std::optional<Bytes> claim = std::nullopt) const {
    return {intent, mac, link, ephemeral.publicKeyRaw(), std::move(claim)};
  }
  security::PairedDeviceRecord record() const {
    security::PairedDeviceRecord r;
    r.id = id;
    r.name = "Phone";
    r.publicKey = key.publicKeyRaw();
    return r;
  }
};

// Holds one host, one phone and the link between them. io and clock stand before timers because
// timers is built from both. The authenticator gets its own shared pointers in SetUp(), so a test
// that replaces pairingAuthority must assign authenticator.pairing again, while changes to the
// fake's fields are seen at once.
struct AuthFixture : ::testing::Test {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<support::FakeFrameLink> link = std::make_shared<support::FakeFrameLink>(LinkClass::lan);
  std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
  std::shared_ptr<FakePairing> pairingAuthority = std::make_shared<FakePairing>();
  security::LocalIdentity mac{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(), "Mac",
                              "Linux"};
  Phone phone;
  HostAuthenticator authenticator;
  int pairingStarted = 0;
  std::vector<security::PairedDeviceRecord> paired;

  void SetUp() override {
    authenticator.trustedDevices = trust;
    authenticator.pairing = pairingAuthority;
    // Asked for through a callback, so a test can swap in one that fails.
    authenticator.identity = [this]() -> std::expected<security::LocalIdentity, security::IdentityError> {
      return mac;
    };
    authenticator.onPairingStarted = [this] { ++pairingStarted; };
    authenticator.onPaired = [this](const security::PairedDeviceRecord& r) { paired.push_back(r); };
  }

  // Starts a handshake and returns the place its outcome will go. The optional is empty while the
  // handshake still runs, so a false *outcome means that the host is waiting. The completion
  // handler holds its own reference, so the place outlives a test's pointer to it.
  std::shared_ptr<std::optional<Outcome>> start(std::shared_ptr<support::FakeFrameLink> on = nullptr) {
    if (!on) on = link;
    auto result = std::make_shared<std::optional<Outcome>>();
    asio::co_spawn(io, authenticator.authenticate(on, on->events()),
                   [result](std::exception_ptr, Outcome o) { *result = std::move(o); });
    timers.runUntilIdle();
    return result;
  }
  // Runs the host until it has nothing left to do, so sent(), the outcome and the fakes already
  // show its reaction to this message.
  void deliver(ProtocolMessage m, std::shared_ptr<support::FakeFrameLink> on = nullptr) {
    (on ? on : link)->deliver(std::move(m));
    timers.runUntilIdle();
  }
  std::vector<MessageKind> sentKinds(std::shared_ptr<support::FakeFrameLink> on = nullptr) const {
    std::vector<MessageKind> kinds;
    for (const auto& m : (on ? on : link)->sent()) kinds.push_back(m.kind);
    return kinds;
  }
  // Finds the newest message of this kind on the fixture's link; a test with links of its own
  // reads their sent() instead. The payload is copied to a static because sent is a local that
  // ends with the call. There is one static for each T, so the next call with the same type
  // overwrites what the reference shows: copy the result with auto to keep it.
  template <typename T>
  const T& last(MessageKind kind) const {
    auto sent = link->sent();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->kind == kind) {
        static T copy;
        copy = *it->payloadAs<T>();
        return copy;
      }
    }
    // Fails the test instead of handing out the payload of an earlier call.
    throw std::runtime_error("not sent");
  }
  // Folds the three states into one string, so a single EXPECT_EQ checks the outcome and prints
  // the real reason when it differs.
  std::string rejectedReason(const std::optional<Outcome>& o) const {
    if (!o) return "(running)";
    auto* r = std::get_if<HostAuthenticator::Rejected>(&*o);
    return r ? r->reason : "(authenticated)";
  }
  std::optional<std::string> lastResultReason() const { return last<protocol::AuthResultPayload>(MessageKind::authResult).reason; }

  // Rebuilds the transcript from the phone's side, out of the messages both ends sent. The
  // signature and the confirm tag are made from this hash, so one field that differs from the
  // host's view makes either fail to verify.
  Bytes transcriptHash(const protocol::AuthChallengePayload& c, const protocol::AuthBeginPayload& b,
                       const protocol::HelloPayload& h) const {
    security::SecurityV2::Transcript t;
    t.mode = c.mode;
    t.purpose = h.channelPurpose;
    t.phoneID = phone.id;
    t.macID = mac.deviceID;
    t.phoneLink = b.phoneLink;
    t.macLink = c.macLink;
    // Just a session covers the phone's identity key. When pairing, the phone sends that key
    // later, sealed in identityExchange, so the host can't know it yet at this point.
    if (c.mode == protocol::AuthMode::sessionAuth) t.phoneIdentityKey = phone.key.publicKeyRaw();
    t.macIdentityKey = mac.publicKey();
    t.phoneEphemeral = b.ephemeralPublicKey;
    t.macEphemeral = c.ephemeralPublicKey;
    t.nonce = c.nonce;
    t.accountClaim = b.accountClaim;
    return t.hash();
  }
  // hello and session authBegin; answers the challenge.
  void sessionUntilResponse(LinkClass phoneLink = LinkClass::lan) {
    auto hello = phone.hello();
    deliver(ProtocolMessage::hello(hello));
    auto begin = phone.begin(protocol::HandshakeIntent::session, phoneLink, mac.deviceID);
    deliver(ProtocolMessage::authBegin(begin));
    auto challenge = last<protocol::AuthChallengePayload>(MessageKind::authChallenge);
    auto hash = transcriptHash(challenge, begin, hello);
    protocol::SessionAuthResponsePayload response;
    response.signature = *phone.key.sign(security::SecurityV2::phoneSignatureInput(hash));
    // Kept and not sent, so a test can change the trust store between the challenge and the
    // response.
    pendingResponse = response;
  }
  std::optional<protocol::SessionAuthResponsePayload> pendingResponse;

  // hello and pairing authBegin over the local network.
  protocol::AuthBeginPayload pairingBegin(std::optional<Bytes> claim = std::nullopt) {
    deliver(ProtocolMessage::hello(phone.hello()));
    auto begin = phone.begin(protocol::HandshakeIntent::pair, LinkClass::lan, mac.deviceID, std::move(claim));
    deliver(ProtocolMessage::authBegin(begin));
    // The caller hands this back to confirmWith(), as the transcript covers the claim and the
    // ephemeral key exactly as they were sent.
    return begin;
  }
  // Needs a challenge on the link, or last() throws. For a pairing that asks the Mac user, the
  // challenge goes out after the yes, so push the answer first. Leaves secret and pairingHash
  // behind for sendIdentity().
  void confirmWith(const protocol::AuthBeginPayload& begin, const std::string& code) {
    auto challenge = last<protocol::AuthChallengePayload>(MessageKind::authChallenge);
    // A rebuilt hello equals the one sent, because its fields come from the phone's fixed id and
    // the same defaults.
    auto hash = transcriptHash(challenge, begin, phone.hello());
    secret = phone.ephemeral.agree(challenge.ephemeralPublicKey)->copyBytes();
    pairingHash = hash;
    // The code goes into the key along with the secret and the hash, so a wrong code gives a
    // different tag over the same transcript. That is how the host notices it without the code
    // being sent.
    auto key = security::SecurityV2::pairingConfirmKey(secret, hash, code);
    deliver(ProtocolMessage::pairingConfirm(
        {security::SecurityV2::confirmTag(key.view(), security::SecurityV2::Role::phone, hash)}));
  }
  // Call it after confirmWith(), whose secret and hash it uses, and with the same code: another
  // code gives other traffic keys, which the host couldn't open the message with.
  void sendIdentity(const std::string& code) {
    auto keys = security::SecurityV2::pairingTrafficKeys(secret, pairingHash, code);
    // The phone seals with phoneToMac, so that key comes first here.
    security::SecureSession session(std::move(keys.phoneToMac), std::move(keys.macToPhone));
    Bytes plain;
    protocol::appendLengthPrefixedData(plain, phone.key.publicKeyRaw());
    // Differs from the hello's "Phone" on purpose of the check in PairingByCode: the saved name
    // must be the one from the sealed message.
    protocol::appendLengthPrefixedString(plain, "Identity name");
    protocol::appendLengthPrefixedString(plain, "Model");
    deliver(ProtocolMessage::identityExchange(*session.seal(plain)));
  }
  Bytes secret, pairingHash;
};

// A ping, a ready event and an authBegin that comes before any hello draw no reply and don't end
// the handshake; the hello after them is answered as usual.
TEST_F(AuthFixture, SessionAnswersTheHelloAfterStrayMessages) {
  trust->records[phone.id] = phone.record();
  auto outcome = start();
  deliver(ProtocolMessage::ping(1));
  link->report(protocol::TransportEvent::ready());
  deliver(ProtocolMessage::authBegin(phone.begin(protocol::HandshakeIntent::session, LinkClass::lan, mac.deviceID)));
  EXPECT_TRUE(link->sent().empty());
  sessionUntilResponse();
  deliver(ProtocolMessage::sessionAuthResponse(*pendingResponse));
  ASSERT_TRUE(*outcome);
  auto* done = std::get_if<HostAuthenticator::Authenticated>(&**outcome);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->peerPublicKey, phone.key.publicKeyRaw());
  // The whole list is compared, so a second helloAck or a late answer to a stray message would
  // fail here.
  EXPECT_EQ(sentKinds(), (std::vector{MessageKind::helloAck, MessageKind::authChallenge, MessageKind::authResult}));
  EXPECT_TRUE(last<protocol::AuthResultPayload>(MessageKind::authResult).accepted);
}

TEST_F(AuthFixture, EndsWithTheMatchingReasonWhenTheLinkCloses) {
  struct Case {
    const char* name;
    int messagesFirst;  // 0 nothing, 1 hello, 2 hello and authBegin
    const char* reason;
  };
  // Each turn opens a new link on the same authenticator, so nothing may carry over from a
  // handshake that was cut off.
  for (const auto& c : {Case{"before hello", 0, "The connection closed before hello."},
                        Case{"before authBegin", 1, "The connection closed before authentication finished."},
                        Case{"before the response", 2, "The connection closed before authentication finished."}}) {
    SCOPED_TRACE(c.name);
    trust->records[phone.id] = phone.record();
    auto l = std::make_shared<support::FakeFrameLink>(LinkClass::lan);
    auto outcome = start(l);
    if (c.messagesFirst >= 1) deliver(ProtocolMessage::hello(phone.hello()), l);
    if (c.messagesFirst >= 2) {
      deliver(ProtocolMessage::authBegin(phone.begin(protocol::HandshakeIntent::session, LinkClass::lan, mac.deviceID)),
              l);
    }
    l->report(protocol::TransportEvent::failed("reset"));
    timers.runUntilIdle();
    EXPECT_EQ(rejectedReason(*outcome), c.reason);
    // Each message has had one reply by then: helloAck for the hello, authChallenge for authBegin.
    // Equal counts therefore also show that no authResult goes out on a closed link.
    EXPECT_EQ(l->sent().size(), std::size_t(c.messagesFirst));
  }
}

// Without an identity the host doesn't even acknowledge the hello. The reason goes to the outcome
// and the log, and the phone is told nothing.
TEST_F(AuthFixture, UnavailableIdentitySendsNothing) {
  // Created before start(), so it is in place when the error is logged.
  support::CapturingLogSink log;
  authenticator.identity = []() -> std::expected<security::LocalIdentity, security::IdentityError> {
    return std::unexpected(security::IdentityItemError::corruptItem);
  };
  auto outcome = start();
  deliver(ProtocolMessage::hello(phone.hello()));
  EXPECT_EQ(rejectedReason(*outcome), "This Mac's identity is unavailable.");
  EXPECT_TRUE(link->sent().empty());
  EXPECT_TRUE(log.contains("Security", platform::LogLevel::error, "Identity unavailable; refusing connection: "));
}

TEST_F(AuthFixture, DeclinedHelloEndsAShownCodeOnlyForAnUntrustedControlPhone) {
  struct Case {
    const char* name;
    std::uint16_t version;
    protocol::ChannelPurpose purpose;
    bool trusted;
    bool codeShown;
    std::vector<PairingFailure> failures;
  };
  using P = protocol::ChannelPurpose;
  // The first two rows show the direction of the mismatch: version 1 asks for a phone update,
  // version 3 for a Mac update. The other three each change one condition of the first row, namely
  // the channel, the stored record or the shown code, and each change alone is enough to leave the
  // shown code untouched.
  const Case cases[] = {
      {"old phone", 1, P::control, false, true, {PairingFailure::phoneNeedsUpdate}},
      {"newer phone", 3, P::control, false, true, {PairingFailure::macNeedsUpdate}},
      {"video channel", 1, P::video, false, true, {}},
      {"trusted phone", 1, P::control, true, true, {}},
      {"no code shown", 1, P::control, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust->records.clear();
    if (c.trusted) trust->records[phone.id] = phone.record();
    pairingAuthority->failures.clear();
    pairingAuthority->state = c.codeShown ? PairingCodeState::active("123456") : PairingCodeState::noCode();
    auto l = std::make_shared<support::FakeFrameLink>(LinkClass::lan);
    auto outcome = start(l);
    deliver(ProtocolMessage::hello(phone.hello(c.version, c.purpose)), l);
    EXPECT_EQ(rejectedReason(*outcome), "Declined hello (version " + std::to_string(c.version) + ", kind 2).");
    ASSERT_EQ(l->sent().size(), 1u);
    // The phone gets the same reason for an older and a newer version; which side has to update
    // appears just in the PairingFailure.
    EXPECT_EQ(l->sent()[0].payloadAs<protocol::HelloAckPayload>()->reason, "v2.version_unsupported");
    EXPECT_EQ(pairingAuthority->failures, c.failures);
  }
}

TEST_F(AuthFixture, AdmitRefusalOfAPairingShowsTheMappedFailure) {
  auto access = std::make_shared<FakeAccess>();
  access->admitAnswer = HandshakeRejection::accountMismatch;
  authenticator.access = access;
  pairingAuthority->state = PairingCodeState::active("123456");
  auto outcome = start();
  // An empty claim, not an absent one: it turns the account mismatch into phoneSignedOut. With
  // Bytes{1} the failure would be accountMismatch.
  pairingBegin(Bytes{});
  EXPECT_EQ(rejectedReason(*outcome), "Refused: v2.account_mismatch");
  EXPECT_EQ(lastResultReason(), "v2.account_mismatch");
  EXPECT_EQ(pairingAuthority->failures, std::vector{PairingFailure::phoneSignedOut});
  // Admission is settled before the pairing starts, so a refused phone doesn't trigger
  // onPairingStarted.
  EXPECT_EQ(pairingStarted, 0);
}

// The record is looked up once in each step of the handshake: the hello's
// look answers the connecting indicator and the hello (over a link that is
// not the local network, where the hello needs a known phone), and the last
// look, after the signature, goes on with the session. A step never uses a
// look of an earlier one.
TEST_F(AuthFixture, EachStepLooksAtTheRecordOnceAndHandsTheLastOneOn) {
  struct Case {
    const char* name;
    bool trusted;
    bool forgottenAfterHello;
  };
  for (const auto& c : {Case{"trusted", true, false}, Case{"a stranger", false, false},
                        Case{"forgotten after its hello", true, true}}) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's link itself, because start(), deliver() and last() use it by default.
    link = std::make_shared<support::FakeFrameLink>(LinkClass::remote);
    trust->records.clear();
    trust->lookups = 0;
    if (c.trusted) trust->records[phone.id] = phone.record();
    std::vector<bool> hellos;
    // Captures this turn's vector by reference, so it has to be set anew before each start().
    authenticator.onHello = [&](const protocol::HelloPayload&, bool trusted) { hellos.push_back(trusted); };
    auto outcome = start();
    auto hello = phone.hello();
    deliver(ProtocolMessage::hello(hello));
    EXPECT_EQ(hellos, std::vector{c.trusted});
    // The count grows by one for each step reached: a stranger stops at 1, a phone forgotten after
    // its hello at 2, and a full session ends at 3.
    EXPECT_EQ(trust->lookups, 1);
    EXPECT_EQ(last<protocol::HelloAckPayload>(MessageKind::helloAck).accepted, c.trusted);
    if (!c.trusted) {
      EXPECT_TRUE(rejectedReason(*outcome).starts_with("Declined hello")) << rejectedReason(*outcome);
      continue;
    }
    // Forgotten after a hello that was accepted: if authBegin relied on the hello's look, it would
    // send a challenge here.
    if (c.forgottenAfterHello) trust->records.clear();
    auto begin = phone.begin(protocol::HandshakeIntent::session, LinkClass::remote, mac.deviceID);
    deliver(ProtocolMessage::authBegin(begin));
    EXPECT_EQ(trust->lookups, 2);
    if (c.forgottenAfterHello) {
      EXPECT_EQ(lastResultReason(), "v2.phone_not_recognized");
      continue;
    }
    auto challenge = last<protocol::AuthChallengePayload>(MessageKind::authChallenge);
    protocol::SessionAuthResponsePayload response;
    // Put together by hand, as sessionUntilResponse() sends hello and authBegin in one go and
    // leaves no room to check the counts between them.
    response.signature =
        *phone.key.sign(security::SecurityV2::phoneSignatureInput(transcriptHash(challenge, begin, hello)));
    deliver(ProtocolMessage::sessionAuthResponse(response));
    EXPECT_EQ(trust->lookups, 3);
    ASSERT_TRUE(*outcome);
    auto* done = std::get_if<HostAuthenticator::Authenticated>(&**outcome);
    ASSERT_TRUE(done) << rejectedReason(*outcome);
    ASSERT_TRUE(done->record);
    EXPECT_EQ(done->record->publicKey, phone.key.publicKeyRaw());
  }
}

// The record goes away after the challenge, one step later than in the test above. The signature
// is still valid, yet the last look finds no record and the session is refused.
TEST_F(AuthFixture, PhoneForgottenWhileItAuthenticates) {
  trust->records[phone.id] = phone.record();
  auto outcome = start();
  sessionUntilResponse();
  trust->records.clear();
  deliver(ProtocolMessage::sessionAuthResponse(*pendingResponse));
  EXPECT_EQ(rejectedReason(*outcome), "Forgotten while it authenticated.");
  EXPECT_EQ(lastResultReason(), "v2.phone_not_recognized");
}

TEST_F(AuthFixture, AccountChecksAfterTheSignature) {
  struct Case {
    const char* name;
    std::optional<HandshakeRejection> check, accept;
    const char* reason;
    std::vector<std::string> calls;
  };
  // admit runs before the challenge, so it is in each list; the other two follow the signature. A
  // refused claim stops the host before acceptAssertion. No list holds bind, which these tests see
  // just when pairing.
  const Case cases[] = {
      {"claim refused", HandshakeRejection::accountMismatch, std::nullopt, "Refused: v2.account_mismatch",
       {"admit", "checkClaim"}},
      {"assertion refused", std::nullopt, HandshakeRejection::accountUnverified, "Refused: v2.account_unverified",
       {"admit", "checkClaim", "acceptAssertion"}},
      {"all pass", std::nullopt, std::nullopt, "(authenticated)", {"admit", "checkClaim", "acceptAssertion"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so that calls covers a single handshake.
    auto access = std::make_shared<FakeAccess>();
    access->checkAnswer = c.check;
    access->acceptAnswer = c.accept;
    authenticator.access = access;
    trust->records[phone.id] = phone.record();
    link = std::make_shared<support::FakeFrameLink>(LinkClass::lan);
    auto outcome = start();
    sessionUntilResponse();
    deliver(ProtocolMessage::sessionAuthResponse(*pendingResponse));
    EXPECT_EQ(rejectedReason(*outcome), c.reason);
    EXPECT_EQ(access->calls, c.calls);
  }
}

// With a busy decision the host must not wait in answer(): nothing is pushed here, and the outcome
// still arrives.
TEST_F(AuthFixture, PairingRefusedWithoutAPrompt) {
  pairingAuthority->decision = PairingAuthority::Decision::busy;
  auto outcome = start();
  pairingBegin();
  EXPECT_EQ(rejectedReason(*outcome), "Pairing request declined without a prompt.");
  EXPECT_EQ(sentKinds(), (std::vector{MessageKind::helloAck, MessageKind::authResult}));
  EXPECT_EQ(lastResultReason(), "The pairing request was declined.");
  // onPairingStarted fires even though the request is then declined, so it doesn't mean that a
  // prompt was shown.
  EXPECT_EQ(pairingStarted, 1);
}

// While the Mac user's answer is pending, the phone has nothing to say. A message from it ends the
// wait just as a closed link does: the request is withdrawn, and the phone gets neither a
// challenge nor a result.
TEST_F(AuthFixture, PairingWithdrawnWhenThePhoneSpeaksFirst) {
  auto outcome = start();
  pairingBegin();
  deliver(ProtocolMessage::ping(3));
  EXPECT_EQ(rejectedReason(*outcome), "The connection closed before the Mac user answered.");
  EXPECT_EQ(sentKinds(), std::vector{MessageKind::helloAck});
  EXPECT_EQ(pairingAuthority->calls, (std::vector<std::string>{"requestPairing", "withdraw"}));
  // A late answer, for an answer() that may still be waiting on its queue. The outcome has been
  // checked by then.
  pairingAuthority->answersFor(phone.id).push(false);
  timers.runUntilIdle();
}

TEST_F(AuthFixture, DeclinedPairingIsToldByTheEndOfAttempt) {
  auto outcome = start();
  pairingBegin();
  // The reason comes before the answer: when the no arrives, the host already knows that the
  // request timed out and tells the phone that, while its own outcome keeps one wording for a
  // decline and a missing answer.
  pairingAuthority->endAttempt(PairingRejection::timedOut);
  pairingAuthority->answersFor(phone.id).push(false);
  timers.runUntilIdle();
  EXPECT_EQ(rejectedReason(*outcome), "The Mac user declined, or didn't answer, the pairing request.");
  EXPECT_EQ(lastResultReason(), "The pairing request wasn't answered in time.");
  EXPECT_TRUE(last<protocol::AuthResultPayload>(MessageKind::authResult).finished.empty());
  EXPECT_TRUE(link->isClosed());
}

TEST_F(AuthFixture, PairingByCode) {
  struct Case {
    const char* name;
    std::string phoneCode;
    int lockAfter;
    bool failSave;
    const char* reason;
    const char* sentReason;  // none: accepted
  };
  // In the third row lockAfter is 1, so the only wrong code already locks out. The phone then
  // hears of too many attempts, while the outcome still names the incorrect code.
  const Case cases[] = {
      {"paired", "123456", 5, false, "(authenticated)", nullptr},
      {"wrong code", "654321", 5, false, "Pairing refused: v2.incorrect_pairing_code", "v2.incorrect_pairing_code"},
      {"wrong code that locks out", "654321", 1, false, "Pairing refused: v2.incorrect_pairing_code",
       "Too many incorrect pairing codes."},
      {"record not saved", "123456", 5, true, "This device's pairing record didn't save.", "v2.internal_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto access = std::make_shared<FakeAccess>();
    authenticator.access = access;
    // A new fake clears the failed attempts, the calls and the queued answers of the case before.
    // The authenticator keeps its own pointer, so it has to be given the new one below.
    pairingAuthority = std::make_shared<FakePairing>();
    pairingAuthority->state = PairingCodeState::active("123456");
    pairingAuthority->lockAfter = c.lockAfter;
    authenticator.pairing = pairingAuthority;
    trust->records.clear();
    trust->failSave = c.failSave;
    paired.clear();
    link = std::make_shared<support::FakeFrameLink>(LinkClass::lan);

    auto outcome = start();
    auto begin = pairingBegin(Bytes{1});
    // The yes releases the challenge, which confirmWith() reads next.
    pairingAuthority->answersFor(phone.id).push(true);
    timers.runUntilIdle();
    confirmWith(begin, c.phoneCode);
    // Only a phone with the right code gets to send its identity; after a wrong one the host has
    // already sent its refusal. The row whose save fails needs it too, since the save comes after
    // the identity.
    if (!c.sentReason || std::string(c.sentReason) == "v2.internal_error") sendIdentity(c.phoneCode);
    EXPECT_EQ(rejectedReason(*outcome), c.reason);
    auto result = last<protocol::AuthResultPayload>(MessageKind::authResult);
    if (!c.sentReason) {
      EXPECT_TRUE(result.accepted);
      // The host proves that it knows the code with a pairingConfirm of its own before it sends
      // its identity, and accepts last.
      EXPECT_EQ(sentKinds(), (std::vector{MessageKind::helloAck, MessageKind::authChallenge, MessageKind::pairingConfirm,
                                          MessageKind::identityExchange, MessageKind::authResult}));
      ASSERT_EQ(paired.size(), 1u);
      EXPECT_EQ(paired[0].name, "Identity name");
      EXPECT_TRUE(trust->records.count(phone.id));
      // Pairing doesn't go through checkClaim, unlike a session. The phone is bound to the account
      // after its assertion has been accepted.
      EXPECT_EQ(access->calls, (std::vector<std::string>{"admit", "acceptAssertion", "bind", "recordClaimant"}));
      EXPECT_EQ(pairingAuthority->calls.back(), "markPaired");
    } else {
      EXPECT_EQ(result.reason, c.sentReason);
      EXPECT_TRUE(paired.empty());
      // A pairing that was refused or not saved must not leave the phone bound to the account.
      EXPECT_EQ(std::count(access->calls.begin(), access->calls.end(), "bind"), 0);
    }
  }
}

TEST_F(AuthFixture, AtMostEightLinksWaitOnAPairingDecision) {
  std::vector<std::shared_ptr<support::FakeFrameLink>> links;
  std::vector<std::shared_ptr<std::optional<Outcome>>> outcomes;
  std::vector<protocol::Uuid> phones;
  for (int i = 0; i < 9; ++i) {
    auto l = std::make_shared<support::FakeFrameLink>(LinkClass::lan);
    // A new id for each link, because answers are queued by device: with one shared id, one queue
    // would serve all the waits.
    phone = Phone{};
    phones.push_back(phone.id);
    outcomes.push_back(start(l));
    deliver(ProtocolMessage::hello(phone.hello()), l);
    deliver(ProtocolMessage::authBegin(phone.begin(protocol::HandshakeIntent::pair, LinkClass::lan, mac.deviceID)), l);
    links.push_back(l);
  }
  // No outcome yet: these eight are still waiting for the Mac user.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(*outcomes[std::size_t(i)]);
  EXPECT_EQ(rejectedReason(*outcomes[8]), "Pairing request declined without a prompt.");
  EXPECT_EQ(links[8]->sent().back().payloadAs<protocol::AuthResultPayload>()->reason,
            "The pairing request was declined.");
  // The ninth is turned away before the pairing authority hears of it, so requestPairing is called
  // eight times and not nine.
  EXPECT_EQ(std::count(pairingAuthority->calls.begin(), pairingAuthority->calls.end(), "requestPairing"), 8);
  // The places belong to the authenticator, not to a link, which is why handshakes on different
  // links compete for them.
  auto& waits = *authenticator.pairingWaits;
  // How many places are free, each taken back at once.
  const auto freePlaces = [&waits] {
    // Enters until it is refused, then leaves as often, so measuring doesn't change the count.
    // With one place free, the first try succeeds, the second fails and the result is 1. The limit
    // of 9 is one above the eight places, so a place given back twice would show up.
    int free = 0;
    while (free < 9 && waits.tryEnter()) ++free;
    for (int i = 0; i < free; ++i) waits.leave();
    return free;
  };
  EXPECT_EQ(freePlaces(), 0);

  // A decision frees a place.
  pairingAuthority->answersFor(phones[0]).push(false);
  timers.runUntilIdle();
  EXPECT_EQ(freePlaces(), 1);
  for (auto& l : links) l->report(protocol::TransportEvent::cancelled());
  // Starts at 1, as phone 0 has had its answer.
  for (int i = 1; i < 8; ++i) pairingAuthority->answersFor(phones[std::size_t(i)]).push(false);
  timers.runUntilIdle();
  // Exactly eight: fewer would mean that a wait kept its place after its link closed, more that
  // one gave it back twice.
  EXPECT_EQ(freePlaces(), 8);
}

TEST_F(AuthFixture, ReviewPairingChecks) {
  auto access = std::make_shared<FakeAccess>();
  auto review = std::make_shared<FakeReview>();
  authenticator.access = access;
  authenticator.review = review;
  struct Case {
    const char* name;
    ReviewPairingAuthority::AcceptableCodes codes;
    const char* sentReason;
    const char* reason;
  };
  using Codes = ReviewPairingAuthority::AcceptableCodes;
  // In the last row the phone's code is the second of two, so the host has to try more than the
  // first. The code then matches, but the identity message carries no assertion and the pairing is
  // refused for that, although FakeAccess itself refuses nothing.
  const Case cases[] = {
      {"cooling down", Codes{Codes::Kind::coolingDown, {}}, "Too many incorrect pairing codes.",
       "Review pairing is cooling down after wrong codes."},
      {"window closed", Codes{Codes::Kind::noWindow, {}}, "The pairing request was declined.",
       "The review pairing window closed."},
      {"no assertion", Codes{Codes::Kind::codes, {"87654321", "12345678"}}, "v2.account_unverified",
       "Review pairing refused: v2.account_unverified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    review->codes = c.codes;
    // A pairing over the relay takes the review path: no answer is pushed in this test, and the
    // challenge goes out without one.
    link = std::make_shared<support::FakeFrameLink>(LinkClass::relay);
    auto outcome = start();
    deliver(ProtocolMessage::hello(phone.hello()));
    auto begin = phone.begin(protocol::HandshakeIntent::pair, LinkClass::relay, mac.deviceID);
    deliver(ProtocolMessage::authBegin(begin));
    // Sent in the first two rows as well: the challenge is there even when the window is closed or
    // cooling down, so those refusals come after the phone's confirm.
    confirmWith(begin, "12345678");
    if (c.codes.kind == Codes::Kind::codes) sendIdentity("12345678");
    EXPECT_EQ(rejectedReason(*outcome), c.reason);
    EXPECT_EQ(lastResultReason(), c.sentReason);
    EXPECT_TRUE(trust->records.empty());
  }
}

TEST(AuthenticatorSupport, PairingFailureOfAnAccountRefusal) {
  using R = HandshakeRejection;
  // The two differ in their first field alone, empty against one byte, so a different result can
  // come from nothing else.
  const ClaimEvidence empty{{}, Bytes(32, 1)};
  const ClaimEvidence oneByte{{1}, Bytes(32, 1)};
  struct Case {
    R rejection;
    std::optional<ClaimEvidence> claim;
    PairingFailure failure;
  };
  // Of these refusals, accountMismatch is the one whose result depends on the claim: an empty
  // claim gives phoneSignedOut, one byte or no claim gives accountMismatch. versionUnsupported
  // gives the same failure with and without a claim, and the two refusals about the Mac's own
  // account end as notFinished.
  const Case cases[] = {
      {R::versionUnsupported, std::nullopt, PairingFailure::phoneNeedsUpdate},
      {R::versionUnsupported, oneByte, PairingFailure::phoneNeedsUpdate},
      {R::accountUnverified, std::nullopt, PairingFailure::accountUnverified},
      {R::accountMismatch, empty, PairingFailure::phoneSignedOut},
      {R::accountMismatch, oneByte, PairingFailure::accountMismatch},
      {R::accountMismatch, std::nullopt, PairingFailure::accountMismatch},
      {R::macSignedOut, empty, PairingFailure::notFinished},
      {R::macAccountChanged, std::nullopt, PairingFailure::notFinished},
  };
  for (const auto& c : cases) EXPECT_EQ(pairingFailure(c.rejection, c.claim), c.failure);
}

TEST(AuthenticatorSupport, PairingRejectionTexts) {
  // Each refusal has its own text: a phone tells them apart by it.
  std::set<std::string_view> distinct;
  // Goes through the enum by number, so it needs values that run from 0 without gaps and a
  // pairingRejectionCount that grows with each new one.
  for (std::size_t i = 0; i < pairingRejectionCount; ++i) {
    const auto shown = text(static_cast<PairingRejection>(i));
    EXPECT_FALSE(shown.empty()) << i;
    distinct.insert(shown);
  }
  // A set keeps equal texts once, so two refusals that share a text would leave it one short of
  // the count.
  EXPECT_EQ(distinct.size(), pairingRejectionCount);
  EXPECT_EQ(text(PairingRejection::codeExpired), "The pairing code expired.");
  EXPECT_EQ(text(PairingRejection::timedOut), "The pairing request wasn't answered in time.");
}

TEST(AuthenticatorSupport, FirstOfTakesWhicheverFinishesFirst) {
  asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers(io, clock);
  // Runs firstOf() with two sides that do nothing but sleep: the first then gives the answer, the
  // second stands for the link's end. Both delays are virtual, so no real time passes.
  auto race = [&](std::chrono::milliseconds answerAfter, bool answer, std::chrono::milliseconds linkAfter) {
    std::optional<PairingWait> result;
    std::function<asio::awaitable<bool>()> answerSide = [&timers, answerAfter, answer] {
      // The inner lambda captures nothing and takes its values as parameters. A coroutine copies
      // its parameters into its frame, whereas captures stay in the closure, and this temporary
      // one is gone before the sleep ends.
      return [](platform::Timers* t, std::chrono::milliseconds d, bool a) -> asio::awaitable<bool> {
        auto slept = co_await t->sleepFor(d);
        (void)slept;
        co_return a;
      }(&timers, answerAfter, answer);
    };
    std::function<asio::awaitable<void>()> linkSide = [&timers, linkAfter] {
      return [](platform::Timers* t, std::chrono::milliseconds d) -> asio::awaitable<void> {
        auto slept = co_await t->sleepFor(d);
        (void)slept;
      }(&timers, linkAfter);
    };
    asio::co_spawn(io, firstOf(std::move(answerSide), std::move(linkSide)),
                   [&result](std::exception_ptr, PairingWait w) { result = w; });
    // First lets both sides reach their sleep, so that both timers are set before the clock moves.
    timers.runUntilIdle();
    // One second outlasts both delays, so the race is decided before result, which the handler
    // holds by reference, goes out of scope.
    timers.advance(std::chrono::seconds(1));
    return result;
  };
  using namespace std::chrono_literals;
  // The answer comes at 10 ms, ahead of the link at 20 ms. A no is still an answer and must not be
  // taken for a closed link.
  EXPECT_EQ(race(10ms, false, 20ms), PairingWait::answer(false));
  // The link ends at 10 ms, so the yes due at 20 ms comes too late and is dropped.
  EXPECT_EQ(race(20ms, true, 10ms), PairingWait::link());
}

}  // namespace
}  // namespace pairing
