// The push control plane against the fake backend over TLS: the signed
// request the backend checks, and every answer reduced to its outcome.
#include "live_activity/control_plane.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "anywhere_transport/run_coroutine.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/backend/fake_live_activity.hpp"
#include "support/capturing_log_sink.hpp"

namespace live_activity {
namespace {

namespace fs = std::filesystem;
using anywhere_transport::runToEnd;
using Outcome = LiveActivityPushOutcome;
using backend::Answer;
using backend::FakeLiveActivityPush;

const auto macID = *protocol::Uuid::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const std::string pushBody = R"({"content_state":{"title":"a\/b"},"event":"update","token":"ab"})";

class PushControlPlaneTest : public ::testing::Test {
 protected:
  PushControlPlaneTest()
      : folder_(fs::temp_directory_path() / ("la-cp-" + protocol::Uuid::random().uuidString())),
        backend_((fs::create_directories(folder_), folder_)),
        pushes_(backend_),
        plane_(*LiveActivityPushControlPlane::fromBundle(
            platform::BundleSettings({{"MacTavrinSupabaseHost", backend_.host()},
                                      {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}}),
            platform::curl::CurlHttpsClient::trustingOnly(backend_.caFile()), clock_)) {
    pushes_.registerAgent({"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", key_.publicKeyRaw(), "agent-access"});
  }
  ~PushControlPlaneTest() override {
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  agent::AgentSigningIdentity identity() const { return {"agent-access", macID, key_}; }
  Outcome send() { return runToEnd(io_, plane_.send(pushBody, identity())); }

  // First, so that it goes last: the HTTPS client's worker posts to it
  // until the client is gone.
  boost::asio::io_context io_;
  support::CapturingLogSink log_;
  fs::path folder_;
  backend::FakeBackend backend_;
  FakeLiveActivityPush pushes_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  platform::SystemClock clock_;
  LiveActivityPushControlPlane plane_;
};

TEST_F(PushControlPlaneTest, SignedRequestsAreVerifiedAndFreshEachTime) {
  EXPECT_EQ(send(), Outcome::delivered());
  EXPECT_EQ(send(), Outcome::delivered());
  const auto requests = pushes_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& body : requests) {
    EXPECT_EQ(body["mac_id"], "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(body["request_id"].get<std::string>().size(), 22u);
    EXPECT_EQ(body["sig"].get<std::string>().size(), 86u);
    EXPECT_EQ(body["push"], pushBody);  // a string, not a nested object
  }
  EXPECT_NE(requests[0]["request_id"], requests[1]["request_id"]);
  EXPECT_NE(requests[0]["sig"], requests[1]["sig"]);
  const auto sent = backend_.requests(FakeLiveActivityPush::path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("apikey"), backend::FakeBackend::publishableKey);
  EXPECT_EQ(sent[0].bearer(), "agent-access");
  EXPECT_TRUE(log_.contains("liveactivity-push", platform::LogLevel::info, "liveactivity-push 200  "));
}

TEST_F(PushControlPlaneTest, AWrongKeyIsRefusedByTheBackend) {
  auto other = identity();
  other.key = security::crypto::Ed25519PrivateKey::generate();
  EXPECT_EQ(runToEnd(io_, plane_.send(pushBody, other)), Outcome::retry());  // 403: retried by the sender
  EXPECT_TRUE(pushes_.requests().empty());
}

TEST_F(PushControlPlaneTest, AnswersByStatusAndCode) {
  struct Case {
    Answer answer;
    Outcome outcome;
  };
  auto error = [](int status, nlohmann::json code) { return Answer::json(status, {{"error", code}}); };
  const std::vector<Case> cases{
      {Answer::empty(204), Outcome::delivered()},
      {error(410, "whatever"), Outcome::gone()},
      {error(429, "slow_down"), Outcome::retry(30)},
      {error(400, "x"), Outcome::refused()},
      {Answer::empty(413), Outcome::refused()},
      {Answer::empty(422), Outcome::refused()},
      {error(502, "apns_rejected"), Outcome::refused()},
      {error(502, "apns_down"), Outcome::retry()},
      {Answer::empty(502), Outcome::retry()},
      {error(503, "not_configured"), Outcome::notConfigured()},
      {error(503, "NOT_CONFIGURED"), Outcome::retry()},
      {error(503, 7), Outcome::retry()},  // a number is no code
      {error(401, "unauthorized"), Outcome::retry()},
      {Answer::empty(500), Outcome::retry()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    backend_.script("POST", FakeLiveActivityPush::path, c.answer);
    EXPECT_EQ(send(), c.outcome);
  }
  EXPECT_TRUE(log_.contains("liveactivity-push", platform::LogLevel::info, "liveactivity-push 204  "));
  EXPECT_TRUE(log_.contains("liveactivity-push", platform::LogLevel::info, "liveactivity-push 503 not_configured "));
}

TEST_F(PushControlPlaneTest, ServerTextInTheLogIsClippedAndHasNoControlCharacters) {
  backend_.script("POST", FakeLiveActivityPush::path,
                  Answer::json(500, {{"error", "line\none\x1b[31m" + std::string(200, 'x')}}));
  EXPECT_EQ(send(), Outcome::retry());
  const auto lines = log_.messages("liveactivity-push");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("liveactivity-push 500 lineone[31mxxx")) << lines[0];
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_LT(lines[0].size(), 100u);
  EXPECT_EQ(loggableServerText(std::string(63, 'a') + "é"), std::string(63, 'a'));  // no half character
}

TEST_F(PushControlPlaneTest, NoAnswerIsRetriedWithoutADelay) {
  backend_.stop();
  EXPECT_EQ(send(), Outcome::retry());
  EXPECT_TRUE(log_.contains("liveactivity-push", platform::LogLevel::info, "liveactivity-push network "));
}

}  // namespace
}  // namespace live_activity
