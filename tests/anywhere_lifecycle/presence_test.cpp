// The presence connection on virtual time against an in-memory relay: the
// back-off series, the ping watch, the credential's reuse and refresh, the
// backend forgetting this computer, a key gone under a live registration,
// network changes and relay offers.
#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "anywhere/anywhere_presence.hpp"
#include "platform/async_queue.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Kind = AnywherePresence::State::Kind;
using Failure = AnywhereControlPlane::Failure;

std::string tokenFor(const std::string& audience) {
  const nlohmann::json claims{{"aud", audience}, {"jti", protocol::Uuid::random().uuidString()}};
  return "h." + protocol::base64URLEncode(protocol::asBytes(claims.dump())) + ".s";
}

// One relay socket in memory. It answers the handshakes by itself unless
// told to refuse, and answers pings unless told to withhold the pongs.
struct FakeSocket final : RelaySocket {
  std::string url;
  platform::AsyncQueue<RelayMessage> inbox;
  platform::AsyncQueue<int> pongs;
  std::vector<std::string> texts;
  std::optional<std::string> refuseHelloWith;
  bool answerPings = true;
  bool closed = false;
  int pings = 0;

  asio::awaitable<std::expected<void, std::error_code>> sendText(std::string text) override {
    if (closed) co_return std::unexpected(make_error_code(RelaySocketError::pingEnded));
    texts.push_back(text);
    auto json = nlohmann::json::parse(text);
    const std::string type = json["type"];
    if (type == "hello") {
      if (refuseHelloWith)
        relay(R"({"type":"error","code":")" + *refuseHelloWith + "\"}");
      else
        relay(R"({"type":"challenge","nonce":")" + protocol::base64URLEncode(protocol::Bytes(32, 7)) + "\"}");
    } else if (type == "proof") {
      relay(R"({"type":"ready","expires_at":0})");
    } else if (type == "accept") {
      relay(R"({"type":"joined"})");
    }
    co_return std::expected<void, std::error_code>{};
  }
  asio::awaitable<std::expected<void, std::error_code>> sendBinary(protocol::Bytes) override {
    co_return std::expected<void, std::error_code>{};
  }
  asio::awaitable<std::expected<RelayMessage, std::error_code>> receive() override {
    auto message = co_await inbox.pop();
    if (!message) co_return std::unexpected(make_error_code(RelaySocketError::pingEnded));
    co_return *message;
  }
  void close() override {
    closed = true;
    inbox.close();
    pongs.close();
  }
  asio::awaitable<std::expected<void, std::error_code>> sendPing() override {
    ++pings;
    if (!closed && answerPings) co_return std::expected<void, std::error_code>{};
    co_await pongs.pop();
    co_return std::unexpected(make_error_code(RelaySocketError::pingEnded));
  }
  void relay(std::string text) { inbox.push({RelayMessage::Kind::text, std::move(text)}); }
};

class PresenceTest : public ::testing::Test {
 protected:
  using PresenceResult = std::expected<AnywhereControlPlane::Presence, AnywhereControlPlane::Error>;

  PresenceTest() {
    clock_.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    AnywherePresence::Dependencies deps;
    deps.timers = timers_;
    deps.key = [this]() -> AnywherePresence::KeyRead {
      if (!keyPresent_) return std::optional<AnywherePresence::Key>();
      return std::optional(key_);
    };
    deps.retire = [this] { ++retired_; };
    deps.presenceToken = [this](protocol::Uuid, AnywherePresence::Key) -> asio::awaitable<PresenceResult> {
      ++requests_;
      if (!answers_.empty()) {
        auto answer = answers_.front();
        answers_.pop_front();
        co_return answer;
      }
      co_return fresh();
    };
    deps.factory = [this](std::string url) -> asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::error_code>> {
      auto socket = std::make_shared<FakeSocket>();
      socket->url = url;
      socket->refuseHelloWith = refuseNextHello_;
      refuseNextHello_.reset();
      socket->answerPings = answerPings_;
      sockets_.push_back(socket);
      co_return std::shared_ptr<RelaySocket>(socket);
    };
    presence_ = std::make_shared<AnywherePresence>(
        io_.get_executor(), deps, [this](std::shared_ptr<RelayFrameLink> link) { links_.push_back(link); },
        [this](AnywherePresence::State state) { states_.push_back(state); });
  }
  ~PresenceTest() override {
    presence_->stop();
    timers_->runUntilIdle();
    // Parked reads hold their sockets; closing them lets every coroutine end.
    for (auto& socket : sockets_) socket->close();
    links_.clear();
    timers_->runUntilIdle();
  }

