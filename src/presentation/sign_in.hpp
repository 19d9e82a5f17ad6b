#pragma once
// The signed-out window's decisions: which step the panel shows, the fixed
// texts of every notice and inline error, which sign-in method buttons dim
// and answer, when "Continue", "Sign In", "Send Reset Link", the resend
// links and "Save Password" may be pressed, where focus lands and which
// code box is active. Plain values from the flows' published state; QML
// only lays them out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth_flow.hpp"
#include "account/password_flows.hpp"
#include "platform/clock.hpp"

namespace presentation {

// The flows' published state as the screens read it, carried to the window.
struct SignInFacts {
  account::AuthFlow::State flow;
  // While the password screens show.
  std::optional<account::PasswordSignInFlow::State> password;
  bool passwordOperation = false;  // the password flow's request runs
  bool offersApple = false;
  // While the set-new-password screen shows.
  std::optional<account::SetNewPasswordFlow::State> newPassword;
  bool newPasswordSaving = false;  // its save task runs
  bool operator==(const SignInFacts&) const = default;
};

enum class SignInStep { providers, email, code, codeExpired, completing, password };
SignInStep signInStep(account::AuthFlow::Screen screen);

enum class PasswordPanel { none, signIn, reset, resetSent };
PasswordPanel passwordPanel(const SignInFacts& facts);

std::string_view noticeMessage(const account::AuthFlow::Notice& notice);
// The notice's icon: "AuthOfflineIcon" or "AuthErrorIcon".
std::string_view noticeIcon(const account::AuthFlow::Notice& notice);
std::string_view inlineErrorText(account::AuthFlow::InlineError error);
std::string_view inlineErrorText(account::PasswordSignInFlow::InlineError error);
std::string_view inlineErrorText(account::SetNewPasswordFlow::InlineError error);

std::string_view providerTitle(account::AuthProvider provider);

// The legibility fade over the sea at fraction t of the width from the
// leading edge: premultiplied colour, 0 … 1 a channel. Ink at 0.15 and
// 0.25 over the brand's half, deep navy at 0.85 under the panel.
struct FadeColour {
  double r = 0, g = 0, b = 0, a = 0;
};
FadeColour legibilityFadeAt(double t);

struct MethodButton {
  account::AuthProvider provider = account::AuthProvider::email;
  std::string text;  // the title, or "Signing in…"
  std::string accessibleName;
  // The title's colour, also the spinner's: dark on the white Apple and
  // Google buttons, white on the navy e-mail one.
  std::string ink;
  bool loading = false;
  bool enabled = true;
  double opacity = 1;
  bool operator==(const MethodButton&) const = default;
};
bool offlineBlocksSignIn(const account::AuthFlow::State& state);
// The methods step offers "Cancel" while a provider's sign-in waits on the
// browser, which never says when the owner gave up.
bool providerSignInCancellable(const account::AuthFlow::State& state);
// Apple (when offered) and Google, then the e-mail button last.
std::vector<MethodButton> methodButtons(const account::AuthFlow::State& state, bool offersApple);

// "Continue" on the e-mail step: pressable while a valid address waits and
// no code request runs; drawn enabled (and loading) while one runs.
bool canSendCode(const account::AuthFlow::State& state);
bool continueEnabled(const account::AuthFlow::State& state);
bool canResendCode(const account::AuthFlow::State& state, platform::WallClock::time_point now);

// The box that shows the caret, none when no box is active.
std::optional<int> activeCodeBox(std::string_view code, bool focused, bool enabled);
// "Empty", or every character of the code separated by single blanks.
std::string codeAccessibilityValue(std::string_view code);

enum class CredentialFocus { email, password };
// Where the caret lands when the password sign-in panel comes on screen.
CredentialFocus passwordPanelFocus(std::string_view email);
bool signInEnabled(const account::PasswordSignInFlow::State& state, bool operation);
bool sendResetEnabled(const account::PasswordSignInFlow::State& state, bool operation);
bool resendLinkEnabled(const account::PasswordSignInFlow::State& state, bool operation,
                       platform::WallClock::time_point now);

inline constexpr std::size_t newPasswordMinimumLength = 12;
bool savePasswordEnabled(const account::SetNewPasswordFlow::State& state, bool saving);

// A credential field's outline: red in error, blue 1.5 pt while focused.
struct FieldOutline {
  enum class Colour { error, focus, rest };
  Colour colour = Colour::rest;
  double width = 1;
  bool operator==(const FieldOutline&) const = default;
};
FieldOutline fieldOutline(bool isError, bool focused);

}  // namespace presentation
