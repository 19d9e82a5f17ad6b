#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/power_helper_peer.hpp"
#include "platform/linux/system_dbus/session_lock_state.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using app::SystemNotification;
namespace sd = platform::system_dbus;

using testsupport::waitFor;

// A private bus that plays both the system and the session bus, with mock
// logind, UPower and screensaver on it. Never the machine's buses.
struct MockBus : ::testing::Test {
  testsupport::PrivateBus bus;
  std::string address;
  sd_bus* client = nullptr;

  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(bus.connected());
    useBus();
  }

  // The same listening address, a new daemon: every connection to the old one breaks.
  void restartDaemon() {
    ASSERT_TRUE(bus.restart());
    ASSERT_TRUE(bus.connected());
    useBus();
  }
  void useBus() {
    bus.exportEnvironment();
    address = bus.address();
    client = bus.client();
  }
  void endMocks() { bus.stopMocks(); }
  void mock(std::vector<std::string> args, const char* name) {
    if (!bus.addMock(args, name)) GTEST_SKIP() << "python3-dbusmock is not available";
  }
  void startLogindAndUPower() {
    mock({"--system", "--template", "logind"}, "org.freedesktop.login1");
    mock({"--system", "--template", "upower"}, "org.freedesktop.UPower");
    bus.addLogindSession("c1");
  }
  template <typename... A>
  bool call(const char* service, const char* path, const char* interface, const char* method, const char* sig,
            A... args) {
    return bus.call(service, path, interface, method, sig, args...);
  }
  bool emit(const char* service, const char* path, const char* interface, const char* member, bool value) {
    return call(service, path, "org.freedesktop.DBus.Mock", "EmitSignal", "sssav", interface, member, "b", 1, "b",
                value ? 1 : 0);
  }
  bool updateBool(const char* service, const char* path, const char* interface, const char* property, bool value) {
    return call(service, path, "org.freedesktop.DBus.Mock", "UpdateProperties", "sa{sv}", interface, 1, property, "b",
                value ? 1 : 0);
  }
  sd::BusAddresses addresses() const { return {address, address, "c1"}; }
};

struct Counts {
  std::atomic<int> locked{0}, unlocked{0}, sleep{0}, wake{0}, power{0};
};

