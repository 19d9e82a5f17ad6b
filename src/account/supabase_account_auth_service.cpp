#include "account/supabase_account_auth_service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "account/text.hpp"
#include "account/url.hpp"
#include "platform/log.hpp"
#include "protocol/payloads/base64url.hpp"
#include "protocol/random.hpp"
#include "security/crypto.hpp"

namespace account {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.remote", "account");
  return logger;
}

constexpr auto requestTimeout = std::chrono::seconds(30);
constexpr std::int64_t expiryMargin = 30;

ClientError clientError(std::string code) {
  ClientError error;
  error.kind = ClientError::Kind::client;
  error.code = std::move(code);
  return error;
}

ClientError kindError(ClientError::Kind kind) {
  ClientError error;
  error.kind = kind;
  return error;
}

ClientError appError(AuthFailure failure) {
  ClientError error;
  error.kind = ClientError::Kind::app;
  error.failure = failure;
  return error;
}

// The backend will not renew this session: 400-499, but for a timeout and
// too many requests.
bool isRefusal(const ClientError& error) {
  const auto& status = error.status;
  return error.kind == ClientError::Kind::api && status && *status >= 400 && *status <= 499 && *status != 408 &&
         *status != 429;
}

std::optional<std::string> fromEither(const ParsedURL& url, const char* name) {
  if (url.query)
    if (auto value = platform::formValue(*url.query, name)) return value;
  if (url.fragment)
    if (auto value = platform::formValue(*url.fragment, name)) return value;
  return std::nullopt;
}

}  // namespace

AuthFailure authFailureFor(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::app: return error.failure;
    case ClientError::Kind::transport: return authFailureFromURLErrorCode(error.number);
    case ClientError::Kind::webSession:
      return error.number == WebAuthenticationError::cancelledLogin ? AuthFailure::cancelled : AuthFailure::failed;
    case ClientError::Kind::api: return authFailureFrom(error.status, error.code, error.message);
    case ClientError::Kind::missingSession: return AuthFailure::sessionInvalid;
    case ClientError::Kind::redirect:
    case ClientError::Kind::client: return AuthFailure::failed;
  }
  return AuthFailure::failed;
}

std::string authErrorDiagnostic(const ClientError& error) {
  switch (error.kind) {
    case ClientError::Kind::api: return authDiagnostic("supabase", error.status, error.code, error.message);
    case ClientError::Kind::redirect: return authDiagnostic("oauth-redirect", std::nullopt, error.code, error.message);
    case ClientError::Kind::client:
    case ClientError::Kind::missingSession:
      return authDiagnostic("supabase-client", std::nullopt, std::nullopt,
                            error.code.value_or(error.kind == ClientError::Kind::missingSession ? "session_missing"
                                                                                                : "unknown"));
    case ClientError::Kind::webSession:
      return authDiagnostic("web-sheet", std::nullopt, std::to_string(error.number), std::nullopt);
    case ClientError::Kind::transport:
      return authDiagnostic("network", std::nullopt, std::to_string(error.number), std::nullopt);
    case ClientError::Kind::app:
      return authDiagnostic("app", std::nullopt, std::string(caseName(error.failure)), std::nullopt);
  }
  return "other";
}

SupabaseAccountAuthService::SupabaseAccountAuthService(AuthConfiguration configuration, Dependencies deps)
    : configuration_(std::move(configuration)),
      deps_(std::move(deps)),
      refresh_(std::make_unique<platform::SharedFetch<AuthSession, ClientError>>(deps_.executor)) {}

SupabaseAccountAuthService::~SupabaseAccountAuthService() {
  automaticRefresh_.cancel();
  ended_.close();
}

std::chrono::seconds SupabaseAccountAuthService::automaticRefreshDelay(std::optional<std::int64_t> expiresAt,
                                                                       std::int64_t now, bool lastFailed) {
  // Looked at again at least this often, so a session saved by a sign-in is
  // found without being announced.
  constexpr std::int64_t longest = 30;
  // A failed renewal is tried again soon, but not in a loop.
  constexpr std::int64_t afterFailure = 5;
  if (lastFailed) return std::chrono::seconds(afterFailure);
  if (!expiresAt) return std::chrono::seconds(longest);
  const std::int64_t remaining = *expiresAt - now;
  // Ahead of the margin in which a session counts as expired, but never
  // sooner than half the time it has left: a session shorter than the margin
  // is not renewed over and over.
  return std::chrono::seconds(std::clamp<std::int64_t>(std::max(remaining - expiryMargin, remaining / 2), 1, longest));
}

