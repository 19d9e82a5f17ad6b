#include "live_activity/push_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace live_activity {
namespace {

using namespace std::chrono_literals;
using presentation::HUDState;
using presentation::TaskActivityPhase;
using Tracker = LiveActivityPushTracker;
using Event = LiveActivityPush::Event;

// 1_700_000_000.25 s since 1970: a fraction, so rounding up shows.
const Date t0 = Date(std::chrono::duration_cast<Date::duration>(1'700'000'000'250ms));
constexpr std::int64_t t0Up = 1'700'000'001;

struct Step {
  std::string kind;
  std::optional<std::string> phase;
};

agent::AgentActivity activity(std::vector<Step> steps, std::string taskID = "t1") {
  agent::AgentActivity a;
  a.taskID = std::move(taskID);
  a.goal = "Tidy the desktop";
  a.hasWork = true;
  for (auto& step : steps) a.hudEvents.push_back({step.kind, step.phase, std::nullopt, false, std::nullopt, std::nullopt});
  return a;
}

const auto cooking = [] { return activity({{"acting", std::nullopt}}); };
const auto thinking = [] { return activity({{"received", std::nullopt}}); };
const auto waiting = [] { return activity({{"acting", std::nullopt}, {"needs_user", std::nullopt}}); };
agent::AgentActivity ended(std::string word) { return activity({{"acting", std::nullopt}, {std::move(word), std::nullopt}}); }

// The temporary lives to the end of the call it is passed to.
const agent::AgentActivity* at(const agent::AgentActivity& a) { return &a; }

// Followed long enough ago that a first sighting is pushed, with the phone
// 2.5 s ahead.
Tracker seasoned() { return Tracker::following("t1", 1'700'000'002.75 - 60, t0 - 60s); }

std::vector<LiveActivityPush> sent(const Tracker::Decision& decision) {
  if (const auto* send = std::get_if<Tracker::Send>(&decision)) return send->pushes;
  ADD_FAILURE() << "expected pushes, got decision #" << decision.index();
  return {};
}

TEST(LiveActivityPushTracker, FollowingTrustsTheClockOffsetUpToAnHour) {
  const auto whole = std::chrono::system_clock::from_time_t(1'700'000'000);
  EXPECT_DOUBLE_EQ(Tracker::following("t", 1'700'003'600, whole).skew, 3600);
  EXPECT_DOUBLE_EQ(Tracker::following("t", 1'700'003'601, whole).skew, 0);
  EXPECT_DOUBLE_EQ(Tracker::following("t", 1'699'996'400, whole).skew, -3600);
  EXPECT_DOUBLE_EQ(Tracker::following("t", 1'699'996'399, whole).skew, 0);
}

TEST(LiveActivityPushTracker, RunningTransitions) {
  auto tracker = seasoned();
  // First sighting after the adoption window: pushed, thinking never alerts.
  auto pushes = sent(tracker.advance(at(thinking()), "Mac", t0));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].event, Event::update);
  EXPECT_FALSE(pushes[0].alert);
  EXPECT_EQ(pushes[0].timestamp, t0Up + 2);  // ⌈…000.25 + 2.5⌉
  EXPECT_EQ(pushes[0].staleDate, pushes[0].timestamp + 900);
  EXPECT_FALSE(pushes[0].dismissalDate);

  // thinking → waiting in the same instant: an alert, and the next second.
  pushes = sent(tracker.advance(at(waiting()), "Mac", t0));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(pushes[0].alert);
  EXPECT_EQ(pushes[0].state, HUDState::waiting);
  EXPECT_EQ(pushes[0].content.phase, TaskActivityPhase::needsYou);
  EXPECT_EQ(pushes[0].timestamp, t0Up + 3);

  // Same shown state, only the step text differs: nothing.
  auto again = waiting();
  again.state = agent::AgentActivity::Working{std::nullopt, "Another step"};
  EXPECT_TRUE(std::holds_alternative<Tracker::Nothing>(tracker.advance(&again, "Mac", t0)));

  // waiting → cooking: an update without alert, the pause closed.
  pushes = sent(tracker.advance(at(cooking()), "Mac", t0 + 30s));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_FALSE(pushes[0].alert);
  EXPECT_DOUBLE_EQ(pushes[0].content.pausedSeconds, 30);
  EXPECT_FALSE(pushes[0].content.pausedAt);
}

TEST(LiveActivityPushTracker, FirstSightingInsideTheWindowIsAdoptedSilently) {
  auto tracker = Tracker::following("t1", 1'700'000'000.25, t0);
  EXPECT_TRUE(std::holds_alternative<Tracker::Nothing>(tracker.advance(at(waiting()), "Mac", t0 + 5s)));
  EXPECT_TRUE(tracker.followed);
  ASSERT_TRUE(tracker.shown);
  EXPECT_EQ(tracker.shown->state, HUDState::waiting);

  auto late = Tracker::following("t1", 1'700'000'000.25, t0);
  auto pushes = sent(late.advance(at(waiting()), "Mac", t0 + 12s));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(pushes[0].alert);
}

TEST(LiveActivityPushTracker, EndStatesLingerByState) {
  struct Case {
    std::string word;
    HUDState state;
    int linger;
  };
  for (const auto& c : {Case{"completed", HUDState::done, 3}, Case{"cancelled", HUDState::stopped, 2},
                        Case{"failed", HUDState::failed, 4}}) {
    SCOPED_TRACE(c.word);
    auto tracker = seasoned();
    sent(tracker.advance(at(cooking()), "Mac", t0));
    auto pushes = sent(tracker.advance(at(ended(c.word)), "Mac", t0 + 1s));
    const bool alerts = presentation::isAlerting(c.state);
    ASSERT_EQ(pushes.size(), alerts ? 2u : 1u);
    if (alerts) {
      EXPECT_EQ(pushes[0].event, Event::update);
      EXPECT_TRUE(pushes[0].alert);
      EXPECT_FALSE(pushes[0].staleDate);
      EXPECT_FALSE(pushes[0].dismissalDate);
    }
    const auto& end = pushes.back();
    EXPECT_EQ(end.event, Event::end);
    EXPECT_FALSE(end.alert);
    EXPECT_FALSE(end.staleDate);
    EXPECT_EQ(end.state, c.state);
    EXPECT_GT(end.timestamp, pushes.front().timestamp - (alerts ? 0 : 1));
    // endSeenAt = t0 + 1 s; ⌈…001.25 + linger + 2.5⌉
    EXPECT_EQ(end.dismissalDate, t0Up + 3 + c.linger);
    ASSERT_TRUE(end.content.endedAt);
    EXPECT_EQ(end.content.endedAt->wallTime(), presentation::ReferenceDate::from(t0 + 1s).wallTime());
    // Nothing more while the end stays as it is; gone afterwards: finished.
    EXPECT_TRUE(std::holds_alternative<Tracker::Nothing>(tracker.advance(at(ended(c.word)), "Mac", t0 + 2s)));
    EXPECT_TRUE(std::holds_alternative<Tracker::Finished>(tracker.advance(nullptr, "Mac", t0 + 3s)));
  }
}

TEST(LiveActivityPushTracker, DirectAnswerEndsAtOnceWithoutAlert) {
  auto tracker = seasoned();
  auto direct = ended("completed");
  direct.hasWork = false;
  auto pushes = sent(tracker.advance(&direct, "Mac", t0));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].event, Event::end);
  EXPECT_FALSE(pushes[0].alert);
  EXPECT_EQ(pushes[0].dismissalDate, t0Up + 2);
}

TEST(LiveActivityPushTracker, TaskClockAheadOfTheMacIsTheLingerBase) {
  auto tracker = seasoned();
  auto done = ended("completed");
  done.hudClock = presentation::TaskClock{t0 - 100s, 0, std::nullopt, t0 + 20s};
  auto pushes = sent(tracker.advance(&done, "Mac", t0));
  EXPECT_EQ(pushes.back().dismissalDate, t0Up + 20 + 3 + 2);
  EXPECT_EQ(pushes.back().content.startedAt, presentation::ReferenceDate::from(t0 - 100s));
}

TEST(LiveActivityPushTracker, DisappearingTask) {
  auto tracker = seasoned();
  sent(tracker.advance(at(waiting()), "Mac", t0));
  // Another task on the phone counts as this one gone.
  auto other = waiting();
  other.taskID = "t2";
  const auto decision = tracker.advance(&other, "Mac", t0 + 4s);
  const auto* close = std::get_if<Tracker::Close>(&decision);
  ASSERT_TRUE(close);
  ASSERT_EQ(close->pushes.size(), 1u);
  EXPECT_EQ(close->pushes[0].event, Event::end);
  EXPECT_EQ(close->pushes[0].state, HUDState::waiting);
  EXPECT_EQ(close->pushes[0].content, *tracker.lastContent);
  EXPECT_EQ(close->pushes[0].dismissalDate, t0Up + 4 + 2);

  auto never = seasoned();
  EXPECT_TRUE(std::holds_alternative<Tracker::Nothing>(never.advance(nullptr, "Mac", t0)));
}

TEST(LiveActivityPushTracker, TimestampsRiseAboveARestoredValueAndHoldAtTheTop) {
  auto tracker = seasoned();
  tracker.lastTimestamp = t0Up + 500;  // saved before a relaunch, the clock since set back
  EXPECT_EQ(tracker.nextTimestamp(t0), t0Up + 501);
  EXPECT_EQ(tracker.nextTimestamp(t0), t0Up + 502);
  tracker.lastTimestamp = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(tracker.nextTimestamp(t0), std::numeric_limits<std::int64_t>::max());
}

TEST(LiveActivityPushTrackerContent, RowsByState) {
  struct Case {
    agent::AgentActivity activity;
    HUDState state;
    TaskActivityPhase phase;
    std::string title, subtitle, stepLabel;
    std::int64_t step;
    std::optional<std::string> endLine;
  };
  auto approval = waiting();
  approval.state = agent::AgentActivity::AwaitingApproval{"  Delete 3 files?  "};
  auto finished = ended("completed");
  finished.state = agent::AgentActivity::Finished{"All tidy."};
  auto failedEmpty = ended("failed");
  failedEmpty.state = agent::AgentActivity::CouldNotFinish{"   "};
  failedEmpty.goal.reset();
  auto failed = ended("failed");
  failed.state = agent::AgentActivity::CouldNotFinish{"The disk was full. Try again."};
  auto verifying = activity({{"acting", "verifying"}});
  verifying.state = agent::AgentActivity::Working{std::nullopt, "Checking the result"};
  const std::vector<Case> cases{
      {approval, HUDState::approval, TaskActivityPhase::needsApproval, "Approval needed", "Delete 3 files?",
       "Waiting for you", 2, std::nullopt},
      {finished, HUDState::done, TaskActivityPhase::done, "All tidy.", "Tidy the desktop", "Finished on Mac", 3,
       std::nullopt},
      {ended("cancelled"), HUDState::stopped, TaskActivityPhase::stopped, "Task stopped", "Tidy the desktop",
       "Stopped on Mac", 2, std::nullopt},
      {failedEmpty, HUDState::failed, TaskActivityPhase::failed, "Ended", "Mac", "Ended on Mac", 2, std::nullopt},
      {failed, HUDState::failed, TaskActivityPhase::failed, "The disk was full.", "The disk was full. Try again.",
       "Ended on Mac", 2, "The disk was full."},
      {thinking(), HUDState::thinking, TaskActivityPhase::working, "Tidy the desktop", "Mac", "Brainstorming", 1,
       std::nullopt},
      {verifying, HUDState::checking, TaskActivityPhase::working, "Tidy the desktop", "Mac", "Checking the result", 3,
       std::nullopt},
      {waiting(), HUDState::blocked, TaskActivityPhase::needsYou, "Tidy the desktop", "Mac", "Blocked on your computer",
       2, std::nullopt},
      {ended("failed"), HUDState::usagePaused, TaskActivityPhase::failed, "Tidy the desktop", "Mac",
       "Paused, AI usage used up", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(presentation::rawValue(c.state));
    const auto facts = c.activity.summary();
    ASSERT_TRUE(facts);
    const auto content = Tracker::content(c.activity, *facts, c.state, "Mac");
    EXPECT_EQ(content.phase, c.phase);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.subtitle, c.subtitle);
    EXPECT_EQ(content.stepLabel, c.stepLabel);
    EXPECT_EQ(content.step, c.step);
    EXPECT_EQ(content.totalSteps, 3);
    EXPECT_EQ(content.endLine, c.endLine);
    EXPECT_EQ(content.hudState, std::string(presentation::rawValue(c.state)));
  }
}

TEST(LiveActivityPushTrackerContent, LongTextsAreClippedByCharacters) {
  auto a = thinking();
  const auto facts = a.summary();
  a.goal = std::string(119, 'x') + "é";  // 120 characters, 121 bytes: whole
  EXPECT_EQ(Tracker::content(a, *facts, HUDState::thinking, "Mac").title, *a.goal);
  a.goal = std::string(120, 'x') + "é";  // 121 characters
  EXPECT_EQ(Tracker::content(a, *facts, HUDState::thinking, "Mac").title, std::string(119, 'x') + "…");
}

}  // namespace
}  // namespace live_activity
