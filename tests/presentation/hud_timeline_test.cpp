/*
 * Drives the HUD's timeline, its pause ledger and the task clock with hand-made times, and checks
 * when a row appears, how long an end lingers and how waiting time adds up. The timeline tests go
 * through Stepper, which feeds a state, a task id and a time into advance() and carries the
 * visible result into the next step. The timeline keeps a ledger in its pauses, while TaskClock
 * counts from event words and is laid over a shown row by applying(). Steps build on what earlier
 * ones left behind, so their order within a test matters.
 */
#include "task/hud_timeline.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using presentation::Date;
using presentation::HUDPauseLedger;
using presentation::HUDState;
using presentation::HUDTimeline;
using presentation::TaskClock;

// Fixed origin, so expectations are exact offsets, and well clear of the epoch, so t0 - 5s is
// still an ordinary date.
const Date t0 = Date{} + std::chrono::hours(500000);

// Steps a timeline as its presenter does, writing `showing` after each step.
struct Stepper {
  HUDTimeline timeline;
  std::optional<HUDTimeline::Shown> step(std::optional<HUDState> state, std::optional<std::string> task, Date now) {
    auto shown = timeline.advance(state, task, now);
    // The next advance() relies on this flag: with it set, task B replaces a visible A at once;
    // with it clear, B has to debounce.
    timeline.showing = shown.has_value();
    return shown;
  }
};

TEST(HUDTimeline, DebounceHidesTheFirstMoments) {
  Stepper hud;
  EXPECT_FALSE(hud.step(HUDState::thinking, "A", t0));
  EXPECT_FALSE(hud.step(HUDState::thinking, "A", t0 + 500ms));
  const auto shown = hud.step(HUDState::thinking, "A", t0 + 600ms);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->state, HUDState::thinking);
  EXPECT_EQ(shown->taskID, "A");
  // since is the first step at t0, not the 600 ms at which the row became visible, so elapsed time
  // includes the hidden part.
  EXPECT_EQ(shown->since, t0);
  EXPECT_FALSE(shown->tucked);
  EXPECT_EQ(shown->endedAt, std::nullopt);
  // No state hides; no task id never debounces.
  EXPECT_FALSE(hud.step(std::nullopt, "A", t0 + 700ms));
  Stepper anonymous;
  EXPECT_TRUE(anonymous.step(HUDState::cooking, std::nullopt, t0));
}

TEST(HUDTimeline, ATaskOverWithinTheDebounceIsNeverShown) {
  Stepper hud;
  EXPECT_FALSE(hud.step(HUDState::cooking, "A", t0));
  EXPECT_FALSE(hud.step(HUDState::done, "A", t0 + 300ms));
  // By 1 s more than the 600 ms debounce has passed since t0, yet the end must stay hidden: an end
  // that came while nothing was showing is not brought up later.
  for (auto later : {1s, 2s, 5s, 60s}) EXPECT_FALSE(hud.step(HUDState::done, "A", t0 + later));
  // Just long enough to have been shown: the end lingers.
  Stepper slow;
  slow.step(HUDState::cooking, "B", t0);
  EXPECT_TRUE(slow.step(HUDState::done, "B", t0 + 600ms));
}

TEST(HUDTimeline, EndStatesLingerThenClose) {
  const std::pair<HUDState, std::chrono::milliseconds> lingers[] = {
      {HUDState::done, 3s},    {HUDState::stopped, 2s},     {HUDState::failed, 4s},
      {HUDState::partial, 4s}, {HUDState::needsAction, 4s}, {HUDState::usagePaused, 4s},
  };
  for (const auto& [end, linger] : lingers) {
    EXPECT_EQ(presentation::lingerTime(end), linger);
    Stepper hud;
    // waiting shows without a debounce, so the end at 1 s falls on a visible row and can linger.
    ASSERT_TRUE(hud.step(HUDState::waiting, "A", t0));
    const Date endAt = t0 + 1s;
    const auto shown = hud.step(end, "A", endAt);
    ASSERT_TRUE(shown) << presentation::rawValue(end);
    EXPECT_EQ(shown->endedAt, endAt);
    // The limit is exclusive: done lingers 3 s, so it still shows 2999 ms after the end and is
    // gone at 3000 ms.
    EXPECT_TRUE(hud.step(end, "A", endAt + linger - 1ms));
    EXPECT_FALSE(hud.step(end, "A", endAt + linger));
    EXPECT_EQ(hud.timeline.closedTask, "A");
    // Closed: a later end of the same task stays hidden, other kinds show.
    EXPECT_FALSE(hud.step(HUDState::failed, "A", endAt + linger + 1s));
    EXPECT_TRUE(hud.step(HUDState::waiting, "A", endAt + linger + 2s));
  }
}

