// Lock-screen sign-in through the host program: a locker on a private Xvfb
// holds the keyboard while a mock login manager on a private bus reports the
// session locked; the phone's password is typed into the locker.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "e2e_input/host_fixture.hpp"
#include "lock_screen_x11/test_locker.hpp"
#include "support/phone/test_phone.hpp"
#include "support/private_bus.hpp"
#include "support/wait_for.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ProtocolMessage;
using Outcome = protocol::LockScreenSignInResultPayload::Outcome;

constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";

// The private bus as the system bus, with the mock login manager and one
// active console session "c1" whose screen is locked.
class MockLogin {
 public:
  MockLogin() {
    ready_ = bus_.connected() && bus_.addTemplate("logind", "org.freedesktop.login1") &&
             bus_.addLogindSession("c1") &&
             // The template lacks the lid switch that a real login manager has.
             bus_.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                       "AddProperty", "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", 0) &&
             setLocked(true);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return bus_.address(); }
  // The test's bus connection: the test thread only.
  bool setLidClosed(bool closed) {
    return bus_.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Set",
                     "ssv", "org.freedesktop.login1.Manager", "LidClosed", "b", closed ? 1 : 0);
  }
  // How often the host asked the login manager to lock the session.
  std::size_t locks() { return bus_.methodCalls("org.freedesktop.login1", sessionPath, "Lock").size(); }
  bool setLocked(bool locked) {
    return bus_.call("org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session", "SetLockedHint", "b",
                     locked ? 1 : 0);
  }

 private:
  testsupport::PrivateBus bus_;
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
    // The relock decides soon after the phone leaves.
    environment_["MACTAVRIN_RELOCK_SECONDS"] = "3";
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

  // The first status that `holds`, within `limit`.
  template <typename Holds>
  std::optional<protocol::MacStatusPayload> statusWhere(Holds holds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = phone->receiveSealed(200ms);
      if (phone->isClosed()) return std::nullopt;
      if (!message) continue;
      if (const auto* status = message->payloadAs<protocol::MacStatusPayload>(); status && holds(*status))
        return *status;
    }
    return std::nullopt;
  }

  // Waits for the host's log to say `text`.
  bool logSays(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Signs in, then the phone says goodbye and leaves.
  void signInAndLeave() {
    ASSERT_EQ(signIn("hunter2"), Outcome::unlocked) << log();
    ASSERT_TRUE(phone->sendSealed(ProtocolMessage::sessionClosing()));
    phone->close();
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

TEST_F(LockScreenSignInThroughTheHost, TheStatusOffersTheSignInUntilTheLidCloses) {
  ASSERT_TRUE(firstStatus_);
  EXPECT_TRUE(firstStatus_->lockScreenSignIn);
  EXPECT_FALSE(firstStatus_->lidClosed);
  EXPECT_TRUE(firstStatus_->screenLocked);

  ASSERT_TRUE(login.setLidClosed(true));
  auto closed = statusWhere([](const auto& s) { return s.lidClosed; }, 12s);
  ASSERT_TRUE(closed) << log();
  EXPECT_FALSE(closed->lockScreenSignIn);
}

TEST_F(LockScreenSignInThroughTheHost, TheScreenLocksAgainOnceThePhoneLeftAndNobodyTyped) {
  signInAndLeave();
  EXPECT_EQ(login.locks(), 0u);
  // The login manager is asked to lock the session; its locker then
  // reports the session locked, as a real one does.
  ASSERT_TRUE(testsupport::waitFor([&] { return login.locks() == 1; }, 15s)) << log();
  ASSERT_TRUE(login.setLocked(true));
  EXPECT_TRUE(logSays("Locking the Mac: the iPhone that signed in left and didn't come back", 5s)) << log();
  EXPECT_EQ(log().find("Not locking the Mac"), std::string::npos) << log();
  EXPECT_EQ(log().find("Locking the session failed"), std::string::npos) << log();
}

TEST_F(LockScreenSignInThroughTheHost, SomebodyTypingOnTheMacKeepsItUnlocked) {
  signInAndLeave();
  // Another X client is the machine's own keyboard for the host.
  std::atomic<bool> typing{true};
  std::thread typist([&, name = xvfb.name()] {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return;
    const auto shift = XKeysymToKeycode(d, XK_Shift_L);
    while (typing) {
      XTestFakeKeyEvent(d, shift, True, CurrentTime);
      XTestFakeKeyEvent(d, shift, False, CurrentTime);
      XFlush(d);
      std::this_thread::sleep_for(300ms);
    }
    XCloseDisplay(d);
  });
  EXPECT_TRUE(logSays("Not locking the Mac after the iPhone left: localUse", 15s)) << log();
  typing = false;
  typist.join();
  EXPECT_EQ(log().find("Locking the Mac:"), std::string::npos) << log();
  EXPECT_EQ(login.locks(), 0u);
}

TEST_F(LockScreenSignInThroughTheHost, AWrongPasswordLeavesTheScreenLocked) {
  const auto outcome = signIn("hunter3");
  ASSERT_TRUE(outcome) << log();
  EXPECT_EQ(*outcome, Outcome::stillLocked) << log();
  EXPECT_TRUE(locker->locked());
  EXPECT_EQ(locker->returnsSeen(), 1);
}

}  // namespace
