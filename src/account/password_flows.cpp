/*
 * Drives password sign-in, reset mails and the choice of a new password. PasswordSignInFlow passes
 * sign-in and both kinds of reset request through one OperationRunner, so one runs at a time and
 * going back cancels it. A successful sign-in goes to the AccountStore; an accepted reset starts
 * the resend wait and writes the recovery marker. SetNewPasswordFlow spawns its own task and,
 * after a save, lifts the store's demand for a new password. State changes are announced before
 * they are made, so an observer reading at once sees the old values.
 */
#include "account/password_flows.hpp"

#include "account/text.hpp"
#include "platform/user_defaults.hpp"

namespace account {

namespace asio = boost::asio;

namespace {

double secondsSince1970(platform::WallClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

platform::WallClock::time_point after(platform::WallClock::time_point t, double seconds) {
  return t + std::chrono::duration_cast<platform::WallClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void PasswordRecoveryMarker::markRequested(platform::WallClock::time_point at) const {
  (void)defaults_->setReal(key, secondsSince1970(at));
}

bool PasswordRecoveryMarker::consume(platform::WallClock::time_point at) const {
  double requested = defaults_->real(key).value_or(0);
  (void)defaults_->remove(key);
  // The note is already gone here, so it counts once, even when too old. A missing note reads as 0
  // and fails, as does a negative age after the clock was set back. With a lifetime of 3600 s and
  // a note at 1000, 4600 passes and 4601 does not.
  double age = secondsSince1970(at) - requested;
  return requested > 0 && age >= 0 && age <= double(lifetime_.count());
}

// The service and the clock are kept as references and must outlive the flow. runner_ is the last
// member and so is destroyed first, cancelling its task while the state its handlers use still
// exists.
PasswordSignInFlow::PasswordSignInFlow(platform::Executor executor, std::string email, AccountAuthService& service,
                                       std::shared_ptr<AccountStore> account,
                                       std::optional<PasswordRecoveryMarker> recovery, const platform::Clock& clock, Timing timing,
                                       FlowLog log)
    : service_(service),
      account_(std::move(account)),
      recovery_(recovery),
      clock_(clock),
      timing_(timing),
      log_(log),
      runner_(std::move(executor), log) {
  state_.email = std::move(email);
}

bool PasswordSignInFlow::canSignIn() const {
  return normalizedEmail(state_.email) && !state_.password.empty() && !runner_.isRunning();
}

void PasswordSignInFlow::setEmail(std::string email) {
  change([&](State& s) { s.email = std::move(email); });
}

void PasswordSignInFlow::setPassword(std::string password) {
  change([&](State& s) { s.password = std::move(password); });
}

void PasswordSignInFlow::clearError() {
  if (state_.error) change([](State& s) { s.error.reset(); });
}

void PasswordSignInFlow::cancelOperation() {
  runner_.cancel();
  // A cancelled task calls no handler, so the flags it would have cleared are cleared here.
  change([](State& s) {
    s.isSigningIn = false;
    s.isSendingReset = false;
  });
}

void PasswordSignInFlow::signIn() {
  if (state_.screen != Screen::signIn || !canSignIn()) return;
  auto address = *normalizedEmail(state_.email);
  auto password = state_.password;
  change([](State& s) {
    s.error.reset();
    s.isSigningIn = true;
  });
  log_("password_sign_in:start");
  // The body may outlast the flow, so it captures no this and holds the store weakly.
  std::weak_ptr<AccountStore> store = account_;
  auto& service = service_;
  runner_.perform(
      "password_sign_in",
      [&service, store, address, password]() -> asio::awaitable<AuthResult<void>> {
        auto signedIn = co_await service.signIn(address, password);
        if (!signedIn) co_return std::unexpected(signedIn.error());
        // An answer arriving after a cancel must not reach the store; the runner compares
        // generations only after the body has ended.
        if (co_await platform::isCancelled()) co_return std::unexpected(AuthFailure::cancelled);
        if (auto s = store.lock()) s->didSignIn(*signedIn);
        co_return AuthResult<void>{};
      },
      [this] {
        change([](State& s) {
          s.isSigningIn = false;
          s.password.clear();
        });
      },
      [this](AuthFailure failure) {
        change([&](State& s) {
          s.isSigningIn = false;
          switch (failure) {
            case AuthFailure::offline: s.error = InlineError::offline; break;
            case AuthFailure::rateLimited: s.error = InlineError::rateLimited; break;
            case AuthFailure::invalidCredentials:
              s.error = InlineError::incorrect;
              ++s.incorrectAttempts;
              break;
            case AuthFailure::emailNotConfirmed: s.error = InlineError::notConfirmed; break;
            default: s.error = InlineError::failed; break;
          }
        });
      });
}

void PasswordSignInFlow::openReset() {
  if (state_.screen != Screen::signIn) return;
  startOver(Screen::resetPassword);
  log_("reset:open");
}

// With the default 60 s, a mail accepted at 12:00:00 can be repeated from 12:01:00. The flow
// writes the recovery note only here, so a refused request leaves none.
void PasswordSignInFlow::resetWasSent(const std::string& address) {
  auto now = clock_.wallNow();
  change([&](State& s) {
    s.resetSentTo = address;
    s.resetAvailableAt = after(now, timing_.resendInterval);
    s.screen = Screen::resetSent;
  });
  if (recovery_) recovery_->markRequested(now);
}

void PasswordSignInFlow::sendReset() {
  if (state_.screen != Screen::resetPassword || runner_.isRunning()) return;
  auto address = normalizedEmail(state_.email);
  if (!address) return;
  // True while the resend wait for this same address runs; startOver keeps both values, so going
  // back does not lose them. After a mail at 0 s, a request at 20 s is recent: if the service
  // answers rateLimited, the sent screen returns, because a mail has already gone out. Another
  // address gets the error.
  const bool recent = state_.resetSentTo == address && clock_.wallNow() < state_.resetAvailableAt;
  requestReset("password_reset", *address, [this, recent](AuthFailure failure) {
    change([&](State& s) {
      s.isSendingReset = false;
      if (failure == AuthFailure::offline) s.resetError = InlineError::offline;
      else if (failure == AuthFailure::rateLimited && recent) s.screen = Screen::resetSent;
      else if (failure == AuthFailure::rateLimited) s.resetError = InlineError::rateLimited;
      else s.resetError = InlineError::failed;
    });
  });
}

void PasswordSignInFlow::resendReset() {
  auto now = clock_.wallNow();
  if (state_.screen != Screen::resetSent || runner_.isRunning() || !state_.resetSentTo ||
      now < state_.resetAvailableAt)
    return;
  requestReset("password_reset_resend", *state_.resetSentTo, [this](AuthFailure failure) {
    auto answeredAt = clock_.wallNow();
    change([&](State& s) {
      s.isSendingReset = false;
      // The refusal starts a fresh wait, counted from the answer and not from the request, and
      // shows no error.
      if (failure == AuthFailure::offline) s.resetError = InlineError::offline;
      else if (failure == AuthFailure::rateLimited) s.resetAvailableAt = after(answeredAt, timing_.resendInterval);
      else s.resetError = InlineError::failed;
    });
  });
}

// Shared by the first request and the resend. Success clears isSendingReset here, but `failed` has
// to clear it itself.
void PasswordSignInFlow::requestReset(std::string step, std::string address, std::function<void(AuthFailure)> failed) {
  change([](State& s) {
    s.resetError.reset();
    s.isSendingReset = true;
  });
  log_(step + ":start");
  auto& service = service_;
  runner_.perform(
      std::move(step),
      [&service, address]() -> asio::awaitable<AuthResult<void>> {
        co_return co_await service.sendPasswordReset(address);
      },
      [this, address] {
        change([](State& s) { s.isSendingReset = false; });
        resetWasSent(address);
      },
      std::move(failed));
}

void PasswordSignInFlow::startOver(Screen screen) {
  // Cancelling comes first so that a late answer cannot change the screen again. The email,
  // resetSentTo and the resend wait are kept.
  cancelOperation();
  change([screen](State& s) {
    s.password.clear();
    s.error.reset();
    s.resetError.reset();
    s.screen = screen;
  });
}

void PasswordSignInFlow::backToSignIn() {
  startOver(Screen::signIn);
  log_("password:back_to_sign_in");
}

// Goes one screen back, from resetSent to resetPassword to signIn. False means the flow was
// already at its first screen and nothing changed.
bool PasswordSignInFlow::back() {
  switch (state_.screen) {
    case Screen::signIn: return false;
    case Screen::resetPassword: backToSignIn(); return true;
    case Screen::resetSent:
      cancelOperation();
      change([](State& s) {
        s.resetError.reset();
        s.screen = Screen::resetPassword;
      });
      return true;
  }
  return false;
}

void PasswordSignInFlow::cancel() {
  startOver(Screen::signIn);
}

std::shared_ptr<SetNewPasswordFlow> SetNewPasswordFlow::make(platform::Executor executor, AccountAuthService& service,
                                                             std::shared_ptr<AccountStore> account, FlowLog log,
                                                             std::size_t minimumLength) {
  // save relies on weak_from_this, which is empty unless a shared_ptr owns the flow, so the
  // constructor is private.
  return std::shared_ptr<SetNewPasswordFlow>(
      new SetNewPasswordFlow(std::move(executor), service, std::move(account), std::move(log), minimumLength));
}

SetNewPasswordFlow::SetNewPasswordFlow(platform::Executor executor, AccountAuthService& service,
                                       std::shared_ptr<AccountStore> account, FlowLog log, std::size_t minimumLength)
    : executor_(std::move(executor)),
      service_(service),
      account_(std::move(account)),
      log_(std::move(log)),
      minimumLength_(minimumLength) {}

void SetNewPasswordFlow::setPassword(std::string password) {
  willChange_.announce();
  state_.password = std::move(password);
}

void SetNewPasswordFlow::clearError() {
  if (!state_.error) return;
  willChange_.announce();
  state_.error.reset();
}

void SetNewPasswordFlow::save() {
  // A password that is too short is ignored without an error: with the default minimum, a count of
  // 11 returns here and 12 goes on. After one successful save, later calls do nothing.
  if (characterCount(state_.password) < minimumLength_ || running_ || state_.saved) return;
  auto password = state_.password;
  willChange_.announce();
  state_.error.reset();
  state_.isSaving = true;
  running_ = true;
  log_("password_update:start");
  // The lambda captures nothing, because it is gone after this statement while the coroutine goes
  // on. Its parameters live in the coroutine frame; the service is only a reference and must
  // outlive the task.
  operation_ = platform::spawnTask(
      executor_, [](std::weak_ptr<SetNewPasswordFlow> weak, AccountAuthService& service,
                    std::string password) -> asio::awaitable<void> {
        if (weak.expired()) co_return;
        auto result = co_await service.updatePassword(password);
        // Locked only after the wait, so a pending save does not keep the flow alive.
        auto self = weak.lock();
        if (!self) co_return;
        self->operation_ = {};
        self->running_ = false;
        self->willChange_.announce();
        self->state_.isSaving = false;
        if (result) {
          // Cleared on success only; after a failure the password stays, so save can be called
          // again.
          self->state_.password.clear();
          self->state_.saved = true;
          self->log_("password_update:ok");
          if (self->account_) {
            self->account_->setMustSetNewPassword(false);
            self->account_->log("password_set");
          }
          co_return;
        }
        self->log_("password_update:" + std::string(caseName(result.error())));
        switch (result.error()) {
          case AuthFailure::offline: self->state_.error = InlineError::offline; break;
          case AuthFailure::sessionInvalid: self->state_.error = InlineError::sessionEnded; break;
          case AuthFailure::weakPassword: self->state_.error = InlineError::weak; break;
          default: self->state_.error = InlineError::failed; break;
        }
      }(weak_from_this(), service_, std::move(password)));
}

}  // namespace account
