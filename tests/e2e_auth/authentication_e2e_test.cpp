/*
 * Checks the authentication handshake from both ends: the host runs as a child process, test
 * phones connect to its port, and the tests compare what a phone receives with the JSON events the
 * child prints. TrustedHarness starts a child that already trusts one identity, so its phones can
 * authenticate a session directly, while the pairing tests start a child without that trust and
 * use its code. Looking for an event consumes every line up to the match, so checks on the child
 * must follow the order in which it reports. Several tests end with a fresh authentication on the
 * same child, to show that the earlier trouble did not affect it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "harness_process.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::HarnessProcess;
using nlohmann::json;
using phone::TestPhone;
using protocol::ProtocolMessage;

// Reads on to the next outcome whose reason starts with the prefix. Lines that do not match are
// used up as well, so two calls find two different outcomes, and a later call cannot find one that
// an earlier call passed over.
auto outcomeFor(HarnessProcess& harness, const std::string& reasonPrefix, std::chrono::milliseconds timeout = 5s) {
  return harness.waitFor(
      [&](const json& line) {
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // "starts with" test. A line without a reason counts as an empty one.
        return line.value("event", "") == "outcome" && line.value("reason", "").rfind(reasonPrefix, 0) == 0;
      },
      timeout);
}

// The identity must stay declared before the harness: members are initialised in declaration
// order, and the harness's arguments are built from the identity's public key.
struct TrustedHarness {
  TestPhone::Identity identity;
  HarnessProcess harness;
  explicit TrustedHarness(std::vector<std::string> extra = {})
      : harness([&] {
          // Extra arguments go after the defaults, so a test that repeats an option puts its own
          // value last; the idle test does this with --deadline-ms.
          std::vector<std::string> args{"--trust", e2e::trustArgument(identity), "--deadline-ms", "1000"};
          args.insert(args.end(), extra.begin(), extra.end());
          return args;
        }()) {}
  // Every call opens another connection under the same trusted identity, so one test can hold
  // several links or start again after a refusal.
  std::unique_ptr<TestPhone> phone() { return TestPhone::connect(harness.port(), identity); }
};

TEST(AuthenticationEndToEnd, TrustedPhoneAuthenticatesAndExchangesSealedPings) {
  TrustedHarness host;
  ASSERT_TRUE(host.harness.started());
  auto phone = host.phone();
  ASSERT_TRUE(phone);

  auto exchange = phone->authenticateSession(host.harness.mac());
  ASSERT_TRUE(exchange.ack && exchange.ack->accepted);
  EXPECT_EQ(exchange.ack->deviceID, host.harness.mac().id);
  EXPECT_TRUE(exchange.ack->acceptsAccountClaim && exchange.ack->acceptsAccountAssertion &&
              exchange.ack->acceptsKeyboardStream && exchange.ack->acceptsFilesAnywhere);
  ASSERT_TRUE(exchange.challenge);
  EXPECT_EQ(exchange.challenge->mode, protocol::AuthMode::sessionAuth);
  // In session mode the challenge leaves the Mac's key out, as the phone already holds it from the
  // listening line. The pairing test expects the key to be present.
  EXPECT_TRUE(exchange.challenge->macIdentityKey.empty());
  // Without a --link-class argument the harness treats the link as remote.
  EXPECT_EQ(exchange.challenge->macLink, protocol::LinkClass::remote);
  EXPECT_TRUE(exchange.macSignatureValid);
  ASSERT_TRUE(exchange.authenticated());
  EXPECT_FALSE(exchange.result->reason);

  // Accepts the first outcome whatever it says, so an unexpected refusal shows up in the checks
  // below and not as a timeout.
  auto outcome = host.harness.waitFor([](const json& l) { return l.value("event", "") == "outcome"; });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE((*outcome)["authenticated"].get<bool>());
  EXPECT_EQ((*outcome)["phone"], phone->identity().deviceID.uuidString());
  EXPECT_EQ((*outcome)["pending"], 0);

  // Each pong is awaited before the next ping is sent, so the two directions advance in step.
  for (std::uint64_t value : {7u, 8u, 9u}) {
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(value)));
    auto reply = phone->receiveSealed();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, ProtocolMessage::pong(value));
  }
  // Only the three pongs came sealed from the Mac. The handshake itself used no counter, unlike
  // pairing, where the Mac's identity takes the first.
  EXPECT_EQ(phone->records().receivedCounter(), 3u);
}

TEST(AuthenticationEndToEnd, RefusalsCarryTheirWireCodes) {
  TrustedHarness host;
  ASSERT_TRUE(host.harness.started());

  {  // A phone the Mac has never paired with, on a remote link.
    // Connecting without an identity argument gives a phone that was not named in --trust. It is
    // refused in the hello's answer, before any challenge.
    auto stranger = TestPhone::connect(host.harness.port());
    ASSERT_TRUE(stranger);
    auto exchange = stranger->authenticateSession(host.harness.mac());
    ASSERT_TRUE(exchange.ack);
    EXPECT_FALSE(exchange.ack->accepted);
    EXPECT_EQ(exchange.ack->reason, "v2.phone_not_recognized");
    // The refusal must not tell an unknown phone which Mac it reached, so the identifier is all
    // zero and the name is empty.
    EXPECT_EQ(exchange.ack->deviceID, protocol::Uuid{});
    EXPECT_TRUE(exchange.ack->deviceName.empty());
    EXPECT_FALSE(exchange.ack->acceptsAccountClaim);
    EXPECT_TRUE(outcomeFor(host.harness, "Declined hello (version 2, kind 2)."));
    EXPECT_TRUE(stranger->waitForClose());
  }

  struct Case {
    const char* name;
    TestPhone::SessionOptions options;
    const char* wireCode;
    const char* outcome;
  };
  // Each set of options departs from the defaults in one field, so each refusal has a single
  // cause.
  TestPhone::SessionOptions otherKey;
  otherKey.signing = TestPhone::Signing::otherKey;
  TestPhone::SessionOptions macLabel;
  macLabel.signing = TestPhone::Signing::macLabel;
  TestPhone::SessionOptions wrongMac;
  wrongMac.expectedMacID = protocol::Uuid::random();
  const Case cases[] = {
      {"signature by another key", otherKey, "v2.identity_verification_failed",
       "Session authentication failed: v2.identity_verification_failed"},
      {"signature over the Mac's input", macLabel, "v2.identity_verification_failed",
       "Session authentication failed: v2.identity_verification_failed"},
      {"another Mac's identifier", wrongMac, "v2.wrong_mac", "Refused at admission: v2.wrong_mac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = host.phone();
    ASSERT_TRUE(phone);
    auto exchange = phone->authenticateSession(host.harness.mac(), c.options);
    // These phones are trusted, so the refusal comes as an authentication result and not in the
    // hello's answer as for the stranger.
    ASSERT_TRUE(exchange.result);
    EXPECT_FALSE(exchange.result->accepted);
    EXPECT_EQ(exchange.reason(), c.wireCode);
    // A refused phone gets no finished tag, which would otherwise confirm the session keys to it.
    EXPECT_TRUE(exchange.result->finished.empty());
    // Consumes this case's outcome. The first two cases expect the same text, so the second needs
    // a report of its own.
    EXPECT_TRUE(outcomeFor(host.harness, c.outcome));
    EXPECT_TRUE(phone->waitForClose());
  }

  // Three refusals under this identity must not lock it out.
  auto good = host.phone();
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->authenticateSession(host.harness.mac()).authenticated());
}

// After one good ping the host has accepted counter 1 and expects 2. The replay sends 1 again, the
// skip sends 3, and the forgery sends the expected 2 with damaged contents, so each case trips a
// different check.
TEST(AuthenticationEndToEnd, ReplayedOrReorderedRecordsCloseTheSession) {
  TrustedHarness host;
  ASSERT_TRUE(host.harness.started());
  struct Case {
    const char* name;
    std::function<void(TestPhone&)> misbehave;
    const char* error;
  };
  const Case cases[] = {
      {"replay", [](TestPhone& p) { p.sendRecord(p.sentRecords().front()); }, "replayDetected"},
      {"skip ahead",
       [](TestPhone& p) { p.sendRecord(p.records().sealWithCounter(ProtocolMessage::ping(1).encodedBody(), 3)); },
       "outOfOrder"},
      {"forged",
       [](TestPhone& p) {
         auto record = p.records().sealWithCounter(ProtocolMessage::ping(1).encodedBody(), 2);
         // The counter is right here, so only the authentication of the ciphertext can refuse the
         // record. One flipped bit is enough for that.
         record.combined.back() ^= 0x01;
         p.sendRecord(record);
       },
       "invalidEnvelope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = host.phone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->authenticateSession(host.harness.mac()).authenticated());
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(1)));
    // Waiting for the pong proves that the host has processed counter 1. Without it the replay
    // case would not be certain to come after an accepted record.
    ASSERT_TRUE(phone->receiveSealed());
    c.misbehave(*phone);
    // Each case uses up one rejection, so a case cannot pass on the event of the one before it.
    auto rejected = host.harness.waitForEvent("recordRejected");
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["error"], c.error);
    EXPECT_TRUE(phone->waitForClose());
  }
}

TEST(AuthenticationEndToEnd, StalledAndBrokenPeersEndWithoutHarmingOthers) {
  TrustedHarness host;
  ASSERT_TRUE(host.harness.started());

  // One phone sends nothing at all and the other stops after its hello, to cover both stages at
  // which a peer can stall. The harness runs with a deadline of 1000 ms, so the 3 s waits below
  // leave room to spare.
  auto silent = host.phone();
  auto afterHello = host.phone();
  ASSERT_TRUE(silent && afterHello);
  ASSERT_TRUE(afterHello->sayHello(afterHello->makeHello()));
  // Both stall until their tickets close them.
  EXPECT_TRUE(silent->waitForClose(3s));
  EXPECT_TRUE(afterHello->waitForClose(3s));
  // The order of these two checks matters: the search for the first outcome would use up the
  // second if that were reported earlier. The silent phone connected first, so its deadline also
  // runs out first.
  EXPECT_TRUE(outcomeFor(host.harness, "The connection closed before hello."));
  EXPECT_TRUE(outcomeFor(host.harness, "The connection closed before authentication finished."));

  {  // An oversized frame ends the link.
    auto garbage = host.phone();
    ASSERT_TRUE(garbage);
    const std::uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    garbage->sendBytes(header);
    EXPECT_TRUE(garbage->waitForClose());
  }
  {  // Frames that do not decode are dropped; the hello after them is answered.
    auto noisy = host.phone();
    ASSERT_TRUE(noisy);
    const std::uint8_t junk[] = {0x00, 0x00, 0x00, 0x03, 0x63, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01};
    noisy->sendBytes(junk);
    // A ping sent in the clear before the hello must not end the link either.
    noisy->sendMessage(ProtocolMessage::ping(5));
    EXPECT_TRUE(noisy->authenticateSession(host.harness.mac()).authenticated());
  }
  {  // A peer that disconnects right after authBegin.
    auto quitter = host.phone();
    ASSERT_TRUE(quitter);
    ASSERT_TRUE(quitter->sayHello(quitter->makeHello()));
    // The message is built by hand because authenticateSession would carry the exchange through to
    // its result, and this peer has to leave in the middle.
    protocol::AuthBeginPayload begin;
    begin.expectedMacID = host.harness.mac().id;
    begin.phoneLink = protocol::LinkClass::remote;
    begin.ephemeralPublicKey = security::crypto::X25519PrivateKey::generate().publicKeyRaw();
    quitter->sendMessage(ProtocolMessage::authBegin(begin));
    quitter->close();
    // The same text was already consumed for the stalled phone above, so this must be a new
    // report.
    EXPECT_TRUE(outcomeFor(host.harness, "The connection closed before authentication finished."));
  }

  auto good = host.phone();
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->authenticateSession(host.harness.mac()).authenticated());
}

TEST(AuthenticationEndToEnd, IdleConnectionsCannotKeepATrustedPhoneOut) {
  struct Case {
    const char* linkClass;
    protocol::LinkClass phoneLink;
  };
  // Every link class gets a host of its own, so the idle links of one round cannot influence the
  // other.
  for (const auto& c : {Case{"remote", protocol::LinkClass::remote}, Case{"lan", protocol::LinkClass::lan}}) {
    SCOPED_TRACE(c.linkClass);
    TrustedHarness host({"--link-class", c.linkClass, "--deadline-ms", "1500"});
    ASSERT_TRUE(host.harness.started());

    // Each new idle link takes the place of the oldest one that has sent no
    // hello, which is closed.
    std::vector<std::unique_ptr<TestPhone>> idle;
    // All the links stay in the vector, since destroying a phone here could free its place and
    // hide what is being tested.
    for (int i = 0; i < 50; ++i) {
      idle.push_back(TestPhone::connect(host.harness.port()));
      ASSERT_TRUE(idle.back());
    }
    // Each call uses up one event, so the loop ends when the host has admitted all 50. Only then
    // does the trusted phone connect, which makes sure that it meets a crowded host.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(host.harness.waitForEvent("admitted"));

    // So the trusted phone gets in while they wait.
    auto phone = host.phone();
    ASSERT_TRUE(phone);
    TestPhone::SessionOptions options;
    // The phone declares the same link class that the host was started with.
    options.phoneLink = c.phoneLink;
    EXPECT_TRUE(phone->authenticateSession(host.harness.mac(), options).authenticated());
    // The displaced at once, the last ones at their deadline.
    for (auto& link : idle) EXPECT_TRUE(link->waitForClose());
  }
}

TEST(AuthenticationEndToEnd, PhonePairsByCodeThenAuthenticates) {
  // No identity is trusted at the start, so the authentication at the end can only succeed through
  // the trust that pairing creates.
  HarnessProcess harness({"--link-class", "lan", "--pairing", "accept"});
  ASSERT_TRUE(harness.started());
  ASSERT_EQ(harness.code().size(), 6u);
  TestPhone::Identity identity;
  auto phone = TestPhone::connect(harness.port(), identity);
  ASSERT_TRUE(phone);

  auto exchange = phone->pair(harness.code());
  ASSERT_TRUE(exchange.challenge) << exchange.reason();
  EXPECT_EQ(exchange.challenge->mode, protocol::AuthMode::pairingRequired);
  // A phone that is pairing does not know the Mac yet, so here the challenge has to carry the key.
  EXPECT_EQ(exchange.challenge->macIdentityKey, harness.mac().identityKey);
  EXPECT_TRUE(exchange.macSignatureValid);
  EXPECT_TRUE(exchange.macConfirmValid);
  EXPECT_TRUE(exchange.macIdentityValid);
  ASSERT_TRUE(exchange.authenticated());
  auto paired = harness.waitForEvent("paired");
  ASSERT_TRUE(paired);
  EXPECT_EQ((*paired)["phone"], identity.deviceID.uuidString());

  // The pairing session carries on with counter 2 both ways.
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(42)));
  auto reply = phone->receiveSealed();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, ProtocolMessage::pong(42));
  // The Mac's sealed identity used counter 1.
  EXPECT_EQ(phone->records().receivedCounter(), 2u);
  EXPECT_EQ(phone->records().sendCounter(), 2u);

  // A second connection with the same identity, made while the pairing link is still open, now
  // goes through session authentication without a code.
  auto again = TestPhone::connect(harness.port(), identity);
  ASSERT_TRUE(again);
  TestPhone::SessionOptions options;
  options.phoneLink = protocol::LinkClass::lan;
  EXPECT_TRUE(again->authenticateSession(harness.mac(), options).authenticated());
}

TEST(AuthenticationEndToEnd, PairingRefusals) {
  {
    HarnessProcess harness({"--link-class", "lan", "--pairing", "decline"});
    ASSERT_TRUE(harness.started());
    auto phone = TestPhone::connect(harness.port());
    ASSERT_TRUE(phone);
    // The code plays no part here: the request is declined before a challenge is sent, so any six
    // digits will do.
    auto exchange = phone->pair("123456");
    EXPECT_FALSE(exchange.challenge);
    ASSERT_TRUE(exchange.result);
    EXPECT_EQ(exchange.reason(), "The pairing request was declined.");
    EXPECT_TRUE(phone->waitForClose());
    EXPECT_TRUE(outcomeFor(harness, "The Mac user declined, or didn't answer, the pairing request."));
  }
  {
    HarnessProcess harness({"--link-class", "lan", "--pairing", "accept"});
    ASSERT_TRUE(harness.started());
    auto phone = TestPhone::connect(harness.port());
    ASSERT_TRUE(phone);
    // Picks a code that is certain to be wrong: 000000, or 000001 if the real code happens to be
    // 000000.
    std::string wrong = harness.code() == "000000" ? "000001" : "000000";
    auto exchange = phone->pair(wrong);
    ASSERT_TRUE(exchange.result);
    EXPECT_EQ(exchange.reason(), "v2.incorrect_pairing_code");
    // The Mac's confirmation is derived from the code, so a phone that guessed wrong must not
    // receive one to test further guesses against.
    EXPECT_FALSE(exchange.macConfirm);
    EXPECT_TRUE(outcomeFor(harness, "Pairing refused: v2.incorrect_pairing_code"));
  }
  {  // Pairing is for the local network only.
    // Without --link-class the link counts as remote. Even the right code does not help, and the
    // answer is the one any unknown phone gets.
    HarnessProcess harness({"--pairing", "accept"});
    ASSERT_TRUE(harness.started());
    auto phone = TestPhone::connect(harness.port());
    ASSERT_TRUE(phone);
    auto exchange = phone->pair(harness.code());
    ASSERT_TRUE(exchange.ack);
    EXPECT_EQ(exchange.ack->reason, "v2.phone_not_recognized");
  }
}

}  // namespace
