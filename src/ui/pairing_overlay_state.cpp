/*
 * Keeps the overlay last handed in and answers the QML properties from it and from the current
 * clock reading; only the kind name is cached. A new overlay and the one-second timer both emit
 * changed, which makes bindings read the properties again. The getters accept a missing overlay
 * and then give a neutral value. The owner's presses go through act, which reports a name and then
 * tells the caller whether there is an adapter to call.
 */
#include "ui/pairing_overlay_state.hpp"

#include "presentation/pairing_overlay.hpp"

namespace ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// QML picks the screen by these strings, so renaming one means changing the QML too. No overlay
// gives an empty kind. The switch has no default, which lets compilers warn when a new kind is
// left out.
QString kindName(const app::MacOverlay* overlay) {
  if (!overlay) return {};
  using Kind = app::MacOverlay::Kind;
  switch (overlay->kind) {
    case Kind::pairingRequest: return QStringLiteral("pairingRequest");
    case Kind::pairingCode: return QStringLiteral("pairingCode");
    case Kind::pairingOutcome: return QStringLiteral("pairingOutcome");
    case Kind::turnOffAnywhere: return QStringLiteral("turnOffAnywhere");
    case Kind::forgetIPhone: return QStringLiteral("forgetIPhone");
  }
  return {};
}

}  // namespace

PairingOverlayState::PairingOverlayState(const platform::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  // The code's countdown and "Try again" follow the clock once a second.
  ticker_.setInterval(1000);
  connect(&ticker_, &QTimer::timeout, this, &PairingOverlayState::tick);
}

// Null is allowed and means nothing is shown. The shared pointer keeps the overlay alive for as
// long as the getters may read it.
void PairingOverlayState::setOverlay(std::shared_ptr<const app::MacOverlay> overlay) {
  overlay_ = std::move(overlay);
  kind_ = kindName(overlay_.get());
  // The code view and the retry wait depend on the time, so the timer runs only for these two
  // kinds; the other kinds change only with a new overlay.
  const bool ticking = overlay_ && (overlay_->kind == app::MacOverlay::Kind::pairingCode ||
                                    overlay_->kind == app::MacOverlay::Kind::pairingOutcome);
  // start() on an active QTimer begins its interval again, so overlays arriving more often than
  // once a second would keep putting off the tick. A running timer is therefore left alone.
  if (ticking && !ticker_.isActive()) ticker_.start();
  if (!ticking) ticker_.stop();
  // Comes last, so that handlers already see the new overlay and kind together.
  Q_EMIT changed();
}

void PairingOverlayState::tick() { Q_EMIT changed(); }

PairingOverlayState::Time PairingOverlayState::now() const {
  return clock_.continuousNow();
}

QString PairingOverlayState::deviceName() const { return overlay_ ? q(overlay_->deviceName) : QString(); }
QString PairingOverlayState::requestText() const {
  return overlay_ ? q(presentation::pairingRequestText(overlay_->deviceName)) : QString();
}

// For fields that need only a plain conversion, which the return type itself does; the strings are
// written out below because they pass through q. Every getter builds the whole view again with its
// own clock reading.
#define CODE_VIEW_FIELD(type, name, field, fallback)                                  \
  type PairingOverlayState::name() const {                                            \
    if (!overlay_) return fallback;                                                   \
    return type(presentation::pairingCodeView(*overlay_, now()).field);               \
  }
// Without an overlay this gives one space, as countdown does, so a test for an empty string
// doesn't reveal that the overlay is missing.
QString PairingOverlayState::code() const {
  return overlay_ ? q(presentation::pairingCodeView(*overlay_, now()).code) : QStringLiteral(" ");
}
QString PairingOverlayState::codeLabel() const {
  return overlay_ ? q(presentation::pairingCodeView(*overlay_, now()).codeAccessibilityLabel) : QString();
}
QString PairingOverlayState::countdown() const {
  return overlay_ ? q(presentation::pairingCodeView(*overlay_, now()).countdown) : QStringLiteral(" ");
}
QString PairingOverlayState::qrLabel() const {
  return overlay_ ? q(presentation::pairingCodeView(*overlay_, now()).qrAccessibilityLabel) : QString();
}
CODE_VIEW_FIELD(bool, expired, expired, false)
CODE_VIEW_FIELD(bool, showsQR, showsQR, false)
CODE_VIEW_FIELD(double, qrOpacity, qrOpacity, 1.0)
CODE_VIEW_FIELD(double, codeOpacity, codeOpacity, 1.0)
#undef CODE_VIEW_FIELD