  PresenceResult fresh(std::int64_t expiresIn = 600) {
    return AnywhereControlPlane::Presence{tokenFor("aud-1"), "wss://relay.test/base",
                                          std::chrono::duration_cast<std::chrono::seconds>(
                                              clock_.wallNow().time_since_epoch())
                                                  .count() +
                                              expiresIn};
  }
  static PresenceResult failing(Failure::Kind kind) { return std::unexpected(AnywhereControlPlane::Error(Failure{kind, {}, 0})); }

  void start() {
    presence_->start(registration_);
    timers_->runUntilIdle();
  }
  const AnywherePresence::State& state() const { return presence_->state(); }
  std::shared_ptr<FakeSocket> presenceSocket() const {
    for (auto it = sockets_.rbegin(); it != sockets_.rend(); ++it)
      if ((*it)->url.ends_with("/v1/mac")) return *it;
    return nullptr;
  }

  support::CapturingLogSink log_;
  asio::io_context io_;
  support::VirtualClock clock_;
  std::shared_ptr<support::VirtualTimers> timers_ = std::make_shared<support::VirtualTimers>(io_, clock_);
  AnywherePresence::Key key_ = AnywherePresence::Key::generate();
  bool keyPresent_ = true;
  bool answerPings_ = true;
  std::optional<std::string> refuseNextHello_;
  int retired_ = 0;
  int requests_ = 0;
  std::deque<PresenceResult> answers_;
  std::vector<std::shared_ptr<FakeSocket>> sockets_;
  std::vector<std::shared_ptr<RelayFrameLink>> links_;
  std::vector<AnywherePresence::State> states_;
  AnywhereMacRegistration registration_{protocol::Uuid::random(), "wss://registered.test"};
  std::shared_ptr<AnywherePresence> presence_;
};

TEST(PresenceRulesTest, BackoffExpiryAndFailureLabels) {
  EXPECT_EQ(AnywherePresence::backoff(0, 60), 1.0);
  EXPECT_EQ(AnywherePresence::backoff(-3, 60), 1.0);
  struct Range {
    std::int64_t attempt;
    double low, high;
  };
  for (const Range& r : {Range{1, 1.6, 2.4}, Range{3, 6.4, 9.6}, Range{6, 48, 72}, Range{20, 48, 72}})
    for (int i = 0; i < 200; ++i) {
      const double delay = AnywherePresence::backoff(r.attempt, 60);
      EXPECT_GE(delay, r.low);
      EXPECT_LE(delay, r.high);
    }

  const auto requested = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  auto expiry = [&](std::int64_t expiresAt) {
    return AnywherePresence::presenceExpiry({"t", "wss://r", expiresAt}, requested, 600) - requested;
  };
  EXPECT_EQ(expiry(0), 600s);
  EXPECT_EQ(expiry(-5), 600s);
  EXPECT_EQ(expiry(999'000), 600s);
  EXPECT_EQ(expiry(1'000'120), 120s);
  EXPECT_EQ(expiry(1'003'600), 600s);

  EXPECT_EQ(presenceFailureLabel(Failure{Failure::Kind::server, {}, 503}), "server_503");
  EXPECT_EQ(presenceFailureLabel(AnywhereControlPlane::SigningFailed{}), "transport");
  EXPECT_EQ(presenceFailureLabel(Failure{Failure::Kind::registeredElsewhere, "d", 0}), "conflict");
  EXPECT_EQ(presenceFailureLabel(Failure{Failure::Kind::requestStale, {}, 0}), "clock");
}

TEST_F(PresenceTest, ComesOnlineAndReconnectsAfterOneSecondOnlyWhenTheConnectionWasEstablished) {
  start();
  ASSERT_EQ(state().kind, Kind::online);
  auto first = presenceSocket();
  EXPECT_EQ(first->url, "wss://relay.test/base/v1/mac");
  EXPECT_EQ(requests_, 1);

  // Closed before any answered ping or 30 s: a failed attempt.
  first->close();
  timers_->runUntilIdle();
  ASSERT_EQ(state().kind, Kind::retrying);
  EXPECT_GE(state().after, 1.6);
  EXPECT_LE(state().after, 2.4);
  EXPECT_EQ(state().reason, "reconnect");

  timers_->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(state().after)));
  ASSERT_EQ(state().kind, Kind::online);
  EXPECT_EQ(requests_, 1) << "the cached credential is reused";
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice, "presence back after 2s (presence credential reused)"));

  // One answered ping makes the next one established: exactly 1 s.
  timers_->advance(11s);
  EXPECT_EQ(presenceSocket()->pings, 1);
  presenceSocket()->close();
  timers_->runUntilIdle();
  ASSERT_EQ(state().kind, Kind::retrying);
  EXPECT_EQ(state().after, 1.0);
}

