// The phone's lock and sleep commands through the host program reach a mock
// login manager on a private bus, with fixed arguments.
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
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;

class HostSystemCommands : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    // The private bus plays the system bus, with the login manager template on it.
    if (!bus.connected() || !bus.addTemplate("logind", "org.freedesktop.login1"))
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not available";
    environment_["DISPLAY"] = xvfb.name();
    environment_["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    environment_["XDG_SESSION_ID"] = "c1";
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  // The arguments of each call of `method` so far, strings and booleans as text.
  std::vector<std::vector<std::string>> calls(const char* method) {
    sd_bus* client = bus.client();
    std::vector<std::vector<std::string>> found;
    sd_bus_error e{};
    sd_bus_message* r = nullptr;
    if (sd_bus_call_method(client, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                           "GetMethodCalls", &e, &r, "s", method) >= 0 &&
        sd_bus_message_enter_container(r, 'a', "(tav)") > 0) {
      while (sd_bus_message_enter_container(r, 'r', "tav") > 0) {
        std::uint64_t when = 0;
        sd_bus_message_read(r, "t", &when);
        std::vector<std::string> args;
        sd_bus_message_enter_container(r, 'a', "v");
        const char* contents = nullptr;
        while (sd_bus_message_peek_type(r, nullptr, &contents) > 0 && contents) {
          if (std::string_view(contents) == "s") {
            const char* s = nullptr;
            sd_bus_message_read(r, "v", "s", &s);
            args.emplace_back(s ? s : "");
          } else if (std::string_view(contents) == "b") {
            int b = 0;
            sd_bus_message_read(r, "v", "b", &b);
            args.emplace_back(b ? "true" : "false");
          } else {
            sd_bus_message_skip(r, "v");
            args.emplace_back("?");
          }
        }
        sd_bus_message_exit_container(r);
        sd_bus_message_exit_container(r);
        found.push_back(std::move(args));
      }
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return found;
  }

  std::vector<std::vector<std::string>> waitForCalls(const char* method) {
    for (int i = 0; i < 100; ++i) {
      auto found = calls(method);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  x11input_test::Xvfb xvfb;
  testsupport::PrivateBus bus;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(HostSystemCommands, LockAndSleepReachTheLoginManagerWithFixedArguments) {
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::lockScreen})));
  using Calls = std::vector<std::vector<std::string>>;
  EXPECT_EQ(waitForCalls("LockSession"), (Calls{{"c1"}})) << log();

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::sleep})));
  EXPECT_EQ(waitForCalls("Suspend"), (Calls{{"false"}})) << "never an interactive prompt\n" << log();
  EXPECT_TRUE(calls("PowerOff").empty());
  EXPECT_TRUE(calls("Reboot").empty());
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
