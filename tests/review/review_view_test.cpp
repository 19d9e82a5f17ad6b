#include <gtest/gtest.h>

#include <chrono>

#include "review/review_pairing_view.hpp"

namespace {

using namespace std::chrono_literals;
using review::Date;
using review::ReviewPairingEnd;
using review::ReviewPairingViewModel;
using review::ReviewPairingWindowState;
using Screen = ReviewPairingViewModel::Screen;
using Kind = ReviewPairingWindowState::Event::Kind;

const presentation::FormatLocale en{"en_US", "UTC"};
// 2027-03-04 15:42:00 UTC
const Date march4 = Date(std::chrono::seconds(1'804'174'920));

ReviewPairingWindowState openState(std::int64_t pairings = 0) {
  ReviewPairingWindowState s;
  s.accountTag = protocol::Bytes(16, 1);
  s.secret = protocol::Bytes(32, 2);
  s.openedAt = march4;
  s.expiresAt = march4 + 7 * 24h;
  s.pairings = pairings;
  return s;
}

TEST(ReviewPairingView, TheScreenFollowsTheWindowAndReopening) {
  ReviewPairingViewModel view(march4);
  const ReviewPairingEnd closed{ReviewPairingEnd::Kind::closedByOwner, std::nullopt};
  const ReviewPairingEnd expired{ReviewPairingEnd::Kind::expired, march4};
  using K = Screen::Kind;
  struct Case {
    std::optional<ReviewPairingWindowState> state;
    std::optional<ReviewPairingEnd> end;
    bool reopening;
    Screen expected;
  };
  const Case cases[] = {
      {openState(19), closed, true, {K::open, "", false}},
      {openState(20), std::nullopt, false, {K::closed, "All 20 pairings were used. Open it again for more.", false}},
      {openState(20), std::nullopt, true, {K::setup, "", false}},
      {std::nullopt, closed, false, {K::closed, "You closed it. The review phones were removed from this Mac.", false}},
      {std::nullopt, expired, false,
       {K::closed, "It expired on " + review::dateText(march4, en) + ". The review phones were removed from this Mac.",
        false}},
      {std::nullopt, closed, true, {K::setup, "", false}},
      {std::nullopt, std::nullopt, false, {K::setup, "", false}},
      {std::nullopt, std::nullopt, true, {K::setup, "", false}},
  };
  for (const auto& c : cases) {
    view.reopening = c.reopening;
    EXPECT_EQ(view.currentScreen(c.state, c.end, en), c.expected) << c.expected.message;
  }
  EXPECT_EQ(review::dateText(march4, en), "Mar 4, 2027");

  // Cooling only while the cool-down lies ahead of the view's clock.
  auto cooling = openState();
  cooling.coolDownUntil = march4;
  EXPECT_FALSE(view.currentScreen(cooling, std::nullopt, en).cooling);
  cooling.coolDownUntil = march4 + 1s;
  EXPECT_TRUE(view.currentScreen(cooling, std::nullopt, en).cooling);
}

TEST(ReviewPairingView, ConfirmingAndTheRuns) {
  ReviewPairingViewModel view(march4);
  EXPECT_EQ(view.days, 7);
  EXPECT_FALSE(view.dialog(std::nullopt, en));
  view.failed = true;
  view.pressOpenReviewPairing();
  EXPECT_FALSE(view.failed);
  auto dialog = view.dialog(std::nullopt, en);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Open Review Pairing for 7 days?");
  EXPECT_EQ(dialog->body, "Until Mar 11, 2027, phones signed in to this account can pair with this Mac and control it. "
                          "Up to 3 at a time.");
  view.setDays(1);
  EXPECT_EQ(view.dialog(std::string("owner@example.com"), en)->title, "Open Review Pairing for 1 day?");
  view.setDays(99);
  EXPECT_EQ(view.days, 30);

  // A failing open after "Open Again…" keeps the set-up screen with the failure line.
  view.pressOpenAgain();
  EXPECT_EQ(view.beginOpen(), 30);
  EXPECT_FALSE(view.dialog(std::nullopt, en)->confirmEnabled);
  EXPECT_FALSE(view.setupOpenEnabled());
  view.openFinished(false);
  EXPECT_TRUE(view.failed);
  EXPECT_TRUE(view.reopening);
  EXPECT_FALSE(view.confirming);
  EXPECT_EQ(view.setupFailureText(), "Review Pairing didn’t open. Check your connection and try again.");
  view.pressOpenReviewPairing();
  view.beginOpen();
  view.openFinished(true);
  EXPECT_FALSE(view.reopening);
  EXPECT_FALSE(view.failed);

  view.pressCloseReviewPairing();
  EXPECT_EQ(view.dialog(std::nullopt, en),
            (ReviewPairingViewModel::Dialog{"Close Review Pairing?",
                                            "The review phones are removed from this Mac and the link stops working.",
                                            "Close", true, true}));
  view.beginClose();
  view.pressCancelDialog();  // the run goes on
  EXPECT_TRUE(view.working);
  view.closeFinished();
  EXPECT_FALSE(view.working);
  EXPECT_EQ(view.setupBody(std::string("owner@example.com")),
            "Phones signed in to owner@example.com can pair with this Mac over the internet, with no one at the Mac.");
}

TEST(ReviewPairingView, TheOpenScreenShowsLimitsAndTheNewestEightEvents) {
  ReviewPairingViewModel view(march4);
  auto state = openState(4);
  state.devices = {{protocol::Uuid::random(), march4}};
  for (int i = 0; i < 9; ++i) state.events.push_back({march4 - std::chrono::hours(i == 0 ? 30 : 0), Kind::wrongCode, {}, {}});
  state.events[0] = {march4 - 30h, Kind::opened, std::nullopt, 1};
  state.events.back() = {march4, Kind::opened, std::nullopt, 30};
  const auto screen = view.openScreen(state, false, std::string("mactavrin://review-pair?v=1"), std::nullopt, en);
  EXPECT_EQ(screen.title, "Review Pairing is open");
  EXPECT_EQ(screen.qrOpacity, 1.0);
  EXPECT_EQ(screen.copyLabel, "Copy Link");
  const auto at = presentation::hourMinuteText(state.expiresAt, en);
  EXPECT_EQ(screen.details, (std::vector<std::pair<std::string, std::string>>{
                                {"Expires", "Mar 11, 2027 at " + at},
                                {"Review phones", "1 of 3"},
                                {"Pairings", "4 of 20"},
                                {"Signed in as", ""}}));
  ASSERT_EQ(screen.activity.size(), 8u);  // the oldest of nine is left out
  EXPECT_EQ(screen.activity.front().first, "Opened for 30 days");
  EXPECT_EQ(screen.activity.front().second, "Today, " + presentation::hourMinuteText(march4, en));
  EXPECT_EQ(screen.activity.back().first, "Wrong code");

  state.events.resize(1);
  const auto one = view.openScreen(state, true, std::nullopt, std::nullopt, en);
  EXPECT_EQ(one.activity, (std::vector<std::pair<std::string, std::string>>{
                              {"Opened for 1 day", "Mar 3, " + presentation::hourMinuteText(march4 - 30h, en)}}));
  EXPECT_EQ(one.title, "Review Pairing is paused");
  EXPECT_EQ(one.qrOpacity, 0.35);
  EXPECT_FALSE(one.link);

  ReviewPairingWindowState::Event bare{march4, Kind::opened, std::nullopt, std::nullopt};
  EXPECT_EQ(review::eventText(bare), "Opened");
  view.copiedLink();
  EXPECT_EQ(view.openScreen(state, false, std::nullopt, std::nullopt, en).copyLabel, "Copied");
  view.copyTimerEnded();
  EXPECT_FALSE(view.copied);
}

TEST(ReviewPairingView, TheHiddenCommandNeedsEligibilityAndAlt) {
  review::OptionKeyMonitor alt;
  int changes = 0;
  alt.onChange = [&] { ++changes; };
  EXPECT_FALSE(review::showsReviewPairingCommand(true, alt.held()));
  alt.modifiersChanged(true);
  EXPECT_TRUE(review::showsReviewPairingCommand(true, alt.held()));
  EXPECT_FALSE(review::showsReviewPairingCommand(false, alt.held()));
  alt.modifiersChanged(true);  // Shift pressed while Alt stays down
  EXPECT_TRUE(alt.held());
  alt.modifiersChanged(false);
  EXPECT_FALSE(review::showsReviewPairingCommand(true, alt.held()));
  EXPECT_EQ(changes, 3);
  // Choosing an item drawn before the flag went opens nothing.
  EXPECT_FALSE(review::opensReviewPairingWindow(false));
  EXPECT_TRUE(review::opensReviewPairingWindow(true));
}

TEST(ReviewPairingView, TheDaysMenuRunsFromOneDayToThirty) {
  const auto choices = review::dayChoices();
  ASSERT_EQ(choices.size(), 30u);
  EXPECT_EQ(choices.front(), "1 day");
  EXPECT_EQ(choices[1], "2 days");
  EXPECT_EQ(choices.back(), "30 days");
  EXPECT_EQ(review::dayRangeText(), "1 to 30 days");
}

}  // namespace
