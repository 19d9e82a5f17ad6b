// The HTTPS client against real TLS servers on loopback: who it trusts, and
// what a reset, a stall, a long body, a closed port and a cancellation give.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "account_backend/backend_fixture.hpp"

namespace {

using namespace backendtest;
using platform::HttpsErrorKind;
using platform::HttpsRequest;
using platform::HttpsResult;

HttpsRequest get(const backend::FakeBackend& server, std::string path) {
  HttpsRequest request;
  request.url = "https://" + server.host() + path;
  request.headers.emplace_back("apikey", backend::FakeBackend::publishableKey);
  request.timeout = std::chrono::seconds(10);
  return request;
}

TEST_F(BackendFixture, OnlyTheRightCertificateForTheRightHostIsTrusted) {
  auto ok = runToEnd(io, https->send(get(*server, "/auth/v1/user")));
  ASSERT_TRUE(ok);
  ASSERT_TRUE(*ok) << ok->error().detail;
  EXPECT_EQ((*ok)->status, 401);  // reached the server; no user token

  struct Case {
    const char* name;
    backend::FakeBackend::Certificate certificate;
  };
  for (auto c : {Case{"another authority", backend::FakeBackend::Certificate::otherAuthority},
                 Case{"another host name", backend::FakeBackend::Certificate::otherHostName}}) {
    SCOPED_TRACE(c.name);
    TempFolder other;
    backend::FakeBackend stranger(other.path(), c.certificate);
    // The client trusts the first server's authority; the stranger's
    // authority is trusted by a client of its own for the host-name case.
    auto client = c.certificate == backend::FakeBackend::Certificate::otherHostName
                      ? platform::curl::CurlHttpsClient::trustingOnly(stranger.caFile())
                      : https;
    auto result = runToEnd(io, client->send(get(stranger, "/auth/v1/user")));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, HttpsErrorKind::secureConnectionFailed) << result->error().detail;
    EXPECT_EQ(stranger.requestCount("/auth/v1/user"), 0u);
  }
  // The system's store does not know the test authority either.
  platform::curl::CurlHttpsClient system;
  auto result = runToEnd(io, system.send(get(*server, "/auth/v1/user")));
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind, HttpsErrorKind::secureConnectionFailed);
}

TEST_F(BackendFixture, TransportFailuresMapToTheirCodes) {
  server->script("GET", "/reset", backend::Answer::reset());
  server->script("GET", "/stall", backend::Answer::stall());
  auto big = backend::Answer::empty(200);
  big.body.assign(5000, 'x');
  server->script("GET", "/big", big);

  auto reset = runToEnd(io, https->send(get(*server, "/reset")));
  ASSERT_TRUE(reset && !*reset);
  EXPECT_EQ(reset->error().kind, HttpsErrorKind::connectionLost);
  EXPECT_EQ(reset->error().urlErrorCode(), -1005);

  auto stallRequest = get(*server, "/stall");
  stallRequest.timeout = std::chrono::milliseconds(300);
  auto stall = runToEnd(io, https->send(stallRequest));
  ASSERT_TRUE(stall && !*stall);
  EXPECT_EQ(stall->error().urlErrorCode(), -1001);

  auto bigRequest = get(*server, "/big");
  bigRequest.maxBodyBytes = 4096;
  auto tooBig = runToEnd(io, https->send(bigRequest));
  ASSERT_TRUE(tooBig && !*tooBig);
  EXPECT_EQ(tooBig->error().kind, HttpsErrorKind::bodyTooLarge);

  auto plain = get(*server, "/auth/v1/user");
  plain.url = "http://" + server->host() + "/auth/v1/user";
  auto refused = runToEnd(io, https->send(plain));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().kind, HttpsErrorKind::badRequest);

  const auto port = server->port();
  server.reset();  // nobody listens there now
  HttpsRequest closed;
  closed.url = "https://127.0.0.1:" + std::to_string(port) + "/auth/v1/user";
  auto down = runToEnd(io, https->send(closed));
  ASSERT_TRUE(down && !*down);
  EXPECT_EQ(down->error().urlErrorCode(), -1004);
}

// A kept connection that the server resets once it has read the request:
// the server may have acted on it, so a request that changes something must
// not be sent again, and a redirect must not carry it elsewhere.
TEST_F(BackendFixture, ARequestThatChangesSomethingIsSentOnceAndNeverRedirected) {
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    const std::string path = std::string("/once/") + method;
    server->route(method, path, [](const backend::Request&) { return backend::Answer::json(200, {{"ok", true}}); });
    server->script(method, path, backend::Answer::reset());
    // A kept connection for the request to be tried on.
    auto warm = runToEnd(io, https->send(get(*server, "/auth/v1/user")));
    ASSERT_TRUE(warm && *warm);
    auto request = get(*server, path);
    request.method = method;
    request.body = R"({"step":1})";
    auto result = runToEnd(io, https->send(request));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << "answered " << (*result)->status << " after a resend";
    EXPECT_EQ(result->error().kind, HttpsErrorKind::connectionLost);
    EXPECT_EQ(server->requestCount(path), 1u);
  }

  // The same redirect is followed by a GET and handed back to a POST.
  server->route("POST", "/target", [](const backend::Request&) { return backend::Answer::json(200, {}); });
  server->route("GET", "/target", [](const backend::Request&) { return backend::Answer::json(200, {}); });
  auto moved = [&](const backend::Request&) {
    auto answer = backend::Answer::empty(307);
    answer.headers.emplace_back("location", "https://" + server->host() + "/target");
    return answer;
  };
  server->route("POST", "/moved", moved);
  server->route("GET", "/moved", moved);
  auto post = get(*server, "/moved");
  post.method = "POST";
  post.body = "{}";
  auto redirected = runToEnd(io, https->send(post));
  ASSERT_TRUE(redirected && *redirected) << redirected->error().detail;
  EXPECT_EQ((*redirected)->status, 307);
  EXPECT_EQ(server->requestCount("/target"), 0u);
  auto followed = runToEnd(io, https->send(get(*server, "/moved")));
  ASSERT_TRUE(followed && *followed);
  EXPECT_EQ((*followed)->status, 200);
  EXPECT_EQ(server->requestCount("/target"), 1u);
}

TEST_F(BackendFixture, CancellingTheCallerCancelsTheRequest) {
  using namespace boost::asio::experimental::awaitable_operators;
  server->script("GET", "/stall", backend::Answer::stall());
  auto race = [&]() -> boost::asio::awaitable<int> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(200));
    auto winner = co_await (https->send(get(*server, "/stall")) || timer.async_wait(boost::asio::use_awaitable));
    co_return int(winner.index());
  };
  const auto started = std::chrono::steady_clock::now();
  auto index = runToEnd(io, race());
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The client still serves requests afterwards.
  auto after = runToEnd(io, https->send(get(*server, "/auth/v1/user")));
  ASSERT_TRUE(after && *after);
}

}  // namespace