TEST_F(MockBus, LockSleepAndBatteryChangesReachTheObservers) {
  startLogindAndUPower();
  mock({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
       "org.freedesktop.ScreenSaver");
  sd::SystemBusWatch watch(addresses(), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return watch.watchingSystemBus() && watch.watchingSessionBus(); }));
  Counts n;
  std::vector<app::ScopedToken> tokens;
  tokens.push_back(watch.addObserver(SystemNotification::screenLocked, [&] { ++n.locked; }));
  tokens.push_back(watch.addObserver(SystemNotification::screenUnlocked, [&] { ++n.unlocked; }));
  tokens.push_back(watch.addObserver(SystemNotification::willSleep, [&] { ++n.sleep; }));
  tokens.push_back(watch.addObserver(SystemNotification::didWake, [&] { ++n.wake; }));
  tokens.push_back(watch.addObserver(SystemNotification::powerSourceChanged, [&] { ++n.power; }));

  ASSERT_TRUE(call("org.freedesktop.login1", "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session",
                   "SetLockedHint", "b", 1));
  EXPECT_TRUE(waitFor([&] { return n.locked == 1; }));
  ASSERT_TRUE(emit("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                   "ActiveChanged", false));
  EXPECT_TRUE(waitFor([&] { return n.unlocked == 1; }));

  ASSERT_TRUE(emit("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "PrepareForSleep", true));
  ASSERT_TRUE(emit("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "PrepareForSleep", false));
  EXPECT_TRUE(waitFor([&] { return n.sleep == 1 && n.wake == 1; }));

  ASSERT_TRUE(updateBool("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery",
                         true));
  EXPECT_TRUE(waitFor([&] { return n.power == 1; }));

  tokens.clear();  // removed observers hear nothing more
  ASSERT_TRUE(emit("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                   "PrepareForSleep", true));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(n.sleep, 1);
}

TEST_F(MockBus, ProbesReadTheSessionAndThePowerSources) {
  startLogindAndUPower();
  sd::SystemBusProbes probes(addresses());
  EXPECT_FALSE(probes.screenIsLocked());
  EXPECT_TRUE(probes.sessionIsOnConsole());
  EXPECT_EQ(probes.providingPowerIsBattery(), false);
  EXPECT_FALSE(probes.lidIsClosed());
  EXPECT_EQ(probes.hidIdleSeconds(), 0.0);

  call("org.freedesktop.login1", "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session",
       "SetLockedHint", "b", 1);
  updateBool("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", true);
  updateBool("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower", "LidIsClosed", true);
  EXPECT_TRUE(probes.screenIsLocked());
  EXPECT_TRUE(probes.consoleScreenIsLocked());
  EXPECT_EQ(probes.providingPowerIsBattery(), true);
  EXPECT_TRUE(probes.lidIsClosed());

  endMocks();
  EXPECT_EQ(probes.providingPowerIsBattery(), std::nullopt) << "unreadable, so the caller keeps its value";
  EXPECT_FALSE(probes.screenIsLocked());
  EXPECT_TRUE(std::isinf(probes.hidIdleSeconds()));
}

TEST_F(MockBus, TheIdleInhibitorIsHeldWithFixedArgumentsUntilReleased) {
  startLogindAndUPower();
  sd::LogindIdleInhibitor inhibitor(address, 3s);
  auto inhibitors = [&] {
    sd_bus_error e{};
    sd_bus_message* r = nullptr;
    std::vector<std::string> found;
    if (sd_bus_call_method(client, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &e, &r, "") >= 0) {
      sd_bus_message_enter_container(r, 'a', "(ssssuu)");
      const char *what, *who, *why, *mode;
      std::uint32_t uid, pid;
      while (sd_bus_message_read(r, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
        found.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return found;
  };
  auto token = inhibitor.begin(app::SystemAvailabilityKeeper::activityReason);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(inhibitors(), std::vector<std::string>{"idle|MacTavrin|Sorvell is available for incoming connections|block"});
  token.reset();
  EXPECT_TRUE(waitFor([&] { return inhibitors().empty(); }));
}

// The session "c1" of startLogindAndUPower().
constexpr const char* sessionC1 = "/org/freedesktop/login1/session/c1";

TEST_F(MockBus, TheLockStateReadsTheLidAndTheSession) {
  startLogindAndUPower();
  sd::LogindSessionLockState state(addresses());
  EXPECT_FALSE(state.lidClosed()) << "a logind without the property";
  EXPECT_TRUE(state.sessionOnConsole());
  EXPECT_FALSE(state.screenLocked());

  ASSERT_TRUE(call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddProperty",
                   "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", 1));
  EXPECT_TRUE(state.lidClosed());
  ASSERT_TRUE(call("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(state.screenLocked());

  ASSERT_TRUE(updateBool("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "Remote", true));
  EXPECT_FALSE(state.sessionOnConsole()) << "a remote session";
  ASSERT_TRUE(updateBool("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "Remote", false));
  ASSERT_TRUE(updateBool("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "Active", false));
  EXPECT_FALSE(state.sessionOnConsole()) << "an inactive session";

  endMocks();
  EXPECT_FALSE(state.lidClosed());
  EXPECT_FALSE(state.screenLocked());
  EXPECT_FALSE(state.lock()) << "no logind, no lock";
}

// The connections on the private bus, by unique name: a dropped and reopened
// connection shows up as a new name.
std::set<std::string> uniqueNames(sd_bus* client) {
  std::set<std::string> names;
  sd_bus_error e{};
  sd_bus_message* r = nullptr;
  if (sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         &e, &r, "") >= 0) {
    char** list = nullptr;
    if (sd_bus_message_read_strv(r, &list) >= 0 && list) {
      for (char** n = list; *n; ++n) {
        if (**n == ':') names.insert(*n);
        std::free(*n);
      }
      std::free(list);
    }
  }
  sd_bus_error_free(&e);
  sd_bus_message_unref(r);
  return names;
}

TEST_F(MockBus, AMissingPropertyKeepsTheConnectionAndTheLockStateReads) {
  startLogindAndUPower();
  // Without the daemon's guid, so that the restarted daemon below is accepted.
  const std::string listen = bus.listenAddress();
  sd::LogindSessionLockState state(sd::BusAddresses{listen, listen, "c1"});
  ASSERT_FALSE(state.screenLocked());
  const auto before = uniqueNames(client);

  EXPECT_FALSE(state.lidClosed()) << "a logind without LidClosed";
  EXPECT_FALSE(state.lidClosed());
  ASSERT_TRUE(call("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(state.screenLocked());
  EXPECT_TRUE(state.sessionOnConsole());
  EXPECT_EQ(uniqueNames(client), before) << "the failed read must not reconnect";

  // A logind that went away and came back is read again on the same connection.
  endMocks();
  EXPECT_FALSE(state.screenLocked());
  startLogindAndUPower();
  ASSERT_TRUE(call("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(state.screenLocked());
  EXPECT_EQ(state.lidClosed(), false);

  // A bus that restarted breaks the connection: the first read after it fails,
  // the next one reopens and reads at once.
  restartDaemon();
  EXPECT_FALSE(state.screenLocked());
  startLogindAndUPower();
  ASSERT_TRUE(call("org.freedesktop.login1", sessionC1, "org.freedesktop.login1.Session", "SetLockedHint", "b", 1));
  EXPECT_TRUE(state.screenLocked());
  EXPECT_TRUE(state.sessionOnConsole());
}

TEST_F(MockBus, ALockCountsOnlyOnceTheSessionReportsIt) {
  startLogindAndUPower();
  sd::LogindSessionLockState state(addresses());
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  support::CapturingLogSink log;
  auto lockAndConfirm = [&] {
    std::optional<bool> result;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result = co_await app::lockSessionAndConfirm(state, timers, 1s); },
        boost::asio::detached);
    timers.runUntilIdle();
    timers.advance(2s);
    return result;
  };

  // The template's Lock only signals, as logind does when no locker answers.
  EXPECT_EQ(lockAndConfirm(), false);
  EXPECT_FALSE(state.screenLocked());

  ASSERT_TRUE(call("org.freedesktop.login1", sessionC1, "org.freedesktop.DBus.Mock", "AddMethod", "sssss",
                   "org.freedesktop.login1.Session", "Lock", "", "",
                   "self.UpdateProperties('org.freedesktop.login1.Session', {'LockedHint': dbus.Boolean(True)})"));
  EXPECT_EQ(lockAndConfirm(), true);
}

TEST_F(MockBus, UserActivityReachesTheScreensaver) {
  startLogindAndUPower();
  mock({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
       "org.freedesktop.ScreenSaver");
  ASSERT_TRUE(call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.DBus.Mock",
                   "AddMethod", "sssss", "", "SimulateUserActivity", "", "", ""));
  sd::LogindSessionLockState state(addresses());
  state.declareUserActivity();
  state.declareUserActivity();

  sd_bus_error e{};
  sd_bus_message* r = nullptr;
  int calls = 0;
  ASSERT_GE(sd_bus_call_method(client, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", &e, &r, "s", "SimulateUserActivity"),
            0);
  ASSERT_GE(sd_bus_message_enter_container(r, 'a', "(tav)"), 0);
  while (sd_bus_message_skip(r, "(tav)") > 0) ++calls;
  sd_bus_error_free(&e);
  sd_bus_message_unref(r);
  EXPECT_EQ(calls, 2);
}

TEST(PowerHelper, AnswersAndTheDefaultRequirement) {
  const std::pair<std::int64_t, const char*> table[] = {{0, "active"},  {1, "refusedBattery"}, {2, "refusedHeat"},
                                                        {3, "failed"},  {4, "refusedCap"},     {5, "failed"},
                                                        {-1, "failed"}, {1LL << 40, "failed"}};
  for (const auto& [raw, name] : table) EXPECT_EQ(app::PowerHelper::statusName(raw), name) << raw;
  EXPECT_EQ(app::PowerHelper::answer(5), std::nullopt);
  EXPECT_EQ(app::PowerHelper::answer(4), app::PowerHelper::Answer::refusedCap);
  ASSERT_TRUE(app::PowerHelper::requirement().has_value());
  EXPECT_EQ(app::PowerHelper::requirement()->busName, "dev.tavrin.brennix.powerhelper");
  EXPECT_EQ(app::PowerHelper::requirement()->ownerUid, 0u);
  EXPECT_FALSE(app::PowerHelper::isValidBusName("nodots"));
  EXPECT_FALSE(app::PowerHelper::isValidBusName("a..b"));
  EXPECT_FALSE(app::PowerHelper::isValidBusName("a.1b"));
}

TEST(ExternalDisplay, BuiltInPanelsDoNotCount) {
  const auto root = std::filesystem::path(::testing::TempDir()) / ("drm-" + std::to_string(::getpid()));
  auto connector = [&](const char* name, const char* status) {
    std::filesystem::create_directories(root / name);
    std::ofstream(root / name / "status") << status << "\n";
  };
  connector("card0-eDP-1", "connected");
  connector("card0-HDMI-A-1", "disconnected");
  EXPECT_FALSE(sd::externalDisplayConnected(root.string()));
  connector("card0-DP-2", "connected");
  EXPECT_TRUE(sd::externalDisplayConnected(root.string()));
  std::filesystem::remove_all(root);
  EXPECT_FALSE(sd::externalDisplayConnected(root.string()));
}

}  // namespace
