/*
 * Checks how a pairing code is issued, expires, counts wrong entries and gives way to a lock-out,
 * and how the random number behind it is drawn. The fixture feeds the coordinator a virtual clock
 * and a queue of numbers, so limits can be tested to the nanosecond and code texts are known
 * beforehand. Tests drive it through ensureCode(), recordFailedAttempt() and the calls that end an
 * attempt, then read the observable values and codeState(), which is told the moment to judge. The
 * draw tests at the end skip the fixture, because they need their own byte source or the
 * coordinator's built-in one.
 */
#include "pairing/pairing_coordinator.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/virtual_time.hpp"

namespace pairing {
namespace {

using namespace std::chrono_literals;
using Outcome = PairingCoordinator::Outcome;

class PairingCoordinatorTest : public ::testing::Test {
 protected:
  // Hands out queued numbers front first and falls back to 123456 once the queue is empty, so a
  // test that sees "123456" after using up its queue is seeing the fallback.
  std::uint32_t draw() {
    if (codes.empty()) return 123456;
    auto next = codes.front();
    codes.pop_front();
    return next;
  }
  PairingCoordinator::Time now() const { return clock.continuousNow(); }
  void wrongCodes(int count) {
    for (int i = 0; i < count; ++i) coordinator.recordFailedAttempt();
  }

  support::VirtualClock clock;
  std::deque<std::uint32_t> codes;
  // Must stay below clock and codes: it reads both while it lives, and members are destroyed in
  // reverse order, so it goes before them.
  PairingCoordinator coordinator{clock, [this] { return draw(); }};
};

TEST_F(PairingCoordinatorTest, FreshCodeLivesFor180Seconds) {
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::noCode());
  EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);

  coordinator.ensureCode();
  const auto issued = now();
  EXPECT_EQ(coordinator.activeCode().value(), "123456");
  EXPECT_EQ(coordinator.expiresAt().value(), issued + 180s);
  // The end of the lifetime is exclusive: 1 ns before 180 s the code is active, at exactly 180 s
  // it is expired. Passing the moment in tests both sides without moving the clock.
  EXPECT_EQ(coordinator.codeState(issued + 180s - 1ns), PairingCodeState::active("123456"));
  EXPECT_EQ(coordinator.codeState(issued + 180s), PairingCodeState::expired());

  // Time alone does not clear an expired code.
  clock.advance(10min);
  EXPECT_EQ(coordinator.activeCode().value(), "123456");
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::expired());
}

TEST_F(PairingCoordinatorTest, LeadingZeros) {
  // Draws are plain numbers and the code is their text padded to six digits, so 42 must show as
  // "000042" and 0 as "000000".
  codes = {42, 0, 999999};
  for (const char* code : {"000042", "000000", "999999"}) {
    coordinator.ensureCode();
    EXPECT_EQ(coordinator.activeCode().value(), code);
  }
}

TEST_F(PairingCoordinatorTest, EnsureCodeReplacesTheCodeOnShow) {
  codes = {111111, 222222};
  coordinator.ensureCode();
  ASSERT_EQ(coordinator.activeCode().value(), "111111");
  wrongCodes(4);
  // fail() also takes the code off show, so the next ensureCode() starts from no code but with an
  // outcome still published.
  coordinator.fail(PairingFailure::notFinished);  // an outcome for the next code to clear
  clock.advance(30s);
  coordinator.ensureCode();
  EXPECT_EQ(coordinator.activeCode().value(), "222222");
  // The lifetime restarts with the new code, so this end lies 210 s after the first code was
  // issued.
  EXPECT_EQ(coordinator.expiresAt().value(), now() + 180s);
  EXPECT_EQ(coordinator.failedAttempts(), 0);
  EXPECT_EQ(coordinator.outcome().value(), std::nullopt);

  // Four wrong codes, then a new code: the next wrong code counts as the first.
  wrongCodes(4);
  // Here a code really is on show when it is replaced. The count goes 4, back to 0, then 4 again,
  // so eight wrong entries in all leave the code active and only the ninth, the fifth for this
  // code, locks out.
  coordinator.ensureCode();
  wrongCodes(4);
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::active("123456"));
  wrongCodes(1);
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::lockedOut());
}

