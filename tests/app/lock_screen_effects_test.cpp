/*
 * Runs the sign-in effects and the confirmed locking of a session against a fake session and a
 * fake keyboard. The tests set fields on the fakes, make the call and read back what was recorded.
 * The fixture's lock() spawns the locking coroutine and moves virtual time beyond its limit, so a
 * timeout costs no real waiting.
 */
#include "app/lock_screen_effects.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;

struct FakeSession final : app::SessionLockState {
  bool lid = false, console = true, locked = false, lockFails = false;
  // With 3, the first three reads return false while counting down to 0, and the fourth sets
  // `locked` and returns true.
  int lockAfterPolls = -1;  // the locker engages after this many reads; -1 never
  int activity = 0;
  bool lidClosed() override { return lid; }
  bool sessionOnConsole() override { return console; }
  bool screenLocked() override {
    if (lockAfterPolls == 0) locked = true;
    if (lockAfterPolls > 0) --lockAfterPolls;
    return locked;
  }
  // Success means just that the request was accepted; `locked` stays as it is until screenLocked()
  // is polled often enough.
  std::expected<void, std::string> lock() override {
    if (lockFails) return std::unexpected(std::string("denied"));
    return {};
  }
  void declareUserActivity() override { ++activity; }
};

struct FakeKeyboard final : app::SignInKeyboard {
  int captures = 0;
  std::u32string typed;
  void captureLayout() override { ++captures; }
  bool postCharacter(char32_t c) override {
    typed += c;
    return true;
  }
  // Return goes into the same string as the characters, so one comparison also checks their order.
  void pressReturn() override { typed += U'⏎'; }
  bool displayAsleep() override { return false; }
};

struct EffectsFixture : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  support::CapturingLogSink log;
  FakeSession session;
  FakeKeyboard keyboard;

  // An empty result means the coroutine never finished. It writes to this frame's locals by
  // reference, so it must be done before lock() returns; the extra second beyond the limit leaves
  // room for that.
  std::optional<bool> lock(std::chrono::milliseconds limit) {
    std::optional<bool> result;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result = co_await app::lockSessionAndConfirm(session, timers, limit); },
        boost::asio::detached);
    timers.runUntilIdle();
    timers.advance(limit + 1s);
    return result;
  }
};

TEST_F(EffectsFixture, EffectsPassThroughAndRefuseControls) {
  app::MacLockScreenSignInEffects effects(session, keyboard, timers);
  effects.prepare();
  effects.prepare();
  EXPECT_EQ(keyboard.captures, 2);
  EXPECT_EQ(session.activity, 2);
  EXPECT_TRUE(effects.typeCharacter(U'é'));
  // The newline is refused before it reaches the keyboard, as the typed text below shows: it holds
  // the é and the Return mark, nothing between them.
  EXPECT_FALSE(effects.typeCharacter(U'\n'));
  effects.pressReturn();
  EXPECT_EQ(keyboard.typed, U"é⏎");
  session.locked = true;
  EXPECT_TRUE(effects.isScreenLocked());
  session.console = false;  // locked, but not the console's session
  EXPECT_FALSE(effects.isScreenLocked());
}

TEST_F(EffectsFixture, LockIsConfirmedFromTheLockState) {
  session.lockAfterPolls = 3;
  EXPECT_EQ(lock(2s), true);
  EXPECT_TRUE(log.records().empty());
}

// Covers two ways to fail: the lock is accepted but the screen state never follows within the
// limit, or the lock call itself is refused and its reason lands in the log.
TEST_F(EffectsFixture, ALockThatDoesNotEngageIsAnError) {
  EXPECT_EQ(lock(1s), false);
  EXPECT_TRUE(log.contains("Security", platform::LogLevel::error, "Locking the session failed: the screen did not lock"));
  session.lockFails = true;
  EXPECT_EQ(lock(1s), false);
  EXPECT_TRUE(log.contains("Security", platform::LogLevel::error, "Locking the session failed (denied)"));
}

}  // namespace