TEST_F(PresenceTest, ASilentRelayIsDroppedFiveSecondsAfterThePing) {
  answerPings_ = false;
  start();
  timers_->advance(10s);
  EXPECT_EQ(state().kind, Kind::online);
  EXPECT_EQ(presenceSocket()->pings, 1);
  timers_->advance(4900ms);
  EXPECT_EQ(state().kind, Kind::online);
  timers_->advance(100ms);
  EXPECT_TRUE(sockets_[0]->closed);
  EXPECT_EQ(state().kind, Kind::retrying);
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice, "presence: no pong within 5s; reconnecting"));
}

TEST_F(PresenceTest, NotFoundOnceStaysLinkedAndTwiceRetiresTheRegistration) {
  answers_ = {failing(Failure::Kind::notFound)};
  start();
  EXPECT_EQ(retired_, 0);
  EXPECT_EQ(requests_, 2);
  EXPECT_EQ(state().kind, Kind::retrying);
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice, "presence: not_found was not confirmed; staying linked"));
  presence_->stop();
  timers_->runUntilIdle();

  answers_ = {failing(Failure::Kind::notFound), failing(Failure::Kind::notFound)};
  // The credential cached by the confirmation would be reused: drop it by
  // serving another registration id.
  registration_.macCloudID = protocol::Uuid::random();
  start();
  EXPECT_EQ(state().kind, Kind::unlinked);
  EXPECT_EQ(retired_, 1);
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice,
                            "presence: this Mac is no longer linked; Anywhere turned off"));
  timers_->advance(120s);
  EXPECT_EQ(state().kind, Kind::unlinked);
}

TEST_F(PresenceTest, AKeyGoneUnderALiveRegistrationIsNeverMadeAnewButEndsTheLink) {
  keyPresent_ = false;
  start();
  EXPECT_EQ(state().kind, Kind::unlinked);
  EXPECT_EQ(retired_, 1);
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(sockets_.empty());
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::error, "presence: the Anywhere key is gone"));
}

TEST_F(PresenceTest, ARefusedReusedCredentialIsDroppedAndAFreshOneIsKept) {
  start();
  presenceSocket()->close();
  timers_->runUntilIdle();
  refuseNextHello_ = "expired";
  timers_->advance(3s);  // reuses the cache; refused
  ASSERT_EQ(state().kind, Kind::retrying);
  EXPECT_EQ(requests_, 1);
  EXPECT_FALSE(presence_->cachedCredential());
  timers_->advance(5s);
  EXPECT_EQ(state().kind, Kind::online);
  EXPECT_EQ(requests_, 2);

  // A fresh credential refused keeps the cache for one more try.
  presence_->stop();
  timers_->runUntilIdle();
  registration_.macCloudID = protocol::Uuid::random();
  refuseNextHello_ = "busy";
  start();
  EXPECT_EQ(state().kind, Kind::retrying);
  EXPECT_TRUE(presence_->cachedCredential());
}

