// The control plane against the fake backend over real TLS: signed bodies
// the fake verifies, the status tables, the one retry on a fresh request,
// and no secret in the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_model.hpp"
#include "anywhere/control_plane.hpp"
#include "platform/linux/curl/curl_https_client.hpp"
#include "protocol/payloads/base64url.hpp"
#include "run_coroutine.hpp"
#include "support/backend/fake_anywhere.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using namespace anywhere;
using Failure = AnywhereControlPlane::Failure;
using Kind = Failure::Kind;
using anywhere_transport::runToEnd;
using json = nlohmann::json;
namespace fs = std::filesystem;

const auto macCloudID = *protocol::Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
constexpr const char* devicePath = "/functions/v1/anywhere-device";

// Gives each test its own folder, backend, Mac key and control plane. The members are built in
// declaration order, and the later ones depend on it: the backend needs the folder, and the plane
// needs the backend's host and CA file.
class ControlPlaneTest : public ::testing::Test {
 protected:
  // The comma expression creates the folder before the backend is handed its path.
  ControlPlaneTest()
      : folder_(fs::temp_directory_path() / ("cp-" + protocol::Uuid::random().uuidString())),
        backend_((fs::create_directories(folder_), folder_)),
        anywhere_(backend_),
        plane_(*AnywhereControlPlane::fromBundle(
            platform::BundleSettings({{"MacTavrinSupabaseHost", backend_.host()},
                                      {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}}),
            platform::curl::CurlHttpsClient::trustingOnly(backend_.caFile()))) {
    // Registers the public half of `key_` under the text form of `macCloudID`. Requests signed
    // with `key_` verify against this entry; another key or identifier doesn't match it.
    anywhere_.registerMac({"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", key_.publicKeyRaw(), owner_,
                           "wss://relay.example/base"});
    // The last part of the token is a marker text that the log check searches for.
    anywhere_.setPresenceToken([] { return std::string("header.eyJhdWQiOiJyIiwianRpIjoieCJ9.signature-secret"); });
    // The plane gets a pointer, so `connections_` is declared before `plane_` and outlives it.
    plane_.connections = &connections_;
    // Bounds each attempt, so a stalled answer fails after 700 ms and the stall test stays quick.
    plane_.attemptLimit = std::chrono::milliseconds(700);
  }
  // The backend stops before its folder is deleted. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  ~ControlPlaneTest() override {
    backend_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Throws if the error holds another alternative, which fails the test instead of comparing the
  // wrong thing.
  Failure failureOf(const AnywhereControlPlane::Error& error) { return std::get<Failure>(error); }

  // First, so that it goes last: the HTTPS client's worker posts to it
  // until the client is gone.
  boost::asio::io_context io_;
  fs::path folder_;
  backend::FakeBackend backend_;
  backend::FakeAnywhere anywhere_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
  std::string owner_ = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  ControlPlaneConnections connections_;
  AnywhereControlPlane plane_;
};

TEST_F(ControlPlaneTest, PresenceIsSignedAsTheBackendChecksAndNothingSecretIsLogged) {
  // Created before the first request, so that the records cover all the calls below.
  support::CapturingLogSink log;
  auto presence = runToEnd(io_, plane_.presence(macCloudID, key_));
  ASSERT_TRUE(presence) << failureOf(presence.error()).description();
  EXPECT_EQ(presence->relayURL, "wss://relay.example/base");
  // Above 2147483647, so a signed 32-bit field couldn't hold this expiry.
  EXPECT_EQ(presence->expiresAt, 4102444800);
  auto bodies = anywhere_.verifiedBodies("anywhere-device");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["device_id"], "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(bodies[0]["action"], "presence");
  // Without a target the JSON member is left out altogether, while the signed bytes for the same
  // action still carry 32 zero bytes in its place.
  EXPECT_FALSE(bodies[0].contains("target_identity_public_key"));
  auto requests = backend_.requests(devicePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-type"), std::optional<std::string>("application/json"));
  // Device requests carry no bearer token; what vouches for them is the signature in the body.
  EXPECT_FALSE(requests[0].header("authorization"));

  // Unlink names its target, disable none; both verify.
  const protocol::Bytes phoneKey(32, 7);
  EXPECT_TRUE(runToEnd(io_, plane_.deviceRequest(macCloudID, key_, AnywhereCanonical::DeviceAction::unlink, phoneKey)));
  EXPECT_TRUE(runToEnd(io_, plane_.deviceRequest(macCloudID, key_, AnywhereCanonical::DeviceAction::disable, {})));
  bodies = anywhere_.verifiedBodies("anywhere-device");
  // The list keeps growing over the test: presence at index 0, unlink at 1, disable at 2.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1]["target_identity_public_key"], protocol::base64URLEncode(phoneKey));

  bool sawTiming = false;
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find("signature-secret"), std::string::npos) << record.message;
    // Checks each record against the signatures of all three requests, not just the latest.
    for (const auto& body : anywhere_.verifiedBodies("anywhere-device"))
      EXPECT_EQ(record.message.find(body["sig"].get<std::string>()), std::string::npos);
    sawTiming = sawTiming || record.message.starts_with("control-plane anywhere-device 200 ");
  }
  // Without this line the secrecy checks would also pass on an empty log.
  EXPECT_TRUE(sawTiming);
}

