/*
 * Checks the info cards from three sides: the names and words of the topics, where a card and its
 * caret land, and how the presenter opens, switches and closes cards. Placement is tested as a
 * plain calculation on an anchor, a layer size and a card height. The presenter runs against
 * Monitors, a fake key monitor that logs installs and removals, so the tests can compare the whole
 * order of calls.
 */
#include "presentation/info_popover.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace presentation;

TEST(InfoTopics, RawValuesTitlesAndLabels) {
  // Going there and back also covers a topic added later, provided it is in allInfoTopics. The
  // lookup is case-sensitive, so a capital A below finds nothing.
  for (auto topic : allInfoTopics) EXPECT_EQ(infoTopicFrom(rawValue(topic)), topic);
  EXPECT_EQ(infoTopicFrom("AnywhereAccess"), std::nullopt);
  EXPECT_EQ(infoTopicFrom(""), std::nullopt);
  EXPECT_EQ(infoButtonLabel(InfoTopic::automaticUpdates), "More about Automatically check for updates");
  EXPECT_EQ(infoBody(InfoTopic::anywhereAccess),
            "Lets your phone reach this Mac from anywhere over an encrypted connection.");
}

TEST(InfoCardPlacement, StaysInsideTheLayerWithTheCaretOnTheAnchor) {
  struct Case {
    const char* what;
    InfoAnchor anchor;
    double width, height, cardHeight;
    InfoCardPlacement expected;
  };
  // The card is 280 wide, keeps 16 from the layer's edges and sits 10 from the anchor. With the
  // anchor centred at 300, a caret at 44 puts the card at 256. Centred at 590, the card stops at
  // 600 - 16 - 280 = 304, and the caret, which would be at 286, is lowered to 262 to stay 18 from
  // the card's edge. Above the anchor, y is 600 - 10 - 120 = 470.
  const Case cases[] = {
      {"centre 20 from the leading edge: card at the margin, caret raised to 18",
       {12.5, 100, 27.5, 115}, 600, 700, 90, {16, 125, 18, true, 18.0 / 280, 0}},
      {"centre 10 from the trailing edge: card against the right margin, caret lowered to 262",
       {582.5, 100, 597.5, 115}, 600, 700, 90, {304, 125, 262, true, 262.0 / 280, 0}},
      {"preferred caret at 44",
       {292.5, 100, 307.5, 115}, 600, 700, 90, {256, 125, 44, true, 44.0 / 280, 0}},
      {"a layer narrower than 312 starts the card at 16 and lets it overflow",
       {200, 100, 215, 115}, 300, 700, 90, {16, 125, 191.5, true, 191.5 / 280, 0}},
      {"near the bottom in the lower half: above, by the measured height",
       {292.5, 600, 307.5, 615}, 600, 700, 120, {256, 470, 44, false, 44.0 / 280, 1}},
      {"near the bottom of a short layer in its upper half: below, pushed up",
       {292.5, 40, 307.5, 55}, 600, 150, 90, {256, 44, 44, true, 44.0 / 280, 0}},
      {"a card taller than the layer never starts above the top margin",
       {292.5, 40, 307.5, 55}, 600, 150, 400, {256, 16, 44, true, 44.0 / 280, 0}},
      {"the side test uses 90, not the measured height",
       {292.5, 484, 307.5, 499}, 600, 615, 300, {256, 299, 44, true, 44.0 / 280, 0}},
  };
  // In the last case 499 + 10 + 90 is 599, just within 615 - 16, so the card goes below; its real
  // height of 300 then pushes it up to 615 - 16 - 300 = 299.
  for (const auto& c : cases)
    EXPECT_EQ(placeInfoCard(c.anchor, c.width, c.height, c.cardHeight), c.expected) << c.what;
}

// Both callbacks capture this, so a Monitors object must outlive the presenter that uses it and
// must not be moved.
struct Monitors {
  std::vector<std::string> calls;
  bool refuse = false;
  InfoPresenter::MonitorHandle next = 1;
  InfoPresenter::KeyMonitor monitor() {
    return {[this]() -> std::optional<InfoPresenter::MonitorHandle> {
              // Logged before the refusal, so a failed attempt still shows in calls. It uses up no
              // handle, and the next success gets 1.
              calls.push_back("install");
              if (refuse) return std::nullopt;
              return next++;
            },
            [this](InfoPresenter::MonitorHandle h) { calls.push_back("remove " + std::to_string(h)); }};
  }
};

TEST(InfoPresenter, OpensSwitchesAndClosesWithOneMonitor) {
  Monitors monitors;
  InfoPresenter presenter(monitors.monitor());
  std::vector<InfoPresenter::Change> changes;
  presenter.onChange = [&](InfoPresenter::Change change) { changes.push_back(change); };

  // Closing while nothing is open changes nothing.
  presenter.close();
  EXPECT_TRUE(changes.empty());

  presenter.toggle(InfoTopic::anywhereAccess);
  EXPECT_EQ(presenter.open(), InfoTopic::anywhereAccess);
  presenter.toggle(InfoTopic::openAtLogin);  // switches, no close step
  EXPECT_EQ(presenter.open(), InfoTopic::openAtLogin);
  // Switching keeps the installed monitor, so the second topic adds no install.
  EXPECT_EQ(monitors.calls, (std::vector<std::string>{"install"}));
  presenter.toggle(InfoTopic::openAtLogin);
  EXPECT_EQ(presenter.open(), std::nullopt);
  EXPECT_FALSE(presenter.monitorInstalled());
  EXPECT_EQ(changes, (std::vector{InfoPresenter::Change::shown, InfoPresenter::Change::shown, InfoPresenter::Change::closed}));

  // Escape closes an open card and is swallowed; with none open it passes.
  EXPECT_FALSE(presenter.keyDown(true));
  presenter.show(InfoTopic::automaticUpdates);
  // A key other than Escape passes on and leaves the card open for the next check.
  EXPECT_FALSE(presenter.keyDown(false));
  EXPECT_TRUE(presenter.keyDown(true));
  EXPECT_EQ(presenter.open(), std::nullopt);
  EXPECT_EQ(monitors.calls, (std::vector<std::string>{"install", "remove 1", "install", "remove 2"}));
}

TEST(InfoPresenter, WorksWithoutAMonitorAndTriesAgainNextTime) {
  Monitors monitors;
  monitors.refuse = true;
  {
    // The inner scope destroys the presenter before calls is compared. Its card is still open
    // then, so the final removal comes from the destructor.
    InfoPresenter presenter(monitors.monitor());
    presenter.show(InfoTopic::anywhereAccess);
    EXPECT_EQ(presenter.open(), InfoTopic::anywhereAccess);
    EXPECT_FALSE(presenter.monitorInstalled());
    // Nothing was installed, so closing must log no removal.
    presenter.close();
    monitors.refuse = false;
    presenter.show(InfoTopic::anywhereAccess);
    EXPECT_TRUE(presenter.monitorInstalled());
  }
  // A presenter that goes takes its monitor with it.
  EXPECT_EQ(monitors.calls, (std::vector<std::string>{"install", "install", "remove 1"}));
}

}  // namespace