TEST_F(PairingCoordinatorTest, FifthWrongCodeLocksOutFor60Seconds) {
  coordinator.ensureCode();
  wrongCodes(4);
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::active("123456"));
  EXPECT_EQ(coordinator.failedAttempts(), 4);

  // The gap separates the fifth wrong code from the issue time, so the check on lockoutEndsAt()
  // proves that the 60 s run from the fifth wrong code.
  clock.advance(5s);
  wrongCodes(1);
  const auto lockedAt = now();
  EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);
  EXPECT_EQ(coordinator.expiresAt().value(), std::nullopt);
  EXPECT_EQ(coordinator.failedAttempts(), 0);
  EXPECT_TRUE(coordinator.lockedOut());
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::lockedOut());
  EXPECT_EQ(coordinator.outcome().value(), Outcome::lockedOut());
  EXPECT_EQ(coordinator.lockoutEndsAt().value(), lockedAt + 60s);

  clock.advance(60s - 1ns);
  EXPECT_TRUE(coordinator.isLockoutRunning());
  // While the lock-out runs, ensureCode() must change nothing: no code appears and the locked-out
  // outcome is not cleared.
  coordinator.ensureCode();
  EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);
  EXPECT_EQ(coordinator.outcome().value(), Outcome::lockedOut());

  // Still answering locked out after the 60 s, until something clears it.
  clock.advance(1ns);
  // isLockoutRunning() follows the clock and turns false at exactly 60 s, whereas codeState() goes
  // on reporting the lock-out until ensureCode() or the end of the attempt resets it.
  EXPECT_FALSE(coordinator.isLockoutRunning());
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::lockedOut());
  coordinator.ensureCode();
  EXPECT_EQ(coordinator.activeCode().value(), "123456");
  EXPECT_EQ(coordinator.lockoutEndsAt().value(), std::nullopt);
  EXPECT_FALSE(coordinator.lockedOut());
  EXPECT_EQ(coordinator.outcome().value(), std::nullopt);
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::active("123456"));
}

TEST_F(PairingCoordinatorTest, WrongCodesCountAcrossAnExpiredCode) {
  coordinator.ensureCode();
  // 200 s is past the 180 s lifetime, yet wrong entries must still count, or an expired code could
  // be tried without ever locking out.
  clock.advance(200s);
  wrongCodes(5);
  EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::lockedOut());
}

TEST_F(PairingCoordinatorTest, EndingAnAttempt) {
  // Each row holds a call that ends the attempt and the outcome expected afterwards. dismissCode()
  // publishes nothing of its own, so the earlier locked-out outcome remains.
  struct Case {
    const char* name;
    std::function<void(PairingCoordinator&)> end;
    std::optional<Outcome> outcome;
  };
  const Case cases[] = {
      {"paired", [](PairingCoordinator& c) { c.markPaired(); }, Outcome::paired()},
      {"failed", [](PairingCoordinator& c) { c.fail(PairingFailure::identityRejected); },
       Outcome::failed(PairingFailure::identityRejected)},
      {"dismissed", [](PairingCoordinator& c) { c.dismissCode(); }, Outcome::lockedOut()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh coordinator per row, hiding the fixture's, keeps one row's lock-out from blocking
    // the next row's code. The clock stands still, so the lock-out is still running at the last
    // ensureCode().
    PairingCoordinator coordinator(clock);
    coordinator.ensureCode();
    for (int i = 0; i < 5; ++i) coordinator.recordFailedAttempt();
    const auto lockoutEnd = coordinator.lockoutEndsAt().value();
    c.end(coordinator);
    EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);
    EXPECT_EQ(coordinator.expiresAt().value(), std::nullopt);
    EXPECT_FALSE(coordinator.lockedOut());
    EXPECT_EQ(coordinator.codeState(now()), PairingCodeState::noCode());
    EXPECT_EQ(coordinator.outcome().value(), c.outcome);
    // The running lock-out stays and still blocks a new code.
    EXPECT_EQ(coordinator.lockoutEndsAt().value(), lockoutEnd);
    coordinator.ensureCode();
    EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);
  }
}

