/*
 * Keeps the GUI thread's copy of the sign-in facts and turns it into the strings, flags and lists
 * that QML reads. Facts arrive whole through setFacts(), while typed text is written into the same
 * copy first and then sent out through act(), which counts it. Comparing that count with the
 * number carried out tells setFacts() whether arriving text may be older than what was typed. What
 * is enabled or shown is decided by the presentation functions; the getters for the password flows
 * fall back to empty or false when their flow is absent.
 */
#include "ui/sign_in_state.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "account/account_model.hpp"

namespace ui {

using Kind = SignInAction::Kind;

namespace {

// Takes the length from the view, so the characters need no terminating null; they are read as
// UTF-8.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

SignInState::SignInState(const platform::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  // The resend links turn active within a second of their time.
  tick_.setInterval(1000);
  // Passing time changes no facts, so without this signal nothing would make QML read the
  // time-dependent properties again.
  QObject::connect(&tick_, &QTimer::timeout, this, [this] { Q_EMIT ticked(); });
  tick_.start();
}

// Merges a publication with text still being typed. With sent_ at 5 and processed at 3, two
// actions are on their way: the local e-mail, code and passwords stand, while the screen, errors
// and flags are taken from the new facts. Once processed reaches 5, the flows' own text wins,
// including any correction they made.
void SignInState::setFacts(const presentation::SignInFacts& facts, std::uint64_t processed) {
  auto next = facts;
  if (processed < sent_) {
    // Edits still on their way: the text typed here stands.
    next.flow.emailInput = facts_.flow.emailInput;
    next.flow.code = facts_.flow.code;
    // Both sides must exist: a flow that has just opened has no local text to keep, and one that
    // has closed has nowhere to put it.
    if (next.password && facts_.password) {
      next.password->email = facts_.password->email;
      next.password->password = facts_.password->password;
    }
    if (next.newPassword && facts_.newPassword) next.newPassword->password = facts_.newPassword->password;
  }
  // A publication that only raised the count ends here, so no binding is evaluated again.
  if (next == facts_) return;
  facts_ = std::move(next);
  Q_EMIT changed();
  // The resend properties notify through ticked() alone; without this they could lag up to a
  // second behind new facts.
  Q_EMIT ticked();
}

// The strings are what QML compares against, so renaming one means changing its readers too. The
// return after the switch covers a value outside the enum; leaving out a default label lets the
// compiler warn about an unhandled step.
QString SignInState::step() const {
  using S = presentation::SignInStep;
  switch (presentation::signInStep(facts_.flow.screen)) {
    case S::providers: return QStringLiteral("providers");
    case S::email: return QStringLiteral("email");
    case S::code: return QStringLiteral("code");
    case S::codeExpired: return QStringLiteral("codeExpired");
    case S::completing: return QStringLiteral("completing");
    case S::password: return QStringLiteral("password");
  }
  return QStringLiteral("providers");
}

QString SignInState::passwordPanel() const {
  using P = presentation::PasswordPanel;
  switch (presentation::passwordPanel(facts_)) {
    case P::none: return {};
    case P::signIn: return QStringLiteral("signIn");
    case P::reset: return QStringLiteral("reset");
    case P::resetSent: return QStringLiteral("resetSent");
  }
  return {};
}

// Builds a new list on each read. The provider goes out as its raw string, the form of value that
// continueWith() parses.
QVariantList SignInState::methods() const {
  QVariantList list;
  for (const auto& b : presentation::methodButtons(facts_.flow, facts_.offersApple)) {
    list.append(QVariantMap{{"provider", text(account::rawValue(b.provider))},
                            {"text", QString::fromStdString(b.text)},
                            {"accessibleName", QString::fromStdString(b.accessibleName)},
                            {"loading", b.loading},
                            {"ink", QString::fromStdString(b.ink)},
                            {"enabled", b.enabled},
                            {"opacity", b.opacity}});
  }
  return list;
}

QString SignInState::notice() const {
  return facts_.flow.notice ? text(presentation::noticeMessage(*facts_.flow.notice)) : QString();
}

QString SignInState::noticeIcon() const {
  return facts_.flow.notice ? text(presentation::noticeIcon(*facts_.flow.notice)) : QString();
}

QString SignInState::emailError() const {
  return facts_.flow.emailError ? text(presentation::inlineErrorText(*facts_.flow.emailError)) : QString();
}

QString SignInState::codeError() const {
  return facts_.flow.codeError ? text(presentation::inlineErrorText(*facts_.flow.codeError)) : QString();
}

QString SignInState::passwordEmail() const {
  return facts_.password ? QString::fromStdString(facts_.password->email) : QString();
}

QString SignInState::passwordText() const {
  return facts_.password ? QString::fromStdString(facts_.password->password) : QString();
}

QString SignInState::passwordError() const {
  return facts_.password && facts_.password->error ? text(presentation::inlineErrorText(*facts_.password->error))
                                                   : QString();
}

bool SignInState::passwordIncorrect() const {
  // An empty optional never equals a value, so a flow without an error gives false with no check
  // of its own.
  return facts_.password && facts_.password->error == account::PasswordSignInFlow::InlineError::incorrect;
}

bool SignInState::signInEnabled() const {
  return facts_.password && presentation::signInEnabled(*facts_.password, facts_.passwordOperation);
}

bool SignInState::sendResetEnabled() const {
  return facts_.password && presentation::sendResetEnabled(*facts_.password, facts_.passwordOperation);
}

QString SignInState::resetError() const {
  return facts_.password && facts_.password->resetError
             ? text(presentation::inlineErrorText(*facts_.password->resetError))
             : QString();
}

QString SignInState::resetSentTo() const {
  return facts_.password ? QString::fromStdString(facts_.password->resetSentTo.value_or("")) : QString();
}

bool SignInState::resendLinkEnabled() const {
  // Depends on the wall time as well as the facts, so the answer can change between two
  // publications.
  return facts_.password && presentation::resendLinkEnabled(*facts_.password, facts_.passwordOperation, clock_.wallNow());
}

QString SignInState::newPassword() const {
  return facts_.newPassword ? QString::fromStdString(facts_.newPassword->password) : QString();
}

QString SignInState::newPasswordError() const {
  return facts_.newPassword && facts_.newPassword->error
             ? text(presentation::inlineErrorText(*facts_.newPassword->error))
             : QString();
}

bool SignInState::newPasswordWeak() const {
  return facts_.newPassword && facts_.newPassword->error == account::SetNewPasswordFlow::InlineError::weak;
}

bool SignInState::saveEnabled() const {
  return facts_.newPassword && presentation::savePasswordEnabled(*facts_.newPassword, facts_.newPasswordSaving);
}

// The single way out for actions. Each one is counted, not just the edits, because the bridge also
// counts each one it carries out; if the two counts drifted apart, setFacts() would go on keeping
// local text.
void SignInState::act(SignInAction action) {
  ++sent_;
  if (onAction) onAction(action);
}

void SignInState::continueWith(const QString& provider) {
  const auto p = account::authProviderFrom(provider.toStdString());
  // An unknown provider name is dropped before act(), so it is neither sent nor counted.
  if (!p) return;
  act({Kind::continueWith, {}, *p});
}

void SignInState::cancelProviderSignIn() { act({Kind::cancelProviderSignIn, {}, {}}); }
void SignInState::closeNotice() { act({Kind::closeNotice, {}, {}}); }

void SignInState::setEmailInput(const QString& value) {
  const auto typed = value.toStdString();
  // A field that reports back the text it was just given stops here; otherwise each echo would
  // send another edit.
  if (typed == facts_.flow.emailInput) return;
  // Stored before it is sent, so facts that arrive while the edit is on its way find the new text
  // to keep.
  facts_.flow.emailInput = typed;
  act({Kind::setEmailInput, typed, {}});
  Q_EMIT changed();
}

void SignInState::sendCode() { act({Kind::sendCode, {}, {}}); }
void SignInState::openPassword() { act({Kind::openPassword, {}, {}}); }
void SignInState::back() { act({Kind::back, {}, {}}); }

// Sends the text as typed, on any screen, but updates the local code only where the flow would
// accept it. Typing "12a" shows "12". There is no early return for equal text: changed() must go
// out even when the kept digits are the same, so that a field holding the stray letter can read
// them again.
void SignInState::codeChanged(const QString& value) {
  const auto typed = value.toStdString();
  // The flow keeps the digits only; so does what shows until it answers.
  if (facts_.flow.screen == account::AuthFlow::Screen::code && !facts_.flow.isVerifying)
    facts_.flow.code = account::signInCodeDigits(typed);
  act({Kind::codeChanged, typed, {}});
  Q_EMIT changed();
}

void SignInState::resendCode() { act({Kind::resendCode, {}, {}}); }
void SignInState::sendNewCode() { act({Kind::sendNewCode, {}, {}}); }

void SignInState::setPasswordEmail(const QString& value) {
  const auto typed = value.toStdString();
  // Without a password flow the edit has nowhere to go, so it is dropped uncounted.
  if (!facts_.password || typed == facts_.password->email) return;
  facts_.password->email = typed;
  // Clears the error at once on this side; the bridge clears it in the flow when the edit arrives.
  facts_.password->error.reset();
  act({Kind::setPasswordEmail, typed, {}});
  Q_EMIT changed();
}

void SignInState::setPasswordText(const QString& value) {
  const auto typed = value.toStdString();
  if (!facts_.password || typed == facts_.password->password) return;
  facts_.password->password = typed;
  facts_.password->error.reset();
  act({Kind::setPasswordText, typed, {}});
  Q_EMIT changed();
}

void SignInState::passwordSignIn() { act({Kind::passwordSignIn, {}, {}}); }
void SignInState::openReset() { act({Kind::openReset, {}, {}}); }
void SignInState::sendReset() { act({Kind::sendReset, {}, {}}); }
void SignInState::backToSignIn() { act({Kind::backToSignIn, {}, {}}); }
void SignInState::resendReset() { act({Kind::resendReset, {}, {}}); }
void SignInState::backToOptions() { act({Kind::backToOptions, {}, {}}); }

void SignInState::setNewPassword(const QString& value) {
  const auto typed = value.toStdString();
  if (!facts_.newPassword || typed == facts_.newPassword->password) return;
  facts_.newPassword->password = typed;
  // A changed password clears the error it was refused with.
  facts_.newPassword->error.reset();
  act({Kind::setNewPassword, typed, {}});
  Q_EMIT changed();
}

void SignInState::saveNewPassword() { act({Kind::saveNewPassword, {}, {}}); }
void SignInState::skipNewPassword() { act({Kind::skipNewPassword, {}, {}}); }
void SignInState::acknowledgeAccountSwitch() { act({Kind::acknowledgeAccountSwitch, {}, {}}); }

void SignInState::openLegal(const QString& which) {
  // Only "privacy" selects the privacy page; any other word opens the terms.
  const QString url = QString::fromLatin1(which == QStringLiteral("privacy") ? privacyURL : termsURL);
  if (openURL) openURL(url);
  else QDesktopServices::openUrl(QUrl(url));
}

void SignInState::alert() {
  // Raised before the signal, so a reader woken by alerted() sees the new count. The count and the
  // signal don't depend on a sound being set.
  ++alerts_;
  if (alertSound) alertSound();
  Q_EMIT alerted();
}

int SignInState::activeCodeBox(const QString& code, bool focused, bool enabled) const {
  // QML gets a plain int, so -1 stands for no active box.
  return presentation::activeCodeBox(code.toStdString(), focused, enabled).value_or(-1);
}

QString SignInState::codeAccessibilityValue(const QString& code) const {
  return QString::fromStdString(presentation::codeAccessibilityValue(code.toStdString()));
}

QString SignInState::passwordPanelFocus(const QString& email) const {
  return presentation::passwordPanelFocus(email.toStdString()) == presentation::CredentialFocus::email
             ? QStringLiteral("email")
             : QStringLiteral("password");
}

QVariantMap SignInState::outline(bool isError, bool focused) const {
  const auto o = presentation::fieldOutline(isError, focused);
  using C = presentation::FieldOutline::Colour;
  // Any colour other than error or focus is reported as "rest".
  const char* colour = o.colour == C::error ? "error" : o.colour == C::focus ? "focus" : "rest";
  return {{"colour", QString::fromLatin1(colour)}, {"width", o.width}};
}

}  // namespace ui
