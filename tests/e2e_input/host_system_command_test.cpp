// The phone's system commands through the host program: lock and sleep reach
// a mock login manager on a private bus, with fixed arguments; the overview,
// the application grid and search reach mocks of the desktop shells on the
// same bus, playing its session bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;

// Runs the host against one private bus that plays both its system and its session bus. SetUp()
// starts the login manager mock, then the host with an authenticated phone; a test sends commands
// through the phone and reads the calls the mocks recorded. Shell mocks can join or leave that bus
// while the host runs.
class HostSystemCommands : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp() keeps the test body from running, so the tests may
    // use phone without checking it.
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    // The private bus plays the system bus, with the login manager template on it.
    if (!bus.connected() || !bus.addTemplate("logind", "org.freedesktop.login1"))
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not available";
    // All of these must be set before startAndAuthenticate(), which starts the host with this
    // environment.
    environment_["DISPLAY"] = xvfb.name();
    environment_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // The same id comes back as the argument of LockSession in the lock test.
    environment_["XDG_SESSION_ID"] = "c1";
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  // One entry per recorded call, each holding that call's arguments as text: {{"c1"}} is a single
  // call with the one argument c1.
  std::vector<std::vector<std::string>> calls(const char* method, const char* service = "org.freedesktop.login1",
                                              const char* path = "/org/freedesktop/login1") {
    return bus.methodCalls(service, path, method);
  }

  // Polls 100 times with 50 ms between, so about 5 s at least before it gives up with an empty
  // list. It returns at the first call found, and a repeat arriving later isn't in the result.
  std::vector<std::vector<std::string>> waitForCalls(const char* method, const char* service = "org.freedesktop.login1",
                                                     const char* path = "/org/freedesktop/login1") {
    for (int i = 0; i < 100; ++i) {
      auto found = calls(method, service, path);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // These members are destroyed before the base class's host_, so a test that reaches its end
  // stops the host with stopsCleanly() while the display and the bus still exist.
  x11input_test::Xvfb xvfb;
  testsupport::PrivateBus bus;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(HostSystemCommands, LockAndSleepReachTheLoginManagerWithFixedArguments) {
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::lockScreen})));
  using Calls = std::vector<std::vector<std::string>>;
  // Comparing the whole list checks the number of calls as well as their arguments.
  EXPECT_EQ(waitForCalls("LockSession"), (Calls{{"c1"}})) << log();

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::sleep})));
  EXPECT_EQ(waitForCalls("Suspend"), (Calls{{"false"}})) << "never an interactive prompt\n" << log();
  EXPECT_TRUE(calls("PowerOff").empty());
  EXPECT_TRUE(calls("Reboot").empty());
  EXPECT_TRUE(stopsCleanly()) << log();
}

