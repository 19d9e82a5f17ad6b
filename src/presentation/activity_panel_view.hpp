#pragma once
// What the floating activity card says of one phone's task: its icon,
// title, subtitle, detail, quoted lines, stop button and the words spoken
// when it shows, and the progress rows of a working task at a moment. The
// window layer only lays these out.
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_activity.hpp"
#include "billing/billing_status.hpp"
#include "presentation/format/locale_format.hpp"
#include "presentation/hud_geometry.hpp"

namespace presentation {

struct ActivityPanelIcon {
  // Empty for the application's own icon, else a kit icon's name.
  std::string kitName;
  HUDColor color;
  double size = 28;
  bool operator==(const ActivityPanelIcon&) const = default;
};

struct ActivityPanelContent {
  ActivityPanelIcon icon;
  std::string title;  // not shown when empty
  std::optional<std::string> subtitle;
  std::optional<std::string> detail;
  std::optional<std::string> stopTitle;  // none: no stop button
  std::vector<std::string> quotedLines;
  std::string announcement;
  bool showsProgress = false;  // a working task's progress rows
  bool operator==(const ActivityPanelContent&) const = default;
};

ActivityPanelContent activityPanelContent(const std::string& deviceName, const agent::AgentActivity& activity,
                                          const billing::BillingStatus* billing, const FormatLocale& locale);

// A working task's progress rows at `uptime` (seconds); none leaves the
// block empty.
struct ActivityPanelProgress {
  std::string phaseWord;
  std::optional<std::string> step;
  std::optional<std::string> waitLine;
  bool operator==(const ActivityPanelProgress&) const = default;
};
std::optional<ActivityPanelProgress> activityPanelProgress(const agent::AgentActivity& activity, double uptime);

// The card's colours and measures.
struct ActivityPanelStyle {
  HUDColor cardFill{30, 34, 54, 1};
  HUDColor cardBorder{255, 255, 255, 0.12};
  HUDColor title{255, 255, 255, 1};
  HUDColor secondary{255, 255, 255, 0.8};
  HUDColor accent{255, 107, 99, 1};
  HUDColor finished{48, 209, 88, 1};
  HUDColor pause{59, 130, 246, 1};
  HUDColor closeGlyph{255, 255, 255, 0.75};
  double closeDisc = 0.12, closeDiscHovered = 0.22;
  double cardWidth = 330, cardRadius = 16, margin = 24;
  double shadowOpacity = 0.5, shadowRadius = 20, shadowY = 16;
};
inline constexpr ActivityPanelStyle activityPanelStyle{};

}  // namespace presentation
