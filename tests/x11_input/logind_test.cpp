#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <systemd/sd-bus.h>

#include "platform/linux/dbus/logind_power.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using platform::dbus::LogindPowerControl;

// True when the mock answers on the bus.
bool mockAnswers(const std::string& address) {
  sd_bus* bus = nullptr;
  bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
  if (ok) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ok = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "CanPowerOff", &error, &reply, "") >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  sd_bus_flush_close_unref(bus);
  return ok;
}

// A private bus (never the machine's system bus) with a mock login manager.
struct MockLogind : ::testing::Test {
  x11input_test::Child bus;
  x11input_test::Child mock;
  std::string address;
  std::string logPath;

  void SetUp() override {
    bus = x11input_test::Child::start({"dbus-daemon", "--session", "--print-address", "--nofork"}, {}, std::nullopt,
                                      true);
    address = bus.readLine();
    if (address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
    logPath = ::testing::TempDir() + "logind-calls-" + std::to_string(::getpid()) + ".log";
    std::remove(logPath.c_str());
    mock = x11input_test::Child::start({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-l", logPath},
                                       {{"DBUS_SYSTEM_BUS_ADDRESS", address}, {"DBUS_SESSION_BUS_ADDRESS", address}});
    const bool up = x11input_test::waitFor([&] { return mockAnswers(address); }, 10s);
    if (!up) GTEST_SKIP() << "python3-dbusmock is not available";
  }

  std::string calls() {
    std::ifstream file(logPath);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
  }

  static LogindPowerControl::Result perform(LogindPowerControl& control, input::PowerAction action) {
    std::promise<LogindPowerControl::Result> done;
    auto result = done.get_future();
    control.request(action, [&](LogindPowerControl::Result r) { done.set_value(r); });
    return result.get();
  }
};

TEST_F(MockLogind, PowerActionsCallTheLoginManagerWithFixedArguments) {
  LogindPowerControl control(address, 3s);
  for (auto action : {input::PowerAction::sleep, input::PowerAction::restart, input::PowerAction::shutdown,
                      input::PowerAction::lockScreen})
    EXPECT_TRUE(perform(control, action).has_value()) << input::describe(action);
  ASSERT_TRUE(x11input_test::waitFor([&] { return calls().find("LockSession") != std::string::npos; }));
  const auto log = calls();
  EXPECT_NE(log.find("Suspend False"), std::string::npos) << log;
  EXPECT_NE(log.find("Reboot False"), std::string::npos) << log;
  EXPECT_NE(log.find("PowerOff False"), std::string::npos) << log;
  EXPECT_NE(log.find("LockSession \"" + LogindPowerControl::sessionToLock() + "\""), std::string::npos) << log;
}

TEST_F(MockLogind, AFailedCallIsReportedAsFailed) {
  mock.stop();
  LogindPowerControl control(address, 1s);
  EXPECT_EQ(perform(control, input::PowerAction::sleep).error(), platform::dbus::LogindError::callFailed);
  LogindPowerControl nowhere(std::string("unix:path=/nonexistent/bus"), 1s);
  EXPECT_EQ(perform(nowhere, input::PowerAction::sleep).error(), platform::dbus::LogindError::cannotConnect);
}

}  // namespace
