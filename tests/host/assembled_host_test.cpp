// The composition root as the host program builds it, with phones over
// loopback: what its parts promise must hold once they are put together.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/root_fixture.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "session/host_session_manager.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::MessageKind;
using protocol::ProtocolMessage;

class AssembledHost : public host_test::RootFixture {};

TEST_F(AssembledHost, ForgettingAPhoneTellsItAndEndsItsLinks) {
  startRoot();
  phone::TestPhone::Identity identity;
  auto phone = connectTrusted(identity);
  ASSERT_TRUE(phone) << log();
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity videoIdentity = identity;
  auto video = connect(videoIdentity);
  ASSERT_TRUE(video);
  phone::TestPhone::SessionOptions videoOptions;
  videoOptions.purpose = protocol::ChannelPurpose::video;
  ASSERT_TRUE(video->authenticateSession(*mac, videoOptions).authenticated());

  const auto forgotten = onHost([&] { return root_->session().forgetDevice(identity.deviceID, true).has_value(); });
  ASSERT_TRUE(forgotten);

  const auto start = std::chrono::steady_clock::now();
  bool noticed = false;
  while (!noticed && std::chrono::steady_clock::now() - start < 2s) {
    auto message = phone->receiveSealed(100ms);
    noticed = message && message->kind == MessageKind::pairingForgotten;
    if (phone->isClosed()) break;
  }
  EXPECT_TRUE(noticed) << log();
  EXPECT_TRUE(phone->waitForClose(3s));
  EXPECT_TRUE(video->waitForClose(3s));

  // Its input and pings go nowhere: it is not trusted any more.
  auto again = connect(identity);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->authenticateSession(*mac).authenticated());
}

TEST_F(AssembledHost, PairingLinksHoldOneOfEightPlacesUntilTheirCodeExpires) {
  if (!enterLocalNetwork()) GTEST_SKIP() << "no network namespace with a veth pair here";
  environment_["MACTAVRIN_PAIRING_CODE_SECONDS"] = "6";
  startRoot();
  // The owner puts a code on show: every phone that asks may go on to it.
  onHost([this] { root_->pairingCode().ensureCode(); });

  phone::TestPhone::PairingOptions silent;
  silent.silentAfterChallenge = true;
  std::vector<std::unique_ptr<phone::TestPhone>> waiting;
  for (int i = 0; i < 8; ++i) {
    auto phone = connect();
    ASSERT_TRUE(phone);
    auto exchange = phone->pair("000000", silent);
    ASSERT_TRUE(exchange.challenge) << i << ": " << exchange.reason() << "\n" << log();
    waiting.push_back(std::move(phone));
  }
  // The ninth finds the host busy.
  auto ninth = connect();
  ASSERT_TRUE(ninth);
  auto refused = ninth->pair("000000", silent);
  EXPECT_FALSE(refused.challenge);
  EXPECT_EQ(refused.reason(), "The pairing request was declined.");
  EXPECT_TRUE(ninth->waitForClose(3s));

  // A trusted phone takes a gate place, not a pairing one.
  auto trusted = connectTrusted();
  EXPECT_TRUE(trusted) << log();

  // Nothing can complete the waiting ones once the code expired.
  for (auto& phone : waiting) {
    std::optional<std::string> reason;
    auto message = phone->receive(10s);
    if (message)
      if (const auto* result = message->payloadAs<protocol::AuthResultPayload>()) reason = result->reason;
    EXPECT_EQ(reason, "The pairing code expired.");
    EXPECT_TRUE(phone->waitForClose(3s));
  }

  // Their places are free again.
  onHost([this] { root_->pairingCode().ensureCode(); });
  auto next = connect();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->pair("000000", silent).challenge) << log();
}

}  // namespace
