// The sender on virtual time: the waits between attempts, the pause between
// deliveries, the disabled state and the watchdog's resend of an end push.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <deque>

#include "live_activity/pusher.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace live_activity {
namespace {

using namespace std::chrono_literals;
using Outcome = LiveActivityPushOutcome;
using Key = LiveActivityPusher::Key;

class FakePushService final : public LiveActivityPushService {
 public:
  struct Call {
    Date at;
    std::string body;
  };
  explicit FakePushService(support::VirtualClock& clock) : clock_(clock) {}

  boost::asio::awaitable<Outcome> send(std::string body, agent::AgentSigningIdentity) override {
    calls.push_back({clock_.wallNow(), std::move(body)});
    if (duringSend) std::exchange(duringSend, nullptr)();
    if (answers.empty()) co_return Outcome::delivered();
    auto next = answers.front();
    answers.pop_front();
    co_return next;
  }

  std::deque<Outcome> answers;
  std::vector<Call> calls;
  std::function<void()> duringSend;

 private:
  support::VirtualClock& clock_;
};

agent::AgentActivity activity(std::vector<std::string> kinds) {
  agent::AgentActivity a;
  a.taskID = "t1";
  a.goal = "Tidy up";
  a.hasWork = true;
  for (auto& kind : kinds) a.hudEvents.push_back({kind, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
  return a;
}

class PusherDeliveryTest : public ::testing::Test {
 protected:
  PusherDeliveryTest() {
    service_ = std::make_shared<FakePushService>(clock_);
    LiveActivityPusher::Dependencies deps;
    deps.service = service_;
    deps.identity = [this]() -> boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>> {
      if (!hasIdentity_) co_return std::nullopt;
      co_return agent::AgentSigningIdentity{"access", *protocol::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                            key_};
    };
    deps.activities = [this] { return activities_; };
    deps.executor = io_.get_executor();
    deps.timers = &timers_;
    pusher_ = LiveActivityPusher::make(std::move(deps));
  }

  protocol::LiveActivityTokenPayload token(protocol::Bytes bytes = {0xab, 0xcd}) const {
    protocol::LiveActivityTokenPayload t;
    t.taskID = "t1";
    t.token = std::move(bytes);
    t.bundleID = "dev.example.phone";
    t.sentAt = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
    return t;
  }

  // Follows the task, then after the adoption window reports it in the
  // given state: the evaluation queues pushes and starts the sender.
  void followAndReport(std::vector<std::string> kinds) {
    pusher_->follow(token(), device_);
    timers_.advance(11s);
    activities_[device_] = activity(std::move(kinds));
    pusher_->evaluate();
    timers_.runUntilIdle();
  }

  std::vector<double> gaps() const {
    std::vector<double> out;
    for (std::size_t i = 1; i < service_->calls.size(); ++i)
      out.push_back(std::chrono::duration<double>(service_->calls[i].at - service_->calls[i - 1].at).count());
    return out;
  }

  std::size_t linesStarting(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& m : log_.messages("liveactivity-push")) n += m.starts_with(prefix);
    return n;
  }

  support::CapturingLogSink log_;
  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  std::shared_ptr<FakePushService> service_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  bool hasIdentity_ = true;
  LiveActivityPusher::Activities activities_;
  protocol::Uuid device_ = *protocol::Uuid::parse("11111111-2222-4333-8444-555555555555");
  Key key_t1_{device_, "t1"};
  std::shared_ptr<LiveActivityPusher> pusher_;
};

TEST_F(PusherDeliveryTest, DeliveredPushesArePacedAndTheEndForgetsTheRegistration) {
  followAndReport({"acting", "completed"});  // an alert update, then the end
  timers_.advance(5s);
  ASSERT_EQ(service_->calls.size(), 2u);
  EXPECT_EQ(gaps(), std::vector<double>{1});
  EXPECT_NE(service_->calls[0].body.find(R"("event":"update")"), std::string::npos);
  EXPECT_NE(service_->calls[1].body.find(R"("event":"end")"), std::string::npos);
  EXPECT_TRUE(pusher_->registrations().empty());
  EXPECT_TRUE(pusher_->pending().empty());
  EXPECT_FALSE(pusher_->hasSender(key_t1_));
  EXPECT_EQ(linesStarting("live activity update sent 0 ms after"), 1u);
  EXPECT_EQ(linesStarting("live activity end sent 1000 ms after"), 1u);
}

TEST_F(PusherDeliveryTest, UpdateGivesUpAfterEightAttemptsWithTheBackOffWaits) {
  service_->answers.assign(8, Outcome::retry());
  followAndReport({"acting"});
  timers_.advance(300s);
  ASSERT_EQ(service_->calls.size(), 8u);
  EXPECT_EQ(gaps(), (std::vector<double>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(linesStarting("live activity update not delivered (attempt "), 8u);
  EXPECT_EQ(linesStarting("live activity push gave up after 8 attempts"), 1u);
  EXPECT_TRUE(pusher_->pending().empty());
  EXPECT_EQ(pusher_->registrations().size(), 1u);
}

TEST_F(PusherDeliveryTest, NoIdentityCountsAsFailedAttemptsWithoutRequests) {
  hasIdentity_ = false;
  followAndReport({"acting"});
  timers_.advance(181s);
  EXPECT_TRUE(service_->calls.empty());
  EXPECT_EQ(linesStarting("live activity update not delivered (attempt 7)"), 1u);
  timers_.advance(1s);  // 2 + 4 + 8 + 16 + 32 + 60 + 60 = 182
  EXPECT_EQ(linesStarting("live activity push gave up after 8 attempts"), 1u);
}

TEST_F(PusherDeliveryTest, RateLimitWaitsThirtySeconds) {
  service_->answers = {Outcome::retry(30)};
  followAndReport({"acting"});
  timers_.advance(60s);
  EXPECT_EQ(gaps(), std::vector<double>{30});
  EXPECT_EQ(linesStarting("live activity update not delivered (attempt 1)"), 1u);
  EXPECT_EQ(linesStarting("live activity update sent"), 1u);
}

TEST_F(PusherDeliveryTest, GivenUpEndIsResentByTheWatchdogOnceItsDelayHasPassed) {
  // A stopped task: one end push, no alert update before it.
  service_->answers.assign(8, Outcome::retry());
  followAndReport({"acting", "cancelled"});
  timers_.advance(200s);
  ASSERT_EQ(service_->calls.size(), 8u);
  EXPECT_EQ(gaps(), (std::vector<double>{2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(linesStarting("live activity end not delivered after 8 attempts; the watchdog sends it again"), 1u);
  ASSERT_EQ(pusher_->pending().at(key_t1_).size(), 1u);
  EXPECT_EQ(pusher_->pending().at(key_t1_).front().event, LiveActivityPush::Event::end);
  const auto retryAt = pusher_->endRetryAt().at(key_t1_);
  EXPECT_EQ(retryAt, service_->calls.back().at + 60s);
  EXPECT_FALSE(pusher_->hasSender(key_t1_));

  // Before the delay the watchdog leaves it; after, a new series starts.
  clock_.setWall(retryAt - 1s);
  pusher_->watchdog();
  timers_.runUntilIdle();
  EXPECT_EQ(service_->calls.size(), 8u);
  clock_.setWall(retryAt);
  pusher_->watchdog();
  timers_.runUntilIdle();
  EXPECT_EQ(service_->calls.size(), 9u);
  EXPECT_TRUE(pusher_->registrations().empty());
}

TEST_F(PusherDeliveryTest, NotConfiguredPausesEveryKeyAndKeepsOnlyEndPushes) {
  service_->answers = {Outcome::notConfigured()};
  followAndReport({"acting", "completed"});  // [alert update, end]
  ASSERT_EQ(service_->calls.size(), 1u);
  ASSERT_TRUE(pusher_->disabledUntil());
  EXPECT_EQ(*pusher_->disabledUntil(), service_->calls[0].at + 600s);
  ASSERT_EQ(pusher_->pending().at(key_t1_).size(), 1u);
  EXPECT_EQ(pusher_->pending().at(key_t1_).front().event, LiveActivityPush::Event::end);
  EXPECT_FALSE(pusher_->hasSender(key_t1_));
  EXPECT_EQ(linesStarting("live activity push is not configured on the server"), 1u);

  // The watchdog restarts nothing while disabled, then sends the end.
  timers_.advance(599s);
  pusher_->watchdog();
  timers_.runUntilIdle();
  EXPECT_EQ(service_->calls.size(), 1u);
  timers_.advance(1s);
  pusher_->watchdog();
  timers_.runUntilIdle();
  EXPECT_EQ(service_->calls.size(), 2u);
  EXPECT_TRUE(pusher_->registrations().empty());
}

TEST_F(PusherDeliveryTest, NotConfiguredAlsoStopsAnotherSenderAtItsLoopHead) {
  const auto other = *protocol::Uuid::parse("99999999-2222-4333-8444-555555555555");
  service_->answers = {Outcome::retry(), Outcome::notConfigured()};
  pusher_->follow(token(), other);
  followAndReport({"acting"});  // both phones' registrations see the task
  activities_[other] = activity({"acting"});
  pusher_->evaluate();
  timers_.runUntilIdle();
  // The first request failed and waits 2 s; the other's answer disables.
  ASSERT_EQ(service_->calls.size(), 2u);
  ASSERT_TRUE(pusher_->disabledUntil());
  timers_.advance(10s);
  EXPECT_EQ(service_->calls.size(), 2u);
  EXPECT_TRUE(pusher_->pending().empty());
  EXPECT_FALSE(pusher_->hasSender(key_t1_));
  EXPECT_FALSE(pusher_->hasSender(Key{other, "t1"}));
}

TEST_F(PusherDeliveryTest, GoneForgetsTheTokenButAChangedTokenGetsThePushAgain) {
  service_->answers = {Outcome::gone(), Outcome::gone()};
  service_->duringSend = [this] { pusher_->follow(token({0x01, 0x02}), device_); };
  followAndReport({"acting"});
  // The first 410 was for the old token: resent at once to the new one,
  // whose own 410 forgets the registration.
  ASSERT_EQ(service_->calls.size(), 2u);
  EXPECT_NE(service_->calls[0].body.find(R"("token":"abcd")"), std::string::npos);
  EXPECT_NE(service_->calls[1].body.find(R"("token":"0102")"), std::string::npos);
  EXPECT_EQ(gaps(), std::vector<double>{0});
  EXPECT_TRUE(pusher_->registrations().empty());
  EXPECT_EQ(linesStarting("live activity token no longer valid; forgotten"), 1u);
}

TEST_F(PusherDeliveryTest, RefusedUpdateIsDroppedAndRefusedEndForgets) {
  service_->answers = {Outcome::refused(), Outcome::refused()};
  followAndReport({"acting", "completed"});
  ASSERT_EQ(service_->calls.size(), 2u);
  EXPECT_EQ(gaps(), std::vector<double>{0});
  EXPECT_TRUE(pusher_->registrations().empty());
  EXPECT_TRUE(log_.contains("liveactivity-push", platform::LogLevel::error, "live activity end push refused"));
}

TEST_F(PusherDeliveryTest, ForgottenWhileSendingIgnoresTheAnswer) {
  service_->answers = {Outcome::retry()};
  service_->duringSend = [this] { pusher_->forget(device_); };
  followAndReport({"acting"});
  timers_.advance(10s);
  EXPECT_EQ(service_->calls.size(), 1u);
  EXPECT_EQ(linesStarting("live activity update not delivered"), 0u);
  EXPECT_FALSE(pusher_->hasSender(key_t1_));
}

}  // namespace
}  // namespace live_activity
