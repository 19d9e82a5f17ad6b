// The signed-out window's decisions: which method buttons dim and answer,
// the fixed texts, the code boxes, and when each button may be pressed.
#include "presentation/sign_in.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using account::AuthFlow;
using account::AuthProvider;
using account::PasswordSignInFlow;
using account::SetNewPasswordFlow;

// Each row sets one sign-in state and lists what the three buttons must then show. The arrays are
// indexed like the returned buttons, so a change of button order breaks every row that treats the
// buttons differently.
TEST(SignInMethods, InFlightAndOfflineDimAndDisableAsTheirProviderSays) {
  struct Case {
    const char* name;
    std::optional<AuthProvider> inFlight;
    bool offlineNotice;
    bool online;
    // apple, google, email
    double opacity[3];
    bool enabled[3];
    bool loading[3];
    bool cancellable;  // "Cancel" ends the wait on the browser
  };
  // The provider in flight keeps full opacity though it is disabled and loading; the others dim.
  // Google dims further than the other two: with Apple in flight it drops to 0.38 while email
  // stops at 0.6.
  const Case cases[] = {
      {"idle", std::nullopt, false, true, {1, 1, 1}, {true, true, true}, {false, false, false}, false},
      {"google signs in", AuthProvider::google, false, true, {0.6, 1, 0.6}, {false, false, false}, {false, true, false}, true},
      {"apple signs in", AuthProvider::apple, false, true, {1, 0.38, 0.6}, {false, false, false}, {true, false, false}, true},
      {"offline notice, no network", std::nullopt, true, false, {0.6, 0.38, 0.6}, {false, false, false}, {false, false, false}, false},
      {"offline notice, network back", std::nullopt, true, true, {1, 1, 1}, {true, true, true}, {false, false, false}, false},
      {"no notice, no network", std::nullopt, false, false, {1, 1, 1}, {true, true, true}, {false, false, false}, false},
  };
  for (const auto& c : cases) {
    AuthFlow::State state;
    state.providerInFlight = c.inFlight;
    // The notice and the missing network are set apart because only both together dim the buttons.
    // A notice that outlives the outage leaves them usable, and so does an outage that has raised
    // no notice.
    if (c.offlineNotice) state.notice = AuthFlow::Notice::offline();
    state.isOnline = c.online;
    const auto buttons = presentation::methodButtons(state, true);
    // Stops here on a wrong count, since the loop reads three elements without checking.
    ASSERT_EQ(buttons.size(), 3u) << c.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(buttons[i].opacity, c.opacity[i]) << c.name << " " << i;
      EXPECT_EQ(buttons[i].enabled, c.enabled[i]) << c.name << " " << i;
      EXPECT_EQ(buttons[i].loading, c.loading[i]) << c.name << " " << i;
    }
    EXPECT_EQ(presentation::providerSignInCancellable(state), c.cancellable) << c.name;
  }
  // Only the methods step offers it.
  AuthFlow::State elsewhere;
  // A provider in flight is enough to make the wait cancellable in the table above, so the screen
  // alone turns the answer to false here.
  elsewhere.providerInFlight = AuthProvider::google;
  elsewhere.screen = AuthFlow::Screen::completingLink;
  EXPECT_FALSE(presentation::providerSignInCancellable(elsewhere));
}

// The second argument decides whether the Apple button exists at all. Without it the list is
// shorter and Google moves from index 1 to index 0, so callers cannot rely on fixed positions.
TEST(SignInMethods, AppleOnlyWhenOfferedAndTheLoadingButtonSaysSo) {
  AuthFlow::State state;
  const auto without = presentation::methodButtons(state, false);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].text, "Continue with Google");
  EXPECT_EQ(without[1].text, "Continue with email");
  state.providerInFlight = AuthProvider::google;
  const auto with = presentation::methodButtons(state, true);
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0].text, "Continue with Apple");
  EXPECT_EQ(with[1].text, "Signing in…");
  // The visible title gives way to the progress text, so the accessible name has to keep the
  // provider for a screen reader.
  EXPECT_EQ(with[1].accessibleName, "Continue with Google, signing in");
  EXPECT_EQ(with[0].accessibleName, "Continue with Apple");
  // The spinner takes the title's ink: never white on the white buttons.
  EXPECT_EQ(with[0].ink, "#000000");
  EXPECT_EQ(with[1].ink, "#1f1f1f");
  EXPECT_EQ(with[2].ink, "#ffffff");
}

