// The whole sign-in typed through XTest into a test locker on a private Xvfb.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>

#include "app/lock_screen_effects.hpp"
#include "input/keyboard_posting.hpp"
#include "platform/linux/lock_screen_x11/x11_display_power.hpp"
#include "platform/linux/lock_screen_x11/x11_locker_probe.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"
#include "platform/linux/x11_input/x11_keyboard.hpp"
#include "platform/timers.hpp"
#include "session/lock_screen_sign_in.hpp"
#include "session/lock_screen_typing.hpp"
#include "session/relock.hpp"
#include "support/xvfb.hpp"
#include "test_locker.hpp"

using namespace std::chrono_literals;
using app::SignInOutcome;

namespace {

constexpr const char* password = "Open Sesame-42!";
const protocol::Uuid phone = *protocol::Uuid::parse("6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42");

// Locked for as long as the test locker says so; locked with no locker too.
struct LockerSession final : app::SessionLockState {
  bool lidClosed() override { return false; }
  bool sessionOnConsole() override { return true; }
  bool screenLocked() override { return locker ? locker->locked() : true; }
  std::expected<void, std::string> lock() override { return {}; }
  void declareUserActivity() override {}
  const locktest::TestLocker* locker = nullptr;
};

struct Host final : session::SignInHost {
  bool lidIsClosed() override { return false; }
  app::SignInFacts signInFacts() override { return {true, true, true, true}; }
  std::optional<protocol::MacStatusPayload>& storedMacStatus() override { return status; }
  void evaluateLidSession(std::string_view) override {}
  bool hasControlRoute(const protocol::Uuid&) override { return true; }
  boost::asio::awaitable<bool> sendToPhone(std::shared_ptr<security::SecureChannel>,
                                           protocol::ProtocolMessage message) override {
    if (auto* r = message.payloadAs<protocol::LockScreenSignInResultPayload>()) result = *r;
    co_return true;
  }
  std::optional<protocol::MacStatusPayload> status;
  std::optional<protocol::LockScreenSignInResultPayload> result;
};

struct NoRelockFacts final : session::RelockFacts {
  bool phoneIsBack(const protocol::Uuid&) override { return true; }
  bool agentTaskRunning() override { return false; }
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied() override { return std::nullopt; }
  double localIdleSeconds() override { return 0; }
};

struct LockScreenX11 : ::testing::Test {
  testsupport::Xvfb xvfb{{640, 480}};
  std::unique_ptr<platform::x11input::X11InputDisplay> display;
  std::unique_ptr<platform::x11input::X11Keyboard> keys;
  std::unique_ptr<platform::lockscreenx11::X11LockerKeyboardProbe> probe;
  std::unique_ptr<platform::lockscreenx11::X11DisplayPower> power;

  void SetUp() override {
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
    display = platform::x11input::X11InputDisplay::open(xvfb.name());
    ASSERT_TRUE(display);
    keys = platform::x11input::X11Keyboard::create(*display);
    ASSERT_TRUE(keys);
    probe = platform::lockscreenx11::X11LockerKeyboardProbe::open(xvfb.name());
    ASSERT_TRUE(probe);
    power = platform::lockscreenx11::X11DisplayPower::open(xvfb.name());
    ASSERT_TRUE(power);
    // Xvfb has no power management: its monitors never sleep.
    EXPECT_FALSE(power->displayAsleep());
  }

  // One sign-in through the flow on real timers, typed by XTest.
  std::optional<SignInOutcome> signIn(const locktest::TestLocker* locker, std::string_view secret) {
    boost::asio::io_context io;
    platform::SystemTimers timers;
    LockerSession lockState;
    lockState.locker = locker;
    input::KeyboardInjector injector(*keys, *keys);
    session::InjectedSignInKeyboard keyboard(injector, [this] { return power->displayAsleep(); });
    app::MacLockScreenSignInEffects effects(lockState, keyboard, timers);
    session::LockScreenTyping typing(effects, *probe);
    NoRelockFacts facts;
    session::RelockAfterSignIn relock(io.get_executor(), timers, lockState, facts);
    Host host;
    session::LockScreenSignInFlow flow(io.get_executor(), timers, host, typing, relock);

    protocol::LockScreenSignInRequestPayload request{protocol::Uuid::random(),
                                                     protocol::Bytes(secret.begin(), secret.end())};
    flow.handleLockScreenSignIn(request, phone, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!host.result && std::chrono::steady_clock::now() < deadline) {
      io.run_for(20ms);
      display->pump();
    }
    if (!host.result) return std::nullopt;
    EXPECT_EQ(host.result->requestID, request.requestID);
    return host.result->outcome;
  }
};

TEST_F(LockScreenX11, TheRightPasswordUnlocks) {
  locktest::TestLocker locker(xvfb.name(), password);
  ASSERT_TRUE(locker.holding());
  EXPECT_EQ(signIn(&locker, password), SignInOutcome::unlocked);
  EXPECT_FALSE(locker.locked());
  EXPECT_EQ(locker.returnsSeen(), 1);
}

TEST_F(LockScreenX11, AWrongPasswordStaysLocked) {
  locktest::TestLocker locker(xvfb.name(), password);
  ASSERT_TRUE(locker.holding());
  EXPECT_EQ(signIn(&locker, "open sesame"), SignInOutcome::stillLocked);
  EXPECT_TRUE(locker.locked());
  EXPECT_EQ(locker.returnsSeen(), 1);
}

TEST_F(LockScreenX11, NothingIsTypedWithoutALockerHoldingTheKeyboard) {
  EXPECT_EQ(signIn(nullptr, password), SignInOutcome::notReady);
}

TEST_F(LockScreenX11, APasswordWithCharactersTheLayoutLacksUnlocks) {
  // A US layout has no key for é or €: each goes on a key bound to it
  // until the sign-in ends.
  for (const char* secret : {"caf\u00e9", "\u00e9t\u00e9 \u20ac5"}) {
    SCOPED_TRACE(secret);
    locktest::TestLocker locker(xvfb.name(), secret);
    ASSERT_TRUE(locker.holding());
    EXPECT_EQ(signIn(&locker, secret), SignInOutcome::unlocked);
    EXPECT_FALSE(locker.locked());
    EXPECT_EQ(locker.returnsSeen(), 1);
  }
}

}  // namespace