TEST(HUDTimeline, AnotherEndRestartsTheLinger) {
  Stepper hud;
  hud.step(HUDState::approval, "A", t0);
  EXPECT_TRUE(hud.step(HUDState::done, "A", t0 + 1s));
  // done at 1 s would have closed at 4 s; failed at 3 s starts its own 4 s, so the row holds at
  // 6.9 s and goes at 7 s.
  EXPECT_TRUE(hud.step(HUDState::failed, "A", t0 + 3s));
  EXPECT_TRUE(hud.step(HUDState::failed, "A", t0 + 6900ms));
  EXPECT_FALSE(hud.step(HUDState::failed, "A", t0 + 7s));
}

TEST(HUDTimeline, TaskBReplacingAVisibleTaskAShowsAtOnce) {
  Stepper hud;
  hud.step(HUDState::cooking, "A", t0);
  ASSERT_TRUE(hud.step(HUDState::cooking, "A", t0 + 1s));
  const auto b = hud.step(HUDState::cooking, "B", t0 + 1100ms);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->taskID, "B");
  EXPECT_EQ(b->since, t0 + 1100ms);
  // A new task after a hidden one debounces again.
  Stepper quiet;
  quiet.step(std::nullopt, "A", t0);
  // The step without a state left nothing visible, so B waits from its own start: 1 s plus 600 ms
  // is 1.6 s.
  EXPECT_FALSE(quiet.step(HUDState::cooking, "B", t0 + 1s));
  EXPECT_TRUE(quiet.step(HUDState::cooking, "B", t0 + 1600ms));
  // After the closed task, the next one's end is not blocked by it.
  Stepper next;
  next.step(HUDState::waiting, "A", t0);
  next.step(HUDState::done, "A", t0 + 1s);
  // done lingers 3 s from 1 s, so this step at 5 s is past the 4 s limit and closes A.
  next.step(HUDState::done, "A", t0 + 5s);
  ASSERT_EQ(next.timeline.closedTask, "A");
  next.step(HUDState::waiting, "C", t0 + 6s);
  EXPECT_TRUE(next.step(HUDState::done, "C", t0 + 7s));
}

TEST(HUDTimeline, WaitingShowsAtOnceAndFillsTheLedger) {
  Stepper hud;
  const auto waiting = hud.step(HUDState::waiting, "A", t0 + 100ms);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->pausedAt, t0 + 100ms);
  EXPECT_TRUE(hud.step(HUDState::approval, "A", t0 + 1s));  // the pause under way is kept
  const auto cooking = hud.step(HUDState::cooking, "A", t0 + 2600ms);
  ASSERT_TRUE(cooking);
  EXPECT_EQ(cooking->pausedAt, std::nullopt);
  // One pause ran from 100 ms to 2600 ms through both waiting and approval: 2.5 s.
  EXPECT_DOUBLE_EQ(cooking->pausedSeconds, 2.5);
  // Paused and pausing are not time spent waiting on the person.
  hud.step(HUDState::paused, "A", t0 + 3s);
  EXPECT_EQ(hud.timeline.pauses.pausedAt, std::nullopt);
}

