// The agent's AI status and answer watch as plain values: which lines they
// take, how in-flight credentials mask failure reports, and when a daily
// limit lapses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/agent_credential_channel.hpp"

namespace {

using namespace std::chrono_literals;
using agent::AgentAnswerWatch;
using agent::BrennixAIStatus;
using app::AgentAnswerStatus;
using app::BrennixAIStatusState;
using nlohmann::json;
using Time = platform::WallClock::time_point;

// Account tags: a limit recorded under one must not show for the other.
const protocol::Bytes alice{1, 2, 3};
const protocol::Bytes bob{4, 5, 6};

json line(const char* state) { return {{"type", "agent.ai_status"}, {"state", state}}; }
// 2025-03-04 at the given UTC hour, minute and second.
Time at(int h, int m, int s) {
  return Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4)) + std::chrono::hours(h) +
         std::chrono::minutes(m) + std::chrono::seconds(s);
}

TEST(AnswerWatch, WaitsThenAnswersOrFallsSilent) {
  AgentAnswerWatch watch{true, false, 100.0};
  // The wait began at 100, so 129.9 is 29.9 seconds in and 130.0 is exactly 30; the limit itself
  // already counts as unresponsive.
  EXPECT_EQ(watch.status(129.9), AgentAnswerStatus::waiting);
  EXPECT_EQ(watch.status(130.0), AgentAnswerStatus::unresponsive);
  watch.answered = true;
  watch.waitingSince.reset();
  EXPECT_EQ(watch.status(1e6), AgentAnswerStatus::answering);
  // With the first flag false, neither the earlier answer nor a wait of a million seconds counts.
  EXPECT_EQ((AgentAnswerWatch{false, true, 0.0}.status(1e6)), AgentAnswerStatus::waiting);
}

TEST(AIStatus, LinesItTakesAndIgnores) {
  BrennixAIStatus status;
  EXPECT_FALSE(status.apply({{"type", "agent.permissions"}}, at(1, 0, 0), alice));
  EXPECT_FALSE(status.apply({{"state", "limit_reached"}}, at(1, 0, 0), alice));
  // The result says whether the line was an AI status line, not whether it changed anything: a
  // missing, unknown or non-string state is taken, yet leaves the status equal to a default one.
  EXPECT_TRUE(status.apply({{"type", "agent.ai_status"}}, at(1, 0, 0), alice));
  EXPECT_TRUE(status.apply(line("exhausted"), at(1, 0, 0), alice));
  EXPECT_TRUE(status.apply({{"type", "agent.ai_status"}, {"state", 3}}, at(1, 0, 0), alice));
  EXPECT_EQ(status, BrennixAIStatus{});

  EXPECT_TRUE(status.apply(line("limit_reached"), at(1, 0, 0), alice));
  EXPECT_EQ(status.effectiveState(at(1, 0, 0), alice), BrennixAIStatusState::limitReached);
  status.tokensInFlight = 2;
  // "ok" clears the state and its account but not the count, as only accepted credentials lower
  // that.
  EXPECT_TRUE(status.apply(line("ok"), at(2, 0, 0), alice));
  EXPECT_FALSE(status.state);
  EXPECT_TRUE(status.accountTag.empty());
  EXPECT_EQ(status.tokensInFlight, 2);
}

TEST(AIStatus, CredentialsInFlightMaskFailureReports) {
  BrennixAIStatus status;
  status.tokensInFlight = 1;
  // One credential is still under way, so a report that may predate it is dropped rather than
  // stored for later.
  status.apply(line("unavailable"), at(1, 0, 0), alice);
  EXPECT_FALSE(status.state);
  // The limit is the agent's quota, not a missing credential.
  status.apply(line("limit_reached"), at(1, 0, 0), alice);
  EXPECT_EQ(status.state, BrennixAIStatusState::limitReached);
  status.noteCredentialAccepted();
  EXPECT_EQ(status.tokensInFlight, 0);
  EXPECT_EQ(status.state, BrennixAIStatusState::limitReached);

  // The count is back at 0, so the same kind of report now sticks.
  status.apply(line("no_credential"), at(1, 0, 1), alice);
  EXPECT_EQ(status.effectiveState(at(1, 0, 1), alice), BrennixAIStatusState::noCredential);
  // Accepting with nothing in flight keeps the count at 0 instead of going to -1, and still clears
  // the credential failure.
  status.noteCredentialAccepted();
  EXPECT_EQ(status.tokensInFlight, 0);
  EXPECT_FALSE(status.state);
}

TEST(AIStatus, DailyLimitLapsesAtUtcMidnightAndBelongsToItsAccount) {
  BrennixAIStatus status;
  status.apply(line("limit_reached"), at(23, 59, 0), alice);
  EXPECT_EQ(status.effectiveState(at(23, 59, 59), alice), BrennixAIStatusState::limitReached);
  // The limit arrived at 23:59:00 and ends 60 seconds later: the change of UTC day decides, not 24
  // hours passed.
  EXPECT_FALSE(status.effectiveState(at(23, 59, 59) + 1s, alice));
  // Still the same day, but another account's tag, or an empty one, sees no limit.
  EXPECT_FALSE(status.effectiveState(at(23, 59, 30), bob));
  EXPECT_FALSE(status.effectiveState(at(23, 59, 30), {}));

  // Only the daily limit lapses with the day.
  status.apply(line("unavailable"), at(23, 59, 0), alice);
  EXPECT_EQ(status.effectiveState(at(23, 59, 0) + 48h, alice), BrennixAIStatusState::unavailable);
  // A limit without an arrival time stands.
  status.state = BrennixAIStatusState::limitReached;
  status.at.reset();
  EXPECT_EQ(status.effectiveState(at(23, 59, 0) + 48h, alice), BrennixAIStatusState::limitReached);
}

}  // namespace
