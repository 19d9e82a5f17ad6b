// The window's snapshot and the phones' status, rebuilt from doubles of the
// session and real permission, login and system-state models on virtual time.
#include "app/state_adapter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <thread>

#include "app/mac_status_report.hpp"
#include "app_doubles.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "platform/user_defaults.hpp"
#include "support/private_bus.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::MacSnapshot;
using app::SystemNotification;
using protocol::Uuid;

const Uuid phoneA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid phoneB = *Uuid::parse("22222222-2222-4222-8222-222222222222");

struct FakeSources final : app::StateSources {
  std::string name = "Desk";
  bool advertising = true;
  std::vector<ConnectedPhone> phones;
  std::map<Uuid, platform::WallClock::time_point> reconnecting;
  std::optional<Uuid> connecting;
  std::vector<PairedPhone> records;
  Pairing pairingState;
  std::vector<ConnectedPhoneTime> times;
  bool displays = false;
  // What a phone would get: the session sends a payload only when it changed.
  std::vector<protocol::MacStatusPayload> sent;
  std::optional<std::thread::id> forgottenOn;

  std::string macName() const override { return name; }
  bool isAdvertising() const override { return advertising; }
  std::vector<ConnectedPhone> connectedPhones() const override { return phones; }
  std::map<Uuid, platform::WallClock::time_point> reconnectingSince() const override {
    ++rebuilds;
    return reconnecting;
  }
  mutable int rebuilds = 0;  // each rebuild asks once
  std::optional<Uuid> connectingPhone() const override { return connecting; }
  std::vector<PairedPhone> pairedPhones() const override { return records; }
  Pairing pairing() const override { return pairingState; }
  std::vector<ConnectedPhoneTime> connectedTimes() const override { return times; }
  bool displaysAsleep() const override { return displays; }
  void publishStatus(const protocol::MacStatusPayload& payload) override {
    if (sent.empty() || sent.back() != payload) sent.push_back(payload);
  }
  void forgetPhone(const Uuid& id) override {
    forgottenOn = std::this_thread::get_id();
    std::erase_if(records, [&](const PairedPhone& r) { return r.id == id; });
    std::erase_if(phones, [&](const ConnectedPhone& p) { return p.id == id; });
  }
};

struct FakeLoginItem final : app::LoginItemService {
  app::LoginItemStatus current = app::LoginItemStatus::enabled;
  app::LoginItemStatus status() override { return current; }
  std::expected<void, std::string> registerItem() override { return {}; }
  std::expected<void, std::string> unregisterItem() override { return {}; }
};

