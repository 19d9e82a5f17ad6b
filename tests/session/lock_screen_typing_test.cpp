#include "session/lock_screen_typing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lock_screen_effects.hpp"
#include "support/virtual_time.hpp"

namespace locktest {

using namespace std::chrono_literals;

// A login window whose state changes at scripted virtual times.
struct FakeLoginWindow final : app::LockScreenSignInEffects, session::LockerKeyboardProbe {
  explicit FakeLoginWindow(support::VirtualTimers& timers) : timers(timers), start(timers.clock().uptimeNow()) {}

  struct Event {
    std::chrono::milliseconds at;
    std::string what;  // "prepare", "type", "return"
    bool operator==(const Event&) const = default;
  };

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timers.clock().uptimeNow() - start);
  }

  void prepare() override { events.push_back({elapsed(), "prepare"}); }
  bool isLidClosed() override { return lidClosedAt && elapsed() >= *lidClosedAt; }
  bool isScreenLocked() override {
    if (unlockedAt && elapsed() >= *unlockedAt) return false;
    return locked;
  }
  bool isDisplayAsleep() override { return asleepUntil && elapsed() < *asleepUntil; }
  bool typeCharacter(char32_t scalar) override {
    if (unpostable && scalar == *unpostable) return false;
    typed.push_back(scalar);
    events.push_back({elapsed(), "type"});
    return true;
  }
  void pressReturn() override {
    events.push_back({elapsed(), "return"});
    if (acceptsOnReturn) locked = false;
  }
  boost::asio::awaitable<void> pause(std::chrono::nanoseconds duration) override {
    auto sleeping = timers.sleepFor(duration);
    const auto slept = co_await std::move(sleeping);
    static_cast<void>(slept);
  }
  bool lockerHoldsKeyboard() override { return lockerHolds && !(lockerLetsGoAt && elapsed() >= *lockerLetsGoAt); }
  void endTyping() override { ++ended; }

  std::size_t count(const std::string& what) const {
    std::size_t n = 0;
    for (const auto& e : events) n += e.what == what;
    return n;
  }

  support::VirtualTimers& timers;
  platform::UptimeClock::time_point start;
  bool locked = true;
  bool acceptsOnReturn = true;
  bool lockerHolds = true;
  std::optional<std::chrono::milliseconds> lidClosedAt, unlockedAt, asleepUntil, lockerLetsGoAt;
  std::optional<char32_t> unpostable;
  std::u32string typed;
  std::vector<Event> events;
  int ended = 0;
};

inline security::crypto::SecretBytes secretOf(std::string_view text) {
  return security::crypto::SecretBytes(
      protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <typename T>
boost::asio::awaitable<void> storeResult(std::optional<T>* result, boost::asio::awaitable<T> work) {
  auto value = co_await std::move(work);
  result->emplace(std::move(value));
}

// Runs a coroutine to completion on virtual time, a millisecond at a time.
template <typename T>
std::optional<T> runOnVirtualTime(boost::asio::io_context& io, support::VirtualTimers& timers,
                                  boost::asio::awaitable<T> work, std::chrono::nanoseconds limit = 60s) {
  std::optional<T> result;
  auto body = storeResult(&result, std::move(work));
  boost::asio::co_spawn(io, std::move(body), boost::asio::detached);
  timers.runUntilIdle();
  for (std::chrono::nanoseconds spent{0}; !result && spent < limit; spent += 1ms) timers.advance(1ms);
  return result;
}

}  // namespace locktest

using namespace std::chrono_literals;
using app::SignInOutcome;
using locktest::FakeLoginWindow;

namespace {

struct Typing : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  FakeLoginWindow window{timers};
  session::LockScreenTyping typing{window, window};

  std::optional<SignInOutcome> type(std::string_view password) {
    return locktest::runOnVirtualTime(io, timers, typing.typePassword(locktest::secretOf(password)));
  }
  std::vector<std::chrono::milliseconds> times(const std::string& what) const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& e : window.events)
      if (e.what == what) out.push_back(e.at);
    return out;
  }
};

TEST_F(Typing, SettlesThenTypesEachCharacterThenReturn) {
  EXPECT_EQ(type("pässw"), SignInOutcome::unlocked);
  EXPECT_EQ(window.typed, U"pässw");  // é-like characters go as one key press each
  EXPECT_EQ(times("prepare"), std::vector{0ms});
  EXPECT_EQ(times("type"), (std::vector{1200ms, 1208ms, 1216ms, 1224ms, 1232ms}));
  EXPECT_EQ(times("return"), std::vector{1240ms});
}

TEST_F(Typing, WaitsForTheDisplayToWake) {
  window.asleepUntil = 1000ms;
  EXPECT_EQ(type("ab"), SignInOutcome::unlocked);
  EXPECT_EQ(times("type"), (std::vector{2200ms, 2208ms}));
}

TEST_F(Typing, WrongPasswordIsStillLockedEightSecondsAfterReturn) {
  window.acceptsOnReturn = false;
  EXPECT_EQ(type("wrong"), SignInOutcome::stillLocked);
  EXPECT_EQ(times("return"), std::vector{1240ms});
  EXPECT_EQ(window.elapsed(), 1240ms + 8000ms);
}

TEST_F(Typing, UnlockArrivingDuringTheWaitCountsAsUnlocked) {
  window.acceptsOnReturn = false;
  window.unlockedAt = 3000ms;
  EXPECT_EQ(type("pw"), SignInOutcome::unlocked);
  EXPECT_EQ(window.elapsed(), 3016ms);  // the first poll at or after 3 s
}

