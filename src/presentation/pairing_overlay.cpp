/*
 * Turns the overlay's state and the tick's time into finished texts, opacities and yes-or-no
 * answers for the pairing screens and dialogs. Nothing here reads a clock or keeps state: the
 * caller passes now, and one tick should use the same value throughout, or the countdown and the
 * expired look could disagree. pairingCodeView builds the code screen from the smaller helpers,
 * while pairingOutcomeText passes a failed outcome on to failureText.
 */
#include "presentation/pairing_overlay.hpp"

#include <chrono>
#include <cstdio>

namespace presentation {

using Failure = app::MacOverlay::Failure;
using Outcome = app::MacOverlay::Outcome;

// The boundary is inclusive: at now == expiresAt the code is already expired, and
// pairingCountdownText shows 0:00 for that same instant.
bool pairingCodeExpired(const std::optional<PairingTime>& expiresAt, PairingTime now) {
  return expiresAt && *expiresAt <= now;
}

std::string pairingCountdownText(PairingTime expiresAt, PairingTime now) {
  using namespace std::chrono;
  const auto left = duration_cast<nanoseconds>(expiresAt - now);
  // Adding one nanosecond less than a second before the integer division rounds up: 61.2 s becomes
  // 62 and reads 1:02, while exactly 60 s stays 1:00. A single nanosecond left still reads 0:01.
  long long seconds = left.count() <= 0 ? 0 : (left.count() + 999'999'999) / 1'000'000'000;
  if (seconds < 1) seconds = 0;
  char text[32];
  // Minutes are not split into hours, so 3600 s reads 60:00.
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// A space before each character lets a screen reader speak them singly: "4071" gives "Pairing code
// 4 0 7 1". The loop goes by bytes, so a multi-byte character would be torn apart.
std::string pairingCodeAccessibilityLabel(const std::optional<std::string>& code) {
  if (!code) return {};
  std::string label = "Pairing code";
  for (char c : *code) {
    label += ' ';
    label += c;
  }
  return label;
}

PairingCodeView pairingCodeView(const app::MacOverlay& overlay, PairingTime now) {
  PairingCodeView view;
  view.expired = pairingCodeExpired(overlay.expiresAt, now);
  view.countdown = overlay.expiresAt ? "Expires in " + pairingCountdownText(*overlay.expiresAt, now) : " ";
  view.code = overlay.code.value_or(" ");
  view.codeAccessibilityLabel = pairingCodeAccessibilityLabel(overlay.code);
  // Expiry doesn't take the QR code away: it stays shown, dimmed to 0.15, and only its
  // accessibility label is emptied.
  view.showsQR = overlay.qr.has_value();
  view.qrAccessibilityLabel = view.expired ? "" : "Pairing QR code";
  view.qrOpacity = view.expired ? 0.15 : 1.0;
  view.codeOpacity = view.expired ? 0.35 : 1.0;
  return view;
}

std::string pairingRequestText(const std::string& deviceName) {
  return "\u201C" + deviceName + "\u201D wants to pair with this Mac. Accept only if it\u2019s your phone.";
}

namespace {

PairingOutcomeText failureText(Failure failure) {
  static constexpr const char* didntFinish = "Pairing didn\u2019t finish";
  switch (failure) {
    case Failure::connectionLost:
      return {didntFinish, "The phone disconnected before pairing finished.", ""};
    case Failure::identityRejected:
      return {didntFinish, "The phone\u2019s identity couldn\u2019t be verified.", ""};
    case Failure::couldNotSave:
      return {didntFinish, "This Mac couldn\u2019t save the pairing.", ""};
    case Failure::accountMismatch:
      return {"Use the same account",
              "This phone is signed in with a different Tavrin account. Sign in with the same account on both, then "
              "pair again.",
              ""};
    case Failure::phoneSignedOut:
      return {"Sign in on your phone",
              "Your phone isn\u2019t signed in to Tavrin. Sign in with the same account as this Mac, then pair again.",
              ""};
    case Failure::phoneNeedsUpdate:
      return {"Update Tavrin on your phone", "This phone has an older version of Tavrin. Update it to continue.", ""};
    case Failure::macNeedsUpdate:
      return {"Update Tavrin", "This Mac needs an update to pair with this phone. Update Tavrin, then pair again.",
              ""};
    case Failure::accountUnverified:
      return {"Account check didn\u2019t go through",
              "Make sure both are signed in to the same account, then try again.", ""};
    case Failure::notFinished:
      break;
  }
  // Reached by notFinished and by a value without a case above, so the screen still gets a title
  // and a body.
  return {didntFinish, "Try again.", ""};
}

}  // namespace

// failure matters only when the outcome is failed; with paired or lockedOut it is ignored. For a
// paired phone, a known name also decides the status: "Connected" with one, "Paired" without.
PairingOutcomeText pairingOutcomeText(Outcome outcome, Failure failure, const std::optional<std::string>& iPhoneName) {
  switch (outcome) {
    case Outcome::paired:
      return {iPhoneName.value_or("Your phone") + " is paired", "", iPhoneName ? "Connected" : "Paired"};
    case Outcome::lockedOut:
      return {"Too many incorrect codes", "Try again in a minute.", ""};
    case Outcome::failed:
      break;
  }
  return failureText(failure);
}

// No retry time means no waiting. At the retry time itself the wait is over.
bool pairingRetryWaiting(const std::optional<PairingTime>& retryAt, PairingTime now) {
  return retryAt && *retryAt > now;
}

// justPaired wins over the overlay's name and brings its own connected flag. A name that comes
// only from the overlay counts as connected, and with neither source the text is "Your phone is
// paired" and "Paired".
PairedMomentText pairedMomentText(const std::optional<app::MacSnapshot::JustPaired>& justPaired,
                                  const std::optional<std::string>& overlayIPhone) {
  std::string name = "Your phone";
  bool connected = false;
  if (justPaired) {
    name = justPaired->name;
    connected = justPaired->connected;
  } else if (overlayIPhone) {
    name = *overlayIPhone;
    connected = true;
  }
  // An empty name gets the general wording too, but the connected state found above is kept.
  if (name.empty()) name = "Your phone";
  return {name + " is paired", connected ? "Connected" : "Paired"};
}

// A present error, even an empty one, turns the button into "Try Again" and is passed through;
// title and body stay the same.
ConfirmationDialogText forgetPhoneDialogText(const std::string& deviceName, const std::optional<std::string>& error) {
  return {"Forget this phone?",
          deviceName +
              " will be disconnected and removed from this Mac, including Anywhere Access. It can\u2019t control this "
              "Mac until you pair it again with a new code.",
          error ? "Try Again" : "Forget phone", error};
}

ConfirmationDialogText turnOffAnywhereDialogText(const std::string& deviceName) {
  return {"Turn off Anywhere Access?",
          deviceName + " won\u2019t be able to connect when it\u2019s away. Nearby connections continue to work.",
          "Turn Off", std::nullopt};
}

ConfirmationDialogText accountSwitchedDialogText() {
  return {"Signed in to another account",
          "This Mac is now signed in to a different account than before. Paired phones on the other account will "
          "show this Mac as on another account.",
          "OK", std::nullopt};
}

}  // namespace presentation