struct AdapterFixture : ::testing::Test {
  std::filesystem::path home = std::filesystem::temp_directory_path() /
                               ("state-adapter-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  app_test::FakeProbes probes;
  app_test::FakeNotifications notifications;
  app_test::FakeChecks checks;
  FakeLoginItem loginItem;
  std::optional<platform::UserDefaults> defaults;
  FakeSources sources;
  std::unique_ptr<app::PermissionsViewModel> permissions;
  std::unique_ptr<app::LaunchAtLoginModel> login;
  std::unique_ptr<app::SystemStateWatch> system;
  std::unique_ptr<app::StateAdapter> adapter;
  std::vector<std::shared_ptr<const MacSnapshot>> published;
  bool mainAsleep = false;
  bool signInEnabled = true;

  void SetUp() override {
    std::filesystem::create_directories(home);
    defaults.emplace(home / "defaults.json");
    permissions = std::make_unique<app::PermissionsViewModel>(
        io.get_executor(), checks, []() -> boost::asio::awaitable<std::optional<bool>> { co_return std::nullopt; });
    login = std::make_unique<app::LaunchAtLoginModel>(loginItem, *defaults, io.get_executor());
    system = std::make_unique<app::SystemStateWatch>(io.get_executor(), timers, systemProbes(), systemNotifications());
  }
  virtual app::SystemProbes& systemProbes() { return probes; }
  virtual app::SystemNotifications& systemNotifications() { return notifications; }
  void TearDown() override {
    adapter.reset();
    std::filesystem::remove_all(home);
  }
  void start() {
    adapter = std::make_unique<app::StateAdapter>(
        app::StateAdapter::Dependencies{io.get_executor(), timers, sources, *permissions, *login, *system,
                                        [this] { return mainAsleep; }, [this] { return signInEnabled; }});
    adapter->onSnapshot = [this](std::shared_ptr<const MacSnapshot> s) { published.push_back(std::move(s)); };
    system->onUpdate = [this] { adapter->rebuild(); };
    system->start();
    timers.runUntilIdle();
  }
  // What the session's observers do on a change.
  void changed() {
    adapter->scheduleRebuild();
    timers.runUntilIdle();
  }
  const MacSnapshot& now() const { return *adapter->snapshot(); }
  platform::WallClock::time_point pairedAgo(std::chrono::seconds ago) const { return clock.wallNow() - ago; }
};

TEST_F(AdapterFixture, TheStatusOffersSignInOnlyOnTheConsoleWithInputAndTheLidOpen) {
  struct Case {
    bool enabled, console, trusted, lid, mainAsleep;
    bool signIn, lidClosed, displayAsleep;
  };
  const Case cases[] = {
      {true, true, true, false, false, true, false, false},
      {false, true, true, false, false, false, false, false},
      {true, false, true, false, false, false, false, false},
      {true, true, false, false, false, false, false, false},
      {true, true, true, true, false, false, true, false},
      {true, true, true, false, true, true, false, true},
  };
  start();
  for (const auto& c : cases) {
    signInEnabled = c.enabled;
    probes.console = c.console;
    checks.trusted = c.trusted;
    probes.lid = c.lid;
    mainAsleep = c.mainAsleep;
    permissions->refresh(false);
    // The session facts are read with the lock poll.
    timers.advance(app::SystemStateWatch::lockPollInterval);
    ASSERT_FALSE(sources.sent.empty());
    const auto& status = sources.sent.back();
    EXPECT_EQ(status.lockScreenSignIn, c.signIn) << &c - cases;
    EXPECT_EQ(status.lidClosed, c.lidClosed) << &c - cases;
    EXPECT_EQ(status.displayAsleep, c.displayAsleep) << &c - cases;
  }
}

TEST_F(AdapterFixture, TheNetworkPathShowsInTheSnapshot) {
  start();
  EXPECT_TRUE(now().networkUp);
  adapter->pathChanged(false);
  timers.runUntilIdle();
  EXPECT_FALSE(now().networkUp);
  adapter->pathChanged(true);
  timers.runUntilIdle();
  EXPECT_TRUE(now().networkUp);
}

TEST_F(AdapterFixture, PermissionsAreRefreshedEveryFiveSeconds) {
  start();
  EXPECT_FALSE(now().accessibility);
  checks.trusted = true;
  timers.advance(app::StateAdapter::permissionsInterval);
  EXPECT_TRUE(now().accessibility);
  checks.trusted = false;
  timers.advance(app::StateAdapter::permissionsInterval);
  EXPECT_FALSE(now().accessibility);
  EXPECT_FALSE(sources.sent.back().accessibility);
}

TEST_F(AdapterFixture, PhonesConnectDropAndForget) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}, {phoneB, "Bo's phone", pairedAgo(7200s)}};
  start();
  EXPECT_EQ(now().macName, "Desk");
  ASSERT_EQ(now().paired.size(), 2u);
  EXPECT_FALSE(now().paired[0].lastSeen);

  sources.phones = {{phoneA, "Ann's phone", false, video::VideoPresence::streaming},
                    {phoneB, "Bo's phone", true, video::VideoPresence::none}};
  changed();
  ASSERT_EQ(now().peers.size(), 2u);
  EXPECT_EQ(now().peers[0], (MacSnapshot::Peer{phoneA, "Ann's phone", false, video::VideoPresence::streaming}));
  EXPECT_TRUE(now().peers[1].away);

  timers.advance(10s);
  const auto dropAt = clock.wallNow();
  sources.phones.erase(sources.phones.begin());
  changed();
  ASSERT_EQ(now().peers.size(), 1u);
  EXPECT_EQ(now().paired[0].lastSeen, dropAt);
  EXPECT_FALSE(now().paired[1].lastSeen);  // still connected
  timers.advance(10s);
  changed();
  EXPECT_EQ(now().paired[0].lastSeen, dropAt);  // the first rebuild that missed it

  adapter->forget(phoneB);
  timers.runUntilIdle();
  ASSERT_EQ(now().paired.size(), 1u);
  EXPECT_EQ(now().paired[0].id, phoneA);
  EXPECT_TRUE(now().peers.empty());
}

