/*
 * Turns the sign-in flows' state into what the window shows: the step or panel, the wording of
 * notices and errors, and which controls look and act enabled. The functions keep no state and
 * take the current time as a parameter, so the same input gives the same answer. The provider
 * buttons build on the offline check, and "Continue" builds on the rule for sending a code. The
 * enum switches have no default label and are followed by a fallback return.
 */
#include "presentation/sign_in.hpp"

#include <algorithm>

#include "account/account_model.hpp"
#include "account/text.hpp"

namespace presentation {

using account::AuthFlow;
using account::AuthProvider;
using account::PasswordSignInFlow;
using account::SetNewPasswordFlow;

SignInStep signInStep(AuthFlow::Screen screen) {
  switch (screen) {
    case AuthFlow::Screen::welcome: return SignInStep::providers;
    case AuthFlow::Screen::email: return SignInStep::email;
    case AuthFlow::Screen::code: return SignInStep::code;
    case AuthFlow::Screen::codeExpired: return SignInStep::codeExpired;
    case AuthFlow::Screen::completingLink: return SignInStep::completing;
    case AuthFlow::Screen::password: return SignInStep::password;
  }
  // Reached only by a value outside the listed enumerators. Without a default label, compilers can
  // warn when a new enumerator lacks a case.
  return SignInStep::providers;
}

PasswordPanel passwordPanel(const SignInFacts& facts) {
  if (!facts.password) return PasswordPanel::none;
  // Password state without a chosen screen still counts as being in the password flow, so the
  // sign-in panel shows.
  if (!facts.flow.passwordScreen) return PasswordPanel::signIn;
  switch (*facts.flow.passwordScreen) {
    case PasswordSignInFlow::Screen::signIn: return PasswordPanel::signIn;
    case PasswordSignInFlow::Screen::resetPassword: return PasswordPanel::reset;
    case PasswordSignInFlow::Screen::resetSent: return PasswordPanel::resetSent;
  }
  return PasswordPanel::signIn;
}

std::string_view noticeMessage(const AuthFlow::Notice& notice) {
  using K = AuthFlow::Notice::Kind;
  // A notice that names no provider takes the e-mail wording.
  const auto provider = notice.provider.value_or(AuthProvider::email);
  switch (notice.kind) {
    case K::offline: return "You’re offline. Check your connection and try again.";
    case K::providerFailed:
      switch (provider) {
        case AuthProvider::apple: return "Apple sign-in didn’t finish. Try again.";
        case AuthProvider::google: return "Google sign-in didn’t finish. Try again.";
        case AuthProvider::email: return "Email sign-in didn’t finish. Try again.";
      }
      // Leaves only the outer switch, for a provider that matched no case, and so lands on the
      // shared fallback text.
      break;
    case K::providerUnavailable:
      switch (provider) {
        case AuthProvider::apple: return "Apple sign-in isn’t set up for this app. Use another option.";
        case AuthProvider::google: return "Google sign-in isn’t set up for this app. Use another option.";
        case AuthProvider::email: return "Email sign-in isn’t set up for this app. Use another option.";
      }
      break;
  }
  return "Email sign-in didn’t finish. Try again.";
}

std::string_view noticeIcon(const AuthFlow::Notice& notice) {
  return notice.kind == AuthFlow::Notice::Kind::offline ? "AuthOfflineIcon" : "AuthErrorIcon";
}

std::string_view inlineErrorText(AuthFlow::InlineError error) {
  switch (error) {
    case AuthFlow::InlineError::wrongCode: return "That code didn’t work. Try again.";
    case AuthFlow::InlineError::offline: return "You’re offline. Check your connection and try again.";
    case AuthFlow::InlineError::failed: return "Email sign-in didn’t finish. Try again.";
  }
  return "Email sign-in didn’t finish. Try again.";
}

std::string_view inlineErrorText(PasswordSignInFlow::InlineError error) {
  using E = PasswordSignInFlow::InlineError;
  switch (error) {
    case E::incorrect: return "Email or password is incorrect. Try again.";
    case E::notConfirmed: return "Confirm your email address first, then sign in.";
    case E::rateLimited: return "Too many tries. Wait a minute, then try again.";
    case E::offline: return "You’re offline. Check your connection and try again.";
    case E::failed: return "Email sign-in didn’t finish. Try again.";
  }
  return "Email sign-in didn’t finish. Try again.";
}

std::string_view inlineErrorText(SetNewPasswordFlow::InlineError error) {
  using E = SetNewPasswordFlow::InlineError;
  switch (error) {
    case E::weak: return "Choose a longer password. Use at least 12 characters.";
    case E::sessionEnded: return "The reset link has expired. Ask for a new one.";
    case E::offline: return "You’re offline. Check your connection and try again.";
    // The e-mail wording stands here too, as the sign-in screens have it.
    case E::failed: return "Email sign-in didn’t finish. Try again.";
  }
  return "Email sign-in didn’t finish. Try again.";
}

std::string_view providerTitle(AuthProvider provider) {
  switch (provider) {
    case AuthProvider::apple: return "Continue with Apple";
    case AuthProvider::google: return "Continue with Google";
    case AuthProvider::email: return "Continue with email";
  }
  return "Continue with email";
}

bool offlineBlocksSignIn(const AuthFlow::State& state) {
  // Both parts must hold. An offline notice still on screen after the connection has returned no
  // longer blocks, and neither does being offline before that notice is raised.
  return state.notice == AuthFlow::Notice::offline() && !state.isOnline;
}

// Finds the segment that holds t, blends its two stops in a straight line and premultiplies last.
// At t = 0.75 the second segment gives k = 0.5, so red is 11 + 18 * 0.5 = 20 and alpha 0.55, and
// the returned red is 20 / 255 * 0.55, about 0.043.
FadeColour legibilityFadeAt(double t) {
  struct Stop {
    double at, r, g, b, a;
  };
  static constexpr Stop stops[] = {{0, 11, 14, 26, 0.15}, {0.5, 11, 14, 26, 0.25}, {1, 29, 33, 51, 0.85}};
  // Fractions outside the width take the end colours instead of being extrapolated past them.
  t = std::clamp(t, 0.0, 1.0);
  // t = 0.5 falls in the second segment with k = 0, which equals the end of the first, so the
  // colour has no jump there.
  const Stop& from = t < 0.5 ? stops[0] : stops[1];
  const Stop& to = t < 0.5 ? stops[1] : stops[2];
  const double k = (t - from.at) / (to.at - from.at);
  auto mix = [k](double x, double y) { return x + (y - x) * k; };
  const double a = mix(from.a, to.a);
  // The stops hold straight 0 to 255 channels, so each one is scaled to 0 to 1 and multiplied by
  // the blended alpha only here.
  return {mix(from.r, to.r) / 255 * a, mix(from.g, to.g) / 255 * a, mix(from.b, to.b) / 255 * a, a};
}

std::vector<MethodButton> methodButtons(const AuthFlow::State& state, bool offersApple) {
  std::vector<AuthProvider> providers;
  if (offersApple) providers.push_back(AuthProvider::apple);
  providers.push_back(AuthProvider::google);
  providers.push_back(AuthProvider::email);
  const bool blocked = offlineBlocksSignIn(state);
  std::vector<MethodButton> buttons;
  for (auto provider : providers) {
    MethodButton b;
    b.provider = provider;
    // With no provider in flight the optional is empty and compares unequal to each provider, so
    // no button loads.
    b.loading = state.providerInFlight == provider;
    b.text = b.loading ? "Signing in…" : std::string(providerTitle(provider));
    // The accessible name keeps the provider's title while loading, because the visible text then
    // no longer says which button it is.
    b.accessibleName = std::string(providerTitle(provider)) + (b.loading ? ", signing in" : "");
    b.ink = provider == AuthProvider::email ? "#ffffff" : provider == AuthProvider::google ? "#1f1f1f" : "#000000";
    // Drawing and answering are separate: the loading button keeps full opacity but can't be
    // pressed. With Google in flight and no offline block, Google is drawn at 1, Apple and e-mail
    // at 0.6, and none is enabled. Under the offline block all of them dim, Google to 0.38.
    const bool full = (!state.providerInFlight || b.loading) && !blocked;
    b.opacity = full ? 1 : (provider == AuthProvider::google ? 0.38 : 0.6);
    b.enabled = !state.providerInFlight && !blocked;
    buttons.push_back(std::move(b));
  }
  return buttons;
}

bool providerSignInCancellable(const AuthFlow::State& state) {
  // The in-flight test must come before the dereference, which needs a value. E-mail is left out,
  // so only Apple and Google sign-ins can be cancelled here.
  return state.screen == AuthFlow::Screen::welcome && state.providerInFlight &&
         *state.providerInFlight != AuthProvider::email;
}

bool canSendCode(const AuthFlow::State& state) {
  return account::normalizedEmail(state.emailInput) && !state.isSendingEmail;
}

// True during a running request too, so the button doesn't dim while it loads. This is therefore
// no guard against sending twice; canSendCode is, as it turns false once isSendingEmail is set.
bool continueEnabled(const AuthFlow::State& state) { return canSendCode(state) || state.isSendingEmail; }

bool canResendCode(const AuthFlow::State& state, platform::WallClock::time_point now) {
  // Written as "not before", so resending opens at the exact instant of resendAvailableAt.
  return !state.isResending && !state.isVerifying && !(now < state.resendAvailableAt);
}

namespace {

// Splits UTF-8 into code points: a byte and the continuation bytes (10xxxxxx) after it form one
// item. "1é" is three bytes and gives two items, of one and two bytes. The items are views into
// `text`, so its storage must outlive them.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<int> activeCodeBox(std::string_view code, bool focused, bool enabled) {
  // The number of characters typed is also the index of the next empty box: "12" gives 2, the
  // third box. Six characters fill the code and leave no box active.
  const auto n = characters(code).size();
  if (!focused || !enabled || n > 5) return std::nullopt;
  return static_cast<int>(n);
}

std::string codeAccessibilityValue(std::string_view code) {
  if (code.empty()) return "Empty";
  std::string out;
  for (auto c : characters(code)) {
    // The blank goes before each character but the first, so "123" reads "1 2 3" with none at the
    // ends.
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

CredentialFocus passwordPanelFocus(std::string_view email) {
  // An address that is already filled in sends the caret straight to the password.
  return email.empty() ? CredentialFocus::email : CredentialFocus::password;
}

bool signInEnabled(const PasswordSignInFlow::State& state, bool operation) {
  const bool can = account::normalizedEmail(state.email) && !state.password.empty() && !operation;
  // isSigningIn keeps the button drawn enabled during its own request, while another running
  // operation disables it.
  return can || state.isSigningIn;
}

bool sendResetEnabled(const PasswordSignInFlow::State& state, bool operation) {
  return (account::normalizedEmail(state.email) && !operation) || state.isSendingReset;
}

bool resendLinkEnabled(const PasswordSignInFlow::State& state, bool operation, platform::WallClock::time_point now) {
  // Needs an address that a link was already sent to. Unlike the buttons above there is no
  // exception for loading, so a running operation always disables it.
  return !operation && state.resetSentTo && !(now < state.resetAvailableAt);
}

bool savePasswordEnabled(const SetNewPasswordFlow::State& state, bool saving) {
  // A password of exactly the minimum length passes. Once saved, the button stays off unless
  // isSaving is still set.
  const bool can = account::characterCount(state.password) >= newPasswordMinimumLength && !saving && !state.saved;
  return can || state.isSaving;
}

FieldOutline fieldOutline(bool isError, bool focused) {
  // The error is tested first, so a focused field in error stays red at width 1 instead of taking
  // the wider focus outline.
  if (isError) return {FieldOutline::Colour::error, 1};
  if (focused) return {FieldOutline::Colour::focus, 1.5};
  return {FieldOutline::Colour::rest, 1};
}

}  // namespace presentation
