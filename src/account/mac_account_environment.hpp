#pragma once
// The account side of the host put together: the account service, store,
// sign-in flow, session verifier, the agent gateway authorizer and the
// billing models, wired to each other and kept in step with the store's
// state. On every change it tells remote access which account the Mac is
// signed in to, starts or stops the gateway, moves billing, resets the
// session verifier, notices another account taking over a Mac with paired
// phones and keeps the account picture. Host thread only; built once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/account_auth_service.hpp"
#include "account/account_session_verifier.hpp"
#include "account/account_store.hpp"
#include "account/apple_sign_in.hpp"
#include "account/auth_configuration.hpp"
#include "account/auth_flow.hpp"
#include "account/account_access_authority.hpp"
#include "agent/agent_credential_channel.hpp"
#include "agent/agent_gateway_authorizer.hpp"
#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "platform/https_client.hpp"
#include "platform/timers.hpp"

namespace platform {
class UserDefaults;
}

namespace account {

// Which account last signed in on this Mac, across launches, under
// "account.previousTag" (16 bytes); never removed.
class MacAccountContinuity {
 public:
  static constexpr const char* key = "account.previousTag";
  explicit MacAccountContinuity(platform::UserDefaults& defaults) : defaults_(&defaults) {}
  std::optional<protocol::Bytes> previousTag() const;
  // Records the account's tag; true when another account signed in before
  // on a Mac that has paired phones.
  bool noteSignIn(const std::string& accountID, int pairedPhones) const;

 private:
  platform::UserDefaults* defaults_;
};

// The billing model as the environment moves it between accounts.
class AccountBilling {
 public:
  virtual ~AccountBilling() = default;
  virtual boost::asio::awaitable<void> setAccount(std::optional<std::string> accountID, bool reload) = 0;
  virtual boost::asio::awaitable<void> refreshIfNeeded(platform::WallClock::time_point now, double maxAgeSeconds) = 0;
};

// The checkout model's part in account changes and the owner's return.
class AccountCheckout {
 public:
  virtual ~AccountCheckout() = default;
  virtual void reset() = 0;
  virtual void dismissSheet() = 0;
};

// The gateway's renewal of the account session: a refused session is the
// gateway's cue to ask for a new sign-in; any other failure is retried.
agent::AgentGatewayAuthorizer::Renewal gatewayRenewal(const AuthResult<void>& renewed);

class MacAccountEnvironment : public std::enable_shared_from_this<MacAccountEnvironment> {
 public:
  // What only the backend's own service offers.
  struct Backend {
    std::function<boost::asio::awaitable<AuthResult<std::string>>()> accessToken;
    std::function<boost::asio::awaitable<AuthResult<void>>()> renewSession;
    // The stored session's access-token expiry; no network.
    std::function<std::optional<platform::WallClock::time_point>()> sessionExpiresAt;
  };
  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    platform::UserDefaults& defaults;
    // The configuration read from the bundle; none: not configured.
    std::optional<AuthConfiguration> configuration;
    bool appleWebSignIn = false;
    // The backend's service with its extras, or the unavailable service.
    std::shared_ptr<AccountAuthService> service;
    std::optional<Backend> backend;
    // With the backend project settings only.
    std::shared_ptr<agent::AgentGatewayAuthorizer> gateway;
    std::shared_ptr<AccountBilling> billing;
    std::shared_ptr<AccountCheckout> checkout;
    // The agent's control connection: its credential requests reach the gateway.
    std::shared_ptr<agent::AgentCredentialChannel> credentialChannel;
    // Picture downloads; none leaves the picture empty.
    std::shared_ptr<platform::HttpsClient> https;
    // Whether bytes are one image that decodes (its header checked first).
    std::function<bool(protocol::ByteView)> isDecodableImage;
    // Tests only: the restore starts this much later, as behind a slow
    // Keychain, so the window sees the sign-in state being restored.
    std::chrono::milliseconds restoreDelay{0};
    // Number of paired phones, read from the first account state on (the
    // restore may finish before make() returns); unset: 0.
    std::function<int()> pairedIPhoneCount;
  };

  using RemoteAccessHandler = std::function<void(const RemoteAccessAccount&, const std::optional<protocol::Bytes>&)>;