void SupabaseAccountAuthService::startAutomaticRefresh(const std::shared_ptr<SupabaseAccountAuthService>& service) {
  if (!service || !service->deps_.timers) return;
  std::weak_ptr<SupabaseAccountAuthService> weak = service;
  service->automaticRefresh_.cancel();
  service->automaticRefresh_ = platform::spawnTask(
      service->deps_.executor,
      [](std::weak_ptr<SupabaseAccountAuthService> weak, platform::Timers& timers) -> asio::awaitable<void> {
        bool lastFailed = false;
        for (;;) {
          std::chrono::seconds delay{};
          {
            auto self = weak.lock();
            if (!self) co_return;
            auto session = self->loadSession();
            delay = automaticRefreshDelay(session ? std::optional(session->expiresAt) : std::nullopt,
                                          self->nowUnix(), lastFailed);
          }
          if (co_await timers.sleepFor(delay) == platform::SleepResult::cancelled) co_return;
          auto self = weak.lock();
          if (!self) co_return;
          auto session = self->loadSession();
          if (!session || session->expiresAt - self->nowUnix() > expiryMargin) {
            lastFailed = false;
            continue;
          }
          const auto token = session->refreshToken;
          auto renewed = co_await self->refreshStored(false);
          lastFailed = !renewed;
          if (renewed || !weak.lock()) continue;
          const auto& error = renewed.error();
          const bool refused = isRefusal(error);
          log().notice("automatic session renewal failed: %{public}s [%{public}s]",
                       caseName(refused ? AuthFailure::sessionInvalid : authFailureFor(error)),
                       authErrorDiagnostic(error));
          if (!refused) continue;
          // Only the session that was refused goes: one a sign-in saved
          // meanwhile stays.
          auto now = self->loadSession();
          if (now && now->refreshToken != token) continue;
          (void)self->deps_.storage.remove(sessionKey);
          self->ended_.push(SessionEnded{});
        }
      }(weak, *service->deps_.timers));
}

std::int64_t SupabaseAccountAuthService::nowUnix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(deps_.clock.wallNow().time_since_epoch()).count();
}

