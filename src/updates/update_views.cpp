#include "updates/update_views.hpp"

#include <algorithm>
#include <cmath>

#include "updates/mac_updater.hpp"

namespace updates {

using SK = MacUpdateState::Sidebar::Kind;
using PK = MacUpdateState::Phase::Kind;

SidebarCardContent sidebarCard(const MacUpdateState& state) {
  const auto s = state.sidebar();
  SidebarCardContent c;
  c.icon = "arrow.down.to.line";
  switch (s.kind) {
    case SK::available:
      c.drawn = true;
      c.title = "Update available";
      c.subtitle = "Tavrin " + s.update.version;
      c.buttonTitle = state.web ? "Download" : "Update Now";
      c.action = "install";
      break;
    case SK::downloading:
      c.drawn = true;
      c.title = "Downloading " + s.update.version;
      c.subtitle = downloadProgressText(s.received, s.expected);
      c.bar = true;
      if (s.expected)
        c.fraction = *s.expected == 0 ? 0.0 : std::min(double(s.received) / double(*s.expected), 1.0);
      break;
    case SK::verifying:
    case SK::installing:
      c.drawn = true;
      c.title = "Installing " + s.update.version;
      c.subtitle = "Tavrin relaunches";
      c.bar = true;
      break;
    case SK::waitingForTask:
      c.drawn = true;
      c.icon = "arrow.clockwise";
      c.title = "Ready to update";
      c.subtitle = "After this task";
      c.buttonTitle = "Relaunch Now";
      c.action = "relaunch";
      break;
    case SK::failed:
      c.drawn = true;
      c.icon = "exclamationmark.triangle";
      c.failureTone = true;
      c.title = "Update didn’t finish";
      c.subtitle = "Nothing was installed";
      c.buttonTitle = "Try Again";
      c.action = "retry";
      break;
    case SK::upToDate:
    case SK::checking:
    case SK::couldntCheck:
    case SK::updated:
      c.icon.clear();
      break;
  }
  return c;
}

SoftwareUpdateGroupContent softwareUpdateGroup(const MacUpdateState& state, platform::WallClock::time_point now,
                                               const std::string& timeZone, const std::string& locale) {
  using G = SoftwareUpdateGroupContent;
  G g;
  g.versionLine = "Tavrin " + state.version + " (" + state.build + ")";
  auto line = [&](std::string text, bool spinning) {
    g.status = G::Status::line;
    g.statusText = std::move(text);
    g.spinning = spinning;
  };
  const auto phase = state.phase ? std::optional(state.phase->kind) : std::nullopt;
  if (phase == PK::downloading) line("Downloading…", true);
  else if (phase == PK::verifying) line("Verifying…", true);
  else if (phase == PK::waitingForTask) line("Installs after this task", true);
  else if (phase == PK::installing) line("Installing…", true);
  else if (state.checking) line("Checking…", true);
  else if (state.lastResult == MacUpdateState::LastResult::upToDate) {
    g.status = G::Status::statusView;
    g.statusText = "Up to date";
  } else if (state.lastResult == MacUpdateState::LastResult::updateAvailable && state.available) {
    line("Update available · " + state.available->version, false);
  } else if (state.lastResult == MacUpdateState::LastResult::failed) {
    g.status = G::Status::statusView;
    g.statusText = "Update check didn’t finish";
    g.tone = G::Tone::error;
  }
  const bool canInstall = !state.web && !state.checking && state.available && !state.phase;
  if (state.canOpenDownload()) {
    g.button = G::Button::download;
    g.buttonTitle = "Download";
    g.buttonPrimary = true;
  } else if (canInstall) {
    g.button = G::Button::updateNow;
    g.buttonTitle = "Update Now";
    g.buttonPrimary = true;
  } else if (!state.phase) {
    g.button = G::Button::check;
    g.buttonTitle = "Check for Updates";
    g.buttonEnabled = state.canCheck && !state.checking;
  }
  g.automaticChecks = state.automaticChecks;
  if (state.lastChecked) g.lastCheckedLine = lastCheckedText(*state.lastChecked, now, timeZone, locale);
  if (state.canOpenDownload() && state.downloadSHA256) g.sha256Line = "SHA-256 " + *state.downloadSHA256;
  return g;
}

UpdateSheetContent availableSheet(const MacUpdateState::Update& update, const std::string& currentVersion,
                                  const std::string& currentBuild) {
  UpdateSheetContent c;
  c.title = "A new version of Tavrin is available";
  c.message = "Tavrin " + update.version + " (" + update.build + ") is ready to install. You have " + currentVersion +
              " (" + currentBuild + ").";
  c.notes = update.notes;
  return c;
}

UpdateSheetContent downloadingSheet(const MacUpdateState::Update& update, std::uint64_t received,
                                    std::optional<std::uint64_t> expected) {
  UpdateSheetContent c;
  c.title = "Downloading Tavrin " + update.version + "…";
  c.fraction = expected && *expected != 0 ? std::min(double(received) / double(*expected), 1.0) : 0.0;
  c.progressText = downloadProgressText(received, expected);
  return c;
}

std::optional<std::string> groupButtonAction(const SoftwareUpdateGroupContent& group) {
  using B = SoftwareUpdateGroupContent::Button;
  if (!group.buttonEnabled) return std::nullopt;
  switch (group.button) {
    case B::download: return "download";
    case B::updateNow: return "install";
    case B::check: return "check";
    case B::none: break;
  }
  return std::nullopt;
}

UpdateBarFill updateBarFill(const std::optional<double>& fraction, double barWidth, double seconds, bool reduceMotion) {
  if (fraction) return {0, std::max(barWidth * *fraction, 4.0)};
  constexpr double sweep = 1.4;
  constexpr double segment = 56;
  const double phase = reduceMotion ? 0.35 : std::fmod(seconds, sweep) / sweep;
  return {phase * (barWidth + segment) - segment, segment};
}

UpdateSheetContent relaunchDialog(const std::string& version) {
  UpdateSheetContent c;
  c.title = "Stop the task and relaunch?";
  c.message = "Tavrin is working on a task. Relaunching now stops it, then installs " + version + ".";
  return c;
}

void perform(MacUpdater& updater, std::string_view action) {
  if (action == "check") updater.checkNow();
  else if (action == "install") updater.install();
  else if (action == "retry") updater.retryUpdate();
  else if (action == "notes") updater.showUpdateNotes();
  else if (action == "cancel") updater.cancelDownload();
  else if (action == "download") updater.openDownload();
  else if (action == "automaticOn") updater.setAutomaticChecks(true);
  else if (action == "automaticOff") updater.setAutomaticChecks(false);
  else if (action == "later") updater.dismissUpdateSheet();
  else if (action == "installFromSheet") updater.installFromSheet();
  else if (action == "stopAndRelaunch") updater.stopTaskAndRelaunch();
}

}  // namespace updates
