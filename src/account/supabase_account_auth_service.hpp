#pragma once
// The account service of a build with a backend configuration: our own
// client of the backend's authentication API (PKCE flow) over the host's
// HTTPS client, its session kept in the Keychain. Host thread only.
//
// Links into the host are trusted only as far as this host started them: a
// "?code=" is exchanged with the code verifier of a sign-in this host began,
// and tokens in a fragment are taken only while such a sign-in is pending.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "account/account_auth_service.hpp"
#include "account/auth_configuration.hpp"
#include "account/auth_wire.hpp"
#include "account/web_authentication.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/https_client.hpp"
#include "platform/shared_fetch.hpp"
#include "platform/timers.hpp"

namespace account {

// What the client can fail with, before it is classified.
struct ClientError {
  enum class Kind { api, transport, webSession, redirect, missingSession, client, app };
  Kind kind = Kind::client;
  std::optional<int> status;        // api
  std::optional<std::string> code;  // api: error code; redirect: "error/error_code"; client: its own code
  std::optional<std::string> message;
  int number = 0;                   // transport: URL error code; webSession: its code
  AuthFailure failure = AuthFailure::failed;  // app
};

AuthFailure authFailureFor(const ClientError& error);
std::string authErrorDiagnostic(const ClientError& error);

class SupabaseAccountAuthService final : public AccountAuthService {
 public:
  struct Dependencies {
    platform::Executor executor;
    const platform::Clock& clock;
    std::shared_ptr<platform::HttpsClient> https;
    KeychainAuthStorage storage;
    std::shared_ptr<WebAuthenticationSession> web;
    // The automatic renewal's timers; none: a session is renewed only when
    // next used.
    platform::Timers* timers = nullptr;
  };
  SupabaseAccountAuthService(AuthConfiguration configuration, Dependencies deps);
  ~SupabaseAccountAuthService() override;

  std::optional<StoredAccount> storedAccount() override;
  boost::asio::awaitable<AuthResult<Account>> refreshSession() override;
  boost::asio::awaitable<AuthResult<void>> sendCode(std::string email) override;
  boost::asio::awaitable<AuthResult<Account>> verifyCode(std::string email, std::string code) override;
  boost::asio::awaitable<AuthResult<Account>> signInWithApple(std::string idToken, std::string nonce) override;
  boost::asio::awaitable<AuthResult<Account>> signInWithGoogle() override;
  boost::asio::awaitable<AuthResult<Account>> signInWithAppleOnWeb() override;
  boost::asio::awaitable<AuthResult<Account>> signIn(std::string email, std::string password) override;
  boost::asio::awaitable<AuthResult<void>> sendPasswordReset(std::string email) override;
  boost::asio::awaitable<AuthResult<void>> updatePassword(std::string password) override;
  bool isAuthCallback(std::string_view url) override;
  boost::asio::awaitable<AuthResult<Account>> completeSignIn(std::string url) override;
  boost::asio::awaitable<void> signOut() override;
  SessionEndedStream sessionEnded() override { return ended_; }

  // The bearer token of the valid session. Failures keep their meaning:
  // offline stays offline, so no caller takes a lost network for a refusal.
  boost::asio::awaitable<AuthResult<std::string>> accessToken();
  // Renews with the refresh token whether or not the access token expired;
  // a refusal (400-499 but 408 and 429) is sessionInvalid.
  boost::asio::awaitable<AuthResult<void>> renewSession();
  // The current session's access-token expiry; none without a session.
  std::optional<platform::WallClock::time_point> sessionExpiresAt();

  // Renews the stored session ahead of its expiry, on the timers, for as
  // long as the service lives; a session the backend refuses to renew
  // (revoked, its user deleted) is removed and reported on sessionEnded.
  static void startAutomaticRefresh(const std::shared_ptr<SupabaseAccountAuthService>& service);
  // How long before the stored session's expiry the automatic renewal runs,
  // or how long it waits to look again; exposed for its tests.
  static std::chrono::seconds automaticRefreshDelay(std::optional<std::int64_t> expiresAt, std::int64_t now,
                                                    bool lastFailed);

  // Whether `candidate` is a whole stored session that expires later than
  // `current` (or `current` is none or no session): the test by which a
  // renewal's saved answer, cut short before it replaced the old one, is
  // kept rather than swept.
  static bool isNewerStoredSession(protocol::ByteView candidate, const std::optional<protocol::Bytes>& current);

  // Item names in the Keychain service.
  static constexpr const char* sessionKey = "supabase.auth.token";
  static constexpr const char* verifierKey = "supabase.auth.token-code-verifier";

 private:
  template <typename T>
  using ClientResult = std::expected<T, ClientError>;

  boost::asio::awaitable<ClientResult<platform::HttpsResponse>> call(std::string method, std::string pathAndQuery,
                                                                     std::string body,
                                                                     std::optional<std::string> bearer);
  boost::asio::awaitable<ClientResult<AuthSession>> sessionCall(std::string pathAndQuery, std::string body);
  boost::asio::awaitable<ClientResult<AuthSession>> validSession();
  boost::asio::awaitable<ClientResult<AuthSession>> refreshStored(bool force);
  boost::asio::awaitable<ClientResult<AuthSession>> refreshWith(std::string refreshToken);
  boost::asio::awaitable<ClientResult<AuthSession>> sessionFromURL(std::string url);
  boost::asio::awaitable<ClientResult<AuthSession>> webSignIn(std::string provider);
  template <typename T>
  AuthResult<T> classified(ClientResult<T> result);

  std::optional<AuthSession> loadSession();
  ClientResult<void> saveSession(const AuthSession& session);
  // A new code verifier, stored; its S256 challenge.
  ClientResult<std::string> beginPKCE();
  std::optional<std::string> pendingVerifier();
  void endPKCE();
  std::int64_t nowUnix() const;

  AuthConfiguration configuration_;
  Dependencies deps_;
  SessionEndedStream ended_;
  std::unique_ptr<platform::SharedFetch<AuthSession, ClientError>> refresh_;
  platform::TaskHandle automaticRefresh_;
};

}  // namespace account