TEST_F(PairingCoordinatorTest, FailWithoutACodeStillPublishesTheOutcome) {
  coordinator.fail(PairingFailure::phoneNeedsUpdate);
  EXPECT_EQ(coordinator.outcome().value(), Outcome::failed(PairingFailure::phoneNeedsUpdate));
  // Outcomes compare by their reason too, so two different failures are not equal.
  EXPECT_NE(coordinator.outcome().value(), Outcome::failed(PairingFailure::macNeedsUpdate));
  coordinator.clearOutcome();
  EXPECT_EQ(coordinator.outcome().value(), std::nullopt);
}

TEST_F(PairingCoordinatorTest, EveryAssignmentIsAnnounced) {
  std::vector<std::optional<std::string>> seen;
  auto watch = coordinator.activeCode().subscribe([&](const auto& code) { seen.push_back(code); });
  EXPECT_TRUE(seen.empty());  // not told the current value
  coordinator.ensureCode();
  coordinator.markPaired();
  coordinator.markPaired();  // none again is still announced
  // One entry for the issued code and one for each markPaired(). Observers are told of
  // assignments, not of changes, so they must cope with the same value twice.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"123456", std::nullopt, std::nullopt}));
  watch.cancel();
  coordinator.ensureCode();
  EXPECT_EQ(seen.size(), 3u);
}

// Taking a remainder of all 2^32 values would favour small results, because the top 967,296 values
// do not fill a whole block of 1,000,000. They must be drawn again: 4,293,999,999 gives 999,999 at
// once, while 4,294,000,000 is thrown away and the following 7 is used.
TEST(PairingCodeDrawTest, RejectsTheBiasedTopOfTheRange) {
  // 4,294,000,000 is the largest multiple of 1,000,000 within 2^32.
  struct Case {
    std::vector<std::uint32_t> draws;
    std::uint32_t result;
    std::size_t used;
  };
  const Case cases[] = {
      {{42}, 42, 1},
      {{4'293'999'999u}, 999'999, 1},
      {{4'294'000'000u, 7}, 7, 2},
      {{0xFFFFFFFFu, 4'294'967'000u, 1'000'123}, 123, 3},
  };
  for (const auto& c : cases) {
    std::size_t used = 0;
    auto fill = [&](std::span<std::uint8_t> out) {
      ASSERT_EQ(out.size(), 4u);
      // at() throws if more numbers are requested than the row lists, so an extra draw cannot go
      // unnoticed.
      const auto v = c.draws.at(used++);
      // Most significant byte first: 42 is delivered as 0, 0, 0, 42, and the function under test
      // has to assemble it in that order.
      out[0] = std::uint8_t(v >> 24);
      out[1] = std::uint8_t(v >> 16);
      out[2] = std::uint8_t(v >> 8);
      out[3] = std::uint8_t(v);
    };
    EXPECT_EQ(uniformRandomBelow(1'000'000, fill), c.result);
    EXPECT_EQ(used, c.used);
  }
}

TEST(PairingCodeDrawTest, SecureCodesAreSixDigits) {
  support::VirtualClock clock;
  PairingCoordinator coordinator(clock);
  // About one code in ten starts with a zero, so 200 rounds practically always include some that
  // need padding.
  for (int i = 0; i < 200; ++i) {
    coordinator.ensureCode();
    const auto& code = coordinator.activeCode().value();
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), 6u);
    ASSERT_EQ(code->find_first_not_of("0123456789"), std::string::npos) << *code;
  }
}

}  // namespace
}  // namespace pairing
