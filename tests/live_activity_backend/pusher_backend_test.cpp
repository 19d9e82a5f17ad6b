// The sender on virtual time against the fake backend over TLS: back-off
// waits, the rate-limit wait, the pause between deliveries and the
// "not configured" pause, as the backend sees the requests arrive.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "anywhere_transport/run_coroutine.hpp"
#include "live_activity/control_plane.hpp"
#include "live_activity/pusher.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/backend/fake_live_activity.hpp"
#include "support/virtual_time.hpp"

namespace live_activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using anywhere_transport::pumpUntil;
using backend::Answer;
using backend::FakeLiveActivityPush;

const auto macID = *protocol::Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

class PusherBackendTest : public ::testing::Test {
 protected:
  PusherBackendTest()
      : folder_(fs::temp_directory_path() / ("la-pb-" + protocol::Uuid::random().uuidString())),
        backend_((fs::create_directories(folder_), folder_)),
        fake_(backend_) {
    fake_.registerAgent({"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", key_.publicKeyRaw(), "agent-access"});
    LiveActivityPusher::Dependencies deps;
    deps.service = std::make_shared<LiveActivityPushControlPlane>(
        "https://" + backend_.host(), backend::FakeBackend::publishableKey,
        platform::curl::CurlHttpsClient::trustingOnly(backend_.caFile()), clock_);
    deps.identity = [this]() -> boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>> {
      co_return agent::AgentSigningIdentity{"agent-access", macID, key_};
    };
    deps.activities = [this] { return activities_; };
    deps.executor = io_.get_executor();
    deps.timers = &timers_;
    pusher_ = LiveActivityPusher::make(std::move(deps));
  }
  ~PusherBackendTest() override {
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void followAndReport(std::vector<std::string> kinds) {
    protocol::LiveActivityTokenPayload token;
    token.taskID = "t1";
    token.token = {0xab};
    token.bundleID = "b";
    token.sentAt = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
    pusher_->follow(token, device_);
    timers_.advance(11s);
    agent::AgentActivity a;
    a.taskID = "t1";
    a.hasWork = true;
    for (auto& kind : kinds) a.hudEvents.push_back({kind, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
    activities_[device_] = a;
    pusher_->evaluate();
  }

  std::size_t requests() const { return backend_.requestCount(FakeLiveActivityPush::path); }
  // Runs until the sender has its answer and waits on a timer (or ended).
  bool settle() {
    return pumpUntil(io_, [&] { return timers_.pendingCount() > 0 || !pusher_->hasSender(key_t1_); });
  }
  // The seconds the sender waits before its next request.
  double nextWait() {
    EXPECT_TRUE(settle());
    const auto before = requests();
    const auto start = clock_.wallNow();
    for (int step = 0; step < 700 && requests() == before; ++step) {
      timers_.advance(100ms);
      pumpUntil(io_, [&] { return requests() > before || timers_.pendingCount() > 0; }, 2s);
    }
    return std::chrono::duration<double>(clock_.wallNow() - start).count();
  }

  fs::path folder_;
  backend::FakeBackend backend_;
  FakeLiveActivityPush fake_;
  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  protocol::Uuid device_ = *protocol::Uuid::parse("11111111-2222-4333-8444-555555555555");
  LiveActivityPusher::Key key_t1_{device_, "t1"};
  LiveActivityPusher::Activities activities_;
  std::shared_ptr<LiveActivityPusher> pusher_;
};

TEST_F(PusherBackendTest, BackOffRateLimitAndThePauseBetweenDeliveries) {
  backend_.script("POST", FakeLiveActivityPush::path, Answer::empty(500), 2);
  backend_.script("POST", FakeLiveActivityPush::path, Answer::json(429, {{"error", "rate_limited"}}));
  followAndReport({"acting", "completed"});  // an alert update, then the end
  EXPECT_NEAR(nextWait(), 2, 0.15);
  EXPECT_NEAR(nextWait(), 4, 0.15);
  EXPECT_NEAR(nextWait(), 30, 0.15);
  EXPECT_NEAR(nextWait(), 1, 0.15);  // the update went; the end follows a second later
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests(), 5u);
  const auto pushes = fake_.pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(pushes[0])["event"], "update");
  EXPECT_EQ(nlohmann::json::parse(pushes[1])["event"], "end");
  EXPECT_LT(nlohmann::json::parse(pushes[0])["timestamp"], nlohmann::json::parse(pushes[1])["timestamp"]);
  EXPECT_TRUE(pusher_->registrations().empty());
}

TEST_F(PusherBackendTest, NotConfiguredPausesForTenMinutes) {
  backend_.script("POST", FakeLiveActivityPush::path, Answer::json(503, {{"error", "not_configured"}}));
  followAndReport({"acting", "completed"});
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests(), 1u);
  ASSERT_TRUE(pusher_->disabledUntil());
  timers_.advance(599s);
  pusher_->watchdog();
  pumpUntil(io_, [] { return false; }, 100ms);
  EXPECT_EQ(requests(), 1u);
  timers_.advance(1s);
  pusher_->watchdog();
  ASSERT_TRUE(settle());
  EXPECT_EQ(requests(), 2u);
  ASSERT_EQ(fake_.pushes().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fake_.pushes()[0])["event"], "end");
}

}  // namespace
}  // namespace live_activity