// The fade's three stops, premultiplied, and the straight line between.
TEST(SignInFade, StopsAndTheSlopeBetween) {
  struct Case {
    double t, r, g, b, a;
  };
  // The stops lie at 0, 0.5 and 1. At 0.25, halfway between the first two, alpha is (0.15 + 0.25)
  // / 2 = 0.2, and red is 11 * 0.2 / 255 because both stops share one colour. Past the end, 1.5
  // gives the same values as 1.
  const Case cases[] = {
      {0, 11 * 0.15 / 255, 14 * 0.15 / 255, 26 * 0.15 / 255, 0.15},
      {0.25, 11 * 0.2 / 255, 14 * 0.2 / 255, 26 * 0.2 / 255, 0.2},
      {0.5, 11 * 0.25 / 255, 14 * 0.25 / 255, 26 * 0.25 / 255, 0.25},
      {1, 29 * 0.85 / 255, 33 * 0.85 / 255, 51 * 0.85 / 255, 0.85},
      {1.5, 29 * 0.85 / 255, 33 * 0.85 / 255, 51 * 0.85 / 255, 0.85},
  };
  for (const auto& c : cases) {
    const auto f = presentation::legibilityFadeAt(c.t);
    EXPECT_NEAR(f.a, c.a, 1e-9) << c.t;
    EXPECT_NEAR(f.r, c.r, 1e-9) << c.t;
    EXPECT_NEAR(f.g, c.g, 1e-9) << c.t;
    EXPECT_NEAR(f.b, c.b, 1e-9) << c.t;
  }
}

TEST(SignInTexts, NoticesAndInlineErrorsAreTheFixedOnes) {
  using N = AuthFlow::Notice;
  // The texts are compared byte for byte, and their apostrophes are the curly kind: a straight one
  // typed into either side fails the test.
  EXPECT_EQ(presentation::noticeMessage(N::offline()), "You’re offline. Check your connection and try again.");
  EXPECT_EQ(presentation::noticeMessage(N::failed(AuthProvider::apple)), "Apple sign-in didn’t finish. Try again.");
  EXPECT_EQ(presentation::noticeMessage(N::failed(AuthProvider::email)), "Email sign-in didn’t finish. Try again.");
  EXPECT_EQ(presentation::noticeMessage(N::unavailable(AuthProvider::google)),
            "Google sign-in isn’t set up for this app. Use another option.");
  EXPECT_EQ(presentation::noticeIcon(N::offline()), "AuthOfflineIcon");
  EXPECT_EQ(presentation::noticeIcon(N::unavailable(AuthProvider::google)), "AuthErrorIcon");

  EXPECT_EQ(presentation::inlineErrorText(AuthFlow::InlineError::wrongCode), "That code didn’t work. Try again.");
  // The same sentence as the notice for a failed email sign-in; a failed password save below
  // shares it too, so a rewording touches three expectations.
  EXPECT_EQ(presentation::inlineErrorText(AuthFlow::InlineError::failed), "Email sign-in didn’t finish. Try again.");
  EXPECT_EQ(presentation::inlineErrorText(PasswordSignInFlow::InlineError::incorrect),
            "Email or password is incorrect. Try again.");
  EXPECT_EQ(presentation::inlineErrorText(PasswordSignInFlow::InlineError::notConfirmed),
            "Confirm your email address first, then sign in.");
  EXPECT_EQ(presentation::inlineErrorText(PasswordSignInFlow::InlineError::rateLimited),
            "Too many tries. Wait a minute, then try again.");
  // The 12 in this text is the limit that savePasswordEnabled is held to further down; the two
  // have to change together.
  EXPECT_EQ(presentation::inlineErrorText(SetNewPasswordFlow::InlineError::weak),
            "Choose a longer password. Use at least 12 characters.");
  EXPECT_EQ(presentation::inlineErrorText(SetNewPasswordFlow::InlineError::sessionEnded),
            "The reset link has expired. Ask for a new one.");
  EXPECT_EQ(presentation::inlineErrorText(SetNewPasswordFlow::InlineError::failed),
            "Email sign-in didn’t finish. Try again.");
}

