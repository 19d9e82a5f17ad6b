#pragma once
// The hosted backend as a real TLS server on 127.0.0.1, on a port the system
// picks, with a certificate of a test authority made for it. Requests go
// through a route table; scripted answers (errors, delays, resets, stalls)
// take precedence over a route, one per request, in the order given. The
// authentication API is installed at construction; later services add their
// routes beside it.
//
//   backend::FakeBackend server(folder);
//   auto client = platform::curl::CurlHttpsClient::trustingOnly(server.caFile());
//   server.script("POST", "/auth/v1/otp", backend::Answer::error(429, "over_email_send_rate_limit"));
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace backend {

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // without "?"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // The user whose live access token the bearer is, when it is one.
  std::optional<std::string> userID;

  std::optional<std::string> queryValue(const std::string& name) const;
  std::optional<std::string> header(const std::string& name) const;
  // The bearer token of the authorization header.
  std::optional<std::string> bearer() const;
  // The body as a JSON object; an empty object when it is not one.
  nlohmann::json json() const;
};

struct Answer {
  enum class Fault { none, reset, stall };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::none;

  static Answer json(int status, const nlohmann::json& body);
  // The API's error shape: {"code":status,"error_code":code,"msg":message}.
  static Answer error(int status, const std::string& code, const std::string& message = "");
  static Answer empty(int status);
  // The connection is reset once the request is read.
  static Answer reset();
  // No answer until the server stops.
  static Answer stall();
};

class FakeBackend {
 public:
  enum class Certificate { trusted, otherAuthority, otherHostName };
  using Handler = std::function<Answer(const Request&)>;

  static constexpr const char* publishableKey = "test-publishable-key";

  explicit FakeBackend(std::filesystem::path folder, Certificate certificate = Certificate::trusted);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const;
  // "127.0.0.1:<port>", the form of the backend host setting.
  std::string host() const;
  // The certificate of the authority the tests trust.
  const std::filesystem::path& caFile() const;

  void route(const std::string& method, const std::string& path, Handler handler);
  void script(const std::string& method, const std::string& path, Answer answer, int times = 1);
  std::vector<Request> requests(const std::string& path) const;
  std::size_t requestCount(const std::string& path) const;
  // Ends every open connection and refuses new ones from now on.
  void stop();

  // The authentication API's state.
  struct User {
    std::string id;  // lower-case UUID text
    std::string email;
    std::string password;
    bool confirmed = true;
    nlohmann::json userMetadata = nlohmann::json::object();
    std::string provider = "email";
  };
  // Adds (or replaces) a user with a password; returns its id.
  std::string addUser(const std::string& email, const std::string& password, bool confirmed = true);
  std::optional<User> user(const std::string& email) const;
  // The user's metadata (name, picture address) as sessions and /user show it.
  void setUserMetadata(const std::string& email, nlohmann::json metadata);
  // The user whose live access token the request bears. Only for routes:
  // they run under the backend's lock, which this does not take.
  std::optional<std::string> bearerUserInRoute(const Request& request) const;
  // The six digits last e-mailed to the address.
  std::optional<std::string> lastCode(const std::string& email) const;
  // The link last e-mailed to the address (a sign-in code link or a reset
  // link): the redirect URL with "?code=".
  std::optional<std::string> lastLink(const std::string& email) const;
  // What a browser would land on after the provider's page at `authorizeURL`.
  std::string authorize(const std::string& authorizeURL);
  // Access tokens of new sessions last this long.
  void setSessionLifetime(std::chrono::seconds lifetime);
  // Every refresh token of the user stops working (the session is revoked).
  void revokeSessions(const std::string& email);
  // As the hosted backend does: a refresh token already turned over is
  // answered once more with its session's current one for this long after
  // it was used (none by default: every reuse is refused).
  void setRefreshReuseWindow(std::chrono::seconds window);
  // Refresh tokens turned over so far.
  std::size_t refreshCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace backend
