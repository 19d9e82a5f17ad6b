// The continuation's state machine on a fixed clock, with an `ask` that
// records what it was sent and answers what the test scripts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <deque>

#include "continuation/task_continuation.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace continuation;
using namespace std::chrono_literals;
using Time = platform::WallClock::time_point;

// Keeps the last value saved, where std::nullopt means the item is gone. Saves of nothing are
// counted too, so tests can tell an unchanged grant from one that was written again.
class MemoryStore final : public TaskContinuationStore {
 public:
  std::optional<Grant> stored;
  int saves = 0;
  std::optional<Grant> load() const override { return stored; }
  void save(const std::optional<Grant>& grant) override {
    stored = grant;
    ++saves;
  }
};

const protocol::Uuid phone = *protocol::Uuid::parse("11111111-2222-4333-8444-555555555555");
const protocol::Uuid otherPhone = *protocol::Uuid::parse("66666666-2222-4333-8444-555555555555");
const IdentityKey phoneKey{{0xAA, 0xBB}};
const protocol::Bytes account{1, 2};
const protocol::Bytes token1{'t', '1'};
const protocol::Bytes token2{'t', '2'};
const Time t0 = Time(std::chrono::seconds(1'766'800'000));

// The loop runs only when a test runs it, so a test decides when an answer arrives. Time is passed
// in as an argument and never read from a clock.
struct Continuation : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<TaskContinuation> continuation;
  std::vector<protocol::Bytes> sent;
  std::deque<Answer> answers;
  std::vector<Grant> revoked;
  int changes = 0;

  // Also called in the middle of a test to build a second continuation over the same store, as a
  // restart would.
  void makeContinuation() {
    continuation = TaskContinuation::make(io.get_executor(), store);
    continuation->ask = [this](protocol::Bytes token) -> boost::asio::awaitable<Answer> {
      sent.push_back(token);
      // A question without a scripted answer gets unverifiable, so an unexpected one still shows
      // up in sent.
      auto answer = answers.empty() ? Answer::unverifiable() : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    };
    continuation->onRevoked = [this](const Grant& grant) { revoked.push_back(grant); };
    continuation->onChange = [this] { ++changes; };
  }
  Continuation() { makeContinuation(); }

  void track(const protocol::Bytes& token, const std::string& task = "task-1") {
    continuation->update(task, phone, phoneKey, account, token);
  }
  // Asks when due and lets the answer arrive.
  void askAt(Time now, std::optional<Time> authorizationEnd) {
    continuation->askIfDue(authorizationEnd, now);
    // The loop stops each time it runs dry and has to be restarted. One poll is then enough, as
    // the scripted ask never waits for anything.
    io.restart();
    io.poll();
  }
};

TEST_F(Continuation, CoversOnlyItsTaskAndPhoneStrictlyBeforeUntil) {
  track(token1);
  EXPECT_FALSE(continuation->covers("task-1", phone, t0));  // no until yet
  answers.push_back(Answer::live(t0 + 1h, phoneKey));
  // Without an authorization end the first question is due at once.
  askAt(t0, std::nullopt);
  ASSERT_EQ(continuation->grant()->until, t0 + 1h);
  // The end is exclusive: one nanosecond before it the task is covered, at the end itself no
  // longer.
  EXPECT_TRUE(continuation->covers("task-1", phone, t0 + 1h - 1ns));
  EXPECT_FALSE(continuation->covers("task-1", phone, t0 + 1h));
  EXPECT_FALSE(continuation->covers("task-2", phone, t0));
  EXPECT_FALSE(continuation->covers(std::nullopt, phone, t0));
  EXPECT_FALSE(continuation->covers("task-1", otherPhone, t0));
  EXPECT_FALSE(continuation->covers("task-1", std::nullopt, t0));
  EXPECT_EQ(store->stored, continuation->grant());
  EXPECT_EQ(changes, 1);
}

TEST_F(Continuation, UpdatesKeepTheGrantInStepWithTheTask) {
  continuation->update("task-1", phone, phoneKey, account, std::nullopt);
  EXPECT_FALSE(continuation->grant());
  // Without a token there is no grant to begin with, so nothing is written either.
  EXPECT_EQ(store->saves, 0);

  track(token1);
  ASSERT_TRUE(continuation->grant());
  EXPECT_FALSE(continuation->grant()->until);
  // A grant is stored as soon as it is tracked, before any answer has given it an end.
  EXPECT_EQ(store->stored, continuation->grant());
  answers.push_back(Answer::live(t0 + 1h, phoneKey));
  // Gives the grant an end, so the updates below can show which of them keep it and which lose it.
  askAt(t0, std::nullopt);

  // No token: the matching grant stays; a new token keeps until.
  continuation->update("task-1", phone, phoneKey, account, std::nullopt);
  EXPECT_EQ(continuation->grant()->token, token1);
  track(token2);
  EXPECT_EQ(continuation->grant()->token, token2);
  EXPECT_EQ(continuation->grant()->until, t0 + 1h);
  EXPECT_EQ(store->stored->token, token2);

  // Another key for the same phone ends the grant and starts a candidate.
  continuation->update("task-1", phone, IdentityKey{{0xCC}}, account, token2);
  // The end was granted for the old key and must not carry over to the new one.
  EXPECT_FALSE(continuation->grant()->until);
  EXPECT_EQ(continuation->grant()->identityKey, IdentityKey{{0xCC}});
  // A missing owner key clears, and the stored item goes.
  continuation->update("task-1", phone, std::nullopt, account, token2);
  EXPECT_FALSE(continuation->grant());
  EXPECT_FALSE(store->stored);
  EXPECT_EQ(changes, 1);  // updates never call onChange
}

TEST_F(Continuation, TheFirstRequestIsDueInTheLast900Seconds) {
  track(token1);
  // With exactly 900 seconds left nothing is asked; with 899 the question goes out.
  askAt(t0, t0 + 900s);
  EXPECT_TRUE(sent.empty());
  answers.push_back(Answer::live(t0 + 2h, phoneKey));
  askAt(t0, t0 + 899s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(continuation->isAsking());

  // Renewal: only in the grant's own last 900 seconds, whatever the phone.
  askAt(t0 + 2h - 900s, std::nullopt);
  EXPECT_EQ(sent.size(), 1u);
  answers.push_back(Answer::live(t0 + 4h, phoneKey));
  // The grant now ends at two hours, so 899 seconds before that is the first whole second at which
  // it may be renewed.
  askAt(t0 + 2h - 899s, std::nullopt);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(continuation->grant()->until, t0 + 4h);
}

TEST_F(Continuation, AnUnverifiableAnswerWaits30Seconds) {
  track(token1);
  answers.push_back(Answer::unverifiable());
  askAt(t0, std::nullopt);
  // Taken after the answer, so the later comparison covers the second unverifiable answer alone.
  const int saves = store->saves;
  EXPECT_EQ(continuation->retryAt(), t0 + 30s);
  EXPECT_EQ(changes, 1);
  askAt(t0 + 29s, std::nullopt);
  EXPECT_EQ(sent.size(), 1u);
  // The wait includes its end: 29 seconds is too early, and at 30 the question goes out again.
  askAt(t0 + 30s, std::nullopt);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(store->saves, saves);  // unverifiable never writes
}

TEST_F(Continuation, ARefusedTokenIsNeverResentAndANewOneResumes) {
  support::CapturingLogSink log;
  track(token1);
  // An end only 600 seconds away puts the grant in its renewal window straight away, so the
  // question one second later is due.
  answers.push_back(Answer::live(t0 + 600s, phoneKey));
  askAt(t0, std::nullopt);
  // The newline and the escape character must be gone from the log line, leaving "notapproved[2J".
  answers.push_back(Answer::refused("not\napproved\x1b[2J"));
  askAt(t0 + 1s, std::nullopt);
  // A refusal takes the end away but keeps the grant, in memory and in the store.
  EXPECT_FALSE(continuation->grant()->until);
  EXPECT_FALSE(store->stored->until);
  EXPECT_EQ(continuation->refusedToken(), token1);
  EXPECT_TRUE(log.contains("remote-access", platform::LogLevel::notice,
                           "task continuation refused (notapproved[2J); held until the iPhone is back"))
      << testing::PrintToString(log.messages("remote-access"));

  // Even an hour later the refused token is not sent again; waiting does not lift a refusal, only
  // a new token does.
  askAt(t0 + 1h, std::nullopt);
  EXPECT_EQ(sent.size(), 2u);
  track(token2);
  EXPECT_FALSE(continuation->refusedToken());
  answers.push_back(Answer::live(t0 + 2h, phoneKey));
  askAt(t0 + 1h, std::nullopt);
  EXPECT_EQ(sent.back(), token2);
  EXPECT_EQ(continuation->grant()->until, t0 + 2h);
}

TEST_F(Continuation, ALiveAnswerForAnotherPhonesKeyIsNotTaken) {
  support::CapturingLogSink log;
  track(token1);
  // Live, but for a key other than the tracked one. Taking it would extend access for a different
  // phone, so the token is treated as refused.
  answers.push_back(Answer::live(t0 + 2h, IdentityKey{{0x01}}));
  askAt(t0, std::nullopt);
  EXPECT_FALSE(continuation->grant()->until);
  EXPECT_EQ(continuation->refusedToken(), token1);
  EXPECT_TRUE(log.contains("remote-access", platform::LogLevel::error,
                           "task continuation: the answer named another iPhone; not continued"));
  askAt(t0 + 1h, std::nullopt);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Continuation, RevokedStopsTheTaskOnceAndForGood) {
  track(token1);
  answers.push_back(Answer::live(t0 + 600s, phoneKey));
  askAt(t0, std::nullopt);
  // Copied, because the revocation clears the grant while the callback must still receive it as it
  // was, end included.
  const Grant before = *continuation->grant();
  answers.push_back(Answer::revoked());
  askAt(t0 + 1s, std::nullopt);
  ASSERT_EQ(revoked, std::vector<Grant>{before});
  EXPECT_FALSE(continuation->grant());
  EXPECT_FALSE(store->stored);
  EXPECT_EQ(continuation->stoppedTask(), "task-1");
  // One change for the live answer and one for the revocation.
  EXPECT_EQ(changes, 2);

  // The stopped task is never armed again, and nothing more is asked.
  track(token2);
  // A new token, which lifts a refusal, does not lift a revocation.
  EXPECT_FALSE(continuation->grant());
  askAt(t0 + 1h, std::nullopt);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(revoked.size(), 1u);
  // The stop applies to the one task; a different task can be tracked with the same token.
  track(token2, "task-2");
  EXPECT_TRUE(continuation->grant());
}

TEST_F(Continuation, AStaleAnswerOnlyEndsTheRequest) {
  track(token1);
  answers.push_back(Answer::live(t0 + 2h, phoneKey));
  // Called directly instead of through askAt, so the loop does not run yet and the question stays
  // open while the grant changes.
  continuation->askIfDue(std::nullopt, t0);
  EXPECT_TRUE(continuation->isAsking());
  continuation->askIfDue(std::nullopt, t0);  // one request at a time
  // The token changes while the question for the old one is under way, so its live answer no
  // longer fits the grant and must not set an end.
  track(token2);
  io.poll();
  // The second askIfDue added nothing, and the new token waits for a later question.
  EXPECT_EQ(sent, std::vector<protocol::Bytes>{token1});
  EXPECT_FALSE(continuation->isAsking());
  EXPECT_FALSE(continuation->grant()->until);
  EXPECT_EQ(changes, 0);

  // An answer after the continuation is gone goes nowhere.
  continuation->askIfDue(std::nullopt, t0);
  // Destroyed with the question still open. The ask runs all the same, as the count of two shows,
  // and its answer must not touch the object that is gone.
  continuation.reset();
  io.restart();
  io.poll();
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Continuation, TheStoredGrantIsLoadedAtStartAndDrivenThroughTheEnforcersInterface) {
  track(token1);
  answers.push_back(Answer::live(t0 + 2h, phoneKey));
  askAt(t0, std::nullopt);
  // The new continuation has only the store to go by, so an end two hours ahead must have come
  // from there.
  makeContinuation();
  account::TaskContinuationGrants& grants = *continuation;
  EXPECT_EQ(grants.grantUntil(), t0 + 2h);
  EXPECT_TRUE(grants.isGranted("task-1", phone, t0 + 1h));
  // Tracking the same task, phone, key and token again keeps the loaded end.
  grants.track("task-1", phone, phoneKey.bytes, account, token1);
  EXPECT_EQ(grants.grantUntil(), t0 + 2h);
  // Clears the stored item as well, so a later start would not find the grant again.
  grants.reset();
  EXPECT_FALSE(grants.grantUntil());
  EXPECT_FALSE(store->stored);
}

}  // namespace
