/*
 * Declares the action value and the object through which QML reads and drives signing in. The
 * getters work from one facts_ value on each read and cache nothing, so changing facts_ and
 * emitting changed() refreshes whatever is bound to it. The resend answers also depend on the
 * clock and notify through ticked() instead. The owner's commands leave as SignInAction values
 * through onAction, while setFacts() brings back the result along with how many of them it
 * includes.
 */
#pragma once
// The QML face of the sign-in flows: the flows' published state as it
// arrives from the host thread, derived into what the sign-in steps and the
// set-new-password screen draw, and the owner's actions handed back. Typed
// text is kept here while its edits are on their way, so a late value never
// overwrites what is being typed. GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <string>

#include "platform/clock.hpp"
#include "presentation/sign_in.hpp"

namespace ui {

// One struct serves all kinds: the edits read text, continueWith reads provider, and the other
// kinds use neither. Callers fill it by position, as in {kind, text, provider}, so the order of
// the members matters.
struct SignInAction {
  // Each kind has a case in SignInBridge::carryOut(). A new one needs a case there too, or it
  // would be counted as carried out without doing anything.
  enum class Kind {
    continueWith,
    cancelProviderSignIn,
    closeNotice,
    setEmailInput,
    sendCode,
    openPassword,
    back,
    codeChanged,
    resendCode,
    sendNewCode,
    setPasswordEmail,
    setPasswordText,
    passwordSignIn,
    openReset,
    sendReset,
    backToSignIn,
    resendReset,
    backToOptions,
    setNewPassword,
    saveNewPassword,
    skipNewPassword,
    // The account-switched dialog's OK.
    acknowledgeAccountSwitch,
  };
  // The defaults apply only to members left out. An empty {} given for the provider yields the
  // enum's zero value instead, which does no harm because only continueWith reads it.
  Kind kind = Kind::back;
  std::string text;  // typed text, never logged
  account::AuthProvider provider = account::AuthProvider::email;
};

// The terms and privacy pages of the legal line.
inline constexpr const char* termsURL = "https://tavrin.app/terms";
inline constexpr const char* privacyURL = "https://tavrin.app/privacy";

// The properties have no setters: QML changes text through the invokable methods, so that each
// edit is counted and sent. A new property must name the signal that fits its source, changed()
// for facts or ticked() for anything that reads the clock, or its bindings go stale.
class SignInState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the host")
  Q_PROPERTY(QString step READ step NOTIFY changed)
  Q_PROPERTY(QString passwordPanel READ passwordPanel NOTIFY changed)
  Q_PROPERTY(bool offersApple READ offersApple NOTIFY changed)
  Q_PROPERTY(QVariantList methods READ methods NOTIFY changed)
  Q_PROPERTY(bool providerCancellable READ providerCancellable NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(QString noticeIcon READ noticeIcon NOTIFY changed)
  Q_PROPERTY(QString emailInput READ emailInput NOTIFY changed)
  Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY changed)
  Q_PROPERTY(bool isSendingEmail READ isSendingEmail NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(bool hasSentTo READ hasSentTo NOTIFY changed)
  Q_PROPERTY(QString sentTo READ sentTo NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY changed)
  Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
  Q_PROPERTY(int wrongCodeAttempts READ wrongCodeAttempts NOTIFY changed)
  Q_PROPERTY(bool isResending READ isResending NOTIFY changed)
  Q_PROPERTY(bool canResend READ canResend NOTIFY ticked)
  Q_PROPERTY(QString passwordEmail READ passwordEmail NOTIFY changed)
  Q_PROPERTY(QString passwordText READ passwordText NOTIFY changed)
  Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
  Q_PROPERTY(bool passwordIncorrect READ passwordIncorrect NOTIFY changed)
  Q_PROPERTY(int incorrectAttempts READ incorrectAttempts NOTIFY changed)
  Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY changed)
  Q_PROPERTY(bool signInEnabled READ signInEnabled NOTIFY changed)
  Q_PROPERTY(bool isSendingReset READ isSendingReset NOTIFY changed)
  Q_PROPERTY(bool sendResetEnabled READ sendResetEnabled NOTIFY changed)
  Q_PROPERTY(QString resetError READ resetError NOTIFY changed)
  Q_PROPERTY(QString resetSentTo READ resetSentTo NOTIFY changed)
  Q_PROPERTY(bool resendLinkEnabled READ resendLinkEnabled NOTIFY ticked)
  Q_PROPERTY(QString newPassword READ newPassword NOTIFY changed)
  Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY changed)
  Q_PROPERTY(bool newPasswordWeak READ newPasswordWeak NOTIFY changed)
  Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
  Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
  Q_PROPERTY(int alerts READ alerts NOTIFY alerted)

 public:
  // The resend links read `clock`'s wall time.
  explicit SignInState(const platform::Clock& clock, QObject* parent = nullptr);

  // The flows' state after `processed` of the actions handed out.
  void setFacts(const presentation::SignInFacts& facts, std::uint64_t processed);
  // Every action handed out so far.
  std::uint64_t sent() const { return sent_; }
  // Refers to the live copy, which the next setFacts() or edit changes; copy it to keep a moment's
  // value.
  const presentation::SignInFacts& facts() const { return facts_; }
  // Called directly inside act(), on the caller's thread. Set it before QML can act: an action
  // sent while it is empty is still counted but reaches nobody, so the number carried out would
  // stay behind sent().
  std::function<void(const SignInAction&)> onAction;
  // Optional; without it alert() still counts and signals.
  std::function<void()> alertSound;
  // When set, it takes the place of the desktop's own URL handler in openLegal().
  std::function<void(const QString&)> openURL;

  QString step() const;
  QString passwordPanel() const;
  bool offersApple() const { return facts_.offersApple; }
  QVariantList methods() const;
  bool providerCancellable() const { return presentation::providerSignInCancellable(facts_.flow); }
  QString notice() const;
  QString noticeIcon() const;
  QString emailInput() const { return QString::fromStdString(facts_.flow.emailInput); }
  bool continueEnabled() const { return presentation::continueEnabled(facts_.flow); }
  bool isSendingEmail() const { return facts_.flow.isSendingEmail; }
  QString emailError() const;
  // Tells a missing address apart from an empty one, since sentTo() returns an empty string for
  // both.
  bool hasSentTo() const { return facts_.flow.sentTo.has_value(); }
  QString sentTo() const { return QString::fromStdString(facts_.flow.sentTo.value_or("")); }
  QString code() const { return QString::fromStdString(facts_.flow.code); }
  bool isVerifying() const { return facts_.flow.isVerifying; }
  QString codeError() const;
  int wrongCodeAttempts() const { return facts_.flow.wrongCodeAttempts; }
  bool isResending() const { return facts_.flow.isResending; }
  // Reads the clock on each call, so it can turn true with no new facts; its property is therefore
  // tied to ticked().
  bool canResend() const { return presentation::canResendCode(facts_.flow, clock_.wallNow()); }
  QString passwordEmail() const;
  QString passwordText() const;
  QString passwordError() const;
  bool passwordIncorrect() const;
  // Falls back to 0 when the password flow goes away, so a watcher must expect the number to drop
  // as well as rise.
  int incorrectAttempts() const { return facts_.password ? facts_.password->incorrectAttempts : 0; }
  bool isSigningIn() const { return facts_.password && facts_.password->isSigningIn; }
  bool signInEnabled() const;
  bool isSendingReset() const { return facts_.password && facts_.password->isSendingReset; }
  bool sendResetEnabled() const;
  QString resetError() const;
  QString resetSentTo() const;
  bool resendLinkEnabled() const;
  QString newPassword() const;
  QString newPasswordError() const;
  bool newPasswordWeak() const;
  bool isSaving() const { return facts_.newPassword && facts_.newPassword->isSaving; }
  bool saveEnabled() const;
  int alerts() const { return alerts_; }

  Q_INVOKABLE void continueWith(const QString& provider);
  Q_INVOKABLE void cancelProviderSignIn();
  Q_INVOKABLE void closeNotice();
  Q_INVOKABLE void setEmailInput(const QString& text);
  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void openPassword();
  Q_INVOKABLE void back();
  Q_INVOKABLE void codeChanged(const QString& text);
  Q_INVOKABLE void resendCode();
  Q_INVOKABLE void sendNewCode();
  Q_INVOKABLE void setPasswordEmail(const QString& text);
  Q_INVOKABLE void setPasswordText(const QString& text);
  Q_INVOKABLE void passwordSignIn();
  Q_INVOKABLE void openReset();
  Q_INVOKABLE void sendReset();
  Q_INVOKABLE void backToSignIn();
  Q_INVOKABLE void resendReset();
  Q_INVOKABLE void backToOptions();
  Q_INVOKABLE void setNewPassword(const QString& text);
  Q_INVOKABLE void saveNewPassword();
  Q_INVOKABLE void skipNewPassword();
  Q_INVOKABLE void acknowledgeAccountSwitch();
  Q_INVOKABLE void openLegal(const QString& which);
  // The system alert sound, for a refused code or password.
  Q_INVOKABLE void alert();
  // Gives -1 when no box is active.
  Q_INVOKABLE int activeCodeBox(const QString& code, bool focused, bool enabled) const;
  Q_INVOKABLE QString codeAccessibilityValue(const QString& code) const;
  // "email" or "password": where the password panel's caret lands.
  Q_INVOKABLE QString passwordPanelFocus(const QString& email) const;
  // {"colour": "error" | "focus" | "rest", "width": points}
  Q_INVOKABLE QVariantMap outline(bool isError, bool focused) const;

 Q_SIGNALS:
  void changed();
  // Comes about once a second from the timer, and also right after setFacts() has taken in
  // different facts.
  void ticked();
  void alerted();

 private:
  // Commands must pass through here rather than call onAction directly, or sent_ would miss them
  // and older text could overwrite newer typing.
  void act(SignInAction action);

  // Holds the last published facts with local edits laid over them, so its text can be ahead of
  // the flows.
  presentation::SignInFacts facts_;
  // Only ever rises; setFacts() compares it with the count that comes back.
  std::uint64_t sent_ = 0;
  // Held by reference, so the clock must outlive this object.
  const platform::Clock& clock_;
  // A member rather than a heap object, so the ticking ends with its owner.
  QTimer tick_;
  int alerts_ = 0;
};

}  // namespace ui
