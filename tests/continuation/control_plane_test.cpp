// The continuation request against the TLS fake backend: what is sent, and
// how every reply reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_backend/backend_fixture.hpp"
#include "continuation/task_continuation_control_plane.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/backend/fake_task_continuation.hpp"

namespace {

using namespace backendtest;
using continuation::Answer;
using continuation::IdentityKey;
using continuation::TaskContinuationControlPlane;
using nlohmann::json;

// The final byte is not valid UTF-8. In the JSON body it has to arrive as the replacement
// character U+FFFD instead of making the request fail.
const std::string assertionText = "eyJhbGciOi.assertion\xff";
const protocol::Bytes assertion(assertionText.begin(), assertionText.end());
// Chosen so that the two Base64 alphabets differ: these bytes are "-_8BAg" in base64url and
// "+/8BAg==" in the standard form, which the reply table uses to tell them apart.
const protocol::Bytes phoneKey{0xFB, 0xFF, 0x01, 0x02};

struct ControlPlane : BackendFixture {
  backend::FakeTaskContinuation endpoint;
  TaskContinuationControlPlane plane{server->host(), backend::FakeBackend::publishableKey, https};
  ControlPlane() { endpoint.install(*server); }
  // A question that never finishes comes back as refused("no end"), an answer no test here
  // expects, so it shows up as a plain mismatch.
  Answer ask() { return runToEnd(io, plane.ask(assertion, "mac-access-token")).value_or(Answer::refused("no end")); }
};

TEST_F(ControlPlane, SendsTheAssertionUnderTheMacsSession) {
  endpoint.acceptBearer("mac-access-token");
  // The fake now answers with this end and key; the expectation below has the key decoded back to
  // its four bytes.
  endpoint.grant(1'900'000'000, protocol::base64URLEncode(phoneKey));
  EXPECT_EQ(ask(), Answer::live(platform::WallClock::time_point(std::chrono::seconds(1'900'000'000)),
                                IdentityKey{phoneKey}));
  auto sent = server->requests(backend::FakeTaskContinuation::path).at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("apikey"), backend::FakeBackend::publishableKey);
  EXPECT_EQ(sent.header("authorization"), "Bearer mac-access-token");
  // Parsed before comparing, so the layout of the body does not matter, only that assertion is its
  // sole member.
  EXPECT_EQ(json::parse(sent.body), (json{{"assertion", "eyJhbGciOi.assertion\uFFFD"}}));

  endpoint.refuse("task_not_approved");
  EXPECT_EQ(ask(), Answer::refused("task_not_approved"));
  endpoint.revoke();
  EXPECT_EQ(ask(), Answer::revoked());
  // The endpoint is still set to revoke, yet a session it does not accept reads as unverifiable. A
  // rejected login must not pass for a revocation.
  endpoint.acceptBearer("another-session");
  EXPECT_EQ(ask(), Answer::unverifiable());
}

// Only a 200 with a whole-number until and a base64url device is live. 400, 403, 409 and 410 are
// refusals, whose reason is error, else code, else the status number. A 401 means revoked only
// when that reason is session_revoked, so an error of "expired" beside that code is unverifiable.
// Everything else, a 201 with a good body included, is unverifiable.
TEST_F(ControlPlane, EveryReplyReadsAsItsAnswer) {
  const std::string path = backend::FakeTaskContinuation::path;
  const auto at = [](std::int64_t s) { return platform::WallClock::time_point(std::chrono::seconds(s)); };
  const std::string key = protocol::base64URLEncode(phoneKey);  // "-_8BAg"
  struct Case {
    const char* name;
    backend::Answer reply;
    Answer answer;
  };
  // 1.9e9 passes as a float without a fraction, and the same value plus 0.5 does not. The largest
  // int64 fits as seconds but overflows once turned into the clock's finer ticks, so it is turned
  // down rather than wrapped. A reason loses its control characters, which keeps a reply from
  // adding lines to a log, and is cut at 200 characters: 5000 come back as 200.
  const Case cases[] = {
      {"live", backend::Answer::json(200, {{"until", 1'900'000'000}, {"device", key}}),
       Answer::live(at(1'900'000'000), IdentityKey{phoneKey})},
      {"integral float", backend::Answer::json(200, {{"until", 1.9e9}, {"device", key}}),
       Answer::live(at(1'900'000'000), IdentityKey{phoneKey})},
      {"fractional until", backend::Answer::json(200, {{"until", 1'900'000'000.5}, {"device", key}}),
       Answer::unverifiable()},
      {"until as text", backend::Answer::json(200, {{"until", "1900000000"}, {"device", key}}), Answer::unverifiable()},
      {"until past the clock", backend::Answer::json(200, {{"until", 9'223'372'036'854'775'807}, {"device", key}}),
       Answer::unverifiable()},
      {"until beyond int64", backend::Answer::json(200, {{"until", 18'446'744'073'709'551'615u}, {"device", key}}),
       Answer::unverifiable()},
      {"no until", backend::Answer::json(200, {{"device", key}}), Answer::unverifiable()},
      {"standard Base64 device", backend::Answer::json(200, {{"until", 1}, {"device", "+/8BAg=="}}),
       Answer::unverifiable()},
      {"device not text", backend::Answer::json(200, {{"until", 1}, {"device", 5}}), Answer::unverifiable()},
      {"not JSON", {200, "{until", {}, {}, {}}, Answer::unverifiable()},
      {"403 empty", backend::Answer::empty(403), Answer::refused("403")},
      {"400 error", backend::Answer::json(400, {{"error", "bad"}}), Answer::refused("bad")},
      {"409 code", backend::Answer::json(409, {{"code", "conflict"}}), Answer::refused("conflict")},
      {"410 error wins", backend::Answer::json(410, {{"error", "gone"}, {"code", "x"}}), Answer::refused("gone")},
      {"403 control characters", backend::Answer::json(403, {{"error", "no\r\nFAKE LOG LINE\x07"}}),
       Answer::refused("noFAKE LOG LINE")},
      {"403 long reason", backend::Answer::json(403, {{"error", std::string(5000, 'r')}}),
       Answer::refused(std::string(200, 'r'))},
      {"401 code revoked", backend::Answer::json(401, {{"code", "session_revoked"}}), Answer::revoked()},
      {"401 error wins", backend::Answer::json(401, {{"error", "expired"}, {"code", "session_revoked"}}),
       Answer::unverifiable()},
      {"401 other", backend::Answer::empty(401), Answer::unverifiable()},
      {"404", backend::Answer::empty(404), Answer::unverifiable()},
      {"500", backend::Answer::json(500, {{"error", "down"}}), Answer::unverifiable()},
      {"201", backend::Answer::json(201, {{"until", 1}, {"device", key}}), Answer::unverifiable()},
  };
  for (const auto& c : cases) {
    // The scripted reply stands in for the installed endpoint for this one request.
    server->script("POST", path, c.reply);
    EXPECT_EQ(ask(), c.answer) << c.name;
  }
  // A reset is the answer: the question is not asked again.
  const auto asked = server->requestCount(path);
  server->script("POST", path, backend::Answer::reset());
  EXPECT_EQ(ask(), Answer::unverifiable());
  // Exactly one more request: had the client tried again after the reset, the count would have
  // risen by two.
  EXPECT_EQ(server->requestCount(path), asked + 1);
}

// The second server answers with a valid live grant, so only the check of its certificate can keep
// the result from being live.
TEST_F(ControlPlane, AnUntrustedServerIsNeverAsked) {
  backend::FakeBackend impostor(folder.path() / "impostor", backend::FakeBackend::Certificate::otherAuthority);
  backend::FakeTaskContinuation other;
  other.install(impostor);
  other.grant(1'900'000'000, protocol::base64URLEncode(phoneKey));
  // Uses the fixture's own HTTPS client, which trusts the authority of the regular server and not
  // the one that signed this certificate.
  TaskContinuationControlPlane wrong{impostor.host(), backend::FakeBackend::publishableKey, https};
  EXPECT_EQ(runToEnd(io, wrong.ask(assertion, "mac-access-token")), Answer::unverifiable());
  // With no request recorded, neither the assertion nor the access token has reached the other
  // server.
  EXPECT_EQ(impostor.requestCount(backend::FakeTaskContinuation::path), 0u);
}

// Records the request as the client was handed it: the header order, which
// a server's header table does not keep.
class RecordingClient final : public platform::HttpsClient {
 public:
  // Empty until send has run, which lets the test tell a missing request from a wrong one.
  std::optional<platform::HttpsRequest> request;
  boost::asio::awaitable<platform::HttpsResult> send(platform::HttpsRequest r) override {
    request = std::move(r);
    // The smallest reply that reads as live: second 1, and "AA", which is base64url for a single
    // zero byte.
    co_return platform::HttpsResponse{200, R"({"until":1,"device":"AA"})", {}};
  }
};

// Needs no server: the client in between shows the request itself, including the timeout, which
// never appears on the wire.
TEST(ControlPlaneRequest, HeadersInOrderWithinFifteenSeconds) {
  boost::asio::io_context io;
  auto client = std::make_shared<RecordingClient>();
  // The host may carry a port, which goes into the address unchanged.
  TaskContinuationControlPlane plane{"backend.example:8443", "publishable", client};
  EXPECT_EQ(runToEnd(io, plane.ask(assertion, "tok")),
            Answer::live(platform::WallClock::time_point(std::chrono::seconds(1)), IdentityKey{{0}}));
  ASSERT_TRUE(client->request);
  EXPECT_EQ(client->request->url, "https://backend.example:8443/functions/v1/task-continuation");
  EXPECT_EQ(client->request->timeout, std::chrono::seconds(15));
  // A vector of pairs, so the comparison also fails when the headers change places.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"content-type", "application/json"}, {"apikey", "publishable"}, {"authorization", "Bearer tok"}};
  EXPECT_EQ(client->request->headers, headers);
}

}  // namespace