TEST(SignInCode, TheActiveBoxIsTheNextToFillAndTheValueListsEveryCharacter) {
  // The result is a zero-based index equal to the number of characters typed: "123" fills boxes 0
  // to 2, so box 3 is next. With six or more characters no box is left, and either flag being
  // false also gives none.
  EXPECT_EQ(presentation::activeCodeBox("", true, true), 0);
  EXPECT_EQ(presentation::activeCodeBox("123", true, true), 3);
  EXPECT_EQ(presentation::activeCodeBox("123456", true, true), std::nullopt);
  EXPECT_EQ(presentation::activeCodeBox("12", false, true), std::nullopt);
  EXPECT_EQ(presentation::activeCodeBox("12", true, false), std::nullopt);
  EXPECT_EQ(presentation::activeCodeBox("1234567", true, true), std::nullopt);
  EXPECT_EQ(presentation::codeAccessibilityValue(""), "Empty");
  EXPECT_EQ(presentation::codeAccessibilityValue("12"), "1 2");
  // The spoken value is not cut to the six boxes, so a seventh character is still read out.
  EXPECT_EQ(presentation::codeAccessibilityValue("1234567"), "1 2 3 4 5 6 7");
}

TEST(SignInButtons, ContinueAndResendFollowTheFlow) {
  AuthFlow::State state;
  state.emailInput = "not an address";
  EXPECT_FALSE(presentation::continueEnabled(state));
  // Spaces around an address do not count against it, as they easily come along with a pasted one.
  state.emailInput = " owner@example.com ";
  EXPECT_TRUE(presentation::continueEnabled(state));
  state.isSendingEmail = true;  // drawn enabled and loading; the button's loading state disables it
  // The two answers part while a code is being sent: canSendCode refuses a second send, whereas
  // continueEnabled only governs how the button is drawn.
  EXPECT_FALSE(presentation::canSendCode(state));
  EXPECT_TRUE(presentation::continueEnabled(state));

  // The time is passed in, so the test needs no waiting and any fixed instant serves as the start.
  const platform::WallClock::time_point sent{std::chrono::hours(1000)};
  state.resendAvailableAt = sent + 60s;
  // The limit itself counts as available: 59 seconds after sending is too early, 60 is enough.
  EXPECT_FALSE(presentation::canResendCode(state, sent + 59s));
  EXPECT_TRUE(presentation::canResendCode(state, sent + 60s));
  // From here on the wait is over, so a refusal can only come from the flag that is set. Each flag
  // is tried with the other one cleared.
  state.isResending = true;
  EXPECT_FALSE(presentation::canResendCode(state, sent + 61s));
  state.isResending = false;
  state.isVerifying = true;
  EXPECT_FALSE(presentation::canResendCode(state, sent + 61s));
}