TEST(HUDPauseLedger, BackwardsPauseAddsNothing) {
  HUDPauseLedger ledger;
  ledger.note(HUDState::blocked, t0 + 5s);
  ledger.note(HUDState::blocked, t0 + 6s);
  EXPECT_EQ(ledger.pausedAt, t0 + 5s);
  // The pause began at 5 s, so ending it at 2 s would count -3 s; it is taken as zero and the
  // ledger returns to its empty value.
  ledger.note(std::nullopt, t0 + 2s);
  EXPECT_EQ(ledger, HUDPauseLedger{});
}

TEST(TaskClock, StartsPausesAndEnds) {
  std::optional<TaskClock> clock;
  // An event without a time cannot start a clock.
  TaskClock::note(clock, "acting", std::nullopt);
  EXPECT_FALSE(clock);
  TaskClock::note(clock, "instruction", t0);  // any first timed event starts it
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->start, t0);
  TaskClock::note(clock, "paused", t0 + 2s);
  TaskClock::note(clock, "needs_user", t0 + 3s);
  EXPECT_EQ(clock->pausedAt, t0 + 2s);
  TaskClock::note(clock, "pausing", t0 + 4s);  // not a pause word
  EXPECT_EQ(clock->pausedAt, t0 + 2s);
  // The pause opened at 2 s, so closing it at 5 s counts 3 s; restarting it at needs_user would
  // have given 2.
  TaskClock::note(clock, "resumed", t0 + 5s);
  EXPECT_DOUBLE_EQ(clock->pausedSeconds, 3);
  TaskClock::note(clock, "user_paused", t0 + 8s);
  TaskClock::note(clock, "acting", t0 + 7s);  // an end before the start adds nothing
  EXPECT_DOUBLE_EQ(clock->pausedSeconds, 3);
  EXPECT_EQ(clock->pausedAt, std::nullopt);
  TaskClock::note(clock, "waiting_for_approval", t0 + 9s);
  // The end closes the open pause first: 10 s - 9 s adds 1 to the 3 already counted, giving 4.
  TaskClock::note(clock, "completed", t0 + 10s);
  const TaskClock ended{t0, 4, std::nullopt, t0 + 10s};
  EXPECT_EQ(*clock, ended);
  // Once ended, the clock is frozen: neither a new pause nor a second end moves its values.
  TaskClock::note(clock, "needs_user", t0 + 11s);
  TaskClock::note(clock, "failed", t0 + 12s);
  EXPECT_EQ(*clock, ended);

  // The first timed event starts the clock and counts by its own word too.
  std::optional<TaskClock> waitingFirst;
  TaskClock::note(waitingFirst, "needs_user", t0);
  EXPECT_EQ(waitingFirst, (TaskClock{t0, 0, t0, std::nullopt}));
  std::optional<TaskClock> over;
  TaskClock::note(over, "failed", t0);
  EXPECT_EQ(over, (TaskClock{t0, 0, std::nullopt, t0}));
}

TEST(HUDTimelineShown, TakesTheTaskClocksTimes) {
  HUDTimeline::Shown shown{HUDState::done, "A", t0, false, t0 + 1s, 2, t0 + 9s, "Ended for a reason"};
  EXPECT_EQ(shown.applying(std::nullopt), shown);
  // The clock's start, open pause and paused total replace the row's. This clock has no end, so
  // the row keeps its own at 9 s, and the trailing text is dropped.
  const auto running = shown.applying(TaskClock{t0 - 5s, 7, t0 + 3s, std::nullopt});
  EXPECT_EQ(running, (HUDTimeline::Shown{HUDState::done, "A", t0 - 5s, false, t0 + 3s, 7, t0 + 9s, std::nullopt}));
  // With an end in the clock, 4 s replaces the row's 9 s, and the row's open pause is cleared.
  const auto ended = shown.applying(TaskClock{t0 - 5s, 7, std::nullopt, t0 + 4s});
  EXPECT_EQ(ended.endedAt, t0 + 4s);
  EXPECT_EQ(ended.pausedAt, std::nullopt);
}

}  // namespace