TEST_F(ControlPlaneTest, AWrongKeyIsRefusedAsAnInvalidSignature) {
  auto other = security::crypto::Ed25519PrivateKey::generate();
  auto presence = runToEnd(io_, plane_.presence(macCloudID, other));
  ASSERT_FALSE(presence);
  // A Failure is compared by kind, text and status number. The number is filled in only for
  // `server` failures in these tests.
  EXPECT_EQ(failureOf(presence.error()), (Failure{Kind::signatureInvalid, "", 0}));
}

TEST_F(ControlPlaneTest, FunctionStatusesMapToTheirFailures) {
  struct Case {
    int status;
    json body;
    Failure expected;
  };
  // Some statuses depend on the body. 404 is notFound only with "not_found"; "gone" becomes a
  // server failure with 404. 409 with "device_registered_elsewhere" is registeredElsewhere for the
  // device "mac", but for "watch" it falls back to a conflict that carries the error text.
  // Statuses without a kind of their own, such as 402 and 503, keep their number.
  const Case cases[] = {
      {400, json::object(), {Kind::invalidRequest, "", 0}},
      {400, {{"error", "bad_iat"}}, {Kind::invalidRequest, "bad_iat", 0}},
      {401, json::object(), {Kind::unauthenticated, "", 0}},
      {403, json::object(), {Kind::signatureInvalid, "", 0}},
      {404, {{"error", "not_found"}}, {Kind::notFound, "", 0}},
      {404, {{"error", "gone"}}, {Kind::server, "", 404}},
      {409, {{"error", "device_registered_elsewhere"}, {"device", "mac"}}, {Kind::registeredElsewhere, "mac", 0}},
      {409, {{"error", "device_registered_elsewhere"}, {"device", "watch"}},
       {Kind::conflict, "device_registered_elsewhere", 0}},
      {409, json::object(), {Kind::conflict, "", 0}},
      {410, json::object(), {Kind::challengeInvalid, "", 0}},
      {425, json::object(), {Kind::requestStale, "", 0}},
      {429, json::object(), {Kind::rateLimited, "", 0}},
      {402, json::object(), {Kind::server, "", 402}},
      {503, json::object(), {Kind::server, "", 503}},
  };
  for (const auto& c : cases) {
    // Scripts a single answer, after which the fake replies as usual. A retry would therefore
    // succeed and trip the ASSERT_FALSE below, so the table also shows that an HTTP error status
    // isn't retried.
    backend_.script("POST", devicePath, backend::Answer::json(c.status, c.body));
    auto result = runToEnd(io_, plane_.presence(macCloudID, key_));
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(failureOf(result.error()), c.expected) << c.status << " " << c.body.dump();
  }
  // 204 is an empty answer and 200 without an object is too: a presence
  // request needs its three members.
  backend_.script("POST", devicePath, backend::Answer::empty(204));
  backend_.script("POST", devicePath, backend::Answer{200, "[1,2]", {}, {}, backend::Answer::Fault::none});
  // All three members are there and the answer is still refused, so their values are checked as
  // well.
  backend_.script("POST", devicePath, backend::Answer::json(200, {{"presence_token", "t"}, {"relay_url", "not a url"},
                                                                  {"expires_at", 5}}));
  for (int i = 0; i < 3; ++i) {
    auto result = runToEnd(io_, plane_.presence(macCloudID, key_));
    ASSERT_FALSE(result);
    // The failure carries 200 for all three answers, the 204 included.
    EXPECT_EQ(failureOf(result.error()), (Failure{Kind::server, "", 200}));
  }
  // A 400 with no JSON at all.
  backend_.script("POST", devicePath, backend::Answer{400, "oops", {}, {}, backend::Answer::Fault::none});
  auto result = runToEnd(io_, plane_.presence(macCloudID, key_));
  EXPECT_EQ(failureOf(result.error()), (Failure{Kind::invalidRequest, "", 0}));
}

