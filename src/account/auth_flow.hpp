#pragma once
// The model behind the signed-out window: which sign-in screen shows, the
// inputs, the in-flight flags and the inline errors, and every decision of
// the e-mail-code, provider and e-mailed-link sign-ins. One backend
// operation at a time; late answers are dropped by generation. Host thread
// only; the screens draw the state and call the operations.
#include <memory>
#include <optional>
#include <string>

#include "account/account_auth_service.hpp"
#include "account/account_store.hpp"
#include "account/apple_sign_in.hpp"
#include "account/operation_runner.hpp"
#include "account/password_flows.hpp"
#include "app/object_will_change.hpp"
#include "platform/executor.hpp"

namespace account {

class AuthFlow : public std::enable_shared_from_this<AuthFlow> {
 public:
  enum class Screen { welcome, email, code, codeExpired, completingLink, password };
  struct Notice {
    enum class Kind { providerFailed, providerUnavailable, offline };
    Kind kind = Kind::offline;
    std::optional<AuthProvider> provider;
    bool operator==(const Notice&) const = default;
    static Notice failed(AuthProvider p) { return {Kind::providerFailed, p}; }
    static Notice unavailable(AuthProvider p) { return {Kind::providerUnavailable, p}; }
    static Notice offline() { return {Kind::offline, std::nullopt}; }
  };
  enum class InlineError { wrongCode, offline, failed };
  struct Timing {
    double codeLifetime = 3600;
    double resendInterval = 60;
  };
  enum class AppleRoute { native, web };

  struct State {
    Screen screen = Screen::welcome;
    std::string emailInput;
    std::optional<std::string> sentTo;
    std::optional<AuthProvider> providerInFlight;
    std::optional<Notice> notice;
    bool isSendingEmail = false;
    std::optional<InlineError> emailError;
    std::string code;
    bool isVerifying = false;
    std::optional<InlineError> codeError;
    int wrongCodeAttempts = 0;
    bool isResending = false;
    platform::WallClock::time_point resendAvailableAt = platform::WallClock::time_point::min();
    bool isOnline = true;
    std::optional<PasswordSignInFlow::Screen> passwordScreen;
    bool operator==(const State&) const = default;
  };

  struct Dependencies {
    platform::Executor executor;
    AccountAuthService& service;
    AppleCredentialProviding& apple;
    std::shared_ptr<AccountStore> account;
    const platform::Clock& clock;  // outlives the flow
    Timing timing;
    FlowLog log;
    AppleRoute appleRoute = AppleRoute::web;
    std::optional<PasswordRecoveryMarker> recovery;
  };
  static std::shared_ptr<AuthFlow> make(Dependencies deps);
  ~AuthFlow();

  const State& state() const { return state_; }
  PasswordSignInFlow* password() const { return password_.get(); }
  bool offlineBlocksProviders() const;
  bool canResend(platform::WallClock::time_point at) const;

  void setEmailInput(std::string text);
  void setIsOnline(bool online);

  void continueWith(AuthProvider provider);
  // Ends a provider sign-in that waits on the browser, as closing its sheet
  // would: the browser tells the host nothing when the owner walks away.
  void cancelProviderSignIn();
  // The notice's close control.
  void closeNotice();
  void sendCode();
  void codeDidChange(std::string_view text);
  void resendCode();
  void sendNewCode();
  void openPassword();
  void closePassword();
  void back();
  // False when the URL is no sign-in callback.
  bool handleEmailLink(const std::string& url);
  std::shared_ptr<SetNewPasswordFlow> makeSetNewPasswordFlow();
  void reset();

  app::ObjectWillChange& objectWillChange() { return willChange_; }

 private:
  explicit AuthFlow(Dependencies deps);
  template <typename F>
  void change(F&& f) {
    willChange_.announce();
    f(state_);
  }
  void cancelOperation();
  void codeWasSent(const std::string& address);
  void verifyCode();
  OperationRunner::Body signInBody(std::function<boost::asio::awaitable<AuthResult<Account>>()> call);
  double secondsSinceCodeSent(platform::WallClock::time_point now) const;

  Dependencies deps_;
  State state_;
  std::optional<platform::WallClock::time_point> codeSentAt_;
  std::optional<std::string> lastAttemptedCode_;
  std::unique_ptr<PasswordSignInFlow> password_;
  app::ScopedToken passwordWatch_;
  app::ObjectWillChange willChange_;
  OperationRunner runner_;
};

}  // namespace account
