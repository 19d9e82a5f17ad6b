/*
 * Runs a small authentication service behind a loopback TLS server and lets tests steer it and
 * look into it. Each connection loop parses HTTP into a Request, hands it to dispatch, and plays
 * back the Answer, including its delay or fault. Dispatch records the request, then picks a
 * scripted answer or a route handler while holding one mutex, which the public accessors take as
 * well. Sign-in handlers share maps of users, one-time codes, PKCE grants and tokens, and the
 * successful ones end in the same session step. Authentication routes must be in place before the
 * server starts, because they are installed without the lock.
 */
#include "support/backend/fake_backend.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/https_client.hpp"
#include "support/backend/test_certificates.hpp"
#include "support/backend/tls_loopback_server.hpp"

namespace backend {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Each byte becomes two digits, high half first, so 0x3f gives "3f" and the result is twice as
// long as `bytes`.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  RAND_bytes(data.data(), int(data.size()));
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Sixteen random bytes give 32 hex digits, cut 8-4-4-4-12. Digit 12 opens the third group, where a
// UUID carries its version, hence the fixed '4'.
std::string randomUuid() {
  auto h = randomHex(16);
  h[12] = '4';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string sixDigits() {
  unsigned char b[4];
  RAND_bytes(b, 4);
  // The bytes are widened before shifting so that the top one cannot land in the sign bit of an
  // int. The remainder keeps the number within 0 to 999999.
  auto n = (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]) % 1000000;
  auto text = std::to_string(n);
  // Leading zeros are restored, so 42 becomes "000042" and the code has six characters whatever
  // the number.
  return std::string(6 - text.size(), '0') + text;
}

// The PKCE S256 transform: SHA-256 of the verifier in unpadded base64url. The token route compares
// its result with the challenge stored in a grant.
std::string challengeOf(const std::string& verifier) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned i = 0; i < length; ++i) {
    // Bits already written out may stay in the upper part of the buffer. The mask below ignores
    // them, and at most 12 unread bits are held at a time.
    buffer = (buffer << 8) | digest[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 63]);
    }
  }
  // The 32 digest bytes are 256 bits: 42 characters use 252, and the last 4 are shifted left by 2
  // to fill a 43rd.
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

}  // namespace

std::optional<std::string> Request::queryValue(const std::string& name) const { return platform::formValue(query, name); }

// The lookup is exact, and serve stores names in lower case, so callers must ask in lower case
// too.
std::optional<std::string> Request::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Request::bearer() const {
  auto value = header("authorization");
  // The scheme must match exactly, including its case and the one space; the 7 below is the length
  // of that prefix.
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

json Request::json() const {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so ends as the empty one. Handlers can then use value() with defaults on an empty or
  // broken body.
  auto parsed = json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

Answer Answer::json(int status, const nlohmann::json& body) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  a.headers.emplace_back("content-type", "application/json");
  return a;
}

// The status is repeated inside the body as "code". With an empty `code` the "error_code" key is
// left out rather than sent blank.
Answer Answer::error(int status, const std::string& code, const std::string& message) {
  nlohmann::json body{{"code", status}, {"msg", message}};
  if (!code.empty()) body["error_code"] = code;
  return json(status, body);
}

Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  return a;
}

// The status stays at its default but is not sent: serve drops the connection before it builds a
// response.
Answer Answer::reset() {
  Answer a;
  a.fault = Fault::reset;
  return a;
}

Answer Answer::stall() {
  Answer a;
  a.fault = Fault::stall;
  return a;
}

// Everything the connections and the test share. Route handlers and the server callback hold plain
// pointers to it, so it has to outlive the server it owns.
struct FakeBackend::State {
  struct Grant {
    std::string userId;
    std::string challenge;
  };

  // Network.
  std::unique_ptr<TestAuthority> authority;
  // Set only when the served certificate must come from an issuer the client does not trust;
  // caFile still names the first authority.
  std::unique_ptr<TestAuthority> otherAuthority;

  // Guards the maps and settings below. It is not recursive, so a handler, which already runs
  // under it, must not call a public method that locks.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  // Answers queue per method and path and are used up from the front; an emptied queue lets
  // requests through to the route again.
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> scripted;
  std::vector<Request> seen;

