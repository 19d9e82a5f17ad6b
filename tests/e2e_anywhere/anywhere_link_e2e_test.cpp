// The whole of linking a Mac for Anywhere use, against the host program:
// a phone on the local network asks the host to link, checks its signed
// answer, registers the Mac at the fake backend for its account and commits;
// the host's presence comes online at the fake relay; the same phone then
// reaches the host only through the relay, authenticates and controls the
// desktop (a probe window on the host's Xvfb sees its click); turning
// Anywhere off from the local link ends the relayed session.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "account/account_model.hpp"
#include "e2e_account/configured_host.hpp"
#include "e2e_input/host_fixture.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/anywhere_link.hpp"
#include "support/phone/test_phone.hpp"
#include "support/relay/fake_relay.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using phone::TestPhone;
using protocol::ProtocolMessage;
using x11input_test::ProbeEvent;

constexpr const char* ownerEmail = "owner@example.com";
constexpr const char* ownerPassword = "correct horse battery";

class AnywhereLinkEndToEnd : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    probe = std::make_unique<x11input_test::Probe>(xvfb.name());
    ASSERT_TRUE(probe->ok());
    environment_["DISPLAY"] = xvfb.name();
  }

  // The owner signed in on the Mac, and the host in a bundle that names the
  // fake backend, trusting the backend's and the relay's test authorities,
  // with its loopback phones taken as phones on the local network.
  void startSignedIn() {
    owner = e2e_input::signInAt(server, keychain_, ownerEmail, ownerPassword);
    ASSERT_TRUE(owner);
    tag = account::accountTag(*owner);
    anywhere.setRelayURL(relay.url());
    anywhere.setPresenceToken([this] { return relay.issueToken("relay.test"); });
    const auto anchor = root_ / "anchors.pem";
    {
      std::ofstream out(anchor);
      for (const auto& file : {server.caFile(), relay.caFile()}) out << std::ifstream(file).rdbuf() << "\n";
    }
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = anchor.string();
    environment_["MACTAVRIN_TEST_LOOPBACK_LINK"] = "lan";
    const auto program = e2e_input::bundledProgram(
        root_ / "MacTavrin.app", {{"CFBundleName", "MacTavrin"},
                                  {"MacTavrinSupabaseHost", server.host()},
                                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey},
                                  {"MacTavrinAccountVerifyKeys", assertions.verifyKeysJSON()},
                                  {"MacTavrinAccountIssuer", backend::AccountAssertions::issuer}});
    port = listenOnFreePort();
    host_ = std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                   root_ / "host.log");
  }

  TestPhone::SessionOptions optionsFor(const TestPhone::Identity& identity, protocol::LinkClass link) const {
    TestPhone::SessionOptions options;
    options.phoneLink = link;
    options.claimAccountTag = tag;
    options.accountAssertion = assertions.issue(tag, identity.key.publicKeyRaw(), std::chrono::system_clock::now());
    return options;
  }

  phone::PhoneBackend phoneBackend() const {
    return {server.host(), server.caFile(), backend::FakeBackend::publishableKey};
  }

  x11input_test::Xvfb xvfb;
  std::unique_ptr<x11input_test::Probe> probe;
  backend::FakeBackend server{root_ / "backend"};
  backend::FakeAnywhere anywhere{server};
  backend::AccountAssertions assertions;
  relay::FakeRelay relay{root_};
  std::optional<protocol::Uuid> owner;
  protocol::Bytes tag;
  std::uint16_t port = 0;
};

TEST_F(AnywhereLinkEndToEnd, ALocalPhoneLinksTheMacThenControlsItThroughTheRelayUntilAnywhereIsTurnedOff) {
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  startSignedIn();

  // On the local network: the link request and its signed answer.
  auto local = connectWhenListening(port, identity);
  ASSERT_TRUE(local) << log();
  ASSERT_TRUE(local->authenticateSession(*mac, optionsFor(identity, protocol::LinkClass::lan)).authenticated())
      << log();
  const auto phoneAnywhereKey = security::crypto::Ed25519PrivateKey::generate();
  const auto attempt = phone::requestAnywhereLink(*local, *owner, phoneAnywhereKey);
  ASSERT_TRUE(attempt.response) << (attempt.refused ? protocol::rawValue(*attempt.refused) : "no answer") << "\n"
                                << log();
  EXPECT_TRUE(phone::verifyAnywhereLink(attempt, *mac, identity));

  // The phone registers the Mac for its account and commits.
  const auto account = phone::signInAtBackend(phoneBackend(), ownerEmail, ownerPassword);
  ASSERT_TRUE(account);
  const auto registration = phone::registerMacAtBackend(phoneBackend(), *account, attempt, *mac, identity);
  ASSERT_TRUE(registration);
  relay.trustMacKey(attempt.response->macAnywhereKey);
  ASSERT_TRUE(phone::commitAnywhereLink(*local, registration->macCloudID, registration->relayURL));
  ASSERT_TRUE(relay.waitForPresence(20s)) << log();
  EXPECT_GE(anywhere.verifiedBodies("anywhere-device").size(), 1u);
  EXPECT_NE(log().find("link request signed for a paired iPhone"), std::string::npos) << log();
  EXPECT_NE(log().find("linked; going online"), std::string::npos) << log();

  // Away from home: the same phone through the relay.
  auto away = TestPhone::connectThroughRelay(relay.phonePort(), identity);
  ASSERT_TRUE(away);
  ASSERT_TRUE(away->authenticateSession(*mac, optionsFor(identity, protocol::LinkClass::relay)).authenticated())
      << log();
  EXPECT_EQ(relay.verifiedAccepts(), 1u);
  EXPECT_TRUE(away->answersPing(7)) << log();
  ASSERT_TRUE(
      away->sendSealed(ProtocolMessage::mouseClick({{0.5, 0.5}, protocol::MouseButton::left, 1, std::nullopt})));
  const auto events = probe->collectUntil(
      [](const std::vector<ProbeEvent>& seen) {
        for (const auto& e : seen)
          if (e.kind == ProbeEvent::Kind::buttonRelease) return true;
        return false;
      },
      5000ms);
  bool pressed = false;
  for (const auto& e : events) pressed = pressed || (e.kind == ProbeEvent::Kind::buttonPress && e.detail == 1u);
  EXPECT_TRUE(pressed) << log();

  // The owner turns Anywhere off from the phone's local session: the relayed
  // session ends, the local one goes on.
  ASSERT_TRUE(phone::sendAnywherePreference(*local, false));
  EXPECT_TRUE(away->waitForClose(10s)) << log();
  EXPECT_TRUE(local->answersPing(8)) << log();
  EXPECT_NE(log().find("turned off: ending 1 relay session(s)"), std::string::npos) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
