#pragma once
// The Mac's own sign-in state: restored at start from the session the
// account service keeps, renewed when expired, ended when the backend ends
// it, and set by the sign-in flows and by sign-out. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_auth_service.hpp"
#include "account/account_model.hpp"
#include "account/one_shot.hpp"
#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "security/keychain/keychain_store.hpp"

namespace account {

// Remembers per account whether it has signed in on this Mac before.
class FirstSignInWelcome {
 public:
  explicit FirstSignInWelcome(security::KeychainStore items) : items_(std::move(items)) {}
  // True exactly once per identifier; any item-store error counts as a
  // later sign-in.
  bool isFirstSignIn(const std::string& accountID) const;

 private:
  security::KeychainStore items_;
};

class AccountStore : public std::enable_shared_from_this<AccountStore> {
 public:
  struct State {
    enum class Kind { signedIn, restoring, signedOut };
    Kind kind = Kind::restoring;
    std::optional<Account> account;  // for signedIn
    bool operator==(const State&) const = default;
    static State signedIn(Account account) { return {Kind::signedIn, std::move(account)}; }
    static State signedOut() { return {Kind::signedOut, std::nullopt}; }
  };
  using Log = std::function<void(const std::string&)>;

  // Info-level public lines in category "account" of "dev.tavrin.brennix.host".
  static Log standardLog();
  static std::shared_ptr<AccountStore> make(platform::Executor executor, AccountAuthService& service, Log log,
                                            std::optional<FirstSignInWelcome> welcome = std::nullopt);
  ~AccountStore();

  boost::asio::awaitable<void> restore();
  boost::asio::awaitable<void> refresh(std::string reason);
  void didSignIn(const Account& account);
  void beginPasswordRecovery();
  boost::asio::awaitable<void> signOut();
  boost::asio::awaitable<void> sessionRefused();

  const State& state() const { return state_; }
  bool sessionExpired() const { return sessionExpired_; }
  const std::optional<Account>& firstSignIn() const { return firstSignIn_; }
  bool mustSetNewPassword() const { return mustSetNewPassword_; }
  void setMustSetNewPassword(bool value);
  std::optional<Account> account() const { return state_.account; }
  void log(const std::string& text) const { log_(text); }
  // Announced before every change of a published value.
  app::ObjectWillChange& objectWillChange() { return willChange_; }
  // Each new state, while the change is announced: state() still holds the
  // previous one. Equal consecutive states are not delivered.
  std::function<void(const State&)> stateWillChange;

 private:
  AccountStore(platform::Executor executor, AccountAuthService& service, Log log,
               std::optional<FirstSignInWelcome> welcome);
  void startWatcher();
  void setState(State state);
  void setSessionExpired(bool value);
  void setFirstSignIn(std::optional<Account> account);
  boost::asio::awaitable<void> runRefresh(std::string reason);

  platform::Executor executor_;
  AccountAuthService& service_;
  Log log_;
  std::optional<FirstSignInWelcome> welcome_;
  platform::TaskHandle watcher_;
  std::optional<OneShot<bool>> refreshing_;
  State state_;
  bool sessionExpired_ = false;
  std::optional<Account> firstSignIn_;
  bool mustSetNewPassword_ = false;
  app::ObjectWillChange willChange_;
};

}  // namespace account