TEST_F(AdapterFixture, ConnectingCardOnlyForRecentPairingsAndLingersAfterConnecting) {
  struct Case {
    std::chrono::seconds pairedAgo;
    bool card;
  };
  for (const Case& c : {Case{119s, true}, Case{120s, false}}) {
    SCOPED_TRACE(c.pairedAgo.count());
    sources.records = {{phoneA, "Ann's phone", pairedAgo(c.pairedAgo)}};
    sources.phones = {{phoneA, "Ann's phone", false, {}}, {phoneB, "Other", false, {}}};
    sources.connecting = phoneA;
    if (!adapter) start();
    changed();
    EXPECT_EQ(now().connection.has_value(), c.card);
    EXPECT_EQ(now().otherPeers().size(), c.card ? 1u : 2u);
  }

  // Recent again, then the phone is through.
  sources.records = {{phoneA, "Ann's phone", pairedAgo(5s)}};
  changed();
  ASSERT_TRUE(now().connection);
  sources.connecting.reset();
  changed();
  EXPECT_EQ(now().connection, (MacSnapshot::Connection{phoneA, "Ann's phone", true}));
  EXPECT_EQ(now().otherPeers().size(), 2u);
  timers.advance(1600ms);
  EXPECT_TRUE(now().connection);  // nothing rebuilt yet
  timers.advance(100ms);          // the adapter's own rebuild
  EXPECT_FALSE(now().connection);
}

TEST_F(AdapterFixture, ReconnectingShowsAfterTwoSecondsByItsOwnRebuild) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}};
  start();
  sources.reconnecting[phoneA] = clock.wallNow();
  changed();
  EXPECT_FALSE(now().paired[0].reconnecting);
  timers.advance(2100ms);
  EXPECT_TRUE(now().paired[0].reconnecting);
}

// A burst of rebuilds while a phone is still to be shown reconnecting asks
// for one timed rebuild, not one chain per rebuild that goes on every 2.1 s.
TEST_F(AdapterFixture, TimedRebuildsOfABurstCoalesce) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(3600s)}};
  start();
  // The rebuilds that follow one change, whatever else rebuilds meanwhile.
  auto rebuildsAfter = [&](int changes) {
    sources.reconnecting[phoneA] = clock.wallNow();
    for (int i = 0; i < changes; ++i) {
      changed();
      if (i == changes / 2) timers.advance(30ms);
    }
    sources.rebuilds = 0;
    timers.advance(2100ms);
    EXPECT_TRUE(now().paired[0].reconnecting);
    timers.advance(10s);
    return sources.rebuilds;
  };
  const int single = rebuildsAfter(1);
  // A chain per rebuild would add about twenty; the system watch's own
  // periodic rebuild may fall into one window once more than the other.
  EXPECT_LE(rebuildsAfter(20), single + 1);
}