TEST_F(PresenceTest, TheCredentialIsRefreshedEveryIntervalAndFailuresBackOffWithinItsValidity) {
  start();
  timers_->advance(300s);
  auto socket = presenceSocket();
  ASSERT_GE(socket->texts.size(), 3u);
  auto refresh = nlohmann::json::parse(socket->texts.back());
  EXPECT_EQ(refresh["type"], "refresh");
  EXPECT_EQ(requests_, 2);
  EXPECT_EQ(refresh["presence"], presence_->cachedCredential()->presence.token);

  answers_ = {failing(Failure::Kind::server), failing(Failure::Kind::network), fresh()};
  log_.clear();
  timers_->advance(300s);
  EXPECT_EQ(requests_, 3);
  auto lines = log_.messages("Anywhere");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("presence refresh failed (server_0); retry 1 in ")) << lines.back();
  timers_->advance(6s);
  EXPECT_EQ(requests_, 4);
  timers_->advance(24s);
  EXPECT_EQ(requests_, 5);
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice, "presence refresh recovered after 2 failure(s)"));
  EXPECT_EQ(state().kind, Kind::online);

  // not_found while connected closes the connection; the next attempt
  // confirms it.
  answers_ = {failing(Failure::Kind::notFound), failing(Failure::Kind::notFound), failing(Failure::Kind::notFound)};
  timers_->advance(300s);
  EXPECT_TRUE(socket->closed);
  EXPECT_FALSE(presence_->cachedCredential());
  timers_->advance(2s);
  EXPECT_EQ(state().kind, Kind::unlinked);
}

TEST_F(PresenceTest, ANetworkChangeRestartsABackoffAtOnceAndPingsAnOnlineSocket) {
  answers_ = {failing(Failure::Kind::server), failing(Failure::Kind::server), failing(Failure::Kind::server),
              failing(Failure::Kind::server), failing(Failure::Kind::server)};
  start();
  for (int i = 0; i < 4; ++i) timers_->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double>(state().after)));
  ASSERT_EQ(state().kind, Kind::retrying);
  EXPECT_GE(state().after, 25.6);
  presence_->networkBack(false);
  timers_->runUntilIdle();
  EXPECT_EQ(state().kind, Kind::retrying);
  presence_->networkBack(true);
  timers_->runUntilIdle();
  ASSERT_EQ(state().kind, Kind::online);

  presenceSocket()->answerPings = false;
  presence_->networkBack(true);
  timers_->advance(5s);
  EXPECT_TRUE(log_.contains("Anywhere", platform::LogLevel::notice,
                            "presence: no pong after a network change; reconnecting"));
  EXPECT_EQ(state().kind, Kind::retrying);
}

TEST_F(PresenceTest, OffersBecomeLinksThatOutliveThePresenceAndErrorsOrBinaryEndTheConnection) {
  start();
  auto socket = presenceSocket();
  const std::string nonce = protocol::base64URLEncode(protocol::Bytes(32, 3));
  const std::string offer = R"({"type":"incoming","channel":"control","session":")" +
                            protocol::Uuid::random().uuidString() + R"(","nonce":")" + nonce + "\"}";
  socket->relay(offer);
  socket->relay(offer);
  socket->relay(R"({"type":"incoming","channel":"audio","session":"x","nonce":"y"})");
  timers_->runUntilIdle();
  ASSERT_EQ(links_.size(), 2u);
  EXPECT_EQ(links_[0]->declaredChannel(), "control");
  EXPECT_EQ(state().kind, Kind::online);

  presence_->stop();
  timers_->runUntilIdle();
  EXPECT_TRUE(socket->closed);
  for (auto& made : sockets_)
    if (made->url.ends_with("/v1/accept")) {
      EXPECT_FALSE(made->closed);
    }

  for (RelayMessage ending : {RelayMessage{RelayMessage::Kind::text, R"({"type":"error"})"},
                              RelayMessage{RelayMessage::Kind::binary, "\x01"},
                              RelayMessage{RelayMessage::Kind::text, std::string(9000, ' ')}}) {
    start();
    ASSERT_EQ(state().kind, Kind::online);
    presenceSocket()->inbox.push(ending);
    timers_->runUntilIdle();
    EXPECT_EQ(state().kind, Kind::retrying);
    presence_->stop();
    timers_->runUntilIdle();
  }
}

}  // namespace
