#pragma once
// What the update views show, decided from the update state: the sidebar
// card, the Software Update settings group, the two update sheets and the
// relaunch dialog. The window only lays these out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/update_state.hpp"

namespace updates {

struct SidebarCardContent {
  bool drawn = false;
  std::string icon;  // "arrow.down.to.line", "arrow.clockwise", "exclamationmark.triangle"
  bool failureTone = false;  // failure red instead of the update accent
  std::string title;
  std::string subtitle;
  // The bottom element: a button, or the bar.
  std::optional<std::string> buttonTitle;
  std::string action;  // "install", "retry" or "relaunch"
  bool bar = false;
  std::optional<double> fraction;  // bar only; none: the moving bar
  bool operator==(const SidebarCardContent&) const = default;
};
SidebarCardContent sidebarCard(const MacUpdateState& state);

struct SoftwareUpdateGroupContent {
  std::string versionLine;
  // A progress line with its turning icon, or the kit's status view.
  enum class Status { none, line, statusView };
  Status status = Status::none;
  std::string statusText;
  bool spinning = false;
  enum class Tone { success, error };
  Tone tone = Tone::success;  // the status view's
  enum class Button { none, download, updateNow, check };
  Button button = Button::none;
  std::string buttonTitle;
  bool buttonPrimary = false;
  bool buttonEnabled = true;
  bool automaticChecks = true;
  std::optional<std::string> lastCheckedLine;
  // Web path: the download's SHA-256 as the manifest gives it.
  std::optional<std::string> sha256Line;
  bool operator==(const SoftwareUpdateGroupContent&) const = default;
};
SoftwareUpdateGroupContent softwareUpdateGroup(const MacUpdateState& state, platform::WallClock::time_point now,
                                               const std::string& timeZone, const std::string& locale);
// The answer the group's button gives (an UpdateViewState name): none while
// the button is absent or dimmed.
std::optional<std::string> groupButtonAction(const SoftwareUpdateGroupContent& group);

// Where the sidebar card's thin bar is filled, in the bar's own points: the
// fraction received from the left edge (never thinner than 4), or without a
// fraction a 56-point segment that sweeps in from the left and out at the
// right every 1.4 s, held at one place when motion is reduced.
struct UpdateBarFill {
  double x = 0;
  double width = 0;
  bool operator==(const UpdateBarFill&) const = default;
};
UpdateBarFill updateBarFill(const std::optional<double>& fraction, double barWidth, double seconds, bool reduceMotion);

struct UpdateSheetContent {
  std::string title;
  std::string message;                // available sheet
  std::vector<std::string> notes;     // available sheet
  double fraction = 0;                // downloading sheet
  std::string progressText;           // downloading sheet
  bool operator==(const UpdateSheetContent&) const = default;
};
UpdateSheetContent availableSheet(const MacUpdateState::Update& update, const std::string& currentVersion,
                                  const std::string& currentBuild);
UpdateSheetContent downloadingSheet(const MacUpdateState::Update& update, std::uint64_t received,
                                    std::optional<std::uint64_t> expected);
UpdateSheetContent relaunchDialog(const std::string& version);

class MacUpdater;
// Carries out an answer of the update views (UpdateViewState's names) on
// the updater, on the host thread; the names only the window keeps
// ("relaunch", "wait") and unknown ones do nothing.
void perform(MacUpdater& updater, std::string_view action);

}  // namespace updates