  // Authentication.
  std::map<std::string, User> users;            // by e-mail
  // One code per address: asking again replaces the earlier code, which then stops working.
  std::map<std::string, std::string> codes;     // e-mail -> six digits
  std::map<std::string, std::string> links;     // e-mail -> link
  std::map<std::string, Grant> authCodes;       // PKCE auth code -> grant
  std::map<std::string, std::string> refreshTokens;  // live refresh token -> user id
  // Kept apart from the live ones so that a reused token gets a different error from one that was
  // not issued.
  std::set<std::string> usedRefreshTokens;
  // A used refresh token -> the one issued in its place, and when.
  std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> successors;
  // At zero no elapsed time is below the window, so a reused token is refused.
  std::chrono::seconds reuseWindow{0};
  std::size_t refreshes = 0;
  // Written by session so that the refresh branch can link the old token to the new one without
  // parsing the answer it just built.
  std::string lastRefreshToken;
  std::map<std::string, std::string> accessTokens;   // access token -> user id
  std::map<std::string, std::string> refreshOfAccess;  // access token -> its refresh token
  // Only reported to the client. An access token is accepted until logout removes it, however much
  // time has passed.
  std::chrono::seconds lifetime{3600};

  // Users are keyed by e-mail, so an id needs a scan. The pointer stays good while other users are
  // added, since map nodes do not move.
  const User* userById(const std::string& id) const {
    for (const auto& [email, user] : users)
      if (user.id == id) return &user;
    return nullptr;
  }

  nlohmann::json userJson(const User& user) const {
    return {{"id", user.id},
            {"aud", "authenticated"},
            {"email", user.email},
            {"user_metadata", user.userMetadata},
            {"app_metadata", {{"provider", user.provider}}},
            {"identities", nlohmann::json::array({{{"provider", user.provider}}})}};
  }

  // Called under the lock.
  Answer session(const User& user) {
    // Each call issues a fresh pair and leaves earlier ones alone, so one user can hold several
    // sessions at once.
    auto access = "at-" + randomHex(24);
    auto refresh = "rt-" + randomHex(16);
    accessTokens[access] = user.id;
    refreshTokens[refresh] = user.id;
    refreshOfAccess[access] = refresh;
    lastRefreshToken = refresh;
    // Seconds since the epoch, for the absolute expiry: at 1000 with a lifetime of 3600,
    // "expires_at" is 4600 while "expires_in" stays 3600.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return Answer::json(200, {{"access_token", access},
                              {"token_type", "bearer"},
                              {"expires_in", lifetime.count()},
                              {"expires_at", (now + lifetime).count()},
                              {"refresh_token", refresh},
                              {"user", userJson(user)}});
  }

  // Finds or creates. An existing user keeps its provider, whatever is passed here. The reference
  // points into the map, so changes made through it are stored.
  User& ensureUser(const std::string& email, const std::string& provider = "email") {
    auto it = users.find(email);
    if (it != users.end()) return it->second;
    User user;
    user.id = randomUuid();
    user.email = email;
    user.provider = provider;
    return users[email] = user;
  }

  // Ties a new code to the user and to the client's challenge. An empty challenge is stored as it
  // is, and the exchange later refuses it.
  std::string grant(const std::string& userId, const std::string& challenge) {
    auto code = randomUuid();
    authCodes[code] = Grant{userId, challenge};
    return code;
  }

  void installAuthRoutes(FakeBackend::State* self);
  Answer dispatch(const Request& request);
  void serve(TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping);

  // Last, so that its connections end before what they read goes.
  std::unique_ptr<TlsLoopbackServer> server;
};

