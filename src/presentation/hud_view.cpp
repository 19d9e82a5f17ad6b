/*
 * Translates the presenter's published values into one row ready to draw. hudRow takes the state
 * as its base and lets phone control override the icon, the words and the application's icon,
 * while tone, colour and shine still follow the state. The body's measures come from the same
 * geometry that places the panel.
 */
#include "presentation/hud_view.hpp"

#include <algorithm>

#include "presentation/hud_artwork.hpp"

namespace presentation {

bool isCalm(HUDState state) {
  switch (state) {
    case HUDState::waiting:
    case HUDState::approval:
    case HUDState::done:
    case HUDState::stopped:
    case HUDState::blocked:
    case HUDState::failed:
    case HUDState::paused:
      return true;
    // A state not listed counts as not calm. That includes usagePaused, although it shares its
    // icon with paused.
    default:
      return false;
  }
}

namespace {

HUDLeadingIcon iconFor(HUDState state) {
  switch (state) {
    case HUDState::listening:
    case HUDState::thinking:
    case HUDState::speaking:
      return HUDLeadingIcon::orbThinking;
    case HUDState::cooking:
    case HUDState::retrying:
      return HUDLeadingIcon::orbWorkingFast;
    case HUDState::checking:
      return HUDLeadingIcon::orbResearching;
    case HUDState::waiting:
      return HUDLeadingIcon::orbWaiting;
    case HUDState::pausing:
      return HUDLeadingIcon::orbWorking;
    case HUDState::approval:
      return HUDLeadingIcon::shield;
    case HUDState::done:
      return HUDLeadingIcon::done;
    case HUDState::stopped:
      return HUDLeadingIcon::stopped;
    case HUDState::blocked:
      return HUDLeadingIcon::blocked;
    case HUDState::failed:
      return HUDLeadingIcon::failed;
    case HUDState::partial:
      return HUDLeadingIcon::partial;
    case HUDState::needsAction:
      return HUDLeadingIcon::needsAction;
    case HUDState::usagePaused:
    case HUDState::paused:
      return HUDLeadingIcon::paused;
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that checks
  // enum switches can point out a newly added state.
  return HUDLeadingIcon::orbThinking;
}

}  // namespace

std::optional<HUDRow> hudRow(const HUDViewValues& values, const HUDSpec& measures) {
  if (!values.shown) return std::nullopt;
  const auto state = values.shown->state;
  HUDRow row;
  row.state = state;
  row.calm = isCalm(state);
  row.icon = values.takeOver ? HUDLeadingIcon::phone : iconFor(state);
  row.iconSize = !values.takeOver && state == HUDState::stopped ? 22 : measures.iconSize;
  // The order is the priority: phone control hides even a failure. A failed state with a missing
  // or empty line falls through to the state's standard words.
  if (values.takeOver)
    row.text = "Your phone is in control";
  else if (state == HUDState::waiting && values.handoverAtMac)
    row.text = "Waiting for you";
  else if (state == HUDState::failed && values.shown->line && !values.shown->line->empty())
    row.text = *values.shown->line;
  else
    row.text = std::string(line(state));
  // Built from the final text, so it must follow the choice above.
  row.accessibilityLabel = "Tavrin, " + row.text;
  row.wordColor = state == HUDState::stopped ? HUDColor{248, 113, 113, 1} : HUDColor{219, 222, 229, 1};
  row.showsAppIcon = !values.takeOver && values.appBundleID &&
                     (state == HUDState::cooking || state == HUDState::checking || state == HUDState::retrying);
  if (row.showsAppIcon) row.appIcon = values.appIcon;
  row.bodyWidth = hudBodyWidth(values.geometry, measures);
  // Clears the taller of housing and bar by 6, the same gap hudPanelFrame counts in its height.
  // With no housing and a bar of 24 this is 30.
  row.topSpacer = std::max(values.geometry.notchHeight, values.geometry.menuBarHeight) + 6;
  row.shineSeconds = hudShine(state).duration;
  return row;
}

}  // namespace presentation