TEST_F(ControlPlaneTest, ALostOrStalledAnswerIsRetriedOnceWithAFreshlySignedRequest) {
  for (auto fault : {backend::Answer::reset(), backend::Answer::stall()}) {
    backend_.script("POST", devicePath, fault);
    // Requests pile up over the loop, so the two of this turn are found from the count taken here.
    const auto before = backend_.requestCount(devicePath);
    const auto generation = connections_.current();
    auto presence = runToEnd(io_, plane_.presence(macCloudID, key_));
    ASSERT_TRUE(presence);
    auto requests = backend_.requests(devicePath);
    // The failed attempt plus one retry.
    ASSERT_EQ(requests.size(), before + 2);
    auto first = requests[before].json();
    auto second = requests[before + 1].json();
    // A new request identifier changes the signed bytes, and so the signature has to change with
    // it. Resending the first body would leave both equal.
    EXPECT_NE(first["request_id"], second["request_id"]);
    EXPECT_NE(first["sig"], second["sig"]);
    // The lost attempt renews the connection generation once, so the retry doesn't go out on the
    // connection that failed.
    EXPECT_EQ(connections_.current(), generation + 1);
  }
  // Twice in a row: the second failure is the answer.
  backend_.script("POST", devicePath, backend::Answer::reset(), 2);
  auto failed = runToEnd(io_, plane_.presence(macCloudID, key_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failureOf(failed.error()), (Failure{Kind::network, "", 0}));
}

TEST_F(ControlPlaneTest, ReviewWindowWritesAreNotRetried) {
  backend_.script("POST", "/functions/v1/anywhere-review-window", backend::Answer::reset());
  auto opened = runToEnd(io_, plane_.reviewWindow(macCloudID, key_, protocol::Bytes(32, 9), 1900000000, "at-1"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(failureOf(opened.error()), (Failure{Kind::network, "", 0}));
  // One request only. Had the write been repeated, the second try would have met an unscripted
  // fake and succeeded.
  EXPECT_EQ(backend_.requestCount("/functions/v1/anywhere-review-window"), 1u);

  EXPECT_TRUE(runToEnd(io_, plane_.reviewWindow(macCloudID, key_, protocol::Bytes(32, 9), 1900000000, "at-1")));
  // An empty secret with expiry 0 is the request to close the window.
  EXPECT_TRUE(runToEnd(io_, plane_.reviewWindow(macCloudID, key_, {}, 0, "at-1")));
  auto status = runToEnd(io_, plane_.reviewWindowStatus(macCloudID, key_, "at-1"));
  // The result has two layers: the call has to succeed, and the optional inside it has to hold a
  // status.
  ASSERT_TRUE(status && *status);
  // Read after the close, and still reporting the expiry 1900000000 from the opening.
  EXPECT_EQ(**status, (AnywhereControlPlane::ReviewWindowStatus{false, true, std::nullopt, 1900000000}));
  auto bodies = anywhere_.verifiedBodies("anywhere-review-window");
  // Four calls were made, but the reset one never became a verified body: index 0 is the second
  // opening, 1 the close, 2 the status query.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(bodies[0].contains("window_secret"));
  EXPECT_FALSE(bodies[0].contains("close"));
  EXPECT_EQ(bodies[1]["close"], true);
  EXPECT_EQ(bodies[1]["expires_at"], 0);
  EXPECT_EQ(bodies[2]["status"], true);
}

TEST_F(ControlPlaneTest, OwnershipComparesTheOwnersAccountTag) {
  const auto tag = account::accountTag(*protocol::Uuid::parse(owner_));
  using Ownership = AnywhereControlPlane::RegistrationOwnership;
  EXPECT_EQ(runToEnd(io_, plane_.registrationOwnership(macCloudID, tag, "at-1")), Ownership::owned);
  // An empty tag gives a plain notOwned, not an error, and so does a device identifier that isn't
  // registered.
  EXPECT_EQ(runToEnd(io_, plane_.registrationOwnership(macCloudID, {}, "at-1")), Ownership::notOwned);
  EXPECT_EQ(runToEnd(io_, plane_.registrationOwnership(macCloudID, protocol::Bytes(16, 1), "at-1")),
            Ownership::notOwned);
  EXPECT_EQ(runToEnd(io_, plane_.registrationOwnership(protocol::Uuid::random(), tag, "at-1")), Ownership::notOwned);
  // Registers the same identifier again, now revoked. The tag still matches the owner, so
  // revocation outranks ownership.
  anywhere_.registerMac({"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", key_.publicKeyRaw(), owner_, "wss://r/", true});
  EXPECT_EQ(runToEnd(io_, plane_.registrationOwnership(macCloudID, tag, "at-1")), Ownership::revoked);

  // Three answers used up in order, one for each call in the loop. The second is a 200 whose body
  // is an object, reported as a server failure with 200.
  backend_.script("GET", "/rest/v1/devices", backend::Answer::json(401, json::object()));
  backend_.script("GET", "/rest/v1/devices", backend::Answer::json(200, {{"id", 1}}));
  backend_.script("GET", "/rest/v1/devices", backend::Answer::json(500, json::array()));
  const Failure expected[] = {{Kind::unauthenticated, "", 0}, {Kind::server, "", 200}, {Kind::server, "", 500}};
  for (const auto& failure : expected) {
    auto result = runToEnd(io_, plane_.registrationOwnership(macCloudID, tag, "at-1"));
    ASSERT_FALSE(result);
    EXPECT_EQ(failureOf(result.error()), failure);
  }
  // The first lookup of the test. The commas in the column list arrive percent-encoded as %2C.
  auto query = backend_.requests("/rest/v1/devices").front().query;
  EXPECT_EQ(query, "id=eq.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0&select=id%2Cowner_id%2Crevoked_at");
}

TEST(ControlPlaneSettings, UnsetUnexpandedOrPathHostsGiveNoControlPlane) {
  // The client may be null here because these planes never send a request; only the settings are
  // examined.
  auto make = [](std::string host, std::string key) {
    return AnywhereControlPlane::fromBundle(
        platform::BundleSettings({{"MacTavrinSupabaseHost", host}, {"MacTavrinSupabasePublishableKey", key}}), nullptr);
  };
  EXPECT_FALSE(make("$(SUPABASE_HOST)", "k"));
  EXPECT_FALSE(make("   ", "k"));
  EXPECT_FALSE(make("example.com/path", "k"));
  EXPECT_FALSE(make("example.com", ""));
  // Surrounding blanks and the newline are trimmed from the host, while a host of blanks alone
  // counts as unset.
  auto plane = make("  project.example.com\n", "k");
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->projectURL(), "https://project.example.com");
  // Joins with exactly one slash, whether or not the base ends in one.
  EXPECT_EQ(appendPathComponent("wss://r.example/base/", "v1/mac"), "wss://r.example/base/v1/mac");
  EXPECT_EQ(appendPathComponent("wss://r.example", "v1/mac"), "wss://r.example/v1/mac");
}

TEST(ControlPlaneConnectionsTest, TwoFailuresOnOneGenerationRenewItOnce) {
  ControlPlaneConnections connections;
  const auto failed = connections.current();
  const auto first = connections.renew(failed);
  // Names a generation that has already been replaced, so it changes nothing and returns the
  // current one. Two requests failing on one connection thus don't throw away the fresh one.
  // Starting from g, the calls give g+1, g+1 and, with nullopt, g+2.
  const auto second = connections.renew(failed);
  EXPECT_EQ(first, second);
  EXPECT_EQ(connections.current(), failed + 1);
  // With no generation named, the renewal is unconditional.
  EXPECT_EQ(connections.renew(std::nullopt), failed + 2);
  EXPECT_EQ(connections.current(), failed + 2);
}

}  // namespace
