#pragma once
// What the notch HUD's row shows for the presenter's published values: the
// leading icon, the words and their tone, whether the application's icon
// follows, and the body's measures.
#include <optional>
#include <string>

#include "presentation/hud_geometry.hpp"
#include "protocol/bytes.hpp"
#include "task/hud_timeline.hpp"

namespace presentation {

enum class HUDLeadingIcon {
  phone,
  orbThinking,
  orbWorkingFast,
  orbResearching,
  orbWaiting,
  orbWorking,
  shield,
  done,
  stopped,
  blocked,
  failed,
  partial,
  needsAction,
  paused,
};

struct HUDViewValues {
  std::optional<HUDTimeline::Shown> shown;
  std::optional<std::string> appBundleID;
  bool takeOver = false;
  bool handoverAtMac = false;
  MacHUDGeometry geometry;
  // The PNG of the application of `appBundleID`; none when none is installed.
  std::optional<protocol::Bytes> appIcon;
  bool operator==(const HUDViewValues&) const = default;
};

struct HUDRow {
  HUDState state = HUDState::thinking;
  HUDLeadingIcon icon = HUDLeadingIcon::orbThinking;
  double iconSize = 20;
  std::string text;
  std::string accessibilityLabel;
  HUDColor wordColor;
  bool calm = false;
  bool showsAppIcon = false;
  // What the trailing place draws: the application's PNG while it shows.
  std::optional<protocol::Bytes> appIcon;
  double bodyWidth = 230;
  double topSpacer = 30;
  double shineSeconds = 2;
  bool operator==(const HUDRow&) const = default;
};

bool isCalm(HUDState state);
// None while nothing is shown.
std::optional<HUDRow> hudRow(const HUDViewValues& values, const HUDSpec& measures = HUDSpec::standard());

}  // namespace presentation
