#pragma once
// What the pairing screens and the confirmation dialogs say and when their
// buttons work, decided from the overlay and the time of the screen's tick.
#include <chrono>
#include <optional>
#include <string>

#include "app/state_adapter.hpp"
#include "platform/clock.hpp"

namespace presentation {

using PairingTime = platform::ContinuousClock::time_point;

// The code screen's look at one tick.
struct PairingCodeView {
  bool expired = false;
  std::string countdown;  // "Expires in m:ss", or one space without an expiry
  std::string code;  // one space without a code
  std::string codeAccessibilityLabel;  // empty without a code
  bool showsQR = false;
  std::string qrAccessibilityLabel;  // empty while expired
  double qrOpacity = 1.0;
  double codeOpacity = 1.0;
  bool operator==(const PairingCodeView&) const = default;
};

// An absent expiry never expires; the expiry itself has passed.
bool pairingCodeExpired(const std::optional<PairingTime>& expiresAt, PairingTime now);
// The time left rounded up to a whole second, as "m:ss".
std::string pairingCountdownText(PairingTime expiresAt, PairingTime now);
std::string pairingCodeAccessibilityLabel(const std::optional<std::string>& code);
PairingCodeView pairingCodeView(const app::MacOverlay& overlay, PairingTime now);

std::string pairingRequestText(const std::string& deviceName);

struct PairingOutcomeText {
  std::string title;
  std::string body;  // empty for a paired phone
  std::string status;  // "Connected" or "Paired", only for a paired phone
  bool operator==(const PairingOutcomeText&) const = default;
};
PairingOutcomeText pairingOutcomeText(app::MacOverlay::Outcome outcome, app::MacOverlay::Failure failure,
                                      const std::optional<std::string>& iPhoneName);
// "Try again" waits while the lock-out's end lies strictly after the tick.
bool pairingRetryWaiting(const std::optional<PairingTime>& retryAt, PairingTime now);

// How long the paired moment stays before it reports itself finished.
inline constexpr std::chrono::milliseconds pairedMomentLasts{3000};

// The paired moment's title and subtitle.
struct PairedMomentText {
  std::string title;
  std::string subtitle;
  bool operator==(const PairedMomentText&) const = default;
};
PairedMomentText pairedMomentText(const std::optional<app::MacSnapshot::JustPaired>& justPaired,
                                  const std::optional<std::string>& overlayIPhone);

struct ConfirmationDialogText {
  std::string title;
  std::string body;
  std::string confirm;  // the destructive button
  std::optional<std::string> error;
  bool operator==(const ConfirmationDialogText&) const = default;
};
ConfirmationDialogText forgetPhoneDialogText(const std::string& deviceName, const std::optional<std::string>& error);
ConfirmationDialogText turnOffAnywhereDialogText(const std::string& deviceName);
ConfirmationDialogText accountSwitchedDialogText();

}  // namespace presentation
