// The host program with a presence at the fake relay: a trusted phone that
// reaches it only through the relay authenticates over a relayed link and
// exchanges sealed pings, as over TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/relay/fake_relay.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

std::string hex(protocol::ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

class RelayedHost : public e2e_input::HostFixture {
 protected:
  RelayedHost() : relay_(root_) {
    relay_.trustMacKey(key_.publicKeyRaw());
    token_ = relay_.issueToken("relay.test");
    environment_["MACTAVRIN_TEST_RELAY_URL"] = relay_.url();
    environment_["MACTAVRIN_TEST_RELAY_TOKEN"] = token_;
    environment_["MACTAVRIN_TEST_RELAY_KEY"] = hex(key_.rawRepresentation().view());
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = relay_.caFile().string();
  }

  relay::FakeRelay relay_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  std::string token_;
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
  listenOnFreePort();
  host_ = start();
  ASSERT_TRUE(relay_.waitForPresence(15s)) << log();

  auto phone = phone::TestPhone::connectThroughRelay(relay_.phonePort(), identity);
  ASSERT_TRUE(phone);
  phone::TestPhone::SessionOptions options;
  options.phoneLink = protocol::LinkClass::relay;
  auto exchange = phone->authenticateSession(*mac, options);
  ASSERT_TRUE(exchange.ack && exchange.ack->accepted) << log();
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();
  EXPECT_EQ(relay_.verifiedAccepts(), 1u);

  for (std::uint64_t value : {7u, 8u}) {
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::ping(value)));
    auto pong = receiveKind(*phone, MessageKind::pong);
    ASSERT_TRUE(pong) << log();
    EXPECT_EQ(*pong->payloadAs<std::uint64_t>(), value);
  }
  // The relay heard the token once, in the hello; the log never.
  EXPECT_EQ(log().find(token_), std::string::npos);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(RelayedHost, APreAuthenticationFrameOverTheLimitEndsTheRelayedLink) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  listenOnFreePort();
  host_ = start();
  ASSERT_TRUE(relay_.waitForPresence(15s)) << log();
  auto phone = phone::TestPhone::connectThroughRelay(relay_.phonePort(), phone::TestPhone::Identity{});
  ASSERT_TRUE(phone);
  protocol::Bytes frame{0, 0, 0x10, 0x01, 1, 1};
  frame.resize(4 + 4097, 0);
  ASSERT_TRUE(phone->sendBytes(frame));
  EXPECT_TRUE(phone->waitForClose(10s)) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
