// Registrations across a relaunch: saved on every change, restored with
// their last timestamp, and closed once the launch grace has passed when
// their task no longer runs.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "live_activity/pusher.hpp"
#include "support/virtual_time.hpp"

namespace live_activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingService final : public LiveActivityPushService {
 public:
  boost::asio::awaitable<LiveActivityPushOutcome> send(std::string body, agent::AgentSigningIdentity) override {
    bodies.push_back(nlohmann::json::parse(body));
    co_return LiveActivityPushOutcome::delivered();
  }
  std::vector<nlohmann::json> bodies;
};

class PusherRestoreTest : public ::testing::Test {
 protected:
  PusherRestoreTest() {
    std::string pattern = (fs::temp_directory_path() / "la-restore-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    store_ = std::make_shared<LiveActivityRegistrationFile>(root_ / "LiveActivities.json");
  }
  ~PusherRestoreTest() override { fs::remove_all(root_); }

  std::shared_ptr<LiveActivityPusher> launch() {
    LiveActivityPusher::Dependencies deps;
    deps.service = service_;
    deps.identity = [this]() -> boost::asio::awaitable<std::optional<agent::AgentSigningIdentity>> {
      co_return agent::AgentSigningIdentity{"a", device_, key_};
    };
    deps.activities = [this] { return activities_; };
    deps.executor = io_.get_executor();
    deps.timers = &timers_;
    deps.store = store_;
    auto pusher = LiveActivityPusher::make(std::move(deps));
    pusher->restore();
    return pusher;
  }

  protocol::LiveActivityTokenPayload token() const {
    protocol::LiveActivityTokenPayload t;
    t.taskID = "t1";
    t.token = {0x0a};
    t.bundleID = "b";
    t.sentAt = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
    return t;
  }
  static agent::AgentActivity cooking() {
    agent::AgentActivity a;
    a.taskID = "t1";
    a.hasWork = true;
    a.hudEvents.push_back({"acting", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt});
    return a;
  }

  fs::path root_;
  std::shared_ptr<LiveActivityRegistrationFile> store_;
  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  std::shared_ptr<RecordingService> service_ = std::make_shared<RecordingService>();
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  protocol::Uuid device_ = *protocol::Uuid::parse("11111111-2222-4333-8444-555555555555");
  LiveActivityPusher::Activities activities_;
};

TEST_F(PusherRestoreTest, TimestampsKeepRisingAndAVanishedTaskIsClosedAfterTheGrace) {
  std::int64_t lastBefore = 0;
  {
    auto pusher = launch();
    pusher->follow(token(), device_);
    timers_.advance(11s);
    activities_[device_] = cooking();
    pusher->activityChanged();
    for (int i = 0; i < 9; ++i) pusher->activityChanged();  // a burst: one evaluation
    timers_.advance(1s);
    ASSERT_EQ(service_->bodies.size(), 1u);
    lastBefore = service_->bodies[0]["timestamp"].get<std::int64_t>();
    ASSERT_EQ(store_->load().size(), 1u);
    EXPECT_EQ(store_->load()[0].state, "cooking");
    EXPECT_EQ(store_->load()[0].lastTimestamp, lastBefore);
  }
  // The host is gone, the task ends meanwhile, and the wall clock is set
  // back a minute before the host starts again.
  activities_.clear();
  clock_.setWall(clock_.wallNow() - 60s);
  auto pusher = launch();
  ASSERT_EQ(pusher->registrations().size(), 1u);
  EXPECT_TRUE(pusher->registrations().begin()->second.restored);

  timers_.advance(19s);
  pusher->evaluate();
  timers_.runUntilIdle();
  EXPECT_EQ(service_->bodies.size(), 1u);  // still inside the launch grace

  timers_.advance(1s);
  pusher->watchdog();
  timers_.runUntilIdle();
  ASSERT_EQ(service_->bodies.size(), 2u);
  const auto& end = service_->bodies[1];
  EXPECT_EQ(end["event"], "end");
  EXPECT_GT(end["timestamp"].get<std::int64_t>(), lastBefore);
  EXPECT_EQ(end["content_state"]["hudState"], "cooking");
  // Delivered: forgotten, and the file is gone with the last registration.
  EXPECT_TRUE(pusher->registrations().empty());
  EXPECT_FALSE(fs::exists(store_->path()));
}

TEST_F(PusherRestoreTest, RestoreSkipsOldEmptyAndUnknownEnvironmentEntries) {
  const auto now = clock_.wallNow();
  auto entry = [&](std::string task, Date since, protocol::Bytes token, std::uint8_t environment) {
    SavedRegistration saved;
    saved.device = device_;
    saved.taskID = std::move(task);
    saved.token = std::move(token);
    saved.environment = environment;
    saved.bundleID = "b";
    saved.since = since;
    return saved;
  };
  store_->save({entry("old", now - 43201s, {1}, 0), entry("edge", now - 43200s, {1}, 1),
                entry("empty", now, {}, 0), entry("env2", now, {1}, 2), entry("ok", now, {1}, 0)});
  auto pusher = launch();
  std::vector<std::string> restored;
  for (const auto& [key, registration] : pusher->registrations()) restored.push_back(key.taskID);
  EXPECT_EQ(restored, (std::vector<std::string>{"edge", "ok"}));
  // The skipped entries leave the file at the next save.
  pusher->evaluate();
  EXPECT_EQ(store_->load().size(), 2u);
}

TEST_F(PusherRestoreTest, FollowKeepsFourRegistrationsPerPhoneAndEmptyTokenDrops) {
  auto pusher = launch();
  for (int i = 0; i < 5; ++i) {
    auto t = token();
    t.taskID = "t" + std::to_string(i);
    pusher->follow(t, device_);
    timers_.advance(1s);
  }
  std::vector<std::string> tasks;
  for (const auto& [key, registration] : pusher->registrations()) tasks.push_back(key.taskID);
  EXPECT_EQ(tasks, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  auto empty = token();
  empty.taskID = "t4";
  empty.token.clear();
  pusher->follow(empty, device_);
  EXPECT_EQ(pusher->registrations().size(), 3u);
  EXPECT_EQ(store_->load().size(), 3u);
  pusher->forget(device_);
  EXPECT_FALSE(fs::exists(store_->path()));
}

}  // namespace
}  // namespace live_activity