// `s` and `this` are the same object here. The handlers keep the plain pointer, because an owning
// one stored in the state's own route table would keep the state alive forever.
void FakeBackend::State::installAuthRoutes(FakeBackend::State* s) {
  auto on = [this](const char* method, const char* path, Handler handler) { routes[{method, path}] = std::move(handler); };
  on("POST", "/auth/v1/otp", [s](const Request& r) {
    auto body = r.json();
    // Fetched as a raw JSON value first, so that a missing address and one of the wrong type both
    // end in this 400 instead of a thrown type error.
    if (!body.value("email", json()).is_string()) return Answer::error(400, "validation_failed", "missing email");
    std::string email = body["email"];
    auto& user = s->ensureUser(email);
    s->codes[email] = sixDigits();
    std::string redirect = r.queryValue("redirect_to").value_or("");
    s->links[email] = redirect + "?code=" + s->grant(user.id, body.value("code_challenge", ""));
    return Answer::json(200, json::object());
  });
  on("POST", "/auth/v1/verify", [s](const Request& r) {
    auto body = r.json();
    std::string email = body.value("email", "");
    std::string token = body.value("token", "");
    auto code = s->codes.find(email);
    if (code == s->codes.end() || code->second != token)
      return Answer::error(403, "otp_expired", "Token has expired or is invalid");
    // A right code works once, while a wrong one leaves the entry in place for another try. The
    // at() below finds its user because a code is stored only after the user exists and users are
    // not removed.
    s->codes.erase(code);
    return s->session(s->users.at(email));
  });
  on("POST", "/auth/v1/token", [s](const Request& r) {
    // The grant type comes from the query string, the credentials from the JSON body.
    auto grantType = r.queryValue("grant_type").value_or("");
    auto body = r.json();
    if (grantType == "password") {
      auto it = s->users.find(body.value("email", ""));
      // An account made by code or provider has an empty password. Without the empty() test, a
      // request that leaves the password out would match it.
      if (it == s->users.end() || it->second.password.empty() || it->second.password != body.value("password", ""))
        return Answer::error(400, "invalid_credentials", "Invalid login credentials");
      // Checked after the password, so only a caller with the right password learns that the
      // address is unconfirmed.
      if (!it->second.confirmed) return Answer::error(400, "email_not_confirmed", "Email not confirmed");
      return s->session(it->second);
    }
    if (grantType == "refresh_token") {
      std::string token = body.value("refresh_token", "");
      if (s->usedRefreshTokens.contains(token)) {
        // Within the window the session's live token stands in for it.
        auto next = s->successors.find(token);
        // Measured from when the presented token itself was used, so it must be worked out before
        // the loop moves `next` along the chain.
        const bool inWindow = next != s->successors.end() &&
                              std::chrono::steady_clock::now() - next->second.second < s->reuseWindow;
        // Follows replacements up to one that is still live. If A became B and B became C,
        // presenting A passes B and stops at C. A chain whose last token was revoked or logged out
        // runs to the end and is refused.
        while (next != s->successors.end() && !s->refreshTokens.contains(next->second.first))
          next = s->successors.find(next->second.first);
        if (!inWindow || next == s->successors.end())
          return Answer::error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        // From here on the live token is turned over as if it had been presented, so it is used up
        // as well and the session moves on to a new one.
        token = next->second.first;
      }
      auto it = s->refreshTokens.find(token);
      if (it == s->refreshTokens.end())
        return Answer::error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      // Copied out because the erase below invalidates the iterator.
      auto userId = it->second;
      s->refreshTokens.erase(it);
      s->usedRefreshTokens.insert(token);
      const User* user = s->userById(userId);
      if (!user) return Answer::error(403, "user_not_found", "User not found");
      auto answer = s->session(*user);
      // Must follow the session call, which has just set lastRefreshToken to the replacement. The
      // time starts the reuse window for this token.
      s->successors[token] = {s->lastRefreshToken, std::chrono::steady_clock::now()};
      ++s->refreshes;
      return answer;
    }
    if (grantType == "pkce") {
      auto it = s->authCodes.find(body.value("auth_code", ""));
      if (it == s->authCodes.end()) return Answer::error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      auto grant = it->second;
      // Removed before the verifier is checked, so a failed exchange uses up the code too; the
      // grant is copied first for that reason.
      s->authCodes.erase(it);
      if (grant.challenge.empty() || challengeOf(body.value("code_verifier", "")) != grant.challenge)
        return Answer::error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
      const User* user = s->userById(grant.userId);
      if (!user) return Answer::error(403, "user_not_found", "User not found");
      return s->session(*user);
    }
    // The token's content is not examined: a non-empty one with provider "apple" signs in one
    // fixed account, the same one the authorize route gives for that provider.
    if (grantType == "id_token") {
      if (body.value("provider", "") != "apple" || body.value("id_token", "").empty())
        return Answer::error(400, "validation_failed", "bad id token");
      return s->session(s->ensureUser("apple-user@example.com", "apple"));
    }
    return Answer::error(400, "unsupported_grant_type", "unsupported grant type");
  });
  on("POST", "/auth/v1/recover", [s](const Request& r) {
    auto body = r.json();
    std::string email = body.value("email", "");
    auto it = s->users.find(email);
    if (it != s->users.end()) {
      std::string redirect = r.queryValue("redirect_to").value_or("");
      s->links[email] = redirect + "?code=" + s->grant(it->second.id, body.value("code_challenge", ""));
    }
    // The answer is the same for an unknown address, which just gets no link.
    return Answer::json(200, json::object());
  });
  // Resolves the bearer to a user that can be modified, which the password change relies on. The
  // handlers below copy this lambda, since they outlive the function that defines it.
  auto signedInUser = [s](const Request& r) -> User* {
    auto token = r.bearer();
    if (!token) return nullptr;
    auto it = s->accessTokens.find(*token);
    if (it == s->accessTokens.end()) return nullptr;
    for (auto& [email, user] : s->users)
      if (user.id == it->second) return &user;
    return nullptr;
  };
  on("GET", "/auth/v1/user", [s, signedInUser](const Request& r) {
    User* user = signedInUser(r);
    if (!user) return Answer::error(401, "bad_jwt", "invalid JWT");
    return Answer::json(200, s->userJson(*user));
  });
  on("PUT", "/auth/v1/user", [s, signedInUser](const Request& r) {
    User* user = signedInUser(r);
    if (!user) return Answer::error(401, "bad_jwt", "invalid JWT");
    std::string password = r.json().value("password", "");
    // A missing password reads as empty and is refused here as well. The size counts bytes, so
    // seven fail and eight pass.
    if (password.size() < 8) return Answer::error(422, "weak_password", "Password should be at least 8 characters.");
    if (password == user->password)
      return Answer::error(422, "same_password", "New password should be different from the old password.");
    user->password = password;
    return Answer::json(200, s->userJson(*user));
  });
  on("POST", "/auth/v1/logout", [s](const Request& r) {
    auto token = r.bearer();
    if (!token || !s->accessTokens.contains(*token)) return Answer::error(401, "bad_jwt", "invalid JWT");
    auto refresh = s->refreshOfAccess[*token];
    // The refresh token is not marked as used, so presenting it later is answered as not found
    // rather than already used.
    s->refreshTokens.erase(refresh);
    s->accessTokens.erase(*token);
    return Answer::empty(204);
  });
  on("GET", "/auth/v1/authorize", [s](const Request& r) {
    auto provider = r.queryValue("provider").value_or("");
    auto& user = s->ensureUser(provider + "-user@example.com", provider);
    auto location = r.queryValue("redirect_to").value_or("") + "?code=" +
                    s->grant(user.id, r.queryValue("code_challenge").value_or(""));
    Answer a = Answer::empty(302);
    a.headers.emplace_back("location", location);
    return a;
  });
}