  static constexpr std::size_t avatarSizeLimit = 2'000'000;

  // Builds and subscribes; a configured build starts restoring the session.
  static std::shared_ptr<MacAccountEnvironment> make(Dependencies deps);
  ~MacAccountEnvironment();

  AccountStore& store() const { return *store_; }
  const std::shared_ptr<AccountStore>& sharedStore() const { return store_; }
  AuthFlow& flow() const { return *flow_; }
  bool isConfigured() const { return deps_.configuration.has_value(); }
  bool offersAppleSignIn() const { return offersAppleSignIn_; }
  const std::shared_ptr<agent::AgentGatewayAuthorizer>& gateway() const { return deps_.gateway; }
  const std::shared_ptr<AccountSessionVerifier>& sessionVerifier() const { return sessionVerifier_; }
  RefusedSessionMarker& refusedSession() { return refusedSession_; }
  const std::optional<protocol::Bytes>& avatar() const { return avatar_; }
  const std::optional<agent::AgentGatewayAuthorizer::State>& aiAccess() const { return aiAccess_; }
  bool accountSwitchNotice() const { return accountSwitchNotice_; }
  void setAccountSwitchNotice(bool value);
  bool isSignedIn() const;
  // The bearer token source for Anywhere access; none without configuration.
  std::function<boost::asio::awaitable<AuthResult<std::string>>()> anywhereAccessToken() const;

  // The owner's sign-out: remote access hears "signed out" at once.
  void signOut();
  // Installs the remote-access handler and hands it the last value.
  void setOnRemoteAccess(RemoteAccessHandler handler);
  const std::optional<std::pair<RemoteAccessAccount, std::optional<protocol::Bytes>>>& lastRemoteAccess() const {
    return lastRemoteAccess_;
  }
  // Number of paired phones; 0 until the composition root sets it.
  std::function<int()> pairedIPhoneCount = [] { return 0; };

  // Platform events the composition root forwards.
  void networkChanged(bool online);
  void applicationDidBecomeActive();

  app::ObjectWillChange& objectWillChange() { return willChange_; }
  const std::optional<std::string>& avatarURL() const { return avatarURL_; }

 private:
  explicit MacAccountEnvironment(Dependencies deps);
  void build();
  void observeChanges();
  void accountStateChanged(const AccountStore::State& state);
  RemoteAccessAccount remoteAccessAccount(const AccountStore::State& state) const;
  void publishRemoteAccess(const AccountStore::State& state);
  void sessionConfirmed();
  bool isRefusedAccount() const;
  void updateAvatar(const AccountStore::State& state);
  boost::asio::awaitable<void> markAndRefuse();
  static boost::asio::awaitable<void> downloadAvatar(std::weak_ptr<MacAccountEnvironment> weak, std::string url,
                                                     std::shared_ptr<platform::HttpsClient> https);
  void setAvatar(std::optional<protocol::Bytes> avatar);
  void setAIAccess(agent::AgentGatewayAuthorizer::State state);

  Dependencies deps_;
  RefusedSessionMarker refusedSession_;
  MacAccountContinuity continuity_;
  MacAppleSignInPending apple_;
  std::shared_ptr<AccountStore> store_;
  std::shared_ptr<AuthFlow> flow_;
  std::shared_ptr<AccountSessionVerifier> sessionVerifier_;
  bool offersAppleSignIn_ = false;
  std::optional<bool> wasOnline_;
  std::optional<std::string> billingAccountID_;
  std::optional<protocol::Bytes> avatar_;
  std::optional<agent::AgentGatewayAuthorizer::State> aiAccess_;
  bool accountSwitchNotice_ = false;
  RemoteAccessHandler onRemoteAccess_;
  std::optional<std::pair<RemoteAccessAccount, std::optional<protocol::Bytes>>> lastRemoteAccess_;
  std::vector<app::ScopedToken> watchers_;
  std::optional<std::string> avatarURL_;
  platform::TaskHandle avatarTask_;
  bool signingOut_ = false;
  bool wasSignedIn_ = false;
  app::ObjectWillChange willChange_;
};

}  // namespace account
