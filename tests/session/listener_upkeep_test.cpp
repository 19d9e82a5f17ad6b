#include "session/listener_upkeep.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "../anywhere/interface_fixtures.hpp"
#include "listener_doubles.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

using namespace std::chrono_literals;
using platform::LogLevel;

namespace {

const auto ownID = *protocol::Uuid::parse("6F1C2A9E-0B7D-4E55-9C3A-1D2E3F405162");

struct Upkeep : ::testing::Test {
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  doubles::FakeListenerFactory factory;
  doubles::FakeDiscovery discovery;
  doubles::FakePathMonitor monitor;
  anywhere::FixedInterfaceList interfaces{std::vector<anywhere::InterfaceEntry>{
      fixtures::loopback(), fixtures::ipv4("eth0", {192, 168, 1, 5}, {255, 255, 255, 0}, protocol::Bytes{192, 168, 1, 255}),
      fixtures::link("eth0", {0xA4, 0x83, 0xE7, 0x01, 0x02, 0x0F}), fixtures::ipv4("tailscale0", {100, 100, 1, 2})}};
  bool identityReadable = true;
  std::string hostName = "Studio";
  int prepared = 0, clipboardStarts = 0, clipboardStops = 0, changes = 0;
  std::vector<anywhere::NetworkPath> networkChanges;
  std::shared_ptr<session::ListenerUpkeep> upkeep;

  void SetUp() override {
    session::ListenerUpkeep::Hooks hooks;
    hooks.prepareServices = [this] { ++prepared; };
    hooks.startClipboardPolling = [this] { ++clipboardStarts; };
    hooks.stopClipboardPolling = [this] { ++clipboardStops; };
    hooks.networkChanged = [this](const anywhere::NetworkPath& p) { networkChanges.push_back(p); };
    hooks.willChange = [this] { ++changes; };
    upkeep = session::ListenerUpkeep::make(
        {io.get_executor(), timers, factory, discovery, interfaces, monitor,
         [this]() -> std::expected<protocol::Uuid, std::string> {
           if (!identityReadable) return std::unexpected(std::string("errSecInteractionNotAllowed"));
           return ownID;
         },
         [this] { return hostName; }, [] { return std::string("Precision 5570"); }},
        std::move(hooks));
  }

  // A probe in flight keeps the upkeep; let it and the watchdog wind down.
  void TearDown() override {
    upkeep.reset();
    timers.advance(1min);
  }

