// The composition root as the host program builds it, with phones over
// loopback: what its parts promise must hold once they are put together.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "host/root_fixture.hpp"
#include "support/fake_power_helper.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"
#include "x11_input/x11_input_fixture.hpp"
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
  // The host closes the refused link and ends its task before the root goes,
  // as the host program's quit gives its links a moment.
  EXPECT_TRUE(again->waitForClose(3s));
  std::this_thread::sleep_for(200ms);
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
  ASSERT_TRUE(trusted) << log();
  // It leaves again, so that only the pairing links are left to watch.
  trusted->close();
  EXPECT_TRUE(testsupport::waitFor([&] { return onHost([this] { return root_->session().connectedPeers().empty(); }); }))
      << log();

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
  // It too ends with its code, so no pairing is left waiting when the host goes.
  EXPECT_TRUE(next->waitForClose(10s));
}

class AssembledHostWithAPowerHelper : public AssembledHost {
 protected:
  testsupport::PrivateBus bus;
  testsupport::ServedHelper helper;
};

TEST_F(AssembledHostWithAPowerHelper, TheLidSessionIsAskedForWhileAPhoneIsConnectedAndEndedAtQuit) {
  // The host accepts only a helper owned by root.
  if (::getuid() != 0) GTEST_SKIP() << "the helper's peer check wants root";
  if (!bus.connected() || !bus.addTemplate("systemd", "org.freedesktop.systemd1"))
    GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not available";
  // The helper's unit is installed and enabled.
  ASSERT_TRUE(bus.call("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock",
                       "AddMethod", "sssss", "org.freedesktop.systemd1.Manager", "GetUnitFileState", "s", "s",
                       "ret = 'enabled'"));
  ASSERT_TRUE(helper.start(bus.address(), "dev.tavrin.brennix.powerhelper"));
  environment_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  // The owner turned the lid session on.
  startRoot(R"({"lidSessionEnabled": true})");

  // At launch nothing is wanted: a session a previous run may have left is ended.
  EXPECT_TRUE(testsupport::waitFor([&] { return helper.fake.stops >= 1; }, 5s));
  EXPECT_EQ(helper.fake.requests, 0);

  auto phone = connectTrusted();
  ASSERT_TRUE(phone) << log();
  EXPECT_TRUE(testsupport::waitFor([&] { return helper.fake.requests >= 1; }, 5s)) << log();
  const int stopsWhileWanted = helper.fake.stops;

  // Quitting ends the active session before the process goes.
  onHost([this] { root_->hostWillTerminate(); });
  EXPECT_EQ(helper.fake.stops, stopsWhileWanted + 1) << log();
}

// The next application list the phone gets within `limit`.
std::optional<protocol::RunningApplicationsPayload> nextApplications(phone::TestPhone& phone,
                                                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = phone.receiveSealed(100ms);
    if (phone.isClosed()) return std::nullopt;
    if (message)
      if (const auto* list = message->payloadAs<protocol::RunningApplicationsPayload>()) return *list;
  }
  return std::nullopt;
}

std::vector<std::string> identifiers(const protocol::RunningApplicationsPayload& list) {
  std::vector<std::string> ids;
  for (const auto& app : list.applications) ids.push_back(app.bundleIdentifier + (app.isActive ? "*" : ""));
  return ids;
}

class AssembledHostOnADisplay : public AssembledHost {
 protected:
  x11input_test::Xvfb xvfb;
};

TEST_F(AssembledHostOnADisplay, APhoneHearsOfTheRunningApplicationsAndTheirChanges) {
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
  // The test is the window manager.
  x11input_test::Probe wm(xvfb.name(), true);
  ASSERT_TRUE(wm.ok());
  const auto editor = wm.addClient("Editor");
  environment_["DISPLAY"] = xvfb.name();
  startRoot();

  // The list comes with the admission, before the status.
  const auto mac = macIdentity();
  ASSERT_TRUE(mac);
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  auto phone = connect(identity);
  ASSERT_TRUE(phone && phone->authenticateSession(*mac).authenticated()) << log();
  auto first = nextApplications(*phone, 5s);
  ASSERT_TRUE(first) << log();
  EXPECT_EQ(identifiers(*first), std::vector<std::string>{"Editor"});

  // A window maps, then becomes active.
  const auto viewer = wm.addClient("Viewer");
  auto mapped = nextApplications(*phone, 1s);
  ASSERT_TRUE(mapped) << log();
  EXPECT_EQ(identifiers(*mapped), (std::vector<std::string>{"Editor", "Viewer"}));
  wm.setActive(viewer);
  auto activated = nextApplications(*phone, 1s);
  ASSERT_TRUE(activated) << log();
  EXPECT_EQ(identifiers(*activated), (std::vector<std::string>{"Editor", "Viewer*"}));
  (void)editor;

  // And on request.
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::runningApplicationsRequest()));
  auto asked = nextApplications(*phone, 2s);
  ASSERT_TRUE(asked) << log();
  EXPECT_EQ(*asked, *activated);
}

}  // namespace
