/*
 * Turns the window record, the reason for the last end and the view's own flags into screens,
 * dialogs and texts. currentScreen picks the screen and works out whether pairing is paused, and
 * openScreen takes that answer as an argument. An action runs in steps: a press sets confirming,
 * dialog describes the question, a begin call sets working, and the matching finished call clears
 * both. The model never changes the record, and it measures time against now, which moves on
 * through tick.
 */
#include "review/review_pairing_view.hpp"

#include <algorithm>
#include <chrono>

#include "review/review_pairing_window.hpp"

namespace review {

namespace {

using Kind = ReviewPairingWindowState::Event::Kind;
// Starts with a space because it is appended straight after a full stop.
constexpr const char* removedTail = " The review phones were removed from this Mac.";

std::string timeText(Date date, const FormatLocale& locale) { return presentation::hourMinuteText(date, locale); }

}  // namespace

std::string dateText(Date date, const FormatLocale& locale) { return presentation::longDateText(date, locale); }

std::string dayPhrase(int days) { return days == 1 ? "1 day" : std::to_string(days) + " days"; }

// The position in the list maps to a day count: entry 0 is minimumDays, and each later entry is
// one day more.
std::vector<std::string> dayChoices() {
  std::vector<std::string> choices;
  for (int days = ReviewPairingWindow::minimumDays; days <= ReviewPairingWindow::maximumDays; ++days)
    choices.push_back(dayPhrase(days));
  return choices;
}

std::string dayRangeText() {
  return std::to_string(ReviewPairingWindow::minimumDays) + " to " + std::to_string(ReviewPairingWindow::maximumDays) +
         " days";
}

std::string endMessage(const ReviewPairingEnd& end, const FormatLocale& locale) {
  switch (end.kind) {
    case ReviewPairingEnd::Kind::expired:
      return "It expired on " + dateText(end.expiredAt.value_or(Date{}), locale) + "." + removedTail;
    case ReviewPairingEnd::Kind::closedByOwner:
      return std::string("You closed it.") + removedTail;
    case ReviewPairingEnd::Kind::signedOut:
      return std::string("You signed out.") + removedTail;
    case ReviewPairingEnd::Kind::revokedByServer:
      return std::string("Review Pairing was turned off for this account.") + removedTail;
  }
  // Each kind returns above; this is left for a value outside the enum.
  return {};
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& usedUpMessage() {
  static const std::string text =
      "All " + std::to_string(ReviewPairingWindow::pairingsPerOpening) + " pairings were used. Open it again for more.";
  return text;
}

std::string eventText(const ReviewPairingWindowState::Event& event) {
  switch (event.kind) {
    case Kind::opened:
      // An opening stored without a day count gets the plain text.
      if (!event.days) return "Opened";
      return *event.days == 1 ? "Opened for 1 day" : "Opened for " + std::to_string(*event.days) + " days";
    case Kind::paired: return "Review phone paired";
    case Kind::replaced: return "Review phone replaced (oldest removed)";
    case Kind::removed: return "Review phone removed";
    case Kind::wrongCode: return "Wrong code";
    case Kind::coolDown: return "Paused for 15 minutes";
    case Kind::resumed: return "Resumed";
    case Kind::closed: return "Closed";
  }
  return {};
}

std::string eventTimeText(Date at, Date now, const FormatLocale& locale) {
  // The same calendar day in the locale's time zone.
  const bool today = presentation::dateText(at, "yMd", locale) == presentation::dateText(now, "yMd", locale);
  // What counts is the calendar date, not the time passed: an event at 23:50 seen at 00:10 is
  // shown with its date, though only 20 minutes lie between.
  if (today) return "Today, " + timeText(at, locale);
  return presentation::shortDateText(at, locale) + ", " + timeText(at, locale);
}

// The order of the tests matters. A record with pairings left wins over everything, even over
// reopening. Next come a used-up record and then the last end, both skipped while reopening is
// set, so that the owner gets from the closed screen to setup.
ReviewPairingViewModel::Screen ReviewPairingViewModel::currentScreen(
    const std::optional<ReviewPairingWindowState>& state, const std::optional<ReviewPairingEnd>& lastEnd,
    const FormatLocale& locale) const {
  using K = Screen::Kind;
  if (state && state->pairings < ReviewPairingWindow::pairingsPerOpening) {
    // The pause ends at the exact moment: when now equals coolDownUntil, cooling is already false.
    const bool cooling = state->coolDownUntil && *state->coolDownUntil > now;
    return {K::open, {}, cooling};
  }
  // A record that gets this far has no pairings left, since the test above has taken the others.
  if (!reopening && state) return {K::closed, usedUpMessage(), false};
  if (!reopening && lastEnd) return {K::closed, endMessage(*lastEnd, locale), false};
  return {K::setup, {}, false};
}

std::string ReviewPairingViewModel::setupBody(const std::optional<std::string>& accountEmail) const {
  return "Phones signed in to " + accountEmail.value_or("this account") +
         " can pair with this Mac over the internet, with no one at the Mac.";
}

std::optional<std::string> ReviewPairingViewModel::setupFailureText() const {
  if (!failed) return std::nullopt;
  return "Review Pairing didn’t open. Check your connection and try again.";
}

std::optional<ReviewPairingViewModel::Dialog> ReviewPairingViewModel::dialog(
    const std::optional<std::string>& accountEmail, const FormatLocale& locale) const {
  // Without a pending question there is no dialog. While a run is in flight the dialog stays up
  // with its confirm button disabled, because confirming is cleared only when the run finishes or
  // the owner cancels.
  if (!confirming) return std::nullopt;
  if (*confirming == Confirm::close)
    return Dialog{"Close Review Pairing?", "The review phones are removed from this Mac and the link stops working.",
                  "Close", true, !working};
  // Counted from the model's now, so the date shown is as fresh as the last tick. The factor is
  // widened to 64 bits before multiplying.
  const Date until = now + std::chrono::seconds(std::int64_t(days) * ReviewPairingWindow::daySeconds);
  return Dialog{"Open Review Pairing for " + dayPhrase(days) + "?",
                "Until " + dateText(until, locale) + ", phones signed in to " + accountEmail.value_or("this account") +
                    " can pair with this Mac and control it. Up to 3 at a time.",
                "Open", false, !working};
}

ReviewOpenScreen ReviewPairingViewModel::openScreen(const ReviewPairingWindowState& state, bool cooling,
                                                    const std::optional<std::string>& link,
                                                    const std::optional<std::string>& accountEmail,
                                                    const FormatLocale& locale) const {
  ReviewOpenScreen screen;
  screen.cooling = cooling;
  screen.title = cooling ? "Review Pairing is paused" : "Review Pairing is open";
  // The fallback to now matters only if a caller passes cooling for a record without a pause time.
  screen.instruction = cooling ? "Too many wrong codes. Pairing resumes on its own at " +
                                     timeText(state.coolDownUntil.value_or(now), locale) +
                                     ". Phones already paired keep working."
                               : "Paste this link into the store’s review notes, or let the reviewer scan the code.";
  screen.link = link;
  screen.qrOpacity = cooling ? 0.35 : 1.0;
  screen.copyLabel = copied ? "Copied" : "Copy Link";
  screen.details = {
      {"Expires", dateText(state.expiresAt, locale) + " at " + timeText(state.expiresAt, locale)},
      {"Review phones", std::to_string(state.devices.size()) + " of " + std::to_string(ReviewPairingWindow::phonesKept)},
      {"Pairings", std::to_string(state.pairings) + " of " + std::to_string(ReviewPairingWindow::pairingsPerOpening)},
      {"Signed in as", accountEmail.value_or("")},
  };
  // Limited by the list's size as well, so the index below can't drop under zero and an empty list
  // gives no rows.
  const std::size_t shown = std::min<std::size_t>(state.events.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    // Reads from the back, where the newest event is expected. With 10 events, rows 0 to 7 show
    // entries 9 down to 2.
    const auto& event = state.events[state.events.size() - 1 - i];
    screen.activity.emplace_back(eventText(event), eventTimeText(event.at, now, locale));
  }
  return screen;
}

void ReviewPairingViewModel::setDays(int value) {
  // A value outside the range is moved to the nearest end, so 0 becomes minimumDays.
  days = std::clamp(value, ReviewPairingWindow::minimumDays, ReviewPairingWindow::maximumDays);
}

void ReviewPairingViewModel::pressOpenReviewPairing() {
  // A press during a run is ignored, so it can't replace the question being carried out. Otherwise
  // the old failure text goes before the new attempt.
  if (working) return;
  failed = false;
  confirming = Confirm::open;
}

int ReviewPairingViewModel::beginOpen() {
  working = true;
  // The caller gets the day count as it stood at the start; a later setDays does not alter the run
  // under way.
  return days;
}

// The dialog closes either way. After a failure reopening keeps its value, so an owner who came
// from the closed screen stays on setup and sees the failure text there.
void ReviewPairingViewModel::openFinished(bool opened) {
  if (opened) reopening = false;
  else failed = true;
  working = false;
  confirming.reset();
}

void ReviewPairingViewModel::closeFinished() {
  working = false;
  confirming.reset();
  // With reopening cleared, currentScreen can show the closed screen with its reason instead of
  // going to setup.
  reopening = false;
}

}  // namespace review
