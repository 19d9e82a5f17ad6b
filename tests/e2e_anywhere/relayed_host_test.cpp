// The host program with Anywhere Access at the fake backend and relay: its
// registration and Anywhere key are in its keychain, its owner is signed
// in, and once the backend confirms the registration is the owner's the
// presence comes online by itself. A trusted phone that reaches the host
// only through the relay authenticates over a relayed link and exchanges
// sealed pings, as over TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "account/account_model.hpp"
#include "anywhere/mac_registration.hpp"
#include "e2e_account/configured_host.hpp"
#include "e2e_input/host_fixture.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/test_phone.hpp"
#include "support/relay/fake_relay.hpp"
#include "support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using protocol::MessageKind;
using protocol::ProtocolMessage;

std::string lower(const protocol::Uuid& id) {
  auto text = id.uuidString();
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class RelayedHost : public e2e_input::HostFixture {
 protected:
  RelayedHost() : relay_(root_) {}

  // Signs the owner in, stores the registration the owner's phone made and
  // the Anywhere key, and starts the host in a bundle naming the backend.
  void startLinked() {
    owner_ = e2e_input::signInAt(server_, keychain_, "owner@example.com", "correct horse battery");
    ASSERT_TRUE(owner_);
    tag_ = account::accountTag(*owner_);
    const anywhere::AnywhereStores stores{
        security::KeychainStore(std::string(anywhere::anywhereStateService), std::nullopt, keychain_),
        security::KeychainStore(std::string(anywhere::anywhereKeyService), std::nullopt, keychain_)};
    ASSERT_TRUE(stores.key.save(key_.rawRepresentation().view(), anywhere::anywhereSigningKeyAccount));
    const anywhere::AnywhereMacRegistration registration{protocol::Uuid::random(), relay_.url()};
    ASSERT_TRUE(registration.save(stores));
    relay_.trustMacKey(key_.publicKeyRaw());
    anywhere_.registerMac({lower(registration.macCloudID), key_.publicKeyRaw(), lower(*owner_), relay_.url()});
    anywhere_.setPresenceToken([this] {
      auto token = relay_.issueToken("relay.test");
      std::lock_guard lock(tokensLock_);
      tokens_.push_back(token);
      return token;
    });

    // One authority file for the backend and the relay.
    const auto anchor = root_ / "anchors.pem";
    {
      std::ofstream out(anchor);
      for (const auto& file : {server_.caFile(), relay_.caFile()}) out << std::ifstream(file).rdbuf() << "\n";
    }
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = anchor.string();
    const auto program = e2e_input::bundledProgram(
        root_ / "MacTavrin.app", {{"CFBundleName", "MacTavrin"},
                                  {"MacTavrinSupabaseHost", server_.host()},
                                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey},
                                  {"MacTavrinAccountVerifyKeys", assertions_.verifyKeysJSON()},
                                  {"MacTavrinAccountIssuer", backend::AccountAssertions::issuer}});
    listenOnFreePort();
    host_ = std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                   root_ / "host.log");
  }

  // Relayed links that arrive while the owner's registration is still
  // under its ownership check are closed: the host serves once a check read
  // it as the owner's. The answer to the request is no sign of that: a
  // second check (the network path changing at start) can supersede the
  // one answered and still be on its way, so the phone comes once the check
  // has read and the presence is online.
  bool serving() {
    return testsupport::waitFor([&] {
      const auto text = log();
      // A first check the backend does not answer in time keeps presence as
      // it was, so "presence online" may come before the check that reads.
      return text.find("registration check read: this account's; served") != std::string::npos &&
             text.find("presence online") != std::string::npos;
    }, 20s);
  }

  phone::TestPhone::SessionOptions relayedOptions(const phone::TestPhone::Identity& identity) const {
    phone::TestPhone::SessionOptions options;
    options.phoneLink = protocol::LinkClass::relay;
    options.claimAccountTag = tag_;
    options.accountAssertion = assertions_.issue(tag_, identity.key.publicKeyRaw(), std::chrono::system_clock::now());
    return options;
  }

  bool logNamesAToken() {
    std::lock_guard lock(tokensLock_);
    const auto text = log();
    for (const auto& token : tokens_)
      if (text.find(token) != std::string::npos) return true;
    return false;
  }

  backend::FakeBackend server_{root_ / "backend"};
  backend::FakeAnywhere anywhere_{server_};
  backend::AccountAssertions assertions_;
  relay::FakeRelay relay_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  std::optional<protocol::Uuid> owner_;
  protocol::Bytes tag_;
  std::mutex tokensLock_;
  std::vector<std::string> tokens_;
};

