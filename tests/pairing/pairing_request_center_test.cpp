/*
 * Checks the prompt that asks the Mac user whether a phone may pair: who gets asked, how the
 * prompt ends and what the waiting flows are told. A flow calls requestPairing() with a callable
 * for rejections and then waits in answer(), while the test plays the user with accept(),
 * decline() and dismiss(). Center and coordinator share one virtual clock, and the center also
 * watches the coordinator's code, so ending a code can close the code screen. Resumed waits run on
 * the io_context, so the loop has to be pumped before their results are read.
 */
#include "pairing/pairing_request_center.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/virtual_time.hpp"

namespace pairing {
namespace {

using namespace std::chrono_literals;
using Decision = PairingRequestGate::Decision;
using Phase = PairingRequestCenter::Phase;

protocol::Uuid phone(std::uint8_t n) {
  protocol::Uuid id;
  id.bytes[15] = n;
  return id;
}

class PairingRequestCenterTest : public ::testing::Test {
 protected:
  // Calls of one flow's end-of-attempt callable.
  struct Ends {
    std::vector<PairingRejection> calls;
  };

  // The recorder is shared with the stored callable, which may run long after this returns. The
  // default argument makes a new one per call, so calls that omit it do not mix.
  Decision request(std::uint8_t n, std::shared_ptr<Ends> ends = std::make_shared<Ends>()) {
    return center.requestPairing(phone(n), "Phone " + std::to_string(n), "iPhone15,2",
                                 [ends](PairingRejection r) { ends->calls.push_back(r); });
  }

  // Starts a flow's wait for the answer; the result appears once it is resumed.
  std::shared_ptr<std::optional<bool>> awaitAnswer(std::uint8_t n) {
    auto result = std::make_shared<std::optional<bool>>();
    boost::asio::co_spawn(io, center.answer(phone(n)), [result](std::exception_ptr e, bool answer) {
      ASSERT_FALSE(e);
      *result = answer;
    });
    // Runs the flow up to its wait, so that a later button press finds it waiting. If the answer
    // is already known, the result is filled on return.
    timers.runUntilIdle();
    return result;
  }

  bool isAsking(std::uint8_t n) const { return center.phase().value() == askingPhase(n); }
  // Must repeat the name and model that request() sends, because the whole phase is compared and
  // not just the phone.
  static Phase askingPhase(std::uint8_t n) {
    return Phase::asking({phone(n), "Phone " + std::to_string(n), "iPhone15,2"});
  }

  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  // Counts up with each code issued, so the text tells which draw it came from: "100001" is the
  // second.
  std::uint32_t nextCode = 100000;
  PairingCoordinator coordinator{clock, [this] { return nextCode++; }};
  int windowRaised = 0;
  PairingRequestCenter center{coordinator, io.get_executor(), timers, [this] { ++windowRaised; }};
};

TEST_F(PairingRequestCenterTest, AcceptShowsAFreshCodeForThatPhone) {
  auto ends = std::make_shared<Ends>();
  ASSERT_EQ(request(1, ends), Decision::ask);
  EXPECT_TRUE(isAsking(1));
  EXPECT_EQ(windowRaised, 1);
  auto answer = awaitAnswer(1);
  EXPECT_FALSE(answer->has_value());

  center.accept();
  timers.runUntilIdle();
  EXPECT_EQ(*answer, true);
  EXPECT_EQ(coordinator.activeCode().value(), "100000");
  EXPECT_EQ(center.phase().value(),
            Phase::showingCode({phone(1), "Phone 1", "iPhone15,2"}));
  EXPECT_TRUE(ends->calls.empty());
  EXPECT_TRUE(center.mayPairWithoutAsking(phone(1)));
  EXPECT_FALSE(center.mayPairWithoutAsking(phone(2)));
  // The code screen belongs to phone 1, so another phone is turned away, while phone 1 itself may
  // go on without a second prompt or another raised window.
  EXPECT_EQ(request(2), Decision::busy);
  EXPECT_EQ(request(1), Decision::proceed);
  EXPECT_EQ(windowRaised, 1);
  // The old timer does not end anything later.
  timers.advance(10min);
  // Ten minutes also outlast the code's 180 s, so an expired code does not close the screen
  // either.
  EXPECT_EQ(center.phase().value()->kind, Phase::Kind::showingCode);
}

TEST_F(PairingRequestCenterTest, DeclineEndsTheAttemptAndCoolsThePhoneDown) {
  auto ends = std::make_shared<Ends>();
  ASSERT_EQ(request(1, ends), Decision::ask);
  auto answer = awaitAnswer(1);
  center.decline();
  // The waiting flow is resumed through the loop, so its answer can only be read after this.
  timers.runUntilIdle();
  EXPECT_EQ(ends->calls, std::vector<PairingRejection>{PairingRejection::declined});
  EXPECT_EQ(text(ends->calls.front()), "The pairing request was declined.");
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(center.phase().value(), std::nullopt);
  EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);

