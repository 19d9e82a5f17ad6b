#pragma once
// The password side of the account: signing in with address and password,
// asking for a reset link and again after a wait, choosing a new password
// after a reset link, and the note that a reset link was asked for. Host
// thread only; the screens draw the published state.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_auth_service.hpp"
#include "account/account_store.hpp"
#include "account/operation_runner.hpp"
#include "app/object_will_change.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"

namespace platform {
class UserDefaults;
}

namespace account {

using FlowLog = std::function<void(const std::string&)>;

// "auth.passwordResetRequestedAt": when a reset link was last asked for.
class PasswordRecoveryMarker {
 public:
  static constexpr const char* key = "auth.passwordResetRequestedAt";
  PasswordRecoveryMarker(platform::UserDefaults& defaults, std::chrono::seconds lifetime)
      : defaults_(&defaults), lifetime_(lifetime) {}
  void markRequested(platform::WallClock::time_point at) const;
  // Removes the note; true when a reset was asked for at most `lifetime` ago.
  bool consume(platform::WallClock::time_point at) const;

 private:
  platform::UserDefaults* defaults_;
  std::chrono::seconds lifetime_;
};

class PasswordSignInFlow {
 public:
  enum class Screen { signIn, resetPassword, resetSent };
  enum class InlineError { incorrect, notConfirmed, rateLimited, offline, failed };
  struct Timing {
    double resendInterval = 60;
  };
  struct State {
    Screen screen = Screen::signIn;
    std::string email;
    std::string password;
    bool isSigningIn = false;
    std::optional<InlineError> error;
    int incorrectAttempts = 0;
    bool isSendingReset = false;
    std::optional<InlineError> resetError;
    std::optional<std::string> resetSentTo;
    platform::WallClock::time_point resetAvailableAt = platform::WallClock::time_point::min();
    bool operator==(const State&) const = default;
  };

  PasswordSignInFlow(platform::Executor executor, std::string email, AccountAuthService& service,
                     std::shared_ptr<AccountStore> account, std::optional<PasswordRecoveryMarker> recovery,
                     const platform::Clock& clock, Timing timing, FlowLog log);

  const State& state() const { return state_; }
  bool canSignIn() const;
  bool hasOperation() const { return runner_.isRunning(); }
  void setEmail(std::string email);
  void setPassword(std::string password);
  // The screens clear a shown error once either field is edited.
  void clearError();

  void signIn();
  void openReset();
  void sendReset();
  void resendReset();
  void backToSignIn();
  bool back();
  void cancel();

  app::ObjectWillChange& objectWillChange() { return willChange_; }

 private:
  template <typename F>
  void change(F&& f) {
    willChange_.announce();
    f(state_);
  }
  void cancelOperation();
  // Ends what runs and shows `screen` with no password and no error.
  void startOver(Screen screen);
  // Asks for a reset mail to `address` as `step`; `failed` takes a refusal.
  void requestReset(std::string step, std::string address, std::function<void(AuthFailure)> failed);
  void resetWasSent(const std::string& address);

  AccountAuthService& service_;
  std::shared_ptr<AccountStore> account_;
  std::optional<PasswordRecoveryMarker> recovery_;
  const platform::Clock& clock_;
  Timing timing_;
  FlowLog log_;
  State state_;
  app::ObjectWillChange willChange_;
  OperationRunner runner_;
};

class SetNewPasswordFlow : public std::enable_shared_from_this<SetNewPasswordFlow> {
 public:
  enum class InlineError { weak, sessionEnded, offline, failed };
  struct State {
    std::string password;
    bool isSaving = false;
    std::optional<InlineError> error;
    bool saved = false;
    bool operator==(const State&) const = default;
  };

  static std::shared_ptr<SetNewPasswordFlow> make(platform::Executor executor, AccountAuthService& service,
                                                  std::shared_ptr<AccountStore> account, FlowLog log,
                                                  std::size_t minimumLength = 12);
  const State& state() const { return state_; }
  void setPassword(std::string password);
  void clearError();
  void save();
  bool isRunning() const { return running_; }
  app::ObjectWillChange& objectWillChange() { return willChange_; }

 private:
  SetNewPasswordFlow(platform::Executor executor, AccountAuthService& service, std::shared_ptr<AccountStore> account,
                     FlowLog log, std::size_t minimumLength);
  platform::Executor executor_;
  AccountAuthService& service_;
  std::shared_ptr<AccountStore> account_;
  FlowLog log_;
  std::size_t minimumLength_;
  State state_;
  platform::TaskHandle operation_;
  bool running_ = false;
  app::ObjectWillChange willChange_;
};

}  // namespace account
