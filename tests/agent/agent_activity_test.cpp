// One phone's task as the agent's events and the phone's requests move it,
// the readable forms of the agent's accessibility names, and the task that
// acts on the Mac.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "agent/agent_activity.hpp"
#include "agent/mac_task_authority.hpp"
#include "platform/internet_date.hpp"
#include "support/virtual_time.hpp"

namespace {

using agent::AgentActivity;
using A = agent::AgentActivity;
using json = nlohmann::json;

// Checks how agent text is cleaned and made readable, which task holds the Mac, and how one
// phone's activity moves with each line. The text helpers and the authority are called directly,
// the latter with raw JSON strings. The Activity fixture builds agent lines as JSON and applies
// them with a virtual clock, while phone requests go in as text through noteRequest. Both change
// the same AgentActivity, whose state, goal, wait, lists and summary the tests read. Later calls
// depend on what earlier ones left, so the order within a test is part of the case.
TEST(CleanAgentText, TrimsAndCutsInCharacters) {
  // U+2028, the Unicode line separator, is trimmed like a blank, and text with nothing left gives
  // no value instead of an empty string.
  EXPECT_EQ(agent::cleanAgentText(" \n\t\u2028 "), std::nullopt);
  EXPECT_EQ(agent::cleanAgentText(std::string(200, 'a')), std::string(200, 'a'));
  // The ellipsis counts toward the limit of 200: 201 letters become 199 and the mark.
  EXPECT_EQ(agent::cleanAgentText(std::string(201, 'a')), std::string(199, 'a') + "\u2026");
  // The cut after 199 characters leaves a space at the end, which is dropped before the ellipsis,
  // so the result is 199 characters long.
  EXPECT_EQ(agent::cleanAgentText(std::string(198, 'a') + " " + std::string(10, 'b')), std::string(198, 'a') + "\u2026");
  // 201 accented letters of two code points each: cut between characters.
  std::string accented;
  // Each letter is two code points and three bytes, 402 code points and 603 bytes in all. Counting
  // either instead of characters would cut far too early.
  for (int i = 0; i < 201; ++i) accented += "e\u0301";
  std::string kept;
  for (int i = 0; i < 199; ++i) kept += "e\u0301";
  EXPECT_EQ(agent::cleanAgentText(accented), kept + "\u2026");
}

TEST(AxReadable, RewritesRoleNames) {
  // Placeholders match by exact case, so "element" vanishes and "Element" stays. A role name
  // standing alone gives its bare label, and one inside a sentence gives it in curly quotes. An
  // apostrophe followed by a letter does not close the label, which keeps "Don't save" whole and
  // leaves 'OK'x untouched.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"element", ""},
      {"unidentified target", ""},
      {"Element", "Element"},
      {"AXButton", ""},
      {"AXButton 'Save'", "Save"},
      {"AXMenuItem 'Don't save'", "Don't save"},
      {"AXbutton 'Save'", "AXbutton 'Save'"},
      {"Press AXButton 'OK'.", "Press \u201COK\u201D."},
      {"Press AXButton 'OK'x", "Press AXButton 'OK'x"},
      {"Click AXButton 'Save' now", "Click \u201CSave\u201D now"},
      {"  two\n lines\t\tand  blanks ", "two lines and blanks"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(agent::axReadable(input), expected) << input;
  // A target already named in the action is not repeated, and one that reads as empty is left out.
  // With no action the target stands alone; otherwise a middle dot joins the two.
  EXPECT_EQ(agent::approvalSummary("Click AXButton 'Send'", "AXButton 'Send'"), "Click \u201CSend\u201D");
  EXPECT_EQ(agent::approvalSummary("", "AXButton 'Send'"), "Send");
  EXPECT_EQ(agent::approvalSummary("Delete the file", "element"), "Delete the file");
  EXPECT_EQ(agent::approvalSummary("Delete", "AXRow 'report.pdf'"), "Delete \u00B7 report.pdf");
}

TEST(MacTaskAuthority, FollowsTheTaskThatActs) {
  const auto ada = protocol::Uuid::random();
  const auto bea = protocol::Uuid::random();
  agent::MacTaskAuthority authority;
  // In turn: not JSON, not an object, another type, a task id that is no string, and no event. One
  // authority takes them all, so none may leave a trace.
  for (auto ignored : {"not json", "[1]", R"({"type":"agent.ai_status","task_id":"A","event":"acting"})",
                       R"({"type":"agent.activity","task_id":7,"event":"acting"})", R"({"type":"agent.activity","task_id":"A"})"}) {
    authority.apply(ignored, ada);
    EXPECT_EQ(authority.task, std::nullopt) << ignored;
  }
  authority.apply(R"({"type":"agent.activity","task_id":"A","event":"acting"})", ada);
  EXPECT_EQ(authority.task, (agent::MacTaskAuthority::Task{"A", ada}));
  // The end of another task neither takes the Mac from A nor clears it.
  authority.apply(R"({"type":"agent.activity","task_id":"B","event":"completed"})", bea);
  EXPECT_EQ(authority.task, (agent::MacTaskAuthority::Task{"A", ada}));
  // The same task without a phone replaces the stored phone with none; the old one is not kept.
  authority.apply(R"({"type":"agent.activity","task_id":"A","event":"inspecting"})", std::nullopt);
  EXPECT_EQ(authority.task, (agent::MacTaskAuthority::Task{"A", std::nullopt}));
  // Event words are case-sensitive: "Completed" is not an ending, so it counts as B acting and
  // moves the Mac to B.
  authority.apply(R"({"type":"agent.activity","task_id":"B","event":"Completed"})", bea);
  EXPECT_EQ(authority.task, (agent::MacTaskAuthority::Task{"B", bea}));
  authority.apply(R"({"type":"agent.activity","task_id":"B","event":"cancelled"})", bea);
  EXPECT_EQ(authority.task, std::nullopt);
}

class Activity : public ::testing::Test {
 protected:
  // Taken by value so the type and the default task T1 can be filled in without touching the
  // caller's object. Dumping it to text sends each test through the parser too.
  void agentLine(json object) {
    object["type"] = "agent.activity";
    if (!object.contains("task_id")) object["task_id"] = "T1";
    activity.applyAgentLine(object.dump(), clock);
  }
  // The word is written last and replaces any event already in extra.
  void event(const char* word, json extra = json::object()) {
    extra["event"] = word;
    agentLine(std::move(extra));
  }
  void phone(const char* line) { activity.noteRequest(line); }

  support::VirtualClock clock;
  AgentActivity activity;
};

TEST_F(Activity, ANewTaskTakesTheRequestsGoalAndAStepLineFromItsDetail) {
  phone(R"({"type":"task.create","task_id":"T1","goal":"  Find the invoice "})");
  // The request alone is only remembered, with its goal trimmed. The state stays idle until the
  // agent speaks.
  EXPECT_EQ(activity.requested, (A::Requested{"T1", "Find the invoice"}));
  EXPECT_TRUE(activity.stateIs<A::Idle>());
  // A goal of blanks counts as none, so the remembered request supplies it and is then used up.
  // Receiving a task is not yet work; the acting line below sets that.
  event("received", {{"goal", "   "}});
  EXPECT_EQ(activity.goal, "Find the invoice");
  EXPECT_EQ(activity.taskNumber, 1);
  EXPECT_EQ(activity.requested, std::nullopt);
  EXPECT_FALSE(activity.hasWork);
  event("acting", {{"detail", "Open Mail and find the invoice"}, {"app", {{"bundle_id", "com.apple.mail"}}}});
  EXPECT_EQ(activity.state, A::State(A::Working{"Find the invoice", "Opening Mail and finding the invoice"}));
  EXPECT_EQ(activity.hudAppBundleID, "com.apple.mail");
  EXPECT_TRUE(activity.hasWork);
  // A tool call or a check keeps the line; a mechanical detail gives a label.
  event("acting", {{"tool", "click"}, {"detail", "Something else"}, {"goal", "Another goal"}});
  EXPECT_EQ(activity.activityLine, "Opening Mail and finding the invoice");
  EXPECT_EQ(activity.goal, "Find the invoice");
  // A shell command is no text for the user, so the label comes from the stage: "reading" gives
  // "Checking files".
  event("acting", {{"detail", "cat /tmp/x"}, {"stage", "reading"}});
  EXPECT_EQ(activity.activityLine, "Checking files");
  // An identifier that could reach outside a lookup is not recorded.
  event("acting", {{"app", {{"bundle_id", "../../etc/passwd"}}}});
  EXPECT_EQ(activity.hudAppBundleID, "com.apple.mail");
  event("completed", {{"message", "Sent it."}});
  EXPECT_EQ(activity.state, A::State(A::Finished{"Sent it."}));
  EXPECT_EQ(activity.summary()->terminal, "completed");
  EXPECT_EQ(activity.taskID, "T1");
  // A late event of the ended task records nothing more but still moves it.
  const auto events = activity.hudEvents.size();
  event("needs_user", {{"message", "Sign in"}});
  EXPECT_EQ(activity.hudEvents.size(), events);
  EXPECT_TRUE(activity.stateIs<A::Working>());
  EXPECT_EQ(activity.taskNumber, 1);
}

TEST_F(Activity, CompletedEndsIdleForADirectReplyOrATaskWithoutWork) {
  // Three ways to complete: T1 never acted and ends idle, T2 acted but replied directly and also
  // ends idle, T3 acted and is finished, with an empty summary as no message came.
  event("received");
  event("completed");
  EXPECT_TRUE(activity.stateIs<A::Idle>());
  event("acting", {{"task_id", "T2"}});
  event("completed", {{"task_id", "T2"}, {"reply", "direct"}});
  EXPECT_TRUE(activity.stateIs<A::Idle>());
  event("acting", {{"task_id", "T3"}});
  event("completed", {{"task_id", "T3"}});
  EXPECT_EQ(activity.state, A::State(A::Finished{""}));
}

TEST_F(Activity, FailedByEachBlockCause) {
  struct Case {
    const char* outcome;
    const char* cause;
    A::State expected;
  };
  // The leading account of what was done is cut from the summary, and only the part that tells the
  // user what to do remains.
  const std::string m = "Done so far: opened Mail. Sign in to Mail on your computer.";
  const std::string kept = "Sign in to Mail on your computer.";
  // The cause picks the state only when the outcome is "blocked". A partial result with the same
  // usage cause, or a blocked one with a cause like "timeout", falls back to could not finish.
  const std::vector<Case> cases{
      {"blocked", "waiting_for_user", A::Ended{"Paused", kept, true}},
      {"blocked", "needs_user_action", A::Ended{"Needs your action", kept, true}},
      {"blocked", "approval_declined", A::Ended{"You declined", kept, false}},
      {"blocked", "approval_expired", A::Ended{"Approval expired", kept, false}},
      {"blocked", "usage_exhausted", A::PausedForUsage{}},
      {"partial", "usage_exhausted", A::CouldNotFinish{kept}},
      {"blocked", "timeout", A::CouldNotFinish{kept}},
  };
  int task = 0;
  for (const auto& c : cases) {
    const std::string id = "F" + std::to_string(++task);
    event("acting", {{"task_id", id}});
    event("failed", {{"task_id", id}, {"outcome", c.outcome}, {"cause", c.cause}, {"message", m}});
    EXPECT_EQ(activity.state, c.expected) << c.outcome << " " << c.cause;
    EXPECT_EQ(activity.summary()->outcome, c.outcome);
    EXPECT_EQ(activity.summary()->cause, c.cause);
  }
  event("acting", {{"task_id", "F9"}});
  // The whole message is an account of what was done, so nothing remains for the summary.
  event("failed", {{"task_id", "F9"}, {"message", "Done: all of it."}});
  EXPECT_EQ(activity.state, A::State(A::CouldNotFinish{""}));
}

TEST_F(Activity, ApprovalSummaries) {
  struct Case {
    json approval;
    const char* message;
    std::string expected;
  };
  // The action comes first, then the approval's own summary, then the message, and with none of
  // them the text is empty. A path as target is not added to the action.
  const std::vector<Case> cases{
      {{{"action", "Click AXButton 'Send'"}, {"target", "AXButton 'Send'"}}, nullptr, "Click \u201CSend\u201D"},
      {{{"action", "Open"}, {"target", "/etc/hosts"}}, nullptr, "Open"},
      {{{"summary", "Press AXButton 'OK'."}}, nullptr, "Press \u201COK\u201D."},
      {json(), "Send AXButton 'Mail'?", "Send \u201CMail\u201D?"},
      {json(), nullptr, ""},
  };
  for (const auto& c : cases) {
    json extra = json::object();
    // A null value marks the cases where the line has no approval at all, which is not the same as
    // an empty one.
    if (!c.approval.is_null()) extra["approval"] = c.approval;
    if (c.message) extra["message"] = c.message;
    event("waiting_for_approval", extra);
    EXPECT_EQ(activity.state, A::State(A::AwaitingApproval{c.expected})) << extra.dump();
  }
  // Each of the five approvals counts, although they all belong to the same task.
  EXPECT_EQ(activity.userNeeded, 5);
  // An agent line's worth of target: cut before any rewriting.
  std::string hostile;
  while (hostile.size() < (1u << 20)) hostile += "AXButton 'a(";
  event("waiting_for_approval", {{"approval", {{"action", "Press"}, {"target", hostile}, {"summary", hostile}}}});
  ASSERT_TRUE(activity.stateIs<A::AwaitingApproval>());
  // 200 characters of at most four UTF-8 bytes each give the bound of 800 bytes.
  EXPECT_LE(std::get<A::AwaitingApproval>(activity.state).summary.size(), 200u * 4);
}

TEST_F(Activity, NeedsUserWaitsAndScreenLockedIsNoHUDEvent) {
  event("acting");
  const auto events = activity.hudEvents.size();
  event("needs_user", {{"kind", "takeover"}, {"message", "Unlock the screen"}, {"wait", {{"kind", "screen_locked"}, {"action", "Unlock"}}}});
  EXPECT_EQ(activity.hudEvents.size(), events);
  EXPECT_EQ(activity.userNeeded, 1);
  EXPECT_TRUE(activity.waitingForUser);
  EXPECT_EQ(activity.state, A::State(A::Working{std::nullopt, "Unlock"}));
  // With neither a message nor an action the general sentence is shown. A false remote_ok marks
  // the event as one to be handled at the Mac.
  event("needs_user", {{"kind", "takeover"}, {"remote_ok", false}, {"wait", {{"id", "h1"}, {"reason", "recovering"}}}});
  EXPECT_EQ(activity.state, A::State(A::Working{std::nullopt, "Tavrin needs you to do something on your computer. "
                                                             "I\u2019ll continue as soon as it\u2019s done."}));
  EXPECT_TRUE(activity.hudEvents.back().atMacOnly);
  event("needs_user", {{"kind", "question"}, {"message", "Which folder?"}});
  EXPECT_TRUE(activity.waitIsQuestion);
  EXPECT_EQ(activity.state, A::State(A::Working{std::nullopt, "Which folder?"}));
  event("resumed", {{"approval_id", "x"}});
  EXPECT_FALSE(activity.waitingForUser);
}

TEST_F(Activity, BoundsOfTheGrowingLists) {
  event("received");
  // The event word alternates on each step and the activity every second one, so each line differs
  // from the one before, and 45 of them run into the limit.
  for (int i = 0; i < 45; ++i) event(i % 2 ? "acting" : "inspecting", {{"activity", i % 4 < 2 ? "researching" : "working"}});
  EXPECT_EQ(activity.hudEvents.size(), AgentActivity::hudEventLimit);
  // The activity flips on each of the 300 lines, so each is a change and the list has to drop some
  // to stay at its limit.
  for (int i = 0; i < 300; ++i) event("acting", {{"activity", i % 2 ? "researching" : "working"}});
  EXPECT_EQ(activity.productChanges.size(), AgentActivity::productChangeLimit);
  for (int i = 0; i < 7; ++i) event("instruction", {{"message", "note " + std::to_string(i)}});
  // Seven instructions go in and six stay: "note 0", the oldest, falls out and the order is kept.
  EXPECT_EQ(activity.instructions, (std::deque<std::string>{"note 1", "note 2", "note 3", "note 4", "note 5", "note 6"}));
}

TEST_F(Activity, TheClockRunsOnTheAgentsTimes) {
  event("received", {{"ts", "2025-03-04T05:06:07Z"}});
  event("needs_user", {{"ts", "2025-03-04T05:06:10.500Z"}});
  event("resumed", {{"ts", "2025-03-04T05:06:12.500Z"}});
  event("completed", {{"ts", "2025-03-04T05:06:20Z"}});
  ASSERT_TRUE(activity.hudClock);
  // The wait runs from 10.5 to 12.5 seconds past the minute, so 2.0 are paused. The fractions must
  // be read, and the times come from the lines, not from the virtual clock.
  EXPECT_EQ(activity.hudClock->pausedSeconds, 2.0);
  EXPECT_EQ(activity.hudClock->endedAt, platform::parseInternetDate("2025-03-04T05:06:20Z"));
}

TEST_F(Activity, TakeoverOfAnApprovalAndOfAQuestion) {
  event("waiting_for_approval", {{"approval", {{"action", "Send the mail"}}}});
  phone(R"({"type":"takeover.start"})");
  EXPECT_TRUE(activity.stateIs<A::ControlledByPhone>());
  phone(R"({"type":"takeover.end"})");
  EXPECT_EQ(activity.state, A::State(A::AwaitingApproval{"Send the mail"}));

  event("needs_user", {{"kind", "question"}, {"message", "Which one?"}});
  phone(R"({"type":"takeover.start"})");
  EXPECT_TRUE(activity.stateIs<A::ControlledByPhone>());
  // Control by the phone outlasts an agent line, and the wait underneath is kept, so ending the
  // takeover can show the question again.
  event("received");  // the phone has control: no state change
  EXPECT_TRUE(activity.stateIs<A::ControlledByPhone>());
  EXPECT_TRUE(activity.waitingForUser);
  phone(R"({"type":"takeover.end"})");
  EXPECT_EQ(activity.state, A::State(A::Working{std::nullopt, "Which one?"}));

  // Without a wait only the flag is set; the agent's pause hands control over.
  event("acting");
  phone(R"({"type":"takeover.start"})");
  EXPECT_TRUE(activity.stateIs<A::Working>());
  EXPECT_TRUE(activity.takeoverRequested);
  event("paused");
  EXPECT_TRUE(activity.stateIs<A::ControlledByPhone>());
  phone(R"({"type":"takeover.end"})");
  EXPECT_TRUE(activity.stateIs<A::Resuming>());
  for (auto ignored : {"", "{}", "[]", R"({"type":5})", R"({"type":"task.delete"})"}) {
    // Copies the whole activity, so a request that should be ignored is caught if it changes any
    // compared field, not just the state.
    const auto before = activity;
    phone(ignored);
    EXPECT_EQ(activity, before) << ignored;
  }
}

}  // namespace
