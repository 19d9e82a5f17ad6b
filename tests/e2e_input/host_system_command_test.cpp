// The phone's lock and sleep commands through the host program reach a mock
// login manager on a private bus, with fixed arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;

pid_t spawn(std::vector<std::string> args, int* out, const std::string& systemBus = {}) {
  int fds[2] = {-1, -1};
  if (out && ::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out) ::dup2(fds[1], 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    if (!out) ::dup2(devnull, 1);
    if (!systemBus.empty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (out) {
    ::close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

void end(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// A private bus playing the system bus with the login manager template on it.
class MockLogind {
 public:
  MockLogind() {
    int out = -1;
    daemon_ = spawn({"dbus-daemon", "--session", "--print-address", "--nofork"}, &out);
    char c;
    while (out >= 0 && ::read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
    if (out >= 0) ::close(out);
    if (address_.empty() || sd_bus_new(&client_) < 0) return;
    sd_bus_set_address(client_, address_.c_str());
    sd_bus_set_bus_client(client_, 1);
    if (sd_bus_start(client_) < 0) return;
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, nullptr, address_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasOwner() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ready_ = hasOwner();
  }
  ~MockLogind() {
    if (client_) sd_bus_flush_close_unref(client_);
    end(mock_);
    end(daemon_);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // The arguments of each call of `method` so far, strings and booleans as text.
  std::vector<std::vector<std::string>> calls(const char* method) {
    std::vector<std::vector<std::string>> found;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* r = nullptr;
    if (sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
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

 private:
  bool hasOwner() {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* r = nullptr;
    int has = 0;
    if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &e, &r, "s", "org.freedesktop.login1") >= 0)
      sd_bus_message_read(r, "b", &has);
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return has != 0;
  }

  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::string address_;
  sd_bus* client_ = nullptr;
  bool ready_ = false;
};

class HostSystemCommands : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    if (!logind.ready()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not available";
    environment_["DISPLAY"] = xvfb.name();
    environment_["DBUS_SYSTEM_BUS_ADDRESS"] = logind.address();
    environment_["XDG_SESSION_ID"] = "c1";
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  std::vector<std::vector<std::string>> waitForCalls(const char* method) {
    for (int i = 0; i < 100; ++i) {
      auto found = logind.calls(method);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  x11input_test::Xvfb xvfb;
  MockLogind logind;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(HostSystemCommands, LockAndSleepReachTheLoginManagerWithFixedArguments) {
  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::lockScreen})));
  using Calls = std::vector<std::vector<std::string>>;
  EXPECT_EQ(waitForCalls("LockSession"), (Calls{{"c1"}})) << log();

  ASSERT_TRUE(phone->sendSealed(ProtocolMessage::systemCommand({protocol::SystemCommand::sleep})));
  EXPECT_EQ(waitForCalls("Suspend"), (Calls{{"false"}})) << "never an interactive prompt\n" << log();
  EXPECT_TRUE(logind.calls("PowerOff").empty());
  EXPECT_TRUE(logind.calls("Reboot").empty());
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