  doubles::ListenerRecord& current() { return *factory.last(); }
  void start() {
    upkeep->startListening();
    timers.runUntilIdle();
  }
  void startReady() {
    start();
    current().ready();
    timers.runUntilIdle();
  }
  void answerProbe(std::optional<protocol::Uuid> id) {
    ASSERT_FALSE(discovery.browsers.empty());
    auto& browser = *discovery.browsers.back();
    session::TxtRecord txt;
    if (id) txt.set("id", id->uuidString());
    browser.handlers.resultsChanged({{"Other", session::TxtRecord{}}, {"Studio", txt}});
    timers.runUntilIdle();
  }
  void deliverPath(bool satisfied) {
    monitor.deliver({satisfied, {"eth0"}});
    timers.runUntilIdle();
  }
};

TEST_F(Upkeep, StartAdvertisesOnceWithItsTXTRecord) {
  start();
  ASSERT_EQ(factory.made.size(), 1u);
  const auto& service = current().service;
  EXPECT_TRUE(current().started);
  EXPECT_EQ(service.name, "Studio");
  EXPECT_EQ(service.type, "_sorvell._tcp");
  EXPECT_EQ(service.domain, "");
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(service.txt.entries(), (Entries{{"name", "Studio"},
                                            {"model", "Precision 5570"},
                                            {"ver", "2"},
                                            {"id", "6F1C2A9E-0B7D-4E55-9C3A-1D2E3F405162"},
                                            {"ip", "192.168.1.5"},
                                            {"broadcast", "192.168.1.255"},
                                            {"wake", "a4:83:e7:01:02:0f"}}));
  EXPECT_EQ(upkeep->lastKnownVPNInterfaces(), (std::vector<std::string>{"100.100.1.2"}));
  EXPECT_FALSE(upkeep->isAdvertising());

  start();
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(clipboardStarts, 1);
  EXPECT_EQ(monitor.starts, 1);
  // One watchdog: one probe after 20 s.
  timers.advance(20s);
  EXPECT_EQ(discovery.browsers.size(), 1u);
}

TEST(ServiceInstanceName, IsCutTo63BytesOnACharacterBoundary) {
  struct Case {
    std::string name, expected;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  const std::string ok = "\xF0\x9F\x98\x80";  // four bytes
  for (const auto& c : {Case{"Studio", "Studio"}, Case{std::string(63, 'a'), std::string(63, 'a')},
                        Case{std::string(64, 'a'), std::string(63, 'a')},
                        Case{std::string(62, 'a') + e, std::string(62, 'a')},
                        Case{std::string(61, 'a') + e + "b", std::string(61, 'a') + e},
                        Case{std::string(60, 'a') + ok, std::string(60, 'a')},
                        Case{std::string(59, 'a') + ok + ok, std::string(59, 'a') + ok}}) {
    const auto cut = session::serviceInstanceName(c.name);
    EXPECT_EQ(cut, c.expected) << c.name.size();
    EXPECT_LE(cut.size(), 63u);
  }
}

TEST_F(Upkeep, ALongHostNameIsAdvertisedCutWhileTheTXTKeepsIt) {
  hostName.clear();
  for (int i = 0; i < 40; ++i) hostName += "\xC3\xA9";  // 80 bytes
  start();
  EXPECT_EQ(current().service.name, hostName.substr(0, 62));
  EXPECT_EQ(current().service.txt.value("name"), hostName);
}

TEST_F(Upkeep, ReadyClearsTheErrorAndTheMissCount) {
  start();
  current().fail(true);
  timers.runUntilIdle();
  ASSERT_TRUE(upkeep->lastError());
  timers.advance(3s);
  timers.advance(20s);
  timers.advance(6s);  // one miss while listening
  ASSERT_EQ(upkeep->missedAdvertisementProbes(), 1);
  current().ready();
  timers.runUntilIdle();
  EXPECT_TRUE(upkeep->isAdvertising());
  EXPECT_EQ(upkeep->lastError(), std::nullopt);
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 0);
  EXPECT_TRUE(log.contains("Discovery", LogLevel::info, "Advertising _sorvell._tcp on port 53511"));
  EXPECT_GT(changes, 0);
}

struct FailedListener : Upkeep, ::testing::WithParamInterface<bool> {};

TEST_P(FailedListener, IsDroppedAndRetriedEvery3sWithItsText) {
  bool addressInUse = GetParam();
  const char* text = addressInUse ? session::portInUseText : session::notVisibleText;
  startReady();
  auto first = factory.last();
  first->fail(addressInUse);
  timers.runUntilIdle();
  EXPECT_TRUE(first->cancelled);
  EXPECT_FALSE(upkeep->hasListener());
  EXPECT_FALSE(upkeep->isAdvertising());
  EXPECT_EQ(upkeep->lastError(), text);
  EXPECT_TRUE(log.contains("Discovery", LogLevel::error,
                           "Listener failed: posix:98 (Address already in use); auto-retrying"));
  timers.advance(2900ms);
  EXPECT_EQ(factory.made.size(), 1u);
  timers.advance(100ms);
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_TRUE(current().started);
  current().fail(addressInUse);
  timers.advance(3s);
  EXPECT_EQ(factory.made.size(), 3u);
  EXPECT_EQ(upkeep->lastError(), text);  // until the new listener says otherwise
}

INSTANTIATE_TEST_SUITE_P(AddressInUseOrNot, FailedListener, ::testing::Bool());

TEST(ListenerTexts, PortInUseTextIsExact) {
  EXPECT_EQ(std::string(session::portInUseText),
            "Port 53511 is already in use \xE2\x80\x94 another Sorvell copy may be running. Quit the other copy; this "
            "one will retry.");
  EXPECT_EQ(std::string(session::notVisibleText),
            "This Mac isn't visible on the local network yet. Tavrin keeps trying.");
}

TEST_F(Upkeep, AnUnreadableIdentityKeepsRetryingUntilItReads) {
  identityReadable = false;
  start();
  EXPECT_EQ(upkeep->lastError(),
            "This Mac's identity isn't readable from the Keychain yet \xE2\x80\x94 will keep retrying.");
  EXPECT_TRUE(log.contains("Security", LogLevel::error, "Device identity unavailable; not advertising"));
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_FALSE(current().started);
  EXPECT_FALSE(upkeep->hasListener());
  timers.advance(3s);
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_FALSE(current().started);
  identityReadable = true;
  timers.advance(3s);
  ASSERT_EQ(factory.made.size(), 3u);
  EXPECT_TRUE(current().started);
  current().ready();
  timers.runUntilIdle();
  EXPECT_TRUE(upkeep->isAdvertising());
  EXPECT_EQ(upkeep->lastError(), std::nullopt);
}

TEST_F(Upkeep, ACreationFailureWaitsForTheNetworkPath) {
  factory.failCreation = true;
  start();
  EXPECT_EQ(upkeep->lastError(), "Tavrin didn't start listening for connections.");
  EXPECT_TRUE(log.contains("Network", LogLevel::error, "Listener creation failed: no sockets left"));
  factory.failCreation = false;
  timers.advance(30s);
  EXPECT_TRUE(factory.made.empty());
  deliverPath(true);
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_TRUE(log.contains("Discovery", LogLevel::notice, "Network path satisfied again"));
}

TEST_F(Upkeep, SatisfiedPathRestartsOnlyWhenNothingListens) {
  startReady();
  deliverPath(true);
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(networkChanges.size(), 1u);  // Anywhere hears of every path
  current().fail(false);
  timers.runUntilIdle();
  deliverPath(false);
  EXPECT_EQ(factory.made.size(), 1u);
  deliverPath(true);  // at once, without the 3 s retry
  EXPECT_EQ(factory.made.size(), 2u);
  timers.advance(3s);  // the pending retry finds a listener and does nothing
  EXPECT_EQ(factory.made.size(), 2u);
}

TEST_F(Upkeep, MeshVPNChangesRebuildTheListener) {
  startReady();
  auto entries = *interfaces.read();
  auto withAddress = [&](std::vector<anywhere::InterfaceEntry> list) {
    interfaces.set(std::move(list));
    deliverPath(true);
  };
  // Addresses outside 100.64.0.0/10 and a second copy of a known one change nothing.
  auto more = entries;
  more.push_back(fixtures::ipv4("eth1", {100, 128, 0, 1}));
  more.push_back(fixtures::ipv4("wg0", {10, 0, 0, 5}));
  more.push_back(fixtures::ipv4("wg1", {100, 100, 1, 2}));
  withAddress(more);
  EXPECT_EQ(factory.made.size(), 1u);
  EXPECT_TRUE(upkeep->isAdvertising());

  more.push_back(fixtures::ipv4("utun3", {100, 64, 0, 1}));
  withAddress(more);
  EXPECT_TRUE(log.contains("Discovery", LogLevel::notice,
                           "Mesh VPN interfaces changed (100.100.1.2,100.64.0.1) \xE2\x80\x94 rebuilding listener"));
  EXPECT_TRUE(factory.made[0]->cancelled);
  EXPECT_FALSE(upkeep->isAdvertising());
  EXPECT_EQ(clipboardStops, 1);
  timers.advance(299ms);
  EXPECT_EQ(factory.made.size(), 1u);
  timers.advance(1ms);
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_EQ(clipboardStarts, 2);
  EXPECT_EQ(upkeep->lastKnownVPNInterfaces(), (std::vector<std::string>{"100.100.1.2", "100.64.0.1"}));

  // The same addresses in another order count as a change.
  std::vector<anywhere::InterfaceEntry> swapped = {fixtures::ipv4("utun3", {100, 64, 0, 1}),
                                                   fixtures::ipv4("tailscale0", {100, 100, 1, 2})};
  withAddress(swapped);
  timers.advance(300ms);
  EXPECT_EQ(factory.made.size(), 3u);
}

TEST_F(Upkeep, NothingHappensWhileListeningIsNotWanted) {
  upkeep->pathChanged({true, {"eth0"}});
  upkeep->rebuildListener();
  timers.advance(10s);
  EXPECT_TRUE(factory.made.empty());
  EXPECT_TRUE(networkChanges.empty());
}

TEST_F(Upkeep, TwoMissedProbesRebuildAndAHitResets) {
  startReady();
  timers.advance(20s);
  ASSERT_EQ(discovery.browsers.size(), 1u);
  EXPECT_EQ(discovery.browsers[0]->type, "_sorvell._tcp");
  answerProbe(*protocol::Uuid::parse("00000000-0000-4000-8000-000000000001"));  // someone else: keep waiting
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 0);
  timers.advance(6s);
  EXPECT_TRUE(discovery.browsers[0]->cancelled);
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 1);
  EXPECT_TRUE(log.contains("Discovery", LogLevel::notice, "Bonjour probe missed (1/2)"));

  timers.advance(20s);
  answerProbe(ownID);
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 0);
  EXPECT_TRUE(discovery.browsers[1]->cancelled);

  timers.advance(26s);
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 1);
  timers.advance(20s);
  discovery.browsers.back()->handlers.failed("avahi: Daemon not running");  // answers false at once
  timers.runUntilIdle();
  EXPECT_TRUE(log.contains("Discovery", LogLevel::notice, "Bonjour probe missed (2/2)"));
  EXPECT_TRUE(log.contains("Discovery", LogLevel::notice, "Advertisement lost \xE2\x80\x94 rebuilding listener"));
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 0);
  EXPECT_TRUE(factory.made[0]->cancelled);
  timers.advance(300ms);
  EXPECT_EQ(factory.made.size(), 2u);
  // The new start replaced the watchdog: its first probe comes 20 s later.
  auto browsers = discovery.browsers.size();
  timers.advance(19s);
  EXPECT_EQ(discovery.browsers.size(), browsers);
  timers.advance(1s);
  EXPECT_EQ(discovery.browsers.size(), browsers + 1);
}

