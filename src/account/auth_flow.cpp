/*
 * Drives the sign-in screens: a user action checks the current screen, sets a busy flag and hands
 * one backend call to runner_, whose two callbacks clear the flag and pick the next screen or
 * error. Actions that start a call refuse while the runner is busy, except an e-mailed link, which
 * cancels the running call and takes over. Sign-in calls go through signInBody, which tells the
 * account store before the success callback returns to the welcome screen through reset.
 * codeSentAt_ and lastAttemptedCode_ sit beside the published state and steer how code answers are
 * read.
 */
#include "account/auth_flow.hpp"

#include <boost/asio/post.hpp>

#include "account/text.hpp"

namespace account {

namespace asio = boost::asio;

namespace {

platform::WallClock::time_point after(platform::WallClock::time_point t, double seconds) {
  return t + std::chrono::duration_cast<platform::WallClock::duration>(std::chrono::duration<double>(seconds));
}

const char* screenName(AuthFlow::Screen screen) {
  switch (screen) {
    case AuthFlow::Screen::welcome: return "welcome";
    case AuthFlow::Screen::email: return "email";
    case AuthFlow::Screen::code: return "code";
    case AuthFlow::Screen::codeExpired: return "codeExpired";
    case AuthFlow::Screen::completingLink: return "completingLink";
    case AuthFlow::Screen::password: return "password";
  }
  return "welcome";
}

}  // namespace

std::shared_ptr<AuthFlow> AuthFlow::make(Dependencies deps) {
  return std::shared_ptr<AuthFlow>(new AuthFlow(std::move(deps)));
}

AuthFlow::AuthFlow(Dependencies deps) : deps_(std::move(deps)), runner_(deps_.executor, deps_.log) {}

AuthFlow::~AuthFlow() = default;


bool AuthFlow::offlineBlocksProviders() const {
  // Blocks only while the offline notice is showing and the network is still out; closing the
  // notice allows another try even without network.
  return state_.notice == Notice::offline() && !state_.isOnline;
}

bool AuthFlow::canResend(platform::WallClock::time_point at) const {
  // The exact moment of resendAvailableAt already allows a resend.
  return !state_.isResending && !state_.isVerifying && !(at < state_.resendAvailableAt);
}

void AuthFlow::closeNotice() {
  if (state_.notice) change([](State& s) { s.notice.reset(); });
}

void AuthFlow::setEmailInput(std::string text) {
  change([&](State& s) { s.emailInput = std::move(text); });
}

void AuthFlow::setIsOnline(bool online) {
  if (online == state_.isOnline) return;
  change([&](State& s) { s.isOnline = online; });
}

double AuthFlow::secondsSinceCodeSent(platform::WallClock::time_point now) const {
  // codeSentAt_ must hold a value here; the callers test it first.
  return std::chrono::duration<double>(now - *codeSentAt_).count();
}

void AuthFlow::cancelOperation() {
  runner_.cancel();
  // The busy flags are cleared by hand because the answer of a cancelled call is dropped, and its
  // callbacks cannot be counted on to do it.
  change([](State& s) {
    s.providerInFlight.reset();
    s.isSendingEmail = false;
    s.isVerifying = false;
    s.isResending = false;
  });
}

void AuthFlow::codeWasSent(const std::string& address) {
  auto now = deps_.clock.wallNow();
  change([&](State& s) {
    s.sentTo = address;
    s.resendAvailableAt = after(now, deps_.timing.resendInterval);
    s.code.clear();
    s.codeError.reset();
  });
  codeSentAt_ = now;
  // Cleared so that digits tried against the earlier code can be sent again for the new one.
  lastAttemptedCode_.reset();
}

OperationRunner::Body AuthFlow::signInBody(std::function<asio::awaitable<AuthResult<Account>>()> call) {
  // Held weakly, so a slow sign-in does not keep the store alive.
  std::weak_ptr<AccountStore> store = deps_.account;
  return [call = std::move(call), store]() -> asio::awaitable<AuthResult<void>> {
    auto signedIn = co_await call();
    if (!signedIn) co_return std::unexpected(signedIn.error());
    // The account may arrive after a cancel. This test keeps it out of the store, so a sign-in the
    // user gave up does not take effect.
    if (co_await platform::isCancelled()) co_return std::unexpected(AuthFailure::cancelled);
    if (auto s = store.lock()) s->didSignIn(*signedIn);
    co_return AuthResult<void>{};
  };
}

void AuthFlow::continueWith(AuthProvider provider) {
  if (runner_.isRunning() || state_.providerInFlight || state_.screen != Screen::welcome || offlineBlocksProviders())
    return;
  change([](State& s) { s.notice.reset(); });
  if (provider == AuthProvider::email) {
    change([](State& s) {
      s.screen = Screen::email;
      s.emailError.reset();
    });
    return;
  }
  auto& service = deps_.service;
  OperationRunner::Body body;
  std::string step(rawValue(provider));
  if (provider == AuthProvider::google) {
    body = signInBody([&service] { return service.signInWithGoogle(); });
  } else if (deps_.appleRoute == AppleRoute::web) {
    body = signInBody([&service] { return service.signInWithAppleOnWeb(); });
  } else {
    auto& apple = deps_.apple;
    body = signInBody([&service, &apple]() -> asio::awaitable<AuthResult<Account>> {
      // Apple gets the hash and the backend the raw value, which lets the backend match the two
      // through the token. Without secure random bytes there is no nonce, and the sign-in fails
      // before Apple is asked.
      auto nonce = makeAppleSignInNonce();
      if (!nonce) co_return std::unexpected(AuthFailure::failed);
      auto token = co_await apple.request(nonce->hashed);
      if (!token) co_return std::unexpected(token.error());
      co_return co_await service.signInWithApple(*token, nonce->raw);
    });
  }
  deps_.log(step + ":start");
  runner_.perform(
      step, std::move(body),
      [this] {
        change([](State& s) { s.providerInFlight.reset(); });
        reset();
      },
      [this, provider](AuthFailure failure) {
        change([&](State& s) {
          s.providerInFlight.reset();
          if (failure == AuthFailure::cancelled) s.notice.reset();
          else if (failure == AuthFailure::offline) s.notice = Notice::offline();
          else if (failure == AuthFailure::providerUnavailable) s.notice = Notice::unavailable(provider);
          else s.notice = Notice::failed(provider);
        });
      });
  change([&](State& s) { s.providerInFlight = provider; });
}

void AuthFlow::cancelProviderSignIn() {
  if (!state_.providerInFlight || state_.screen != Screen::welcome) return;
  const auto provider = *state_.providerInFlight;
  // The wait ends with the task; an answer that still arrives is dropped.
  runner_.cancel();
  deps_.log(std::string(rawValue(provider)) + ":" + std::string(caseName(AuthFailure::cancelled)));
  change([](State& s) {
    s.providerInFlight.reset();
    s.notice.reset();
  });
}

void AuthFlow::sendCode() {
  if (runner_.isRunning() || state_.screen != Screen::email) return;
  auto address = normalizedEmail(state_.emailInput);
  if (!address) return;
  change([](State& s) {
    s.emailError.reset();
    s.isSendingEmail = true;
  });
  auto now = deps_.clock.wallNow();
  // True when this address got a code within the resend interval, as after going back from the
  // code screen and sending again. back keeps sentTo and codeSentAt_, which makes this test
  // possible.
  const bool recent =
      state_.sentTo == address && codeSentAt_ && secondsSinceCodeSent(now) < deps_.timing.resendInterval;
  deps_.log("send_code:start");
  auto& service = deps_.service;
  runner_.perform(
      "send_code",
      [&service, email = *address]() -> asio::awaitable<AuthResult<void>> { co_return co_await service.sendCode(email); },
      [this, email = *address] {
        change([](State& s) { s.isSendingEmail = false; });
        // Comes before the screen change, so the code screen opens with an empty field and a
        // running resend wait.
        codeWasSent(email);
        change([](State& s) { s.screen = Screen::code; });
      },
      [this, recent](AuthFailure failure) {
        change([&](State& s) {
          s.isSendingEmail = false;
          if (failure == AuthFailure::offline) s.emailError = InlineError::offline;
          else if (failure == AuthFailure::rateLimited && recent) s.screen = Screen::code;
          else s.emailError = InlineError::failed;
        });
      });
}

void AuthFlow::codeDidChange(std::string_view text) {
  if (state_.screen != Screen::code || state_.isVerifying) return;
  auto digits = signInCodeDigits(text);
  // Compared after the digits are picked out: "123 456" over "123456" is no change, so nothing is
  // sent.
  if (digits == state_.code) return;
  change([&](State& s) {
    s.code = digits;
    if (digits.size() <= 5) s.codeError.reset();
  });
  // Dropping below six digits lifts the block on the last tried code: after a wrong 123456,
  // deleting the 6 and typing it again sends it once more.
  if (digits.size() <= 5) lastAttemptedCode_.reset();
  verifyCode();
}

void AuthFlow::verifyCode() {
  // Sends only a full code that was not the last one tried. codeDidChange calls this after each
  // change of the digits, so shorter input simply ends here.
  if (runner_.isRunning() || state_.code.size() != 6 || state_.code == lastAttemptedCode_ || !state_.sentTo) return;
  lastAttemptedCode_ = state_.code;
  change([](State& s) {
    s.codeError.reset();
    s.isVerifying = true;
  });
  deps_.log("verify:start");
  auto& service = deps_.service;
  // Copied, because the state's address and digits can be cleared or replaced while the call runs.
  auto email = *state_.sentTo;
  auto code = state_.code;
  runner_.perform(
      "verify", signInBody([&service, email, code] { return service.verifyCode(email, code); }),
      [this] {
        change([](State& s) {
          s.providerInFlight.reset();
          s.isVerifying = false;
        });
        reset();
      },
      [this](AuthFailure failure) {
        auto now = deps_.clock.wallNow();
        change([&](State& s) {
          s.providerInFlight.reset();
          s.isVerifying = false;
          if (failure == AuthFailure::offline) {
            s.codeError = InlineError::offline;
            // Being offline says nothing about the code, so the same digits may be sent again.
            lastAttemptedCode_.reset();
          } else if (failure == AuthFailure::invalidOrExpiredCode) {
            // The failure is the same for a wrong and an expired code, and the code's age tells
            // them apart. With a codeLifetime of 3600 s, an answer 3599 s after sending means
            // wrongCode and one at 3600 s opens codeExpired.
            if (codeSentAt_ && secondsSinceCodeSent(now) >= deps_.timing.codeLifetime) {
              s.screen = Screen::codeExpired;
              s.code.clear();
            } else {
              s.codeError = InlineError::wrongCode;
              ++s.wrongCodeAttempts;
            }
          } else {
            s.codeError = InlineError::failed;
            lastAttemptedCode_.reset();
          }
        });
      });
}

void AuthFlow::resendCode() {
  auto now = deps_.clock.wallNow();
  if (runner_.isRunning() || state_.screen != Screen::code || !canResend(now) || !state_.sentTo) return;
  change([](State& s) { s.isResending = true; });
  deps_.log("resend:start");
  auto& service = deps_.service;
  auto email = *state_.sentTo;
  runner_.perform(
      "resend", [&service, email]() -> asio::awaitable<AuthResult<void>> { co_return co_await service.sendCode(email); },
      [this, email] {
        change([](State& s) { s.isResending = false; });
        codeWasSent(email);
      },
      [this](AuthFailure failure) {
        auto answeredAt = deps_.clock.wallNow();
        change([&](State& s) {
          s.isResending = false;
          // A rate limit shows no error; it restarts the wait, counted from this answer and not
          // from the tap.
          if (failure == AuthFailure::offline) s.codeError = InlineError::offline;
          else if (failure == AuthFailure::rateLimited)
            s.resendAvailableAt = after(answeredAt, deps_.timing.resendInterval);
          else s.codeError = InlineError::failed;
        });
      });
}

void AuthFlow::sendNewCode() {
  if (runner_.isRunning() || state_.screen != Screen::codeExpired || !state_.sentTo) return;
  change([](State& s) { s.isResending = true; });
  deps_.log("send_new_code:start");
  auto& service = deps_.service;
  auto email = *state_.sentTo;
  auto sent = [this, email] {
    change([](State& s) { s.isResending = false; });
    codeWasSent(email);
    change([](State& s) { s.screen = Screen::code; });
  };
  runner_.perform(
      "send_new_code",
      [&service, email]() -> asio::awaitable<AuthResult<void>> { co_return co_await service.sendCode(email); }, sent,
      [this, sent](AuthFailure failure) {
        // A rate limit takes the same path as success: the code screen opens, with the send time
        // and the resend wait starting anew.
        if (failure == AuthFailure::rateLimited) {
          sent();
          return;
        }
        change([&](State& s) {
          s.isResending = false;
          s.codeError = failure == AuthFailure::offline ? InlineError::offline : InlineError::failed;
        });
      });
}

void AuthFlow::openPassword() {
  if (runner_.isRunning() || state_.screen != Screen::email) return;
  password_ = std::make_unique<PasswordSignInFlow>(deps_.executor, trimmedWhitespaceAndNewlines(state_.emailInput),
                                                   deps_.service, deps_.account, deps_.recovery, deps_.clock,
                                                   PasswordSignInFlow::Timing{60}, deps_.log);
  auto* flow = password_.get();
  // The password screens' own changes are mirrored once they have happened:
  // the announcement comes before the change, so the copy is made a turn
  // later. Posted, never run in place, even when announced on the host
  // thread's own loop.
  std::weak_ptr<AuthFlow> weak = weak_from_this();
  passwordWatch_ = flow->objectWillChange().subscribe([weak, flow] {
    auto owner = weak.lock();
    if (!owner) return;
    asio::post(owner->deps_.executor, [weak, flow] {
      auto self = weak.lock();
      // The screens may have been closed or replaced before this turn. flow is compared with the
      // current pointer before it is read, as its object may be gone by then.
      if (!self || self->password_.get() != flow) return;
      if (self->state_.passwordScreen != flow->state().screen)
        self->change([&](State& s) { s.passwordScreen = flow->state().screen; });
    });
  });
  change([&](State& s) {
    s.passwordScreen = flow->state().screen;
    s.emailError.reset();
    s.screen = Screen::password;
  });
  deps_.log("password:open");
}

void AuthFlow::closePassword() {
  if (password_) {
    // Carries an address from the password screens back to the e-mail screen; an empty one does
    // not wipe what stood there. It has to be read before password_ is released.
    if (!password_->state().email.empty()) {
      auto email = password_->state().email;
      change([&](State& s) { s.emailInput = email; });
    }
    password_->cancel();
  }
  passwordWatch_.reset();
  password_.reset();
  change([](State& s) {
    s.passwordScreen.reset();
    s.screen = Screen::email;
  });
}

void AuthFlow::back() {
  deps_.log(std::string("back:") + screenName(state_.screen));
  switch (state_.screen) {
    case Screen::welcome:
    case Screen::completingLink: return;
    case Screen::email:
      // Without the cancel, a code request still under way would later move the user to the code
      // screen.
      cancelOperation();
      change([](State& s) { s.screen = Screen::welcome; });
      return;
    case Screen::code:
    case Screen::codeExpired:
      cancelOperation();
      change([](State& s) {
        s.screen = Screen::email;
        s.code.clear();
        s.codeError.reset();
      });
      lastAttemptedCode_.reset();
      return;
    case Screen::password:
      // The password flow steps back within its own screens first; when it returns false, the
      // whole password branch closes.
      if (password_ && password_->back()) {
        if (state_.passwordScreen != password_->state().screen)
          change([&](State& s) { s.passwordScreen = password_->state().screen; });
        return;
      }
      closePassword();
      return;
  }
}

bool AuthFlow::handleEmailLink(const std::string& url) {
  if (!deps_.service.isAuthCallback(url)) return false;
  // A link may arrive on any screen and during a running call; the older call gives way, so its
  // answer cannot move the screen later.
  cancelOperation();
  change([](State& s) { s.screen = Screen::completingLink; });
  // Asked once, before the call, and the answer is kept for both callbacks. Without a recovery
  // object the link counts as an ordinary sign-in.
  const bool resetLink = deps_.recovery && deps_.recovery->consume(deps_.clock.wallNow());
  deps_.log("email_link:start");
  auto& service = deps_.service;
  std::weak_ptr<AccountStore> store = deps_.account;
  runner_.perform(
      "email_link", signInBody([&service, url] { return service.completeSignIn(url); }),
      [this, resetLink, store] {
        change([](State& s) { s.providerInFlight.reset(); });
        // signInBody has already put the account in the store by now; beginPasswordRecovery does
        // nothing without one.
        if (resetLink)
          if (auto s = store.lock()) s->beginPasswordRecovery();
        reset();
      },
      [this, resetLink, store](AuthFailure failure) {
        if (resetLink)
          if (auto s = store.lock()) s->beginPasswordRecovery();
        change([&](State& s) {
          s.providerInFlight.reset();
          s.screen = Screen::welcome;
          s.notice = failure == AuthFailure::offline ? Notice::offline() : Notice::failed(AuthProvider::email);
        });
      });
  return true;
}

std::shared_ptr<SetNewPasswordFlow> AuthFlow::makeSetNewPasswordFlow() {
  return SetNewPasswordFlow::make(deps_.executor, deps_.service, deps_.account, deps_.log, 12);
}

void AuthFlow::reset() {
  // Cancelled first, so a late answer cannot alter the cleared state. sentTo and codeSentAt_ are
  // both dropped below, so a later sendCode is not taken for a recent repeat; the typed address in
  // emailInput stays.
  cancelOperation();
  if (password_) password_->cancel();
  password_.reset();
  passwordWatch_.reset();
  change([](State& s) {
    s.passwordScreen.reset();
    s.screen = Screen::welcome;
    s.notice.reset();
    s.code.clear();
    s.codeError.reset();
    s.emailError.reset();
    s.sentTo.reset();
  });
  codeSentAt_.reset();
  lastAttemptedCode_.reset();
}

}  // namespace account