std::optional<ProtocolMessage> receiveKind(phone::TestPhone& phone, MessageKind kind) {
  for (int i = 0; i < 20; ++i) {
    auto message = phone.receiveSealed(5s);
    if (!message) return std::nullopt;
    if (message->kind == kind) return message;
  }
  return std::nullopt;
}

TEST_F(RelayedHost, APhoneThroughTheRelayAuthenticatesAndGetsSealedPongs) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  startLinked();
  ASSERT_TRUE(relay_.waitForPresence(20s)) << log();
  ASSERT_TRUE(serving()) << log();
  EXPECT_GE(server_.requestCount("/rest/v1/devices"), 1u) << "the registration's owner was checked first";

  auto phone = phone::TestPhone::connectThroughRelay(relay_.phonePort(), identity);
  ASSERT_TRUE(phone);
  auto exchange = phone->authenticateSession(*mac, relayedOptions(identity));
  ASSERT_TRUE(exchange.ack && exchange.ack->accepted) << log();
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
  EXPECT_EQ(relay_.verifiedAccepts(), 1u);
  // Every check that read the registration as the owner's asked for the
  // presence again; the one that was up stayed up.
  EXPECT_EQ(relay_.presenceConnections(), 1u) << log();

  for (std::uint64_t value : {7u, 8u}) {
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(value)));
    auto pong = receiveKind(*phone, MessageKind::pong);
    ASSERT_TRUE(pong) << log();
    EXPECT_EQ(*pong->payloadAs<std::uint64_t>(), value);
  }
  // The relay heard the token in the hello; the log never.
  EXPECT_FALSE(logNamesAToken());
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(RelayedHost, TurningAnywhereOffEndsTheRelayedSessionAndIsReported) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  startLinked();
  ASSERT_TRUE(relay_.waitForPresence(20s)) << log();
  ASSERT_TRUE(serving()) << log();
  auto phone = phone::TestPhone::connectThroughRelay(relay_.phonePort(), identity);
  ASSERT_TRUE(phone);
  auto exchange = phone->authenticateSession(*mac, relayedOptions(identity));
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
  auto first = receiveKind(*phone, MessageKind::macStatus);
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(first->payloadAs<protocol::MacStatusPayload>()->anywhere);
  EXPECT_EQ(first->payloadAs<protocol::MacStatusPayload>()->anywhere->state, protocol::MacAnywhereState::linked);

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::anywherePreference({false})));
  auto status = receiveKind(*phone, MessageKind::macStatus);
  ASSERT_TRUE(status) << log();
  ASSERT_TRUE(status->payloadAs<protocol::MacStatusPayload>()->anywhere);
  EXPECT_EQ(status->payloadAs<protocol::MacStatusPayload>()->anywhere->state, protocol::MacAnywhereState::turnedOff);
  EXPECT_TRUE(phone->waitForClose(10s)) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(RelayedHost, BeforeAuthenticationAFrameOf4096BytesPassesAndOneOf4097EndsTheRelayedLink) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  startLinked();
  ASSERT_TRUE(relay_.waitForPresence(20s)) << log();
  ASSERT_TRUE(serving()) << log();
  constexpr const char* ended = "relay link ended: pre-auth frame too large";
  struct Case {
    std::uint32_t length;
    bool ends;
  };
  for (const auto& c : {Case{4096, false}, Case{4097, true}}) {
    SCOPED_TRACE(c.length);
    auto phone = phone::TestPhone::connectThroughRelay(relay_.phonePort(), identity);
    ASSERT_TRUE(phone);
    // A record the host passes over while it waits for the hello.
    const auto frame =
        ProtocolMessage::secureEnvelope(protocol::SealedPayload{7, protocol::Bytes(c.length - 14, 0x5A)}).encodeFrame();
    ASSERT_EQ(frame.size(), 4u + c.length);
    ASSERT_TRUE(phone->sendBytes(frame));
    if (c.ends) {
      EXPECT_TRUE(phone->waitForClose(10s)) << log();
      EXPECT_TRUE(testsupport::waitFor([&] { return log().find(ended) != std::string::npos; }, 10s)) << log();
    } else {
      auto exchange = phone->authenticateSession(*mac, relayedOptions(identity));
      EXPECT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
      EXPECT_EQ(log().find(ended), std::string::npos);
    }
  }
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
