#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <unistd.h>

#include <cstdio>

#include "platform/linux/dbus/logind_power.hpp"
#include "support/private_bus.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using platform::dbus::LogindPowerControl;

// A private bus (never the machine's system bus) with a mock login manager.
struct MockLogind : ::testing::Test {
  testsupport::PrivateBus bus;
  std::string address;
  std::string logPath;

  void SetUp() override {
    address = bus.address();
    if (!bus.connected()) GTEST_SKIP() << "dbus-daemon is not available";
    logPath = ::testing::TempDir() + "logind-calls-" + std::to_string(::getpid()) + ".log";
    std::remove(logPath.c_str());
    if (!bus.addMock({"--template", "logind", "-l", logPath}, "org.freedesktop.login1"))
      GTEST_SKIP() << "python3-dbusmock is not available";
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
  bus.stopMocks();
  LogindPowerControl control(address, 1s);
  EXPECT_EQ(perform(control, input::PowerAction::sleep).error(), platform::dbus::LogindError::callFailed);
  LogindPowerControl nowhere(std::string("unix:path=/nonexistent/bus"), 1s);
  EXPECT_EQ(perform(nowhere, input::PowerAction::sleep).error(), platform::dbus::LogindError::cannotConnect);
}

}  // namespace
