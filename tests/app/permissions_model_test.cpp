/*
 * Checks how PermissionsViewModel combines this process's own checks, the answer of a probe and
 * the agent's report into "granted" and "needs reopen". refresh(true) starts a probe, which parks
 * on the io_context until probeAnswers() hands it an answer; refresh(false) applies the rules to
 * what is already known. A probe must be running before probeAnswers() is called, or the answer
 * stays pending and the next probe takes it at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/permissions_model.hpp"
#include "app_doubles.hpp"

namespace {

using app::AgentPermissionReport;

// The probe answers when the test says so.
struct PermissionsFixture : ::testing::Test {
  boost::asio::io_context io;
  app_test::FakeChecks checks;
  int probesStarted = 0;
  // The outer optional says whether the test has answered; the inner one is the answer, where
  // nullopt means that the probe ended without a result.
  std::optional<std::optional<bool>> pendingAnswer;
  std::function<void(std::optional<bool>)> answer;
  // Built by an initializer that uses `io` and `checks`, so it has to be declared after them.
  std::unique_ptr<app::PermissionsViewModel> model = makeModel();

  std::unique_ptr<app::PermissionsViewModel> makeModel() {
    // The coroutine uses the fixture and not the model, so a parked probe can run on after its
    // model is gone.
    return std::make_unique<app::PermissionsViewModel>(io.get_executor(), checks, [this]() -> boost::asio::awaitable<std::optional<bool>> {
      ++probesStarted;
      // Parks until answered: polls the io_context without busy-looping the test.
      while (!pendingAnswer) co_await boost::asio::post(io.get_executor(), boost::asio::use_awaitable);
      auto a = *pendingAnswer;
      pendingAnswer.reset();
      co_return a;
    });
  }
  // An io_context that ran out of work stays stopped until restart(). The number of steps is
  // bounded because a parked probe keeps posting itself again, and a plain poll() might never
  // return.
  void settle() {
    io.restart();
    for (int i = 0; i < 50; ++i) io.poll_one();
  }
  void probeAnswers(std::optional<bool> a) {
    pendingAnswer = a;
    // Goes on until the probe has taken the answer, at most 10 rounds of 50 steps. The last
    // settle() then lets the model handle the result.
    for (int i = 0; i < 10 && pendingAnswer; ++i) settle();
    settle();
  }
};

// In these rows screen recording is granted when the own check is true, the probe hasn't said no,
// and the agent, if it has reported, says yes. Reopening is needed when the probe says yes while
// the own check or the agent says no. An agent that reports no value blocks the grant but asks for
// no reopening.
TEST_F(PermissionsFixture, ScreenRecordingRuleTable) {
  struct Case {
    bool own;
    std::optional<bool> probe;
    std::optional<AgentPermissionReport> agent;
    bool granted;
    bool reopen;
  };
  // The middle value of the report is the one for screen recording; the outer two belong to
  // accessibility.
  const AgentPermissionReport agentYes{std::nullopt, true, std::nullopt};
  const AgentPermissionReport agentNo{std::nullopt, false, std::nullopt};
  const AgentPermissionReport agentSilent{};
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, false, false},  // first launch
      {false, true, std::nullopt, false, true},           // granted, this process must reopen
      {false, false, agentYes, false, false},
      {true, false, std::nullopt, false, false},
      {true, std::nullopt, std::nullopt, true, false},
      {true, true, agentSilent, false, false},
      {true, true, agentNo, false, true},
      {true, std::nullopt, agentYes, true, false},
  };
  for (const auto& c : cases) {
    // A fresh model for each row, because a model keeps its last definite probe answer and would
    // carry it into the next row.
    auto m = makeModel();
    checks.capture = c.own;
    if (c.probe) {
      m->refresh(true);
      probeAnswers(*c.probe);
      ASSERT_EQ(m->probe(), c.probe);
    }
    m->agent = c.agent;
    m->refresh(false);
    EXPECT_EQ(m->screenRecordingGranted(), c.granted) << c.own << " " << c.probe.value_or(2) << " " << c.agent.has_value();
    EXPECT_EQ(m->screenRecordingNeedsReopen(), c.reopen) << c.own << " " << c.probe.value_or(2);
  }
}

TEST_F(PermissionsFixture, AccessibilityNeedsBothAgentValuesOnceTheAgentReports) {
  checks.trusted = true;
  int announced = 0;
  auto token = model->objectWillChange.subscribe([&] { ++announced; });
  model->refresh(false);
  EXPECT_TRUE(model->accessibilityGranted());
  model->refresh(false);
  // Both refreshes find the same value and still notify, so the count is 2 and not 1.
  EXPECT_EQ(announced, 2) << "assigned on every refresh";

  // One of the agent's two accessibility values is missing here, which counts as not granted. With
  // both true, the own check still has to hold, as the last step shows.
  model->agent = AgentPermissionReport{true, std::nullopt, std::nullopt};
  model->refresh(false);
  EXPECT_FALSE(model->accessibilityGranted());
  model->agent = AgentPermissionReport{true, std::nullopt, true};
  model->refresh(false);
  EXPECT_TRUE(model->accessibilityGranted());
  checks.trusted = false;
  model->refresh(false);
  EXPECT_FALSE(model->accessibilityGranted());
}

TEST_F(PermissionsFixture, OneProbeAtATimeAndNoAnswerKeepsTheLastDefiniteOne) {
  model->refresh(true);
  // Lets the first probe start and park, so that the second refresh meets one that is really
  // running.
  settle();
  model->refresh(true);
  settle();
  EXPECT_EQ(probesStarted, 1);
  EXPECT_TRUE(model->probing());
  probeAnswers(true);
  EXPECT_FALSE(model->probing());
  EXPECT_EQ(model->probe(), true);
  EXPECT_TRUE(model->screenRecordingNeedsReopen()) << "the answer re-applies the rule";

  model->refresh(true);
  probeAnswers(std::nullopt);
  EXPECT_EQ(probesStarted, 2);
  EXPECT_EQ(model->probe(), true);
}

TEST_F(PermissionsFixture, AnAnswerForAnEndedModelIsDropped) {
  model->refresh(true);
  settle();
  // The probe is parked at this point. It later resumes and finishes on the io_context, and its
  // result must be dropped without touching the destroyed model.
  model.reset();
  probeAnswers(true);
  EXPECT_FALSE(pendingAnswer) << "the probe ran to its end";
  // Nothing of the answer reached a model: a new one starts without it.
  model = makeModel();
  EXPECT_EQ(model->probe(), std::nullopt);
  EXPECT_FALSE(model->probing());
  EXPECT_EQ(probesStarted, 1);
}

TEST_F(PermissionsFixture, RequestsAskTheSystemOnceButOpenThePaneAndRefreshEachTime) {
  int queries = 0;
  model->queryAgent = [&] { ++queries; };
  // No refresh follows this change, so the grant seen below comes from the refresh that the
  // request itself makes.
  checks.capture = true;
  model->requestScreenRecording();
  model->requestScreenRecording();
  EXPECT_EQ(checks.captureRequests, 1);
  ASSERT_EQ(checks.opened.size(), 2u);
  EXPECT_EQ(checks.opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  EXPECT_EQ(queries, 2);
  EXPECT_TRUE(model->screenRecordingGranted());

  model->requestAccessibility();
  EXPECT_EQ(checks.trustPrompts, 1);
  EXPECT_EQ(queries, 3);
  EXPECT_EQ(checks.opened.size(), 2u) << "the page opens the Accessibility pane itself";
  model->openPrivacySettings("Privacy_Accessibility");
  // Text that is no valid anchor opens nothing: of these two calls just the first adds an entry,
  // taking the list from 2 to 3.
  model->openPrivacySettings("not an anchor");
  ASSERT_EQ(checks.opened.size(), 3u);
  EXPECT_EQ(checks.opened[2], "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

}  // namespace