TEST_F(AdapterFixture, JustPairedFollowsTheOutcomeUntilDismissed) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(60s)}, {phoneB, "Bo's phone", pairedAgo(60s)}};
  start();
  sources.pairingState.outcome = app::MacOverlay::Outcome::paired;
  changed();
  // Equal times: the first in the store's order.
  EXPECT_EQ(now().justPaired, (MacSnapshot::JustPaired{phoneA, "Ann's phone", false}));
  sources.phones = {{phoneA, "Ann's phone", false, {}}};
  changed();
  EXPECT_TRUE(now().justPaired->connected);

  sources.pairingState.outcome.reset();
  changed();
  EXPECT_TRUE(now().justPaired);  // the outcome screen closing keeps it
  adapter->dismissJustPaired();
  timers.runUntilIdle();
  EXPECT_FALSE(now().justPaired);

  // A later pairing replaces it with the newest record.
  sources.records.push_back({phoneB, "Bo's phone", pairedAgo(0s)});
  sources.records.erase(sources.records.begin() + 1);
  sources.pairingState.outcome = app::MacOverlay::Outcome::paired;
  changed();
  EXPECT_EQ(now().justPaired->id, phoneB);
}

TEST_F(AdapterFixture, OverlayFollowsThePromptTheCodeAndTheOutcome) {
  std::vector<std::shared_ptr<const app::MacOverlay>> overlays;
  start();
  adapter->onOverlay = [&](std::shared_ptr<const app::MacOverlay> o) { overlays.push_back(std::move(o)); };
  EXPECT_FALSE(adapter->overlay());

  sources.pairingState.askingDevice = "Ann's phone";
  changed();
  ASSERT_TRUE(adapter->overlay());
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::pairingRequest);
  EXPECT_EQ(adapter->overlay()->deviceName, "Ann's phone");

  const auto expiry = clock.continuousNow() + 60s;
  sources.pairingState = {std::nullopt, true, "123456", expiry, std::nullopt};
  changed();
  changed();  // unchanged: no second announcement
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_EQ(overlays.back()->kind, app::MacOverlay::Kind::pairingCode);
  EXPECT_EQ(overlays.back()->code, "123456");
  EXPECT_EQ(overlays.back()->expiresAt, expiry);

  // The outcome names the phone that connected last.
  sources.times = {{"Old", clock.wallNow() - 60s}, {"New", clock.wallNow()}, {"Tie", clock.wallNow()}};
  sources.pairingState.outcome = app::MacOverlay::Outcome::failed;
  changed();
  EXPECT_EQ(adapter->overlay()->kind, app::MacOverlay::Kind::pairingOutcome);
  EXPECT_EQ(adapter->overlay()->outcome, app::MacOverlay::Outcome::failed);
  EXPECT_EQ(adapter->overlay()->iPhone, "New");

  sources.pairingState = {};
  changed();
  EXPECT_FALSE(adapter->overlay());
  EXPECT_EQ(overlays.size(), 4u);
  EXPECT_EQ(overlays.back(), nullptr);
}

TEST_F(AdapterFixture, LockSleepAndBatteryReachSnapshotAndStatus) {
  start();
  ASSERT_FALSE(sources.sent.empty());
  EXPECT_FALSE(now().screenLocked);

  notifications.post(SystemNotification::screenLocked);
  timers.runUntilIdle();
  EXPECT_TRUE(now().screenLocked);
  EXPECT_TRUE(sources.sent.back().screenLocked);

  probes.battery = true;
  timers.advance(20s);
  EXPECT_TRUE(now().onBattery);
  EXPECT_TRUE(sources.sent.back().onBattery);

  notifications.post(SystemNotification::willSleep);
  timers.runUntilIdle();
  EXPECT_TRUE(sources.sent.back().goingToSleep);
  notifications.post(SystemNotification::didWake);
  timers.runUntilIdle();
  EXPECT_FALSE(sources.sent.back().goingToSleep);
}

TEST_F(AdapterFixture, PermissionsAndLoginReachSnapshotAndStatus) {
  start();
  EXPECT_EQ(now().missingPermissionCount(), 2);
  EXPECT_EQ(now().login, app::LaunchAtLoginModel::State::off);
  checks.capture = true;
  checks.trusted = true;
  permissions->refresh(false);
  timers.runUntilIdle();
  EXPECT_EQ(now().missingPermissionCount(), 0);
  EXPECT_TRUE(sources.sent.back().screenRecording);
  EXPECT_TRUE(sources.sent.back().accessibility);

  adapter->appBecameActive();  // refreshes the login item
  timers.runUntilIdle();
  EXPECT_EQ(now().login, app::LaunchAtLoginModel::State::on);
  EXPECT_EQ(sources.sent.back().openAtLogin, protocol::MacStatusPayload::Login::on);
}