// Counts matches in the whole log; the search resumes one character further on, so overlapping
// matches count too.
std::size_t occurrences(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// GNOME Shell 41 and later refuse ShowApplications and FocusSearch to
// programs other than their own, as the mock does; the overview is a
// property anyone may set.
bool mockGnomeShell(testsupport::PrivateBus& bus) {
  constexpr const char* service = "org.gnome.Shell";
  if (!bus.addMock({service, "/org/gnome/Shell", "org.gnome.Shell"}, service)) return false;
  // The property starts as false: "b" and 0 are the type and value of the variant in "ssv".
  bool added = bus.call(service, "/org/gnome/Shell", "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
                        "org.gnome.Shell", "OverviewActive", "b", 0);
  for (const char* method : {"ShowApplications", "FocusSearch"}) {
    // The mock runs this text as the method's Python body, so the caller gets an AccessDenied
    // error, while the call itself is still recorded.
    const std::string refusal = std::string("raise dbus.exceptions.DBusException('") + method +
                                " is not allowed', name='org.freedesktop.DBus.Error.AccessDenied')";
    // The empty first argument means the mock's main interface. After one failure the && skips the
    // remaining calls and the result stays false.
    added = added && bus.call(service, "/org/gnome/Shell", "org.freedesktop.DBus.Mock", "AddMethod", "sssss", "",
                              method, "", "", refusal.c_str());
  }
  return added;
}

// A method to mock on a service of its own; inSignature is the D-Bus signature of its arguments,
// empty for none.
struct KdeService {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  const char* inSignature;
};
constexpr KdeService kdeServices[] = {
    {"org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component", "invokeShortcut", "s"},
    {"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "activateLauncherMenu", ""},
    {"org.kde.krunner", "/App", "org.kde.krunner.App", "display", ""},
};

// The last empty string is the method's body: the mock records the call and replies with nothing.
// The first failure ends the setup.
bool mockKdePlasma(testsupport::PrivateBus& bus) {
  for (const auto& s : kdeServices) {
    if (!bus.addMock({s.name, s.path, s.interface}, s.name)) return false;
    if (!bus.call(s.name, s.path, "org.freedesktop.DBus.Mock", "AddMethod", "sssss", "", s.method, s.inSignature, "",
                  ""))
      return false;
  }
  return true;
}

// The host keeps running through all three desktops, so it has to find out which shell answers at
// the time of each command, not at its start.
TEST_F(HostSystemCommands, OverviewApplicationsAndSearchAreTheShellsOwnWhereItAnswers) {
  using protocol::SystemCommand;
  // An assertion in here leaves only the lambda; the test goes on and fails as a whole.
  auto send = [&](SystemCommand command) {
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({command})));
  };
  auto logged = [&](const std::string& line) {
    return testsupport::waitFor([&] { return log().find(line) != std::string::npos; }, 10s);
  };
  // sd-bus writes a boolean into an int. A failed read counts as not active, so waitFor() simply
  // tries again.
  auto overviewActive = [&] {
    int active = 0;
    sd_bus_error e{};
    const int r = sd_bus_get_property_trivial(bus.client(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                              "OverviewActive", &e, 'b', &active);
    sd_bus_error_free(&e);
    return r >= 0 && active;
  };

  // No shell on the session bus: it is logged as unavailable.
  const std::string unavailable = "System command launchpad isn't available on this desktop";
  send(SystemCommand::launchpad);
  EXPECT_TRUE(logged(unavailable)) << log();

  // GNOME Shell as of 43: the overview opens, and search is the overview's;
  // the application grid is refused to us.
  ASSERT_TRUE(mockGnomeShell(bus)) << "python3-dbusmock could not stand in for the shell";
  send(SystemCommand::missionControl);
  EXPECT_TRUE(testsupport::waitFor(overviewActive, 10s)) << log();
  EXPECT_TRUE(logged("System command missionControl opened by GNOME Shell (Set)")) << log();
  // Closes the overview again. Left open by missionControl, it would satisfy the next wait before
  // spotlight had done anything.
  ASSERT_TRUE(bus.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set", "ssv",
                       "org.gnome.Shell", "OverviewActive", "b", 0));
  send(SystemCommand::spotlight);
  EXPECT_TRUE(testsupport::waitFor(overviewActive, 10s)) << log();
  EXPECT_TRUE(logged("System command spotlight opened by GNOME Shell (Set)")) << log();
  // The refused FocusSearch is on record although the overview opened in its place, which shows
  // the order: search first, then the property.
  EXPECT_EQ(calls("FocusSearch", "org.gnome.Shell", "/org/gnome/Shell").size(), 1u) << "asked first";
  send(SystemCommand::launchpad);
  EXPECT_EQ(waitForCalls("ShowApplications", "org.gnome.Shell", "/org/gnome/Shell").size(), 1u);
  // The same line is in the log from the launchpad sent before there was a shell, so a plain
  // search would succeed at once; the second occurrence is the one that counts.
  EXPECT_TRUE(testsupport::waitFor([&] { return occurrences(log(), unavailable) == 2; }, 10s)) << log();

  // KDE Plasma: KWin's overview, the launcher menu, KRunner.
  bus.stopMocks();
  ASSERT_TRUE(mockKdePlasma(bus)) << "python3-dbusmock could not stand in for the shell";
  // Sent without waiting in between: each command ends at a different service, so the checks below
  // don't depend on their order.
  for (auto command : {SystemCommand::missionControl, SystemCommand::launchpad, SystemCommand::spotlight}) send(command);
  using Calls = std::vector<std::vector<std::string>>;
  EXPECT_EQ(waitForCalls("invokeShortcut", "org.kde.kglobalaccel", "/component/kwin"), (Calls{{"Overview"}})) << log();
  // Calls(1) is a list with one empty entry, meaning exactly one call without arguments.
  EXPECT_EQ(waitForCalls("activateLauncherMenu", "org.kde.plasmashell", "/PlasmaShell"), (Calls(1))) << log();
  EXPECT_EQ(waitForCalls("display", "org.kde.krunner", "/App"), (Calls(1))) << log();
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