// Every way out that types nothing, or stops before Return.
TEST_F(Typing, EndsEarly) {
  struct Case {
    const char* name;
    std::string password;
    std::function<void(FakeLoginWindow&)> setUp;
    SignInOutcome outcome;
    std::size_t typed;
    bool prepared;
  };
  const std::vector<Case> cases = {
      {"newline", "pass\nword", [](FakeLoginWindow&) {}, SignInOutcome::invalid, 0, false},
      {"control", std::string("pa\x01ss"), [](FakeLoginWindow&) {}, SignInOutcome::invalid, 0, false},
      {"empty", "", [](FakeLoginWindow&) {}, SignInOutcome::invalid, 0, false},
      {"lid closed", "pw", [](FakeLoginWindow& w) { w.lidClosedAt = 0ms; }, SignInOutcome::lidClosed, 0, false},
      {"not locked", "pw", [](FakeLoginWindow& w) { w.locked = false; }, SignInOutcome::notLocked, 0, false},
      {"display stays asleep", "pw", [](FakeLoginWindow& w) { w.asleepUntil = 1h; }, SignInOutcome::notReady, 0,
       true},
      {"lid closes while settling", "pw", [](FakeLoginWindow& w) { w.lidClosedAt = 500ms; },
       SignInOutcome::lidClosed, 0, true},
      {"no locker holds the keyboard", "pw", [](FakeLoginWindow& w) { w.lockerHolds = false; },
       SignInOutcome::notReady, 0, true},
      {"locker lets go while typing", "abcdef", [](FakeLoginWindow& w) { w.lockerLetsGoAt = 1210ms; },
       SignInOutcome::notReady, 2, true},
      {"unlocked by someone while typing", "abcdef", [](FakeLoginWindow& w) { w.unlockedAt = 1210ms; },
       SignInOutcome::notLocked, 2, true},
      {"character the layout lacks", "ab\u00e9cd", [](FakeLoginWindow& w) { w.unpostable = U'\u00e9'; },
       SignInOutcome::notReady, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context caseIO;
    support::VirtualClock caseClock;
    support::VirtualTimers caseTimers{caseIO, caseClock};
    FakeLoginWindow w{caseTimers};
    c.setUp(w);
    session::LockScreenTyping t{w, w};
    const auto outcome =
        locktest::runOnVirtualTime(caseIO, caseTimers, t.typePassword(locktest::secretOf(c.password)));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(w.count("type"), c.typed);
    EXPECT_EQ(w.count("return"), 0u);
    EXPECT_EQ(w.count("prepare"), c.prepared ? 1u : 0u);
    EXPECT_EQ(w.ended, c.prepared ? 1 : 0) << "what typing set up goes once it was prepared";
  }
}

TEST_F(Typing, DisplayNotWakingGivesUpAfterThreeSeconds) {
  window.asleepUntil = 1h;
  EXPECT_EQ(type("pw"), SignInOutcome::notReady);
  EXPECT_EQ(window.elapsed(), 3000ms);
}

// The login keyboard posts layout strokes, and keys bound for the moment
// for what the layout lacks.
struct RecordingKeys final : input::KeyEventSink, input::KeyboardLayoutSource {
  std::optional<std::uint16_t> defaultKeyCode(input::SpecialKey key) override {
    if (key == input::SpecialKey::return_) return 36;
    return std::nullopt;
  }
  void postKey(std::uint16_t keyCode, bool down, input::ModifierKeys, bool) override {
    keys.push_back({keyCode, down});
  }
  void postUnicode(std::string_view chunk) override { unicode.emplace_back(chunk); }
  bool postOnBoundKey(char32_t scalar) override {
    if (!binds) return false;
    bound.push_back(scalar);
    return true;
  }
  void releaseBoundKeys() override { ++released; }
  std::optional<std::string> currentSourceID() override { return "us"; }
  std::optional<input::KeyboardLayoutMap> buildCurrentMap() override {
    input::KeyboardLayoutMap map;
    map.sourceID = "us";
    map.strokes["a"] = {10, {}};
    map.strokes["\u00e9"] = {11, {}};
    return map;
  }
  std::vector<std::pair<std::uint16_t, bool>> keys;
  std::vector<std::string> unicode;
  bool binds = true;
  std::u32string bound;
  int released = 0;
};

TEST(InjectedSignInKeyboard, LayoutStrokesFirstThenKeysBoundUntilTheTypingEnds) {
  RecordingKeys keys;
  input::KeyboardInjector injector(keys, keys);
  session::InjectedSignInKeyboard keyboard(injector);
  keyboard.captureLayout();
  EXPECT_TRUE(keyboard.postCharacter(U'a'));
  EXPECT_TRUE(keyboard.postCharacter(U'\u00e9'));
  EXPECT_TRUE(keyboard.postCharacter(U'z'));
  EXPECT_TRUE(keyboard.postCharacter(U'\u20ac'));
  EXPECT_FALSE(keyboard.postCharacter(U'\t'));
  keyboard.pressReturn();
  EXPECT_TRUE(keys.unicode.empty()) << "a secret never goes as free text";
  EXPECT_EQ(keys.bound, U"z\u20ac");
  using K = std::pair<std::uint16_t, bool>;
  EXPECT_EQ(keys.keys, (std::vector<K>{{10, true}, {10, false}, {11, true}, {11, false}, {36, true}, {36, false}}));
  EXPECT_EQ(keys.released, 0);
  keyboard.endTyping();
  EXPECT_EQ(keys.released, 1);
  EXPECT_FALSE(keyboard.displayAsleep());

  // Where the platform binds no keys, what the layout lacks cannot be typed.
  keys.binds = false;
  EXPECT_FALSE(keyboard.postCharacter(U'z'));
  EXPECT_TRUE(keyboard.postCharacter(U'a'));
}

}  // namespace
