// The HUD row's words, icon and tone for the presenter's values.
#include "presentation/hud_view.hpp"

#include <gtest/gtest.h>

namespace {

using presentation::HUDLeadingIcon;
using presentation::HUDState;
using presentation::HUDViewValues;

// Builds a shown row for one state with an application id and picture always filled in, so a row
// without the picture has left it out by its own rule and not for lack of data.
HUDViewValues values(HUDState state, bool takeOver = false, bool handover = false,
                     std::optional<std::string> line = std::nullopt) {
  HUDViewValues v;
  // shown must hold a value before its fields are written; left empty, as in a default
  // HUDViewValues, it makes hudRow return no row.
  v.shown = presentation::HUDTimeline::Shown{};
  v.shown->state = state;
  v.shown->line = std::move(line);
  v.appBundleID = "org.example.mail";
  v.appIcon = protocol::Bytes{0x89, 'P', 'N', 'G'};
  v.takeOver = takeOver;
  v.handoverAtMac = handover;
  return v;
}

TEST(HUDRow, WordsIconAndAppIcon) {
  // An empty text means the words are not checked for that case, while the icon, its size and the
  // app picture still are.
  struct Case {
    const char* name;
    HUDViewValues values;
    std::string text;
    HUDLeadingIcon icon;
    double iconSize;
    bool appIcon;
  };
  // Taking over changes the cooking row entirely: the phone icon and its words replace the orb,
  // and the app picture goes. A failed row falls back to "Ended" when its line is absent or empty.
  const Case cases[] = {
      {"cooking", values(HUDState::cooking), "Tavrin is cooking", HUDLeadingIcon::orbWorkingFast, 20, true},
      {"phone in control", values(HUDState::cooking, true), "Your phone is in control", HUDLeadingIcon::phone, 20,
       false},
      {"waiting on the phone", values(HUDState::waiting), "Waiting on your phone", HUDLeadingIcon::orbWaiting, 20,
       false},
      {"waiting at the computer", values(HUDState::waiting, false, true), "Waiting for you",
       HUDLeadingIcon::orbWaiting, 20, false},
      {"failed without a line", values(HUDState::failed), "Ended", HUDLeadingIcon::failed, 20, false},
      {"failed with an empty line", values(HUDState::failed, false, false, ""), "Ended", HUDLeadingIcon::failed, 20,
       false},
      {"failed with a line", values(HUDState::failed, false, false, "Mail is not installed"), "Mail is not installed",
       HUDLeadingIcon::failed, 20, false},
      {"stopped", values(HUDState::stopped), "", HUDLeadingIcon::stopped, 22, false},
      {"checking", values(HUDState::checking), "", HUDLeadingIcon::orbResearching, 20, true},
      {"usage paused", values(HUDState::usagePaused), "", HUDLeadingIcon::paused, 20, false},
  };
  for (const auto& c : cases) {
    const auto row = presentation::hudRow(c.values);
    ASSERT_TRUE(row) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(row->text, c.text) << c.name;
      // The spoken label is the visible words behind the name and a comma, so the two must change
      // together.
      EXPECT_EQ(row->accessibilityLabel, "Tavrin, " + c.text) << c.name;
    }
    EXPECT_EQ(row->icon, c.icon) << c.name;
    EXPECT_EQ(row->iconSize, c.iconSize) << c.name;
    EXPECT_EQ(row->showsAppIcon, c.appIcon) << c.name;
    // The picture goes with the decision, never without it.
    EXPECT_EQ(row->appIcon, c.appIcon ? c.values.appIcon : std::nullopt) << c.name;
  }
  // No installed application: nothing in its place.
  auto uninstalled = values(HUDState::cooking);
  // A cooking row would show the picture, so here the absent data alone leaves it empty.
  uninstalled.appIcon.reset();
  EXPECT_FALSE(presentation::hudRow(uninstalled)->appIcon);
  EXPECT_FALSE(presentation::hudRow(HUDViewValues{}));
}

TEST(HUDRow, ToneShineAndMeasures) {
  EXPECT_EQ(presentation::hudRow(values(HUDState::stopped))->wordColor, (presentation::HUDColor{248, 113, 113, 1}));
  EXPECT_EQ(presentation::hudRow(values(HUDState::done))->wordColor, (presentation::HUDColor{219, 222, 229, 1}));
  // The shine on done takes 4 s, twice as long as on cooking.
  EXPECT_EQ(presentation::hudRow(values(HUDState::done))->shineSeconds, 4);
  EXPECT_EQ(presentation::hudRow(values(HUDState::cooking))->shineSeconds, 2);
  auto plain = values(HUDState::cooking);
  EXPECT_EQ(presentation::hudRow(plain)->topSpacer, 30) << "6 under a 24-point menu bar";
  EXPECT_EQ(presentation::hudRow(plain)->bodyWidth, 230);
  // The top spacer follows the last number: 37 + 6 is 43, as 24 + 6 gave 30 before. The body width
  // moves with the new geometry too, from 230 to 240.
  plain.geometry = {32, 200, 37};
  EXPECT_EQ(presentation::hudRow(plain)->topSpacer, 43);
  EXPECT_EQ(presentation::hudRow(plain)->bodyWidth, 240);
  int calm = 0;
  // Each true adds 1, so a new or reclassified calm state changes this count and has to be entered
  // here on purpose.
  for (auto state : presentation::allHUDStates) calm += presentation::isCalm(state);
  EXPECT_EQ(calm, 7);
}

}  // namespace