  // Buttons outside asking do nothing.
  center.accept();
  center.decline();
  EXPECT_EQ(center.phase().value(), std::nullopt);
  EXPECT_EQ(ends->calls.size(), 1u);

  // The cooldown is 60 s with an exclusive end: refused at 59 s, asked again at 60 s. The refused
  // request in between does not prolong it.
  timers.advance(59s);
  EXPECT_EQ(request(1), Decision::coolingDown);
  timers.advance(1s);
  EXPECT_EQ(request(1), Decision::ask);
}

TEST_F(PairingRequestCenterTest, UnansweredPromptTimesOutAfter120Seconds) {
  auto ends = std::make_shared<Ends>();
  ASSERT_EQ(request(1, ends), Decision::ask);
  auto answer = awaitAnswer(1);
  // Both sides of the limit: 1 ns before 120 s the prompt is still up, at exactly 120 s it ends.
  timers.advance(120s - 1ns);
  EXPECT_TRUE(isAsking(1));
  EXPECT_TRUE(ends->calls.empty());
  timers.advance(1ns);
  EXPECT_EQ(ends->calls, std::vector<PairingRejection>{PairingRejection::timedOut});
  EXPECT_EQ(text(ends->calls.front()), "The pairing request wasn't answered in time.");
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(center.phase().value(), std::nullopt);
  // A timeout starts a cooldown just as a decline does.
  EXPECT_EQ(request(1), Decision::coolingDown);
}

TEST_F(PairingRequestCenterTest, AnEarlierPromptsTimerDoesNotEndALaterPrompt) {
  ASSERT_EQ(request(1), Decision::ask);
  timers.advance(30s);
  center.decline();
  // Another phone's prompt at 30 s: 90 s later the first timer would have fired.
  auto ends = std::make_shared<Ends>();
  ASSERT_EQ(request(2, ends), Decision::ask);
  // The first timer was due at 120 s, the second prompt runs from 30 s to 150 s. This moves to 149
  // s, past the first and just short of the second.
  timers.advance(119s);
  EXPECT_TRUE(isAsking(2));
  EXPECT_TRUE(ends->calls.empty());
  // One pending timer means that the first was cancelled and did not merely fire without effect.
  // Phone 2 could be asked at once because the cooldown applies to phone 1 alone.
  EXPECT_EQ(timers.pendingCount(), 1u);
  timers.advance(1s);
  EXPECT_EQ(ends->calls, std::vector<PairingRejection>{PairingRejection::timedOut});
}

TEST_F(PairingRequestCenterTest, WithdrawClearsThePromptWithoutCooldown) {
  auto ends = std::make_shared<Ends>();
  ASSERT_EQ(request(1, ends), Decision::ask);
  auto answer = awaitAnswer(1);
  center.withdraw(phone(2));  // not the phone asked about
  EXPECT_TRUE(isAsking(1));

  center.withdraw(phone(1));
  timers.runUntilIdle();
  EXPECT_EQ(*answer, false);
  EXPECT_TRUE(ends->calls.empty());
  EXPECT_EQ(center.phase().value(), std::nullopt);
  // The timer has to go with the prompt, or it would run on into whichever prompt comes next.
  EXPECT_EQ(timers.pendingCount(), 0u);
  EXPECT_EQ(request(1), Decision::ask);
  EXPECT_EQ(windowRaised, 2);
}

TEST_F(PairingRequestCenterTest, SamePhoneAskingTwiceGetsOnePrompt) {
  auto first = std::make_shared<Ends>();
  auto second = std::make_shared<Ends>();
  ASSERT_EQ(request(1, first), Decision::ask);
  auto firstAnswer = awaitAnswer(1);
  timers.advance(50s);
  // A repeated request joins the prompt that is up and replaces the callable for rejections, so
  // only the newer flow hears about the end. Waits are not replaced: both flows get their answer.
  ASSERT_EQ(request(1, second), Decision::alreadyAsking);
  auto secondAnswer = awaitAnswer(1);
  EXPECT_EQ(windowRaised, 1);
  EXPECT_EQ(timers.pendingCount(), 1u);
  // The timer was not restarted by the second request.
  timers.advance(70s);
  EXPECT_TRUE(first->calls.empty());
  EXPECT_EQ(second->calls, std::vector<PairingRejection>{PairingRejection::timedOut});
  EXPECT_EQ(*firstAnswer, false);
  EXPECT_EQ(*secondAnswer, false);
}

TEST_F(PairingRequestCenterTest, SecondRequestThenDecline) {
  auto first = std::make_shared<Ends>();
  auto second = std::make_shared<Ends>();
  ASSERT_EQ(request(1, first), Decision::ask);
  auto firstAnswer = awaitAnswer(1);
  ASSERT_EQ(request(1, second), Decision::alreadyAsking);
  auto secondAnswer = awaitAnswer(1);
  // Same rule as for a timeout: the later callable gets the rejection, and both waits end with
  // false.
  center.decline();
  timers.runUntilIdle();
  EXPECT_TRUE(first->calls.empty());
  EXPECT_EQ(second->calls, std::vector<PairingRejection>{PairingRejection::declined});
  EXPECT_EQ(*firstAnswer, false);
  EXPECT_EQ(*secondAnswer, false);
}

TEST_F(PairingRequestCenterTest, LockoutAnswersCoolingDownWithoutCountingAPrompt) {
  coordinator.ensureCode();
  for (int i = 0; i < 5; ++i) coordinator.recordFailedAttempt();
  timers.advance(59s);
  // Four phones are refused during the lock-out, one more than the prompt limit, so counting them
  // would leave nothing for the requests below.
  for (std::uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(request(n), Decision::coolingDown);
  EXPECT_EQ(center.phase().value(), std::nullopt);
  EXPECT_EQ(windowRaised, 0);
  timers.advance(1s);
  // All three prompts of the window are still available.
  for (std::uint8_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(request(n), Decision::ask);
    // Clears the prompt so that the next phone can be asked. A withdrawn prompt still counts
    // towards the limit, which is why the fourth request is refused.
    center.withdraw(phone(n));
  }
  EXPECT_EQ(request(4), Decision::tooManyPrompts);
  EXPECT_EQ(center.phase().value(), std::nullopt);
}

TEST_F(PairingRequestCenterTest, CodeGoingAwayEndsTheCodeScreen) {
  ASSERT_EQ(request(1), Decision::ask);
  center.accept();
  ASSERT_TRUE(center.gate().isApproved(phone(1)));
  // Pairing clears the code; the center notices through its watch, closes the code screen and
  // drops the approval.
  coordinator.markPaired();
  EXPECT_EQ(center.phase().value(), std::nullopt);
  EXPECT_FALSE(center.gate().approved);
  EXPECT_FALSE(center.mayPairWithoutAsking(phone(1)));
  // A code going away while asking leaves the prompt up.
  coordinator.ensureCode();
  ASSERT_EQ(request(2), Decision::proceed);  // code on show without a request
  coordinator.fail(PairingFailure::notFinished);
  ASSERT_EQ(request(2), Decision::ask);
  // No code is on show, yet assigning none again is still announced. The center must therefore
  // look at its phase before it closes anything, or this would remove the prompt for phone 2.
  coordinator.markPaired();
  EXPECT_TRUE(isAsking(2));
}

TEST_F(PairingRequestCenterTest, DismissClearsTheCodeButKeepsLockoutAndOutcome) {
  coordinator.ensureCode();
  for (int i = 0; i < 5; ++i) coordinator.recordFailedAttempt();
  // 61 s gets past the 60 s lock-out, during which the request would be answered with coolingDown.
  timers.advance(61s);
  ASSERT_EQ(request(1), Decision::ask);
  center.accept();
  ASSERT_EQ(coordinator.activeCode().value(), "100001");
  for (int i = 0; i < 3; ++i) coordinator.recordFailedAttempt();
  // Takes the code away and with it the approval of phone 1. A failed attempt starts no cooldown,
  // so the phone can be asked about again at once.
  coordinator.fail(PairingFailure::couldNotSave);
  ASSERT_EQ(request(1), Decision::ask);  // cleared approval; asks afresh
  center.accept();
  // Read after accept(), because issuing a code changes the outcome; dismiss() alone must leave it
  // as it is.
  const auto outcomeBefore = coordinator.outcome().value();
  center.dismiss();
  EXPECT_EQ(center.phase().value(), std::nullopt);
  EXPECT_EQ(coordinator.activeCode().value(), std::nullopt);
  EXPECT_EQ(coordinator.expiresAt().value(), std::nullopt);
  EXPECT_EQ(coordinator.failedAttempts(), 0);
  EXPECT_FALSE(center.gate().approved);
  EXPECT_EQ(coordinator.outcome().value(), outcomeBefore);
}

TEST_F(PairingRequestCenterTest, AnswerWithoutAPrompt) {
  // No code, no request: nothing to go on with.
  EXPECT_EQ(*awaitAnswer(1), false);
  // The Mac user opened the code screen without a request.
  coordinator.ensureCode();
  // A code opened without a request is meant for whichever phone comes, so the wait is over at
  // once.
  EXPECT_EQ(*awaitAnswer(1), true);
  coordinator.dismissCode();
  // While another phone is asked about.
  ASSERT_EQ(request(2), Decision::ask);
  coordinator.ensureCode();
  EXPECT_EQ(*awaitAnswer(1), false);
}

TEST_F(PairingRequestCenterTest, CancelledWaitAnswersFalse) {
  ASSERT_EQ(request(1), Decision::ask);
  auto result = std::make_shared<std::optional<bool>>();
  // The lambda takes its arguments as parameters because those are kept in the coroutine frame.
  // Captures would live in the lambda object, which is gone at the end of this statement while the
  // coroutine is still waiting.
  auto task = platform::spawnTask(io.get_executor(), [](PairingRequestCenter& c,
                                                        std::shared_ptr<std::optional<bool>> out)
                                                         -> boost::asio::awaitable<void> {
    *out = co_await c.answer(phone(1));
  }(center, result));
  timers.runUntilIdle();
  EXPECT_FALSE(result->has_value());
  task.cancel();
  timers.runUntilIdle();
  // Cancelling must come back as a plain false and not as an exception, or the assignment to the
  // result would never run.
  EXPECT_EQ(*result, false);
  EXPECT_TRUE(task.isFinished());
  // The prompt stays; answering it later touches no dead waiter.
  EXPECT_TRUE(isAsking(1));
  center.accept();
  timers.runUntilIdle();
}

TEST(PairingRequestCenterLifetimeTest, DestroyedCenterAnswersWaitersAndStopsItsTimer) {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  PairingCoordinator coordinator(clock);
  bool ended = false;
  // Held by pointer so that the test can destroy it while a flow waits. The null callable shows
  // that raising the window is optional.
  auto center = std::make_unique<PairingRequestCenter>(coordinator, io.get_executor(), timers, nullptr);
  ASSERT_EQ(center->requestPairing(phone(1), "A", "B", [&](PairingRejection) { ended = true; }), Decision::ask);
  auto result = std::make_shared<std::optional<bool>>();
  boost::asio::co_spawn(io, center->answer(phone(1)), [result](std::exception_ptr, bool a) { *result = a; });
  timers.runUntilIdle();
  // The waiter is resumed with false, but it runs only when the loop is pumped next, after the
  // center is gone, so it must not touch the center any more.
  center.reset();
  timers.advance(5min);
  EXPECT_EQ(*result, false);
  // Destruction reports no rejection, and the five minutes show that the 120 s timer does not do
  // so later.
  EXPECT_FALSE(ended);
  EXPECT_EQ(timers.pendingCount(), 0u);
  coordinator.markPaired();  // the code watch is gone with the center
}

}  // namespace
}  // namespace pairing
