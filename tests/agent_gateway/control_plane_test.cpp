// The gateway's three backend operations against the TLS fake: the fake
// checks every signature from the bytes it rebuilds itself, and every
// refusal maps to the failure the authorizer acts on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_backend/backend_fixture.hpp"
#include "agent/agent_gateway_control_plane.hpp"
#include "agent_gateway/gateway_backend.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace backendtest;
using Kind = agent::AgentGatewayFailure::Kind;
using nlohmann::json;

// Each test runs one operation at a time to its end. The installed routes check signatures and
// keep registrations; an answer set with script() takes the place of a route's answer, so a test
// can produce replies the routes never give.
struct ControlPlane : BackendFixture {
  ControlPlane() { backendState.install(*server); }
  support::CapturingLogSink log;
  gatewaytest::GatewayBackend backendState;
  // Issue times keep a fractional second, which must be cut off.
  support::VirtualClock clock = [] {
    // 1'700'000'000'999 ms is one millisecond short of the next second. The request must carry
    // 1'700'000'000; rounding to the nearest second would give 1'700'000'001 and be noticed.
    support::VirtualClock c;
    c.setWall(platform::WallClock::time_point(std::chrono::milliseconds(1'700'000'000'999)));
    return c;
  }();
  // The clock is handed over here, so it must be declared above plane and set before the first
  // request is signed.
  agent::AgentGatewayControlPlane plane{server->host(), backend::FakeBackend::publishableKey, https, clock};
  security::crypto::Ed25519PrivateKey key = security::crypto::Ed25519PrivateKey::generate();
  protocol::Uuid account = protocol::Uuid::random();
  const std::string accessToken = "access-token-secret";
};

