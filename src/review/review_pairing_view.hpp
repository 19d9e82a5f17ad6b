#pragma once
// Every decision of the Review Pairing window, without a display: which
// screen shows, its texts, the confirmation dialog, the open and close runs,
// the hidden menu command and the Option-key (Alt) monitor. The window only
// lays these out.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "presentation/format/locale_format.hpp"
#include "review/review_pairing_state.hpp"

namespace review {

using presentation::FormatLocale;

// Abbreviated month, day and year in the locale's order ("Mar 4, 2027").
std::string dateText(Date date, const FormatLocale& locale);
// "1 day", "7 days".
std::string dayPhrase(int days);
std::string endMessage(const ReviewPairingEnd& end, const FormatLocale& locale);
const std::string& usedUpMessage();
std::string eventText(const ReviewPairingWindowState::Event& event);
// "Today, 3:42 PM" on the day of `now`, else "Mar 4, 3:42 PM".
std::string eventTimeText(Date at, Date now, const FormatLocale& locale);

struct ReviewOpenScreen {
  bool cooling = false;
  std::string title;
  std::string instruction;
  std::optional<std::string> link;  // the QR code and the link row; none without a link
  double qrOpacity = 1;
  std::string copyLabel;
  std::vector<std::pair<std::string, std::string>> details;   // label, value
  std::vector<std::pair<std::string, std::string>> activity;  // newest first, at most 8
  bool operator==(const ReviewOpenScreen&) const = default;
};

class ReviewPairingViewModel {
 public:
  enum class Confirm { open, close };
  struct Screen {
    enum class Kind { setup, open, closed };
    Kind kind = Kind::setup;
    std::string message;  // closed only
    bool cooling = false;  // open only
    bool operator==(const Screen&) const = default;
  };
  struct Dialog {
    std::string title;
    std::string body;
    std::string confirmTitle;
    bool destructive = false;
    bool confirmEnabled = true;
    bool operator==(const Dialog&) const = default;
  };

  explicit ReviewPairingViewModel(Date now) : now(now) {}

  // The view's own state; nothing of it is stored.
  int days = 7;
  std::optional<Confirm> confirming;
  bool working = false;
  bool failed = false;
  bool copied = false;
  bool reopening = false;
  Date now;

  Screen currentScreen(const std::optional<ReviewPairingWindowState>& state,
                       const std::optional<ReviewPairingEnd>& lastEnd, const FormatLocale& locale) const;
  std::string setupBody(const std::optional<std::string>& accountEmail) const;
  std::optional<std::string> setupFailureText() const;
  bool setupOpenEnabled() const { return !working; }
  std::optional<Dialog> dialog(const std::optional<std::string>& accountEmail, const FormatLocale& locale) const;
  ReviewOpenScreen openScreen(const ReviewPairingWindowState& state, bool cooling,
                              const std::optional<std::string>& link, const std::optional<std::string>& accountEmail,
                              const FormatLocale& locale) const;

  // The owner's actions.
  void setDays(int value);
  void pressOpenReviewPairing();
  void pressCloseReviewPairing() { confirming = Confirm::close; }
  void pressCancelDialog() { confirming.reset(); }
  void pressOpenAgain() { reopening = true; }
  // The runs: working while in flight; the caller awaits the operation
  // between begin and finished. Begin gives the days to open for.
  int beginOpen();
  void openFinished(bool opened);
  void beginClose() { working = true; }
  void closeFinished();
  // Each copy resets after 2 s of its own.
  void copiedLink() { copied = true; }
  void copyTimerEnded() { copied = false; }
  void tick(Date date) { now = date; }
};

// The days menu, 1 to 30 in ascending order: "1 day", "2 days", ….
std::vector<std::string> dayChoices();
// The range line under "Open for": "1 to 30 days".
std::string dayRangeText();

// The hidden menu item shows only while the backend says this account and
// Mac may review and Alt is held.
inline bool showsReviewPairingCommand(bool eligible, bool optionHeld) { return eligible && optionHeld; }
// Choosing the item opens the window only while the backend still says so:
// the menu may have been drawn before the flag went.
inline bool opensReviewPairingWindow(bool eligible) { return eligible; }
inline constexpr const char* reviewPairingCommandTitle = "Review Pairing…";
inline constexpr const char* reviewPairingWindowID = "review-pairing";

// Whether Alt was down at the last modifier change this application saw;
// written on every change, events pass on untouched.
class OptionKeyMonitor {
 public:
  bool held() const { return held_; }
  void modifiersChanged(bool altDown) {
    held_ = altDown;
    if (onChange) onChange();
  }
  std::function<void()> onChange;

 private:
  bool held_ = false;
};

}  // namespace review