template <typename T>
AuthResult<T> SupabaseAccountAuthService::classified(ClientResult<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  }
  auto failure = authFailureFor(result.error());
  log().notice("auth call failed: %{public}s [%{public}s]", caseName(failure), authErrorDiagnostic(result.error()));
  return std::unexpected(failure);
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<platform::HttpsResponse>> SupabaseAccountAuthService::call(
    std::string method, std::string pathAndQuery, std::string body, std::optional<std::string> bearer) {
  platform::HttpsRequest request;
  request.method = std::move(method);
  request.url = configuration_.authURL + pathAndQuery;
  request.body = std::move(body);
  request.timeout = requestTimeout;
  request.headers.emplace_back("apikey", configuration_.publishableKey);
  if (!request.body.empty()) request.headers.emplace_back("content-type", "application/json");
  if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
  auto answer = co_await deps_.https->send(std::move(request));
  if (!answer) {
    ClientError error;
    error.kind = ClientError::Kind::transport;
    error.number = answer.error().urlErrorCode();
    co_return std::unexpected(error);
  }
  if (answer->status < 200 || answer->status > 299) {
    auto parsed = parseErrorBody(answer->body);
    ClientError error;
    error.kind = ClientError::Kind::api;
    error.status = answer->status;
    error.code = parsed.code;
    error.message = parsed.message;
    co_return std::unexpected(error);
  }
  co_return std::move(*answer);
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::sessionCall(
    std::string pathAndQuery, std::string body) {
  auto answer = co_await call("POST", std::move(pathAndQuery), std::move(body), std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  auto session = parseSession(answer->body, nowUnix());
  if (!session) co_return std::unexpected(clientError("unexpected_session_shape"));
  if (auto saved = saveSession(*session); !saved) co_return std::unexpected(saved.error());
  co_return std::move(*session);
}

bool SupabaseAccountAuthService::isNewerStoredSession(protocol::ByteView candidate,
                                                      const std::optional<protocol::Bytes>& current) {
  // Stored sessions always carry expires_at, so the clock plays no part.
  const auto offered = parseSession(protocol::toString(candidate), 0);
  if (!offered) return false;
  if (!current) return true;
  const auto kept = parseSession(protocol::toString(*current), 0);
  return !kept || offered->expiresAt > kept->expiresAt;
}

std::optional<AuthSession> SupabaseAccountAuthService::loadSession() {
  auto bytes = deps_.storage.retrieve(sessionKey);
  if (!bytes || !*bytes) return std::nullopt;
  std::string text((*bytes)->begin(), (*bytes)->end());
  security::crypto::wipe(**bytes);
  return parseSession(text, nowUnix());
}

SupabaseAccountAuthService::ClientResult<void> SupabaseAccountAuthService::saveSession(const AuthSession& session) {
  auto text = serializeSession(session);
  auto saved = deps_.storage.store(sessionKey, protocol::asBytes(text));
  if (!saved) return std::unexpected(clientError("session_storage"));
  return {};
}

SupabaseAccountAuthService::ClientResult<std::string> SupabaseAccountAuthService::beginPKCE() {
  protocol::Bytes random(32);
  protocol::secureRandomFill(random);
  auto verifier = protocol::base64URLEncode(random);
  security::crypto::wipe(random);
  if (!deps_.storage.store(verifierKey, protocol::asBytes(verifier)))
    return std::unexpected(clientError("verifier_storage"));
  return protocol::base64URLEncode(security::crypto::sha256(protocol::asBytes(verifier)));
}

std::optional<std::string> SupabaseAccountAuthService::pendingVerifier() {
  auto bytes = deps_.storage.retrieve(verifierKey);
  if (!bytes || !*bytes || (*bytes)->empty()) return std::nullopt;
  return std::string((*bytes)->begin(), (*bytes)->end());
}

void SupabaseAccountAuthService::endPKCE() { (void)deps_.storage.remove(verifierKey); }

std::optional<StoredAccount> SupabaseAccountAuthService::storedAccount() {
  auto session = loadSession();
  if (!session) return std::nullopt;
  return StoredAccount{session->account, session->expiresAt < nowUnix() + expiryMargin};
}

std::optional<platform::WallClock::time_point> SupabaseAccountAuthService::sessionExpiresAt() {
  auto session = loadSession();
  if (!session) return std::nullopt;
  return platform::WallClock::time_point(std::chrono::seconds(session->expiresAt));
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::refreshStored(
    bool force) {
  auto session = loadSession();
  if (!session) co_return std::unexpected(kindError(ClientError::Kind::missingSession));
  if (!force && session->expiresAt >= nowUnix() + expiryMargin) co_return std::move(*session);
  // One renewal at a time: the backend turns a refresh token over once, so a
  // second use of the same one would end the session.
  // A named operation: a lambda made inside the awaited expression is
  // destroyed twice by this compiler.
  std::string token = session->refreshToken;
  auto operation = [this, token] { return refreshWith(token); };
  auto renewed = co_await refresh_->run(operation);
  co_return renewed;
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::refreshWith(
    std::string refreshToken) {
  auto request1 = json{{"refresh_token", refreshToken}}.dump();
  co_return co_await sessionCall("/token?grant_type=refresh_token", std::move(request1));
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::validSession() {
  co_return co_await refreshStored(false);
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::refreshSession() {
  auto session = co_await validSession();
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<AuthResult<std::string>> SupabaseAccountAuthService::accessToken() {
  auto session = co_await validSession();
  if (!session) co_return std::unexpected(authFailureFor(session.error()));
  co_return session->accessToken;
}

asio::awaitable<AuthResult<void>> SupabaseAccountAuthService::renewSession() {
  auto session = co_await refreshStored(true);
  if (session) co_return AuthResult<void>{};
  auto failure = authFailureFor(session.error());
  if (isRefusal(session.error())) failure = AuthFailure::sessionInvalid;
  log().notice("session renewal failed: %{public}s [%{public}s]", caseName(failure),
               authErrorDiagnostic(session.error()));
  co_return std::unexpected(failure);
}

asio::awaitable<AuthResult<void>> SupabaseAccountAuthService::sendCode(std::string email) {
  auto challenge = beginPKCE();
  if (!challenge) co_return classified<void>(std::unexpected(challenge.error()));
  auto request2 = json{{"email", email}, {"create_user", true}, {"data", json::object()}, {"code_challenge", *challenge}, {"code_challenge_method", "s256"}}.dump();
  auto answer = co_await call("POST", "/otp?redirect_to=" + platform::percentEncode(authCallbackURL),
                              std::move(request2),
                              std::nullopt);
  if (!answer) co_return classified<void>(std::unexpected(answer.error()));
  co_return AuthResult<void>{};
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::verifyCode(std::string email, std::string code) {
  auto request3 = json{{"email", email}, {"token", code}, {"type", "email"}}.dump();
  auto answer = co_await call("POST", "/verify", std::move(request3), std::nullopt);
  if (!answer) co_return classified<Account>(std::unexpected(answer.error()));
  auto session = parseSession(answer->body, nowUnix());
  // A user without a session is no sign-in.
  if (!session) co_return classified<Account>(std::unexpected(appError(AuthFailure::failed)));
  if (auto saved = saveSession(*session); !saved) co_return classified<Account>(std::unexpected(saved.error()));
  endPKCE();
  co_return session->account;
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::signInWithApple(std::string idToken,
                                                                                std::string nonce) {
  auto request4 = json{{"provider", "apple"}, {"id_token", idToken}, {"nonce", nonce}}.dump();
  auto session = co_await sessionCall("/token?grant_type=id_token",
                                      std::move(request4));
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::webSignIn(
    std::string provider) {
  auto challenge = beginPKCE();
  if (!challenge) co_return std::unexpected(challenge.error());
  auto url = configuration_.authURL + "/authorize?provider=" + provider +
             "&redirect_to=" + platform::percentEncode(authCallbackURL) + "&code_challenge=" + *challenge +
             "&code_challenge_method=s256";
  if (!deps_.web) {
    ClientError error = kindError(ClientError::Kind::webSession);
    error.number = WebAuthenticationError::presentationContextInvalid;
    co_return std::unexpected(error);
  }
  auto callback = co_await deps_.web->run(std::move(url), std::string(authCallbackScheme));
  if (!callback) {
    ClientError error = kindError(ClientError::Kind::webSession);
    error.number = callback.error().code;
    co_return std::unexpected(error);
  }
  co_return co_await sessionFromURL(std::move(*callback));
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::signInWithGoogle() {
  auto session = co_await webSignIn("google");
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::signInWithAppleOnWeb() {
  auto session = co_await webSignIn("apple");
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::signIn(std::string email, std::string password) {
  auto request5 = json{{"email", email}, {"password", password}}.dump();
  auto session = co_await sessionCall("/token?grant_type=password", std::move(request5));
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<AuthResult<void>> SupabaseAccountAuthService::sendPasswordReset(std::string email) {
  auto challenge = beginPKCE();
  if (!challenge) co_return classified<void>(std::unexpected(challenge.error()));
  auto request6 = json{{"email", email}, {"code_challenge", *challenge}, {"code_challenge_method", "s256"}}.dump();
  auto answer = co_await call(
      "POST", "/recover?redirect_to=" + platform::percentEncode(authCallbackURL),
      std::move(request6), std::nullopt);
  if (!answer) co_return classified<void>(std::unexpected(answer.error()));
  co_return AuthResult<void>{};
}

asio::awaitable<AuthResult<void>> SupabaseAccountAuthService::updatePassword(std::string password) {
  auto session = co_await validSession();
  if (!session) co_return classified<void>(std::unexpected(session.error()));
  auto request7 = json{{"password", password}}.dump();
  auto answer = co_await call("PUT", "/user", std::move(request7), session->accessToken);
  if (!answer) co_return classified<void>(std::unexpected(answer.error()));
  co_return AuthResult<void>{};
}

bool SupabaseAccountAuthService::isAuthCallback(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed) return false;
  if (parsed->scheme != std::optional<std::string>(std::string(authCallbackScheme))) return false;
  return parsed->host == std::optional<std::string>(std::string(authCallbackHost));
}

asio::awaitable<SupabaseAccountAuthService::ClientResult<AuthSession>> SupabaseAccountAuthService::sessionFromURL(
    std::string text) {
  auto url = parseURL(text);
  if (!url) co_return std::unexpected(clientError("invalid_url"));
  auto error = fromEither(*url, "error");
  auto errorCode = fromEither(*url, "error_code");
  if (error || errorCode) {
    ClientError redirect = kindError(ClientError::Kind::redirect);
    std::string code;
    if (error) code = *error;
    if (errorCode) code += (code.empty() ? "" : "/") + *errorCode;
    redirect.code = code;
    redirect.message = fromEither(*url, "error_description");
    co_return std::unexpected(redirect);
  }
  auto verifier = pendingVerifier();
  if (auto code = url->query ? platform::formValue(*url->query, "code") : std::nullopt) {
    if (!verifier) co_return std::unexpected(clientError("no_sign_in_pending"));
    auto request8 = json{{"auth_code", *code}, {"code_verifier", *verifier}}.dump();
    auto session = co_await sessionCall("/token?grant_type=pkce",
                                        std::move(request8));
    if (!session) co_return std::unexpected(session.error());
    endPKCE();
    co_return session;
  }
  auto access = url->fragment ? platform::formValue(*url->fragment, "access_token") : std::nullopt;
  auto refresh = url->fragment ? platform::formValue(*url->fragment, "refresh_token") : std::nullopt;
  if (!access || !refresh) co_return std::unexpected(clientError("no_code_in_link"));
  // Tokens that arrive without a sign-in of ours could sign this Mac in to
  // anybody's account.
  if (!verifier) co_return std::unexpected(clientError("no_sign_in_pending"));
  auto user = co_await call("GET", "/user", "", *access);
  if (!user) co_return std::unexpected(user.error());
  std::int64_t expiresAt = 0;
  if (auto at = platform::formValue(*url->fragment, "expires_at")) expiresAt = std::atoll(at->c_str());
  else if (auto in = platform::formValue(*url->fragment, "expires_in")) expiresAt = nowUnix() + std::atoll(in->c_str());
  auto session = parseSession(json{{"access_token", *access},
                                   {"refresh_token", *refresh},
                                   {"expires_at", expiresAt},
                                   {"user", json::parse(user->body, nullptr, false)}}
                                  .dump(),
                              nowUnix());
  if (!session) co_return std::unexpected(clientError("unexpected_user_shape"));
  if (auto saved = saveSession(*session); !saved) co_return std::unexpected(saved.error());
  endPKCE();
  co_return std::move(*session);
}

asio::awaitable<AuthResult<Account>> SupabaseAccountAuthService::completeSignIn(std::string url) {
  auto session = co_await sessionFromURL(std::move(url));
  if (!session) co_return classified<Account>(std::unexpected(session.error()));
  co_return session->account;
}

asio::awaitable<void> SupabaseAccountAuthService::signOut() {
  auto session = loadSession();
  std::optional<ClientError> failure;
  if (!session) {
    failure = kindError(ClientError::Kind::missingSession);
  } else {
    auto answer = co_await call("POST", "/logout?scope=local", "", session->accessToken);
    if (!answer) failure = answer.error();
  }
  // The local session goes whatever the backend said: a Mac shown as signed
  // out must not come back signed in at the next start.
  (void)deps_.storage.remove(sessionKey);
  endPKCE();
  if (failure) log().notice("sign-out: %{public}s", caseName(authFailureFor(*failure)));
  ended_.push(SessionEnded{});
}

}  // namespace account