// The lock is held until the answer is chosen, so handlers run one at a time and see consistent
// state. Delays and stalls are played out later in serve, without the lock, and do not hold up
// other connections.
Answer FakeBackend::State::dispatch(const Request& incoming) {
  std::lock_guard lock(mutex);
  Request request = incoming;
  if (auto token = request.bearer())
    if (auto it = accessTokens.find(*token); it != accessTokens.end()) request.userID = it->second;
  // Recorded before any answer is chosen, so scripted, refused and unrouted requests show up in
  // requests() too.
  seen.push_back(request);
  auto key = std::make_pair(request.method, request.path);
  // Comes before the key check, so a scripted answer is given even to a request without a valid
  // key.
  if (auto it = scripted.find(key); it != scripted.end() && !it->second.empty()) {
    auto answer = it->second.front();
    it->second.pop_front();
    return answer;
  }
  // Both sides are optionals, so an absent header compares as unequal and is refused like a wrong
  // key.
  if (request.header("apikey") != std::optional<std::string>(publishableKey))
    return Answer::json(401, {{"message", "No API key found in request"}});
  auto route = routes.find(key);
  if (route == routes.end()) return Answer::error(404, "not_found", "no route");
  return route->second(request);
}

// Serves one connection, request after request, until the client declines keep-alive, a reset is
// played or the server stops.
void FakeBackend::State::serve(TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping) {
  {
    // Lives outside the loop because a read may take in the start of the next request, which must
    // be kept for the following round.
    boost::beast::flat_buffer buffer;
    while (!stopping) {
      http::request<http::string_body> raw;
      // This form throws on failure, so a client that closes or a broken stream leaves the
      // function by exception, past the shutdown at the end.
      http::read(stream, buffer, raw);
      Request request;
      request.method = std::string(raw.method_string());
      std::string target(raw.target());
      auto q = target.find('?');
      // Without a '?' the position is npos and the whole target becomes the path; "/a?b=1" splits
      // into "/a" and "b=1".
      request.path = target.substr(0, q);
      if (q != std::string::npos) request.query = target.substr(q + 1);
      for (const auto& field : raw) {
        std::string name(field.name_string());
        // The cast matters: tolower is undefined for negative values, which a plain char above 127
        // can have.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = std::string(field.value());
      }
      request.body = raw.body();
      Answer answer = dispatch(request);
      // Waits in 10 ms steps so that stopping need not sit out a long delay. A delay of 25 ms
      // takes three steps, about 30 ms.
      for (auto waited = std::chrono::milliseconds(0); waited < answer.delay && !stopping;
           waited += std::chrono::milliseconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (answer.fault == Answer::Fault::stall)
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stopping) return;
      if (answer.fault == Answer::Fault::reset) {
        auto& lowest = stream.lowest_layer();
        // Lingering for zero seconds makes close send a TCP reset instead of an orderly end.
        // Closing the lowest layer also skips the TLS goodbye, so the client sees an abrupt
        // failure.
        lowest.set_option(asio::socket_base::linger(true, 0));
        lowest.close();
        return;
      }
      http::response<http::string_body> response{static_cast<http::status>(answer.status), raw.version()};
      // set() replaces a field, so when an answer lists the same header name twice the last value
      // is sent.
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = answer.body;
      response.keep_alive(raw.keep_alive());
      // Derives the content length from the body, so it has to come after the body is assigned.
      response.prepare_payload();
      http::write(stream, response);
      if (!raw.keep_alive()) break;
    }
    // The peer may already be gone, and a failed TLS goodbye changes nothing at this point.
    boost::system::error_code ignored;
    stream.shutdown(ignored);
  }
}

