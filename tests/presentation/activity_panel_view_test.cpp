// What the activity card says of a task in each of its states, its stop
// button, its spoken words and a working task's progress rows.
#include "presentation/activity_panel_view.hpp"

#include <gtest/gtest.h>

namespace {

using A = agent::AgentActivity;
using presentation::activityPanelContent;
using presentation::activityPanelProgress;

const presentation::FormatLocale en{"en_US", "UTC"};

A activityIn(A::State state) {
  A a;
  a.state = std::move(state);
  return a;
}

// Builds a wait contract whose action text is fixed, so that tests using it vary only the cancel
// flag, which decides between a "Cancel" and a "Stop" button.
presentation::WaitContract contract(bool cancel) {
  presentation::WaitContract c;
  c.action = "Sign in to the bank";
  c.cancel = cancel;
  return c;
}

TEST(ActivityPanelView, EveryState) {
  // One row per state or variant of a state. In the optional fields nullopt means the card must
  // leave the part out altogether; an empty string there would be a different result and fail the
  // comparison.
  struct Case {
    const char* name;
    A::State state;
    std::string icon;  // empty: the application's icon
    std::string title;
    std::optional<std::string> subtitle, detail, stop;
    std::string announcement;
  };
  const std::string ada = "Ada's phone";
  // In each row the announcement is the title, then ". " and the subtitle if there is one; the
  // detail is never spoken. Summaries pass through markdown stripping, so "Found **two**
  // invoices." is expected without its asterisks. A task that could not finish takes the first
  // sentence of its reason as title, without the full stop, and falls back to "Ended" when the
  // reason is empty.
  const Case cases[] = {
      {"working", A::Working{"Find the invoice", "Open Mail"}, "", "Tavrin is working", "Requested from " + ada,
       std::nullopt, "Stop", "Tavrin is working. Requested from Ada's phone"},
      {"approval", A::AwaitingApproval{"Send the mail"}, "", "Waiting for approval", "On " + ada,
       "Waiting for approval on the phone: Send the mail", "Stop", "Waiting for approval. On Ada's phone"},
      {"approval without summary", A::AwaitingApproval{""}, "", "Waiting for approval", "On " + ada, std::nullopt,
       "Stop", "Waiting for approval. On Ada's phone"},
      {"finished", A::Finished{"Found **two** invoices."}, "checkmark-shield-fill", "Done", "Found two invoices.",
       std::nullopt, std::nullopt, "Done. Found two invoices."},
      {"finished without summary", A::Finished{""}, "checkmark-shield-fill", "Done", std::nullopt, std::nullopt,
       std::nullopt, "Done"},
      {"could not finish", A::CouldNotFinish{"The site was down. I tried twice."}, "", "", "The site was down",
       std::nullopt, std::nullopt, "The site was down"},
      {"could not finish without a sentence", A::CouldNotFinish{""}, "", "", "Ended", std::nullopt, std::nullopt,
       "Ended"},
      {"ended, continues", A::Ended{"Paused", "Back soon", true}, "pause-circle-fill", "Paused", "Back soon",
       std::nullopt, std::nullopt, "Paused. Back soon"},
      {"ended", A::Ended{"You declined", "", false}, "", "You declined", std::nullopt, std::nullopt, std::nullopt,
       "You declined"},
      {"idle", A::Idle{}, "", "Tavrin is working", "Requested from " + ada, std::nullopt, std::nullopt,
       "Tavrin is working. Requested from Ada's phone"},
      {"controlled", A::ControlledByPhone{}, "iphone", ada + " is controlling this Mac",
       "Take Over \u00b7 Tavrin is paused", "Pointer and keyboard input is coming from the phone.", std::nullopt,
       "Ada's phone is controlling this Mac. Take Over \u00b7 Tavrin is paused"},
      {"resuming", A::Resuming{}, "", "Take Over ended", "Tavrin is checking the screen before it continues",
       "Tavrin has resumed control.", "Stop", "Take Over ended. Tavrin is checking the screen before it continues"},
      {"paused for usage", A::PausedForUsage{}, "pause-circle-fill", "Paused, AI usage used up", "Your task is saved.",
       std::nullopt, std::nullopt, "Paused, AI usage used up. Your task is saved."},
      {"paused by the user", A::PausedByUser{}, "pause-circle-fill", "Paused", "Requested from " + ada, std::nullopt,
       "Stop", "Paused. Requested from Ada's phone"},
      {"disconnected", A::DisconnectedWhilePaused{}, "iphone", ada + " disconnected", "Tavrin stays paused",
       "The task continues after the phone hands back control.", "Stop task",
       "Ada's phone disconnected. Tavrin stays paused"},
  };
  // The row's name is streamed into each expectation, because a failure inside the loop would
  // otherwise not tell which state it belongs to.
  for (const auto& c : cases) {
    const auto content = activityPanelContent(ada, activityIn(c.state), nullptr, en);
    EXPECT_EQ(content.icon.kitName, c.icon) << c.name;
    EXPECT_EQ(content.title, c.title) << c.name;
    EXPECT_EQ(content.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(content.detail, c.detail) << c.name;
    EXPECT_EQ(content.stopTitle, c.stop) << c.name;
    EXPECT_EQ(content.announcement, c.announcement) << c.name;
  }
  const auto& style = presentation::activityPanelStyle;
  // Colours are compared with the style's own constants, so a changed palette does not break the
  // test; a state that takes the wrong entry does, provided the entries differ.
  EXPECT_EQ(activityPanelContent(ada, activityIn(A::Finished{}), nullptr, en).icon.color, style.finished);
  EXPECT_EQ(activityPanelContent(ada, activityIn(A::PausedByUser{}), nullptr, en).icon.color, style.pause);
  EXPECT_EQ(activityPanelContent(ada, activityIn(A::ControlledByPhone{}), nullptr, en).icon.color, style.accent);
}

TEST(ActivityPanelView, AWaitThatCancelsTitlesItsButtonCancel) {
  // Each alternative is wrapped in A::State because a braced list in a range-for needs a single
  // element type. A task in any of these three states has a stop button, so the wait can rename
  // it.
  for (A::State state : {A::State{A::Working{}}, A::State{A::Resuming{}}, A::State{A::PausedByUser{}}}) {
    auto a = activityIn(state);
    // The "Cancel" title needs both halves: a task that is waiting for the user and a contract
    // with cancel set. Taking away either one brings back "Stop".
    a.waitingForUser = true;
    a.waitContract = contract(true);
    EXPECT_EQ(activityPanelContent("P", a, nullptr, en).stopTitle, "Cancel");
    a.waitContract = contract(false);
    EXPECT_EQ(activityPanelContent("P", a, nullptr, en).stopTitle, "Stop");
    // A contract the task no longer waits on changes nothing.
    a.waitingForUser = false;
    a.waitContract = contract(true);
    EXPECT_EQ(activityPanelContent("P", a, nullptr, en).stopTitle, "Stop");
  }
}

TEST(ActivityPanelView, OnlyAWorkingTaskQuotesItsGoalAndInstructions) {
  // The goal comes first and the instructions follow in the order they were given.
  auto a = activityIn(A::Working{"Find the invoice", std::nullopt});
  a.instructions = {"Only March", "Skip the drafts"};
  EXPECT_EQ(activityPanelContent("P", a, nullptr, en).quotedLines,
            (std::vector<std::string>{"Find the invoice", "Only March", "Skip the drafts"}));
  // A missing goal leaves no blank line behind; the instructions simply move up.
  a.state = A::Working{std::nullopt, std::nullopt};
  EXPECT_EQ(activityPanelContent("P", a, nullptr, en).quotedLines,
            (std::vector<std::string>{"Only March", "Skip the drafts"}));
  // The instructions are still stored in the activity here, so the empty result comes from the
  // state alone.
  a.state = A::PausedByUser{};
  EXPECT_TRUE(activityPanelContent("P", a, nullptr, en).quotedLines.empty());
  EXPECT_FALSE(activityPanelContent("P", a, nullptr, en).showsProgress);
}

TEST(ActivityPanelView, ProgressRows) {
  using presentation::ProductState;
  auto a = activityIn(A::Working{"Find the invoice", "Opening Mail"});
  // No shown product state: no rows.
  EXPECT_FALSE(activityPanelProgress(a, 10));
  // One product state is enough for rows to appear. The step "Opening Mail" is already set in the
  // task, but this phase holds it back.
  a.productChanges.push_back({ProductState::thinking, 1});
  auto p = activityPanelProgress(a, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->phaseWord, "Brainstorming");
  EXPECT_FALSE(p->step) << "never a step under Brainstorming";
  // The change added last decides the phase: with thinking and then working in the list, the word
  // turns from "Brainstorming" to "Cooking" and the step is let through.
  a.productChanges.push_back({ProductState::working, 2});
  p = activityPanelProgress(a, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->phaseWord, "Cooking");
  EXPECT_EQ(p->step, "Opening Mail");
  EXPECT_FALSE(p->waitLine);
  a.waitingForUser = true;
  a.waitContract = contract(false);
  p = activityPanelProgress(a, 10);
  ASSERT_TRUE(p);
  // Compared with the contract's own hint(), so this test checks that the line is passed on and
  // leaves its wording open.
  EXPECT_EQ(p->waitLine, a.waitContract->hint());
  // The product changes and the wait contract are all still in place, yet a task that is not in
  // the working state gets no rows.
  a.state = A::Resuming{};
  EXPECT_FALSE(activityPanelProgress(a, 10));
}

}  // namespace
