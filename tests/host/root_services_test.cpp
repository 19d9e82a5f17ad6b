/*
 * Checks two small services without a running host. The first test takes the live-link registry of
 * remote access through admit, remove, take, forget, enforce and renew for an ungated account. The
 * others read the settings back from environment variables. Those variables belong to the whole
 * process, so each of these tests sets what it needs, builds the settings afresh for each check
 * and unsets the variables at its end.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "host/composition_root.hpp"
#include "host/account_services.hpp"
#include "support/virtual_time.hpp"
#include "support/fake_frame_link.hpp"

namespace {

using protocol::Uuid;

// Returned as the base type, so that the pointers can be compared directly with those the registry
// hands back.
std::shared_ptr<protocol::FrameLink> newLink() { return std::make_shared<support::FakeFrameLink>(); }

TEST(AccountRemoteAccess, UngatedKeepsEachPhonesLiveLinksUntilTheyEndOrAreTaken) {
  boost::asio::io_context io;
  support::VirtualClock clock;
  // Nothing here runs the io_context or moves the clock, so each result checked must already be in
  // place when the call returns.
  support::VirtualTimers timers(io, clock);
  auto authority = std::make_shared<account::RemoteAccessAuthority>(account::RemoteAccessAuthority::Dependencies{
      std::make_shared<account::RemoteAccessBindings>(std::nullopt),
      std::make_shared<account::LegacyPairingSettlement>(nullptr), std::nullopt, timers,
      {pairing::RemoteAccessAuthority::Account::Kind::ungated, {}}});
  host::AccountRemoteAccess access(authority, account::RemoteAccessEnforcer::make(io.get_executor(), timers, authority));
  const auto a = Uuid::random(), b = Uuid::random();
  // The link identifiers are separate from the phones' own: admit() takes the phone and then the
  // link, removeLink() the link and then the phone.
  const auto a1 = Uuid::random(), a2 = Uuid::random(), b1 = Uuid::random();
  auto linkA1 = newLink(), linkA2 = newLink(), linkB1 = newLink();

  EXPECT_TRUE(access.check(a));
  EXPECT_TRUE(access.admit(linkA1, a, a1));
  EXPECT_TRUE(access.admit(linkA2, a, a2));
  EXPECT_TRUE(access.admit(linkB1, b, b1));
  EXPECT_EQ(access.allLiveLinks().size(), 3u);

  // Removing another phone's link identifier changes nothing.
  access.removeLink(a1, b);
  EXPECT_EQ(access.allLiveLinks().size(), 3u);
  // With a1 gone, linkA2 is the only link of phone a. Taking hands it over and empties the entry,
  // so a second take finds nothing.
  access.removeLink(a1, a);
  auto taken = access.takeLiveLinks(a);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.front(), linkA2);
  EXPECT_TRUE(access.takeLiveLinks(a).empty());

  // Forgetting leaves the links for the session manager to take and end.
  access.forget(b);
  ASSERT_EQ(access.allLiveLinks().size(), 1u);
  EXPECT_EQ(access.takeLiveLinks(b), std::vector{linkB1});
  EXPECT_TRUE(access.allLiveLinks().empty());
  // Ungated: never refuses, so enforcing ends nothing, and a renewal has
  // nothing to verify.
  EXPECT_TRUE(access.admit(linkB1, b, b1));
  access.enforce();
  EXPECT_EQ(access.allLiveLinks().size(), 1u);
  EXPECT_EQ(access.account().kind, pairing::RemoteAccessAuthority::Account::Kind::ungated);
  // Arbitrary bytes are accepted here, with an expiry of 0 and no reason, because an ungated
  // account checks no proof.
  auto outcome = access.renew(b, protocol::Bytes{1, 2, 3}, protocol::Bytes(32, 7));
  EXPECT_TRUE(outcome.accepted);
  EXPECT_EQ(outcome.expires, 0u);
  EXPECT_FALSE(outcome.reason);
}

TEST(TestSettings, TheListenPortComesOnlyFromAWholeNumberInRange) {
  struct Case {
    const char* value;
    std::optional<std::uint16_t> port;
  };
  // "0" is a port in its own right and differs from no value at all. 65535 is the largest that
  // fits; 65536 must be refused and not wrap round to 0. A sign, a leading space or trailing
  // letters spoil the whole value.
  for (const auto& c : {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{"5000", 5000}, Case{"0", 0},
                        Case{"65535", 65535}, Case{"65536", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"12x", std::nullopt}, Case{" 80", std::nullopt}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) ::setenv("MACTAVRIN_LISTEN_PORT", c.value, 1);
    else ::unsetenv("MACTAVRIN_LISTEN_PORT");
    EXPECT_EQ(host::TestSettings::fromEnvironment().loopbackPort, c.port);
  }
  ::unsetenv("MACTAVRIN_LISTEN_PORT");
}

TEST(TestSettings, TheBackendTrustAnchorIsTakenOnlyInLoopbackTestMode) {
  ::setenv("MACTAVRIN_TEST_TRUST_ANCHOR", "/tmp/test-ca.pem", 1);
  ::unsetenv("MACTAVRIN_LISTEN_PORT");
  // The anchor stays set throughout; only the port changes between the two checks. Port "0" is
  // enough to turn the test mode on.
  EXPECT_FALSE(host::TestSettings::fromEnvironment().trustAnchor);
  ::setenv("MACTAVRIN_LISTEN_PORT", "0", 1);
  EXPECT_EQ(host::TestSettings::fromEnvironment().trustAnchor, std::filesystem::path("/tmp/test-ca.pem"));
  ::unsetenv("MACTAVRIN_LISTEN_PORT");
  ::unsetenv("MACTAVRIN_TEST_TRUST_ANCHOR");
}

// The shortened sweep and watchdog periods: whole seconds from 1 to 30, and
// only in loopback test mode, so that no installed host ever sweeps faster.
TEST(TestSettings, TheSweepAndWatchdogPeriodsAreTakenOnlyInLoopbackTestModeAndInRange) {
  struct Case {
    const char* port;
    const char* value;
    std::optional<std::chrono::seconds> period;
  };
  using std::chrono::seconds;
  for (const auto& c : {Case{nullptr, "1", std::nullopt}, Case{"0", "1", seconds(1)}, Case{"0", "30", seconds(30)},
                        Case{"0", "0", std::nullopt}, Case{"0", "31", std::nullopt}, Case{"0", "2s", std::nullopt},
                        Case{"0", nullptr, std::nullopt}}) {
    // A std::string must not be built from a null pointer, so unset values get a label.
    SCOPED_TRACE(std::string(c.port ? c.port : "(no port)") + " " + (c.value ? c.value : "(unset)"));
    if (c.port) ::setenv("MACTAVRIN_LISTEN_PORT", c.port, 1);
    else ::unsetenv("MACTAVRIN_LISTEN_PORT");
    // Both variables get the same text, so one expected period serves for both settings.
    for (const char* name : {"MACTAVRIN_ACCESS_SWEEP_SECONDS", "MACTAVRIN_LIVE_ACTIVITY_WATCHDOG_SECONDS"}) {
      if (c.value) ::setenv(name, c.value, 1);
      else ::unsetenv(name);
    }
    const auto settings = host::TestSettings::fromEnvironment();
    EXPECT_EQ(settings.accessSweep, c.period);
    EXPECT_EQ(settings.liveActivityWatchdog, c.period);
  }
  ::unsetenv("MACTAVRIN_LISTEN_PORT");
  ::unsetenv("MACTAVRIN_ACCESS_SWEEP_SECONDS");
  ::unsetenv("MACTAVRIN_LIVE_ACTIVITY_WATCHDOG_SECONDS");
}

}  // namespace