// The order counts: the authority issues the certificate the server needs, and the routes are
// filled in before the server can deliver a request.
FakeBackend::FakeBackend(std::filesystem::path folder, Certificate certificate) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.authority = std::make_unique<TestAuthority>(folder, "backend");
  ServerCertificate served;
  switch (certificate) {
    case Certificate::trusted: served = s.authority->issue("server", {"127.0.0.1"}, {"localhost"}); break;
    // Issued by the trusted authority but for another host, so only the name check can fail on the
    // client's side.
    case Certificate::otherHostName: served = s.authority->issue("elsewhere", {"192.0.2.1"}, {"backend.invalid"}); break;
    case Certificate::otherAuthority:
      s.otherAuthority = std::make_unique<TestAuthority>(folder, "stranger");
      served = s.otherAuthority->issue("server", {"127.0.0.1"}, {"localhost"});
      break;
  }
  s.installAuthRoutes(&s);
  s.server = std::make_unique<TlsLoopbackServer>(
      served, [state = state_.get()](TlsLoopbackServer::Stream& stream, const std::atomic<bool>& stopping) {
        state->serve(stream, stopping);
      });
}

FakeBackend::~FakeBackend() { stop(); }

void FakeBackend::stop() { state_->server->stop(); }

std::uint16_t FakeBackend::port() const { return state_->server->port(); }
std::string FakeBackend::host() const { return "127.0.0.1:" + std::to_string(port()); }
const std::filesystem::path& FakeBackend::caFile() const { return state_->authority->caFile(); }