TEST_F(ControlPlane, RegisterThenTokenAreSignedOverTheCanonicalBytesAndRevokeUnregisters) {
  backendState.accounts[accessToken] = account;
  // runToEnd() wraps the result in an optional: the outer level is empty when the operation gave
  // no answer, the inner one holds either the value or the failure. That is why the checks test
  // both levels and the value is read with two stars.
  auto macID = runToEnd(io, plane.registerKey(accessToken, account, key));
  ASSERT_TRUE(macID && *macID) << (macID ? std::to_string(int(macID->error().kind)) : std::string("no answer"));
  auto token = runToEnd(io, plane.token(accessToken, **macID, key));
  ASSERT_TRUE(token && *token);
  EXPECT_EQ(**token, (agent::AgentGatewayToken{"gw-token-secret", 1'900'000'000}));
  // The fake notes each signature it refuses, so an empty list after both calls means the register
  // and the token signatures were both accepted.
  EXPECT_TRUE(backendState.badSignatures.empty());

  auto sent = server->requests("/functions/v1/agent-register").at(0);
  EXPECT_EQ(sent.header("apikey"), backend::FakeBackend::publishableKey);
  EXPECT_EQ(sent.header("content-type"), "application/json");
  auto body = sent.json();
  EXPECT_EQ(body["iat"], 1'700'000'000u);
  // The lengths are those of base64url without padding, at 6 bits a character: 32 key bytes give
  // 43 characters, the 16 bytes of the request ID give 22 and the 64 signature bytes give 86.
  EXPECT_EQ(body["agent_public_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(body["request_id"].get<std::string>().size(), 22u);
  EXPECT_EQ(body["sig"].get<std::string>().size(), 86u);
  auto tokenBody = server->requests("/functions/v1/agent-token").at(0).json();
  EXPECT_EQ(tokenBody["mac_id"], agent::lowercaseUUID(**macID));
  // A request ID belongs to one request and is part of the signed bytes, so it must not be used
  // again for the next call.
  EXPECT_NE(tokenBody["request_id"], body["request_id"]);

  // A key the backend does not hold for this Mac is refused.
  auto other = security::crypto::Ed25519PrivateKey::generate();
  // The Mac ID is registered, so the fake gets past its lookup and fails on the signature. It
  // answers 403 with "bad_signature", and a 403 whose error is not "blocked" is reported as
  // notFound.
  auto forged = runToEnd(io, plane.token(accessToken, **macID, other));
  ASSERT_TRUE(forged && !*forged);
  EXPECT_EQ(forged->error(), agent::AgentGatewayFailure::of(Kind::notFound));
  EXPECT_EQ(backendState.badSignatures, std::vector<std::string>{"token"});

  // Revoking needs no key and no signature, just the access token and the Mac ID.
  auto revoked = runToEnd(io, plane.revoke(accessToken, **macID));
  ASSERT_TRUE(revoked && *revoked);
  EXPECT_EQ(server->requests("/rest/v1/rpc/agent_revoke_mac").at(0).json(),
            (json{{"p_mac_id", agent::lowercaseUUID(**macID)}, {"p_reason", "signed_out"}}));
  EXPECT_TRUE(backendState.registered.empty());

  // The signature is taken from the request that was really sent, since it differs from run to
  // run. The log may name the path and the status, as the last check shows, but none of these
  // values.
  const std::vector<std::string> secrets = {accessToken, "gw-token-secret", body["sig"].get<std::string>(),
                                            backend::FakeBackend::publishableKey};
  for (const auto& record : log.records())
    for (const auto& secret : secrets)
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
  EXPECT_TRUE(log.contains("gateway", platform::LogLevel::info, "control-plane functions/v1/agent-token 200"))
      << testing::PrintToString(log.messages("gateway"));
}

TEST_F(ControlPlane, EveryRefusalMapsToItsFailure) {
  const std::string path = "/functions/v1/agent-token";
  struct Case {
    backend::Answer answer;
    agent::AgentGatewayFailure failure;
  };
  // A 403 means blocked only with exactly that error text; another text, a number or no body gives
  // notFound. A 409 keeps its error text, or an empty one without a body. Statuses without a
  // meaning of their own give unavailable, and so does a 200 whose expires_at is a string or whose
  // token is absent: no value is converted or filled in.
  const std::vector<Case> cases = {
      {backend::Answer::empty(401), agent::AgentGatewayFailure::of(Kind::unauthenticated)},
      {backend::Answer::json(403, {{"error", "blocked"}}), agent::AgentGatewayFailure::of(Kind::blocked)},
      {backend::Answer::json(403, {{"error", "other"}}), agent::AgentGatewayFailure::of(Kind::notFound)},
      {backend::Answer::json(403, {{"error", 7}}), agent::AgentGatewayFailure::of(Kind::notFound)},
      {backend::Answer::empty(403), agent::AgentGatewayFailure::of(Kind::notFound)},
      {backend::Answer::empty(404), agent::AgentGatewayFailure::of(Kind::notFound)},
      {backend::Answer::json(409, {{"error", "key_mismatch"}}), {Kind::conflict, "key_mismatch"}},
      {backend::Answer::empty(409), {Kind::conflict, ""}},
      {backend::Answer::empty(425), agent::AgentGatewayFailure::of(Kind::requestStale)},
      {backend::Answer::empty(429), agent::AgentGatewayFailure::of(Kind::rateLimited)},
      {backend::Answer::empty(402), agent::AgentGatewayFailure::of(Kind::unavailable)},
      {backend::Answer::empty(408), agent::AgentGatewayFailure::of(Kind::unavailable)},
      {backend::Answer::empty(500), agent::AgentGatewayFailure::of(Kind::unavailable)},
      {backend::Answer::empty(201), agent::AgentGatewayFailure::of(Kind::unavailable)},
      {backend::Answer::json(200, {{"token", "t"}, {"expires_at", "1900000000"}}),
       agent::AgentGatewayFailure::of(Kind::unavailable)},
      {backend::Answer::json(200, {{"expires_at", 5}}), agent::AgentGatewayFailure::of(Kind::unavailable)},
  };
  for (const auto& c : cases) {
    // The answer is scripted anew for each case and used up by one request. The random Mac ID is
    // not registered, so a request that missed its script would get the route's 404.
    server->script("POST", path, c.answer);
    auto result = runToEnd(io, plane.token(accessToken, protocol::Uuid::random(), key));
    // The first check asks whether the call ended at all, the second whether it ended in a
    // failure; error() may be read only after both.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << c.answer.status;
    EXPECT_EQ(result->error(), c.failure) << c.answer.status << " " << c.answer.body;
  }
}

TEST_F(ControlPlane, TheMacIDMustBeAUUIDInEitherCase) {
  const std::string path = "/functions/v1/agent-register";
  auto id = protocol::Uuid::random();
  // Both spellings must parse to the same ID, because the comparison is between Uuid values and
  // not between texts.
  for (const auto& text : {id.uuidString(), agent::lowercaseUUID(id)}) {
    server->script("POST", path, backend::Answer::json(200, {{"mac_id", text}}));
    auto result = runToEnd(io, plane.registerKey(accessToken, account, key));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, id);
  }
  // A success status alone is not enough to register. An empty body, a text that is no UUID and a
  // number each give unavailable, the same failure as a server error.
  for (const auto& answer : {backend::Answer::empty(204), backend::Answer::json(200, {{"mac_id", "not-a-uuid"}}),
                             backend::Answer::json(200, {{"mac_id", 12}})}) {
    server->script("POST", path, answer);
    auto result = runToEnd(io, plane.registerKey(accessToken, account, key));
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), agent::AgentGatewayFailure::of(Kind::unavailable));
  }
  // A revoke answered 204 is done.
  server->script("POST", "/rest/v1/rpc/agent_revoke_mac", backend::Answer::empty(200));
  // The script answers 200 with an empty body, while the installed route gives 204; both count as
  // done, and no body is needed.
  auto revoked = runToEnd(io, plane.revoke(accessToken, id));
  EXPECT_TRUE(revoked && *revoked);
}

}  // namespace