TEST_F(AdapterFixture, UnchangedRebuildsPublishAndPushNothingNew) {
  start();
  const auto snapshots = published.size();
  const auto sends = sources.sent.size();
  const auto before = adapter->snapshot();
  for (int i = 0; i < 3; ++i) changed();
  timers.advance(5s);  // a lock poll that reads the same
  EXPECT_EQ(published.size(), snapshots);
  EXPECT_EQ(sources.sent.size(), sends);
  EXPECT_EQ(adapter->snapshot(), before);

  sources.displays = true;
  changed();
  changed();
  EXPECT_EQ(sources.sent.size(), sends + 1);
  EXPECT_TRUE(sources.sent.back().displayAsleep);
}

TEST_F(AdapterFixture, OwnerActionsRunOnTheHostThread) {
  sources.records = {{phoneA, "Ann's phone", pairedAgo(60s)}};
  start();
  std::thread ui([this] { adapter->forget(phoneA); });
  ui.join();
  EXPECT_FALSE(sources.forgottenOn);  // waits for the host thread
  EXPECT_EQ(now().paired.size(), 1u);
  timers.runUntilIdle();
  EXPECT_EQ(sources.forgottenOn, std::this_thread::get_id());
  EXPECT_TRUE(now().paired.empty());
}

TEST(MacSnapshot, NamesAndEquality) {
  EXPECT_EQ(MacSnapshot::initial("").macName, "This Mac");
  MacSnapshot a, b;
  a.peers = {{phoneA, "A", false, {}}, {phoneB, "B", false, {}}};
  b.peers = {a.peers[1], a.peers[0]};
  EXPECT_NE(a, b);  // order matters
}

// The real bus readers against mock logind and UPower on a private bus that
// the test starts; never the machine's buses.
struct BusAdapterFixture : AdapterFixture {
  testsupport::PrivateBus bus;
  std::optional<platform::system_dbus::SystemBusProbes> busProbes;
  std::optional<platform::system_dbus::SystemBusWatch> busWatch;

  void SetUp() override {
    if (!bus.connected()) GTEST_SKIP() << "dbus-daemon is not available";
    bus.exportEnvironment();
    if (!bus.addTemplate("logind", "org.freedesktop.login1") || !bus.addTemplate("upower", "org.freedesktop.UPower"))
      GTEST_SKIP() << "python3-dbusmock is not available";
    ASSERT_TRUE(bus.addLogindSession("c1"));
    const platform::system_dbus::BusAddresses addresses{bus.address(), bus.address(), "c1"};
    busProbes.emplace(addresses);
    busWatch.emplace(addresses, std::nullopt);
    AdapterFixture::SetUp();
  }
  void TearDown() override {
    // What listens on the bus goes before the bus readers do.
    adapter.reset();
    system.reset();
    AdapterFixture::TearDown();
  }
  app::SystemProbes& systemProbes() override { return *busProbes; }
  app::SystemNotifications& systemNotifications() override { return *busWatch; }

  // The bus delivers on its own thread; the host thread is this one.
  template <typename P>
  bool hostSees(P p) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      timers.runUntilIdle();
      if (p()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(BusAdapterFixture, LockAndBatteryChangesReachSnapshotAndStatus) {
  ASSERT_TRUE(hostSees([&] { return busWatch->watchingSystemBus(); }));
  start();
  EXPECT_FALSE(now().screenLocked);
  EXPECT_FALSE(now().onBattery);

  ASSERT_TRUE(bus.call("org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                       "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(hostSees([&] { return now().screenLocked && sources.sent.back().screenLocked; }));

  ASSERT_TRUE(bus.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                       "UpdateProperties", "sa{sv}", "org.freedesktop.UPower", 1, "OnBattery", "b", 1));
  EXPECT_TRUE(hostSees([&] { return now().onBattery && sources.sent.back().onBattery; }));
}

}  // namespace
