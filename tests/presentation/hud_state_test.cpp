/*
 * Checks how a task's events become the one state that the HUD shows. Events are folded in order
 * into a set of facts, and a separate step then picks the state from those facts by precedence.
 * Outcome and cause are set on the facts after the fold, since the events here don't carry them.
 * The remaining tests cover the raw names, the shown texts, the alerting states and the block
 * causes.
 */
#include "task/hud_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using presentation::HUDState;
using presentation::HUDTaskFacts;
using presentation::ProductState;
using Event = HUDTaskFacts::Event;

// Builds an event from its kind alone where the other fields don't matter. The last flag marks a
// wait that can be settled only at the computer, which turns waiting into blocked.
Event ev(std::string kind, std::optional<std::string> phase = std::nullopt,
         std::optional<ProductState> activity = std::nullopt, bool atMacOnly = false) {
  return Event{std::move(kind), std::move(phase), activity, atMacOnly};
}

// Runs the fold and the decision together, so a table row covers both. An empty result means that
// there is no state to show.
std::optional<HUDState> decide(const std::vector<Event>& events, std::optional<std::string> outcome = std::nullopt,
                               std::optional<std::string> cause = std::nullopt) {
  auto facts = HUDTaskFacts::fromEvents("t1", events);
  facts.outcome = std::move(outcome);
  facts.cause = std::move(cause);
  return presentation::hudStateFromFacts(facts);
}

TEST(HUDState, RawValuesTitlesAndLines) {
  // A set drops duplicates, so the count of 17 below also proves that no two states share a raw
  // value.
  std::set<std::string_view> raws;
  for (auto state : presentation::allHUDStates) {
    raws.insert(presentation::rawValue(state));
    // The round trip must hold for every state; otherwise a stored name would come back as another
    // state or as none.
    EXPECT_EQ(presentation::hudStateFromRaw(presentation::rawValue(state)), state);
  }
  EXPECT_EQ(raws.size(), 17u);
  // Matching is case-sensitive, and an unknown name gives no value instead of a default state.
  EXPECT_EQ(presentation::hudStateFromRaw("Paused"), std::nullopt);
  EXPECT_EQ(presentation::hudStateFromRaw(""), std::nullopt);
  EXPECT_EQ(presentation::rawValue(HUDState::needsAction), "needsAction");
  EXPECT_EQ(presentation::rawValue(HUDState::usagePaused), "usagePaused");
  EXPECT_EQ(presentation::title(HUDState::cooking), "Cooking on your computer\u2026");
  EXPECT_EQ(presentation::line(HUDState::cooking), "Tavrin is cooking");
  EXPECT_EQ(presentation::title(HUDState::failed), "Ended");
  EXPECT_EQ(presentation::line(HUDState::waiting), "Waiting on your phone");
  EXPECT_EQ(presentation::title(HUDState::blocked), "Blocked on your computer");

  std::set<HUDState> alerting;
  for (auto state : presentation::allHUDStates)
    if (presentation::isAlerting(state)) alerting.insert(state);
  // Comparing the whole set also fixes which states stay quiet: needsAction, partial and paused,
  // for example, don't alert.
  EXPECT_EQ(alerting, (std::set<HUDState>{HUDState::listening, HUDState::waiting, HUDState::approval,
                                          HUDState::blocked, HUDState::done, HUDState::failed}));
}

// A cause counts only together with the outcome "blocked", and its word must match exactly,
// including case.
TEST(HUDState, BlockCauses) {
  EXPECT_EQ(presentation::hudBlockCause("blocked", "usage_exhausted"), presentation::HUDBlockCause::usageExhausted);
  EXPECT_EQ(presentation::hudBlockCause("blocked", std::nullopt), std::nullopt);
  EXPECT_EQ(presentation::hudBlockCause("partial", "usage_exhausted"), std::nullopt);
  EXPECT_EQ(presentation::hudBlockCause("blocked", "Usage_exhausted"), std::nullopt);
  EXPECT_EQ(presentation::hudBlockCauseText(presentation::HUDBlockCause::approvalDeclined), "You declined");
  EXPECT_EQ(presentation::hudBlockCauseText(presentation::HUDBlockCause::waitForUser), "Paused");
}

