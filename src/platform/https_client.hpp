#pragma once
// The host's one HTTPS client. Every request verifies the server against the
// system's trust store, host name included, over TLS 1.2 or later; nothing
// turns that off. A GET follows redirects (to https only) and may be resent
// on a fresh connection when a kept one dies before any answer; every other
// method is sent exactly once, on a connection of its own, and a redirect
// comes back as the answer. Results resume the awaiting coroutine on its own executor;
// cancelling the coroutine cancels the request.
//
//   platform::HttpsRequest request{.method = "POST", .url = url, .body = json};
//   request.headers.push_back({"content-type", "application/json"});
//   auto answer = co_await client.send(std::move(request));
//   if (!answer) ... answer.error().urlErrorCode() ...
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpsRequest {
  std::string method = "GET";
  std::string url;  // https only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The whole exchange, connection included.
  std::chrono::milliseconds timeout{30'000};
  // A longer answer body ends the request with bodyTooLarge.
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  // Told the size of each piece of the answer body as it arrives, on the
  // client's own thread (a download's progress); may be empty.
  std::function<void(std::size_t)> onBodyBytes;
  // A new connection, not one kept from earlier requests, and not kept
  // after: for a retry after a connection that failed.
  bool freshConnection = false;
};

struct HttpsResponse {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
};

enum class HttpsErrorKind {
  cancelled,
  timedOut,
  cannotFindHost,
  cannotConnect,
  connectionLost,  // reset, closed early, empty answer
  secureConnectionFailed,  // handshake, untrusted or mismatched certificate
  bodyTooLarge,
  badRequest,  // not an https URL, or one the library refuses
  failed,
};

struct HttpsError {
  HttpsErrorKind kind = HttpsErrorKind::failed;
  std::string detail;  // for diagnostics; never holds the URL or a body
  // The URL-loading error code of the same meaning (-999 cancelled,
  // -1001 timed out, -1003, -1004, -1005, -1200, -1103, -1000, -1).
  int urlErrorCode() const;
};

const char* describe(HttpsErrorKind kind);

using HttpsResult = std::expected<HttpsResponse, HttpsError>;

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual boost::asio::awaitable<HttpsResult> send(HttpsRequest request) = 0;
};

// Percent-encoding of a query component (RFC 3986 unreserved kept).
std::string percentEncode(std::string_view text);
// The value of `name` in a query or fragment text ("a=1&b=2"), decoded; none
// when absent.
std::optional<std::string> formValue(std::string_view query, std::string_view name);

}  // namespace platform