QString PairingOverlayState::qr() const { return overlay_ && overlay_->qr ? q(*overlay_->qr) : QString(); }

// The kind is checked too, because an overlay of another kind also has an outcome field, and that
// one must not count as paired.
bool PairingOverlayState::outcomePaired() const {
  return overlay_ && overlay_->kind == app::MacOverlay::Kind::pairingOutcome &&
         overlay_->outcome == app::MacOverlay::Outcome::paired;
}

// The three outcome texts don't check the kind, so QML should read them only while kind is
// "pairingOutcome".
QString PairingOverlayState::outcomeTitle() const {
  if (!overlay_) return {};
  return q(presentation::pairingOutcomeText(overlay_->outcome, overlay_->failure, overlay_->iPhone).title);
}
QString PairingOverlayState::outcomeBody() const {
  if (!overlay_) return {};
  return q(presentation::pairingOutcomeText(overlay_->outcome, overlay_->failure, overlay_->iPhone).body);
}
QString PairingOverlayState::outcomeStatus() const {
  if (!overlay_) return {};
  return q(presentation::pairingOutcomeText(overlay_->outcome, overlay_->failure, overlay_->iPhone).status);
}
// The answer turns with the clock, but bindings hear of it at the next tick, so a button can wake
// up to about a second late.
bool PairingOverlayState::retryWaiting() const {
  return overlay_ && presentation::pairingRetryWaiting(overlay_->retryAt, now());
}

namespace {

// Only the two confirmation kinds have dialog text; anything else gives default values, so the
// dialog getters can be read at any time. Only the forget dialog is given the overlay's error.
presentation::ConfirmationDialogText dialogText(const app::MacOverlay* overlay) {
  if (!overlay) return {};
  if (overlay->kind == app::MacOverlay::Kind::forgetIPhone)
    return presentation::forgetPhoneDialogText(overlay->deviceName, overlay->error);
  if (overlay->kind == app::MacOverlay::Kind::turnOffAnywhere)
    return presentation::turnOffAnywhereDialogText(overlay->deviceName);
  return {};
}

}  // namespace

QString PairingOverlayState::dialogTitle() const { return q(dialogText(overlay_.get()).title); }
QString PairingOverlayState::dialogBody() const { return q(dialogText(overlay_.get()).body); }
QString PairingOverlayState::dialogConfirm() const { return q(dialogText(overlay_.get()).confirm); }
QString PairingOverlayState::dialogError() const {
  const auto text = dialogText(overlay_.get());
  return text.error ? q(*text.error) : QString();
}

// The listener is told even when there is no adapter. The adapter is tested after the listener has
// run, and callers may use the pointer only when this returns true.
bool PairingOverlayState::act(const QString& name) {
  if (onAction) onAction(name);
  return adapter != nullptr;
}

void PairingOverlayState::accept() {
  if (act(QStringLiteral("accept"))) adapter->acceptPairing();
}
void PairingOverlayState::decline() {
  if (act(QStringLiteral("decline"))) adapter->declinePairing();
}
void PairingOverlayState::refresh() {
  if (act(QStringLiteral("refresh"))) adapter->refreshPairingCode();
}
void PairingOverlayState::cancelCode() {
  if (act(QStringLiteral("cancelCode"))) adapter->cancelPairingCode();
}
// The wait is worked out afresh at the press, not taken from the last tick, and a press that comes
// too early isn't reported to onAction either.
void PairingOverlayState::tryAgain() {
  // A click that reaches a waiting button does nothing.
  if (retryWaiting()) return;
  if (act(QStringLiteral("tryAgain"))) adapter->closeOutcome(true);
}
void PairingOverlayState::done() {
  if (act(QStringLiteral("done"))) adapter->closeOutcome(false);
}
void PairingOverlayState::cancelDialog() {
  if (act(QStringLiteral("cancelDialog"))) adapter->dismissOverlay();
}
// One button serves both dialogs, so the kind decides the reported name and the adapter call. With
// any other kind the press is dropped without a report.
void PairingOverlayState::confirmDialog() {
  if (!overlay_) return;
  if (overlay_->kind == app::MacOverlay::Kind::forgetIPhone) {
    if (act(QStringLiteral("forget"))) adapter->forgetPhone(overlay_->id, overlay_->deviceName);
  } else if (overlay_->kind == app::MacOverlay::Kind::turnOffAnywhere) {
    if (act(QStringLiteral("turnOff"))) adapter->turnOffAnywhere();
  }
}

}  // namespace ui