TEST(SignInButtons, PasswordPanelsEnableAsTheRulesSay) {
  PasswordSignInFlow::State state;
  state.email = "owner@example.com";
  EXPECT_FALSE(presentation::signInEnabled(state, false));  // no password
  // One character is enough to sign in; the minimum length applies only where a new password is
  // chosen.
  state.password = "x";
  EXPECT_TRUE(presentation::signInEnabled(state, false));
  // The second argument switches the button off, unless this flow is itself signing in, as the
  // last check of this group shows. There the button stays drawn as enabled.
  EXPECT_FALSE(presentation::signInEnabled(state, true));
  state.isSigningIn = true;
  EXPECT_TRUE(presentation::signInEnabled(state, true));

  PasswordSignInFlow::State reset;
  // An address without a domain is refused for a reset as well.
  reset.email = "owner@";
  EXPECT_FALSE(presentation::sendResetEnabled(reset, false));
  reset.email = "owner@example.com";
  EXPECT_TRUE(presentation::sendResetEnabled(reset, false));
  EXPECT_FALSE(presentation::sendResetEnabled(reset, true));

  const platform::WallClock::time_point sent{std::chrono::hours(1000)};
  // With neither an address nor a resend time recorded there is nothing to send again, whatever
  // the clock says.
  EXPECT_FALSE(presentation::resendLinkEnabled(reset, false, sent));  // no address yet
  reset.resetSentTo = "owner@example.com";
  reset.resetAvailableAt = sent + 60s;
  EXPECT_FALSE(presentation::resendLinkEnabled(reset, false, sent + 59s));
  EXPECT_TRUE(presentation::resendLinkEnabled(reset, false, sent + 60s));
  // The wait is over, yet the second argument still blocks the link.
  EXPECT_FALSE(presentation::resendLinkEnabled(reset, true, sent + 60s));

  // Focus goes to the first field that still needs typing: a known address leads straight to the
  // password.
  EXPECT_EQ(presentation::passwordPanelFocus(""), presentation::CredentialFocus::email);
  EXPECT_EQ(presentation::passwordPanelFocus("owner@example.com"), presentation::CredentialFocus::password);
}

TEST(SignInButtons, SavePasswordCountsCharactersNotBytes) {
  SetNewPasswordFlow::State state;
  // Eleven and twelve characters sit on either side of the minimum, so an off-by-one in the
  // comparison shows up.
  state.password = std::string(11, 'a');
  EXPECT_FALSE(presentation::savePasswordEnabled(state, false));
  state.password = std::string(12, 'a');
  EXPECT_TRUE(presentation::savePasswordEnabled(state, false));
  EXPECT_FALSE(presentation::savePasswordEnabled(state, true));
  // Eleven characters in 22 bytes are still too few.
  state.password.clear();
  // Each é takes two bytes in UTF-8, so a check on std::string::size() would see 22 and let this
  // through.
  for (int i = 0; i < 11; ++i) state.password += "é";
  EXPECT_FALSE(presentation::savePasswordEnabled(state, false));
  // Back to a long enough password, so that only the saved flag can turn the button off.
  state.password = std::string(12, 'a');
  state.saved = true;
  EXPECT_FALSE(presentation::savePasswordEnabled(state, false));
  // Has to be cleared first, since saved alone disables the button and would hide the effect of
  // isSaving.
  state.saved = false;
  state.isSaving = true;  // drawn enabled while it saves; loading disables it
  EXPECT_TRUE(presentation::savePasswordEnabled(state, true));
}

TEST(SignInFields, AnErrorOutlineStaysOnePointRedEvenWhileFocused) {
  using O = presentation::FieldOutline;
  // The first argument is the error and the second the focus. With both true the error wins in
  // colour and in width, so the outline does not grow to 1.5.
  EXPECT_EQ(presentation::fieldOutline(true, true), (O{O::Colour::error, 1}));
  EXPECT_EQ(presentation::fieldOutline(false, true), (O{O::Colour::focus, 1.5}));
  EXPECT_EQ(presentation::fieldOutline(false, false), (O{O::Colour::rest, 1}));
}

TEST(SignInPanel, ThePasswordPanelFollowsThePasswordScreen) {
  presentation::SignInFacts facts;
  // Without a password state there is no panel. Once that state exists, flow.passwordScreen picks
  // which one is shown.
  EXPECT_EQ(presentation::passwordPanel(facts), presentation::PasswordPanel::none);
  facts.password = PasswordSignInFlow::State{};
  EXPECT_EQ(presentation::passwordPanel(facts), presentation::PasswordPanel::signIn);
  facts.flow.passwordScreen = PasswordSignInFlow::Screen::resetPassword;
  EXPECT_EQ(presentation::passwordPanel(facts), presentation::PasswordPanel::reset);
  facts.flow.passwordScreen = PasswordSignInFlow::Screen::resetSent;
  EXPECT_EQ(presentation::passwordPanel(facts), presentation::PasswordPanel::resetSent);
}

}  // namespace