// Replaces whatever handles this method and path, the built-in authentication routes included.
void FakeBackend::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{method, path}] = std::move(handler);
}

void FakeBackend::script(const std::string& method, const std::string& path, Answer answer, int times) {
  std::lock_guard lock(state_->mutex);
  // Adds behind answers already queued, so two calls play in call order; a count of zero adds
  // nothing.
  for (int i = 0; i < times; ++i) state_->scripted[{method, path}].push_back(answer);
}

std::vector<Request> FakeBackend::requests(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Request> out;
  for (const auto& r : state_->seen)
    if (r.path == path) out.push_back(r);
  return out;
}

// Takes no lock of its own, since requests() locks and the mutex cannot be taken twice.
std::size_t FakeBackend::requestCount(const std::string& path) const { return requests(path).size(); }

std::string FakeBackend::addUser(const std::string& email, const std::string& password, bool confirmed) {
  std::lock_guard lock(state_->mutex);
  // For a known address the id, provider and metadata stay; only the password and the confirmed
  // flag change.
  auto& user = state_->ensureUser(email);
  user.password = password;
  user.confirmed = confirmed;
  return user.id;
}

std::optional<FakeBackend::User> FakeBackend::user(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->users.find(email);
  if (it == state_->users.end()) return std::nullopt;
  return it->second;
}

void FakeBackend::setUserMetadata(const std::string& email, nlohmann::json metadata) {
  std::lock_guard lock(state_->mutex);
  // An unknown address gets a user created for it, without a password.
  state_->ensureUser(email).userMetadata = std::move(metadata);
}

std::optional<std::string> FakeBackend::bearerUserInRoute(const Request& request) const {
  auto token = request.bearer();
  if (!token) return std::nullopt;
  auto it = state_->accessTokens.find(*token);
  if (it == state_->accessTokens.end()) return std::nullopt;
  return it->second;
}

// Empty once the code has been used to sign in, since verifying removes it.
std::optional<std::string> FakeBackend::lastCode(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->codes.find(email);
  if (it == state_->codes.end()) return std::nullopt;
  return it->second;
}

// Unlike the code, the link stays readable after its grant has been exchanged.
std::optional<std::string> FakeBackend::lastLink(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->links.find(email);
  if (it == state_->links.end()) return std::nullopt;
  return it->second;
}

std::string FakeBackend::authorize(const std::string& authorizeURL) {
  // Built only to reuse the query parsing. Nothing goes over the network, so the call does not
  // appear in requests().
  Request request;
  request.method = "GET";
  auto q = authorizeURL.find('?');
  request.query = q == std::string::npos ? "" : authorizeURL.substr(q + 1);
  std::lock_guard lock(state_->mutex);
  auto provider = request.queryValue("provider").value_or("");
  auto& user = state_->ensureUser(provider + "-user@example.com", provider);
  return request.queryValue("redirect_to").value_or("") + "?code=" +
         state_->grant(user.id, request.queryValue("code_challenge").value_or(""));
}

void FakeBackend::setSessionLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = lifetime;
}

void FakeBackend::revokeSessions(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->users.find(email);
  if (it == state_->users.end()) return;
  // Access tokens are left alone, so the user's requests still pass until the client needs a
  // refresh, which is then refused.
  std::erase_if(state_->refreshTokens, [&](const auto& entry) { return entry.second == it->second.id; });
}

void FakeBackend::setRefreshReuseWindow(std::chrono::seconds window) {
  std::lock_guard lock(state_->mutex);
  // Read when a token is reused, so a change also applies to tokens turned over earlier.
  state_->reuseWindow = window;
}

std::size_t FakeBackend::refreshCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}

}  // namespace backend