// While a task runs, a hold (pausing or paused) wins over an approval, an approval over a wait,
// and a wait over progress. Once an end event arrives it decides alone, with outcome and cause
// refining a failure.
TEST(HUDState, DecisionOrder) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::optional<std::string> outcome, cause;
    std::optional<HUDState> state;
  };
  // Some rows rest on the fold and not on the precedence. An event without an activity keeps the
  // earlier one, "pausing" can't weaken a hold that is already paused, and "resumed" clears a wait
  // without counting as progress, so that row has no state. A "completed" end stays done even when
  // the outcome says "partial".
  const Case cases[] = {
      {"no events", std::vector<Event>{}, {}, {}, std::nullopt},
      {"received", {ev("received")}, {}, {}, HUDState::thinking},
      {"checking", {ev("received"), ev("acting", "verifying")}, {}, {}, HUDState::checking},
      {"retrying", {ev("acting", "recovering")}, {}, {}, HUDState::retrying},
      {"cooking", {ev("acting")}, {}, {}, HUDState::cooking},
      {"activity thinking", {ev("acting", std::nullopt, ProductState::thinking)}, {}, {}, HUDState::thinking},
      {"activity waiting", {ev("acting", std::nullopt, ProductState::waiting)}, {}, {}, HUDState::waiting},
      {"activity kept", {ev("acting", std::nullopt, ProductState::thinking), ev("inspecting")}, {}, {}, HUDState::thinking},
      {"wait", {ev("acting"), ev("needs_user")}, {}, {}, HUDState::waiting},
      {"wait at the computer", {ev("acting"), ev("needs_user", std::nullopt, std::nullopt, true)}, {}, {}, HUDState::blocked},
      {"approval beats wait", {ev("acting"), ev("needs_user"), ev("waiting_for_approval")}, {}, {}, HUDState::approval},
      {"paused counts as wait", {ev("acting"), ev("paused")}, {}, {}, HUDState::waiting},
      {"progress clears wait", {ev("needs_user", std::nullopt, std::nullopt, true), ev("acting")}, {}, {}, HUDState::cooking},
      {"hold beats approval", {ev("waiting_for_approval"), ev("pausing")}, {}, {}, HUDState::pausing},
      {"pausing after paused", {ev("user_paused"), ev("pausing")}, {}, {}, HUDState::paused},
      {"resumed clears hold", {ev("acting"), ev("user_paused"), ev("resumed")}, {}, {}, HUDState::cooking},
      {"wait alone has no progress", {ev("needs_user"), ev("resumed")}, {}, {}, std::nullopt},
      {"completed", {ev("acting"), ev("completed")}, {}, {}, HUDState::done},
      {"late event ignored", {ev("acting"), ev("completed"), ev("acting"), ev("failed")}, {}, {}, HUDState::done},
      {"partial completed", {ev("completed")}, "partial", {}, HUDState::done},
      {"cancelled", {ev("user_paused"), ev("cancelled")}, {}, {}, HUDState::stopped},
      {"failed", {ev("failed")}, {}, {}, HUDState::failed},
      {"partial", {ev("failed")}, "partial", {}, HUDState::partial},
      {"declined", {ev("failed")}, "blocked", "approval_declined", HUDState::stopped},
      {"expired", {ev("failed")}, "blocked", "approval_expired", HUDState::stopped},
      {"wait for user", {ev("failed")}, "blocked", "waiting_for_user", HUDState::paused},
      {"needs action", {ev("failed")}, "blocked", "needs_user_action", HUDState::needsAction},
      {"usage", {ev("failed")}, "blocked", "usage_exhausted", HUDState::usagePaused},
      {"other cause", {ev("failed")}, "blocked", "timeout", HUDState::failed},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.events, c.outcome, c.cause), c.state) << c.name;

  // A missing permission on the computer shows as blocked below waits.
  auto facts = HUDTaskFacts::fromEvents("t1", std::vector<Event>{ev("acting")});
  // This fact is set by hand, apart from the events. It outranks the cooking that the progress
  // alone would give, and the approval set next outranks it in turn.
  facts.blocked = true;
  EXPECT_EQ(presentation::hudStateFromFacts(facts), HUDState::blocked);
  facts.approval = true;
  EXPECT_EQ(presentation::hudStateFromFacts(facts), HUDState::approval);
  facts.terminal = "finished";  // an unknown end word is passed over
  EXPECT_EQ(presentation::hudStateFromFacts(facts), HUDState::approval);
}

// The events set a wait at the computer and a hold before the cancel, and progress follows it. The
// end must clear the first two and shut out the last, so "verifying" can't replace "planning".
TEST(HUDTaskFacts, FoldStopsAtTheEnd) {
  const auto facts = HUDTaskFacts::fromEvents(
      "t9", std::vector<Event>{ev("received", "planning", ProductState::researching), ev("needs_user", std::nullopt, std::nullopt, true),
                               ev("pausing"), ev("cancelled"), ev("acting", "verifying")});
  // Fields not assigned here keep their defaults, so the comparison also fails if the wait or the
  // hold survives the end.
  HUDTaskFacts expected;
  expected.taskID = "t9";
  expected.progressKind = "received";
  expected.phase = "planning";
  expected.activity = ProductState::researching;
  expected.terminal = "cancelled";
  EXPECT_EQ(facts, expected);
}

}  // namespace
