/*
 * Holds the sign-in state and moves it between restoring, signed in and signed out, announcing
 * changes before they take effect. restore shows the stored account at once and renews it when
 * expired. The watcher, a refused renewal and sessionRefused end it with the expired mark, while
 * signOut ends it without. These endings set the mark before the state, so a stateWillChange
 * listener already sees the right sessionExpired().
 */
#include "account/account_store.hpp"

#include "platform/log.hpp"

namespace account {

namespace asio = boost::asio;

bool FirstSignInWelcome::isFirstSignIn(const std::string& accountID) const {
  auto existing = items_.read(accountID);
  // A read error and an existing marker both mean not first. The add must succeed as well, so a
  // failed write gives false rather than a second welcome later.
  if (!existing || *existing) return false;
  const std::uint8_t marker[] = {0x01};
  return items_.add(marker, accountID).has_value();
}

AccountStore::Log AccountStore::standardLog() {
  return [](const std::string& text) {
    static const platform::Logger logger("dev.tavrin.brennix.host", "account");
    logger.info("%{public}s", text);
  };
}

std::shared_ptr<AccountStore> AccountStore::make(platform::Executor executor, AccountAuthService& service, Log log,
                                                 std::optional<FirstSignInWelcome> welcome) {
  auto store = std::shared_ptr<AccountStore>(new AccountStore(executor, service, std::move(log), std::move(welcome)));
  // Called here and not in the constructor, because weak_from_this yields an empty pointer until a
  // shared_ptr owns the store.
  store->startWatcher();
  return store;
}

AccountStore::AccountStore(platform::Executor executor, AccountAuthService& service, Log log,
                           std::optional<FirstSignInWelcome> welcome)
    : executor_(std::move(executor)), service_(service), log_(std::move(log)), welcome_(std::move(welcome)) {}

AccountStore::~AccountStore() { watcher_.cancel(); }

void AccountStore::startWatcher() {
  auto stream = service_.sessionEnded();
  std::weak_ptr<AccountStore> weak = weak_from_this();
  watcher_ = platform::spawnTask(executor_, [](SessionEndedStream stream, std::weak_ptr<AccountStore> weak) -> asio::awaitable<void> {
    while (auto event = co_await stream.pop()) {
      auto self = weak.lock();
      if (!self) co_return;
      self->log_("session_ended");
      if (self->state_.kind != State::Kind::signedOut) self->setSessionExpired(true);
      self->setState(State::signedOut());
    }
  }(std::move(stream), weak));
}

void AccountStore::setState(State state) {
  if (!(state == state_)) {
    willChange_.announce();
    if (stateWillChange) stateWillChange(state);
    state_ = std::move(state);
  }
  // Runs even when the state was already signed out, so the demand for a new password does not
  // outlive the account.
  if (state_.kind == State::Kind::signedOut) setMustSetNewPassword(false);
}

void AccountStore::setSessionExpired(bool value) {
  if (value == sessionExpired_) return;
  willChange_.announce();
  sessionExpired_ = value;
}

void AccountStore::setFirstSignIn(std::optional<Account> account) {
  if (account == firstSignIn_) return;
  willChange_.announce();
  firstSignIn_ = std::move(account);
}

void AccountStore::setMustSetNewPassword(bool value) {
  if (value == mustSetNewPassword_) return;
  willChange_.announce();
  mustSetNewPassword_ = value;
}

asio::awaitable<void> AccountStore::restore() {
  auto stored = service_.storedAccount();
  if (!stored) {
    log_("restore:none");
    setState(State::signedOut());
    co_return;
  }
  // Shown before the renewal, so a start without network keeps the account: in refresh only
  // sessionInvalid takes it away.
  setState(State::signedIn(stored->account));
  if (stored->isExpired) co_await refresh("restore");
  else log_("restore:valid");
}

asio::awaitable<void> AccountStore::refresh(std::string reason) {
  if (refreshing_) {
    // A copy, because the caller that started the renewal resets refreshing_ when it ends.
    auto joined = *refreshing_;
    co_await joined.wait();
    co_return;
  }
  OneShot<bool> done;
  refreshing_ = done;
  // The renewal runs as a task of its own that holds the store weakly, so a
  // released store does not keep it alive.
  platform::spawnTask(executor_, [](std::weak_ptr<AccountStore> weak, std::string reason, OneShot<bool> done) -> asio::awaitable<void> {
    if (auto self = weak.lock()) {
      auto& service = self->service_;
      // The strong reference goes before the wait. The service is held by plain reference and must
      // outlive this task, even when the store is gone.
      self.reset();
      auto result = co_await service.refreshSession();
      if (auto store = weak.lock()) {
        if (result) {
          store->setState(State::signedIn(*result));
          store->log_(reason + ":refreshed");
        } else if (result.error() == AuthFailure::sessionInvalid) {
          store->log_(reason + ":rejected");
          co_await service.signOut();
          if (auto again = weak.lock()) {
            again->setSessionExpired(true);
            again->setState(State::signedOut());
          }
        } else {
          store->log_(reason + ":kept:" + std::string(caseName(result.error())));
        }
      }
    }
    done.set(true);
  }(weak_from_this(), std::move(reason), done));
  co_await done.wait();
  refreshing_.reset();
}

void AccountStore::didSignIn(const Account& account) {
  if (welcome_ && welcome_->isFirstSignIn(account.id)) {
    // Set before the state, so a listener told of the sign-in can already read firstSignIn().
    setFirstSignIn(account);
    log_("first_sign_in");
  }
  setState(State::signedIn(account));
  setSessionExpired(false);
  log_("signed_in");
}

void AccountStore::beginPasswordRecovery() {
  if (!state_.account) return;
  setMustSetNewPassword(true);
  log_("password_recovery");
}

asio::awaitable<void> AccountStore::signOut() {
  setFirstSignIn(std::nullopt);
  setSessionExpired(false);
  setState(State::signedOut());
  co_await service_.signOut();
  // A renewal refused during the wait above may have set the mark again; a sign-out by choice has
  // to end without it.
  setSessionExpired(false);
  log_("signed_out");
}

asio::awaitable<void> AccountStore::sessionRefused() {
  // A second refusal, or one after a sign-out, finds nothing to end and leaves the mark as it was.
  if (state_.kind == State::Kind::signedOut) co_return;
  log_("session_refused");
  setFirstSignIn(std::nullopt);
  setSessionExpired(true);
  setState(State::signedOut());
  co_await service_.signOut();
}

}  // namespace account
