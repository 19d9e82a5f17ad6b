#include "session/relock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <limits>

#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

using namespace std::chrono_literals;
using platform::LogLevel;

namespace {

struct FakeSession final : app::SessionLockState {
  explicit FakeSession(support::VirtualClock& clock) : clock(clock) {}
  bool lidClosed() override { return false; }
  bool sessionOnConsole() override { return true; }
  bool screenLocked() override { return locked; }
  std::expected<void, std::string> lock() override {
    lockedAt = clock.wallNow();
    if (!lockRefused) locked = lockEngages;
    if (lockRefused) return std::unexpected(std::string("refused"));
    return {};
  }
  void declareUserActivity() override {}

  support::VirtualClock& clock;
  bool locked = false;
  bool lockEngages = true;
  bool lockRefused = false;
  std::optional<platform::WallClock::time_point> lockedAt;
};

struct FakeFacts final : session::RelockFacts {
  explicit FakeFacts(support::VirtualClock& clock) : clock(clock) {}
  bool phoneIsBack(const protocol::Uuid&) override { return back; }
  bool agentTaskRunning() override { return taskRunning; }
  std::optional<platform::WallClock::time_point> lastRemoteInputApplied() override { return lastInput; }
  double localIdleSeconds() override {
    if (!lastLocalInput) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(clock.wallNow() - *lastLocalInput).count();
  }

  support::VirtualClock& clock;
  bool back = false;
  bool taskRunning = false;
  std::optional<platform::WallClock::time_point> lastInput, lastLocalInput;
};

const protocol::Uuid phone = *protocol::Uuid::parse("6F1C2B9E-0D34-4A77-9A51-2E8C1B0F7D42");
const protocol::Uuid otherPhone = *protocol::Uuid::parse("0B7E5D31-8C22-4F1A-B6E4-93A0C5D2E817");

struct Relock : ::testing::Test {
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  FakeSession session{clock};
  FakeFacts facts{clock};
  session::RelockAfterSignIn relock{io.get_executor(), timers, session, facts};
  platform::WallClock::time_point leftAt;

  // The phone signed in, then left at t = 0.
  void phoneLeaves() {
    relock.noteSignInUnlock(phone, true);
    leftAt = clock.wallNow();
    relock.scheduleRelock(phone);
    timers.runUntilIdle();
  }
  std::chrono::seconds now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow() - leftAt);
  }
  // Runs second by second until `until`, calling `script` with the time first.
  void runUntil(std::chrono::seconds until, const std::function<void(std::chrono::seconds)>& script = {}) {
    while (now() < until) {
      if (script) script(now());
      timers.advance(1s);
    }
  }
  std::optional<std::chrono::seconds> lockedAfter() const {
    if (!session.lockedAt) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(*session.lockedAt - leftAt);
  }
  bool logged(std::string_view prefix, LogLevel level = LogLevel::notice) const {
    return log.contains("Security", level, prefix);
  }
};

// When the Mac locks after the phone left, with nobody at the Mac itself.
TEST(RelockDecision, Times) {
  using Script = std::function<void(FakeFacts&, platform::WallClock::time_point now, std::chrono::seconds t)>;
  struct Case {
    const char* name;
    Script script;
    std::chrono::seconds earliest, latest;  // the lock falls in [earliest, latest]
  };
  const std::vector<Case> cases = {
      {"nobody around", [](FakeFacts&, auto, auto) {}, 120s, 122s},
      {"agent task from 10 s to 300 s", [](FakeFacts& f, auto, auto t) { f.taskRunning = t >= 10s && t < 300s; },
       300s, 302s},
      {"agent task still running at the limit", [](FakeFacts& f, auto, auto t) { f.taskRunning = t >= 10s; }, 600s,
       602s},
      {"another phone's input until 400 s",
       [](FakeFacts& f, auto now, auto t) {
         if (t <= 400s && t.count() % 10 == 0) f.lastInput = now;
       },
       460s, 462s},
      {"another phone's input never stops", [](FakeFacts& f, auto now, auto) { f.lastInput = now; }, 600s, 602s},
      {"local use while the agent works to the limit",
       [](FakeFacts& f, auto now, auto t) {
         f.taskRunning = true;
         if (t == 50s) f.lastLocalInput = now;
       },
       600s, 602s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::CapturingLogSink log;
    boost::asio::io_context io;
    support::VirtualClock clock;
    support::VirtualTimers timers{io, clock};
    FakeSession session{clock};
    FakeFacts facts{clock};
    session::RelockAfterSignIn relock{io.get_executor(), timers, session, facts};
    const auto left = clock.wallNow();
    relock.noteSignInUnlock(phone, false);  // left while signing in: the count starts now
    EXPECT_TRUE(relock.relockPending());
    while (clock.wallNow() - left < 700s && !session.lockedAt) {
      c.script(facts, clock.wallNow(), std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow() - left));
      timers.advance(1s);
    }
    ASSERT_TRUE(session.lockedAt);
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(*session.lockedAt - left);
    EXPECT_GE(at, c.earliest);
    EXPECT_LE(at, c.latest);
    EXPECT_TRUE(session.locked);
    EXPECT_FALSE(relock.signedInDevice());
    EXPECT_TRUE(log.contains("Security", LogLevel::notice,
                             "Locking the Mac: the iPhone that signed in left and didn't come back"));
  }
}

