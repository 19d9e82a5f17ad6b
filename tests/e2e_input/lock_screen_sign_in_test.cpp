// Lock-screen sign-in through the host program: a locker on a private Xvfb
// holds the keyboard while a mock login manager on a private bus reports the
// session locked; the phone's password is typed into the locker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_input/host_fixture.hpp"
#include "lock_screen_x11/test_locker.hpp"
#include "support/phone/test_phone.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;
using Outcome = protocol::LockScreenSignInResultPayload::Outcome;

constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";

pid_t spawn(std::vector<std::string> args, int* out = nullptr, const std::string& systemBus = {}) {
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

// A private bus playing the system bus, with the mock login manager and one
// active console session "c1" whose screen is locked.
class MockLogin {
 public:
  MockLogin() {
    int out = -1;
    daemon_ = spawn({"dbus-daemon", "--session", "--print-address", "--nofork"}, &out);
    char c;
    while (out >= 0 && ::read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
    if (out >= 0) ::close(out);
    if (address_.empty()) return;
    if (sd_bus_new(&client_) < 0) return;
    sd_bus_set_address(client_, address_.c_str());
    sd_bus_set_bus_client(client_, 1);
    if (sd_bus_start(client_) < 0) return;
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, nullptr, address_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!hasOwner("org.freedesktop.login1") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (!hasOwner("org.freedesktop.login1")) return;
    ready_ = call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession", "ssusb", "c1", "seat0", 1000u,
                  "owner", 1) &&
             // The template lacks the lid switch that a real login manager has.
             call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
                  "org.freedesktop.login1.Manager", "LidClosed", "b", 0) &&
             setLocked(true);
  }
  ~MockLogin() {
    if (client_) sd_bus_flush_close_unref(client_);
    end(mock_);
    end(daemon_);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // The test's bus connection: the test thread only.
  bool setLocked(bool locked) {
    return call(sessionPath, "org.freedesktop.login1.Session", "SetLockedHint", "b", locked ? 1 : 0);
  }

 private:
  bool hasOwner(const char* name) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* r = nullptr;
    int has = 0;
    if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &e, &r, "s", name) >= 0)
      sd_bus_message_read(r, "b", &has);
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return has != 0;
  }
  template <typename... A>
  bool call(const char* path, const char* interface, const char* method, const char* sig, A... args) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(client_, "org.freedesktop.login1", path, interface, method, &e, nullptr, sig,
                                     args...);
    sd_bus_error_free(&e);
    return r >= 0;
  }

  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::string address_;
  sd_bus* client_ = nullptr;
  bool ready_ = false;
};

class LockScreenSignInThroughTheHost : public e2e_input::HostFixture {
 protected:
  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    if (!login.ready()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not available";
    ASSERT_EQ(x11input_test::run({"setxkbmap", "-display", xvfb.name(), "us"}), 0);
    locker = std::make_unique<locktest::TestLocker>(xvfb.name(), "hunter2");
    ASSERT_TRUE(locker->holding());
    environment_["DISPLAY"] = xvfb.name();
    environment_["DBUS_SYSTEM_BUS_ADDRESS"] = login.address();
    environment_["XDG_SESSION_ID"] = "c1";
    phone = startAndAuthenticate();
    ASSERT_TRUE(phone) << log();
  }

  // Sends the request and waits for its answer; the login manager follows
  // the locker, as a real one would once the locker lets go.
  std::optional<Outcome> signIn(const std::string& password) {
    const auto request = protocol::Uuid::random();
    const protocol::Bytes secret(password.begin(), password.end());
    if (!phone->sendSealed(ProtocolMessage::lockScreenSignIn({request, secret}))) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool unlockedSeen = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!unlockedSeen && !locker->locked()) {
        unlockedSeen = true;
        EXPECT_TRUE(login.setLocked(false));
      }
      auto message = phone->receiveSealed(100ms);
      if (phone->isClosed()) return std::nullopt;
      if (!message) continue;
      if (const auto* result = message->payloadAs<protocol::LockScreenSignInResultPayload>())
        if (result->requestID == request) return result->outcome;
    }
    return std::nullopt;
  }

  x11input_test::Xvfb xvfb;
  MockLogin login;
  std::unique_ptr<locktest::TestLocker> locker;
  std::unique_ptr<phone::TestPhone> phone;
};

TEST_F(LockScreenSignInThroughTheHost, TheRightPasswordUnlocks) {
  const auto outcome = signIn("hunter2");
  ASSERT_TRUE(outcome) << log();
  EXPECT_EQ(*outcome, Outcome::unlocked) << log();
  EXPECT_FALSE(locker->locked());
  EXPECT_EQ(locker->returnsSeen(), 1);
  EXPECT_TRUE(stopsCleanly()) << log();
}

TEST_F(LockScreenSignInThroughTheHost, AWrongPasswordLeavesTheScreenLocked) {
  const auto outcome = signIn("hunter3");
  ASSERT_TRUE(outcome) << log();
  EXPECT_EQ(*outcome, Outcome::stillLocked) << log();
  EXPECT_TRUE(locker->locked());
  EXPECT_EQ(locker->returnsSeen(), 1);
}

}  // namespace