TEST_F(Upkeep, AProbeWithoutIdentityIsAMissWithoutBrowsing) {
  startReady();
  identityReadable = false;
  timers.advance(20s);
  EXPECT_TRUE(discovery.browsers.empty());
  EXPECT_EQ(upkeep->missedAdvertisementProbes(), 1);
}

TEST_F(Upkeep, StatesOfAReplacedListenerAreIgnored) {
  startReady();
  auto old = factory.last();
  upkeep->rebuildListener();
  timers.advance(300ms);
  ASSERT_EQ(factory.made.size(), 2u);
  old->cancelled = false;  // a late report from the old listener
  old->ready();
  timers.runUntilIdle();
  EXPECT_FALSE(upkeep->isAdvertising());
}

TEST_F(Upkeep, AcceptedSocketsReachTheHookOnTheHostThread) {
  int connections = 0;
  session::ListenerUpkeep::Hooks hooks;
  hooks.newConnection = [&](boost::asio::ip::tcp::socket, boost::asio::ip::tcp::endpoint) { ++connections; };
  upkeep = session::ListenerUpkeep::make({io.get_executor(), timers, factory, discovery, interfaces, monitor,
                                          [] { return std::expected<protocol::Uuid, std::string>(ownID); },
                                          nullptr, nullptr},
                                         std::move(hooks));
  start();
  EXPECT_EQ(current().service.name, "Mac");
  current().connectionHandler(boost::asio::ip::tcp::socket(io), {});
  EXPECT_EQ(connections, 0);
  timers.runUntilIdle();
  EXPECT_EQ(connections, 1);
}

}  // namespace