TEST_F(Relock, LocalUseAfterThePhoneLeftKeepsTheMacUnlocked) {
  phoneLeaves();
  runUntil(130s, [this](std::chrono::seconds t) {
    if (t == 50s) facts.lastLocalInput = clock.wallNow();
  });
  EXPECT_FALSE(session.lockedAt);
  EXPECT_TRUE(logged("Not locking the Mac after the iPhone left: localUse"));
  EXPECT_FALSE(relock.signedInDevice());
}

TEST_F(Relock, AlreadyLockedIsNotLockedAgain) {
  phoneLeaves();
  runUntil(100s);
  session.locked = true;
  runUntil(130s);
  EXPECT_FALSE(session.lockedAt);
  EXPECT_TRUE(logged("Not locking the Mac after the iPhone left: alreadyLocked"));
}

TEST_F(Relock, ScreenLockNoticeEndsTheCount) {
  phoneLeaves();
  runUntil(60s);
  relock.screenDidLock();
  runUntil(300s);
  EXPECT_FALSE(session.lockedAt);
  EXPECT_FALSE(relock.signedInDevice());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(Relock, PhoneComingBackKeepsItRecordedAndRestartsTheWait) {
  phoneLeaves();
  runUntil(30s);
  facts.back = true;
  runUntil(35s);
  EXPECT_EQ(relock.signedInDevice(), phone);
  EXPECT_FALSE(relock.relockPending());
  facts.back = false;
  runUntil(200s);
  EXPECT_FALSE(session.lockedAt);

  relock.scheduleRelock(phone);  // it leaves again at 200 s
  runUntil(319s);
  EXPECT_FALSE(session.lockedAt);
  runUntil(323s);
  ASSERT_TRUE(session.lockedAt);
  EXPECT_GE(*lockedAfter(), 320s);
}

TEST_F(Relock, ReadmissionCancelsThePendingRelock) {
  phoneLeaves();
  runUntil(30s);
  relock.cancelPendingRelock(phone);
  EXPECT_FALSE(relock.relockPending());
  EXPECT_EQ(relock.signedInDevice(), phone);
  runUntil(300s);
  EXPECT_FALSE(session.lockedAt);
}

TEST_F(Relock, AnotherPhonesSignInReplacesTheRecord) {
  phoneLeaves();
  runUntil(30s);
  relock.noteSignInUnlock(otherPhone, true);
  relock.scheduleRelock(phone);  // the first phone's late link end changes nothing
  EXPECT_FALSE(relock.relockPending());
  runUntil(300s);
  EXPECT_FALSE(session.lockedAt);
  EXPECT_EQ(relock.signedInDevice(), otherPhone);
}

TEST_F(Relock, ALockThatDoesNotEngageIsLoggedAsAnError) {
  struct Case {
    const char* name;
    bool refused, engages;
  };
  for (auto c : {Case{"refused", true, true}, Case{"never locks", false, false}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    session.lockedAt.reset();
    session.locked = false;
    session.lockRefused = c.refused;
    session.lockEngages = c.engages;
    phoneLeaves();
    runUntil(140s);
    EXPECT_TRUE(session.lockedAt);
    EXPECT_FALSE(session.locked);
    EXPECT_TRUE(logged("Locking the session failed", LogLevel::error));
    EXPECT_FALSE(relock.signedInDevice());
  }
}

TEST_F(Relock, DestroyedWhileCountingDoesNothing) {
  auto owned = std::make_unique<session::RelockAfterSignIn>(io.get_executor(), timers, session, facts);
  owned->noteSignInUnlock(phone, false);
  leftAt = clock.wallNow();
  runUntil(10s);
  owned.reset();
  runUntil(300s);
  EXPECT_FALSE(session.lockedAt);
}

}  // namespace
