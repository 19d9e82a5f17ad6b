/*
 * Turns a Mac snapshot into the labels, tones, rows and numbers that the pages show. Functions
 * that pick a status return a label with a tone, and the tone alone decides the indicator drawn
 * beside it. Where several facts compete, the order of the tests sets which one is told, so
 * reordering them changes what the user reads. The checklist's appearance tracker is the one piece
 * that keeps state between calls; the rest depends on its arguments.
 */
#include "presentation/home_pages.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace presentation {

using app::MacAnywhereDisplay;
using app::MacSnapshot;
using app::MacTaskReadiness;
using AKind = MacAnywhereDisplay::Kind;

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added tone. The final return covers values outside the enum.
std::string_view toneName(StatusTone tone) {
  switch (tone) {
    case StatusTone::success: return "success";
    case StatusTone::error: return "error";
    case StatusTone::neutral: return "neutral";
    case StatusTone::progress: return "progress";
    case StatusTone::unavailable: return "unavailable";
    case StatusTone::connecting: return "connecting";
    case StatusTone::reaching: return "reaching";
    case StatusTone::warning: return "warning";
  }
  return "neutral";
}

// The asset and colour names are string views that the indicator doesn't own, so they must come
// from storage that outlives it, as these literals do. Fields that a kind doesn't use still get
// fixed values, which keeps the defaulted equality meaningful.
StatusIndicator statusIndicator(StatusTone tone) {
  using K = StatusIndicator::Kind;
  auto image = [](std::string_view name) { return StatusIndicator{K::image, name, {}, 14, 14, 0, LaneDirection::toMac}; };
  auto icon = [](std::string_view colour) {
    return StatusIndicator{K::icon, "exclamationmark-circle-fill", colour, 14, 14, 16, LaneDirection::toMac};
  };
  auto lane = [](LaneDirection direction) { return StatusIndicator{K::lane, {}, {}, 30, 16, 0, direction}; };
  switch (tone) {
    case StatusTone::success: return image("status-success");
    case StatusTone::error: return image("status-error");
    case StatusTone::neutral: return image("status-neutral");
    case StatusTone::progress: return image("status-progress");
    case StatusTone::unavailable: return icon("macNeutral");
    case StatusTone::connecting: return lane(LaneDirection::toMac);
    case StatusTone::reaching: return lane(LaneDirection::reach);
    case StatusTone::warning: return icon("macWarning");
  }
  return image("status-neutral");
}

// The most basic obstacle wins: a missing network hides the readiness title, and a readiness title
// hides the peers. "Ready" therefore means the network is up, there is no readiness title and no
// other peer is present.
StatusLine thisMacStatus(const MacSnapshot& s) {
  if (!s.networkUp) return {"Offline", StatusTone::error};
  if (auto title = readinessTitle(s.readiness))
    return {std::string(*title), s.readiness == MacTaskReadiness::starting ? StatusTone::connecting : StatusTone::error};
  const auto others = s.otherPeers();
  if (others.empty()) return {"Ready", StatusTone::success};
  // One streaming peer is enough to drop "Idle", however many others are quiet.
  const bool streaming = std::any_of(others.begin(), others.end(),
                                     [](const auto& peer) { return peer.video == video::VideoPresence::streaming; });
  return {streaming ? "Connected" : "Connected \u00B7 Idle", StatusTone::success};
}

std::optional<HomeUsageRow> homeUsageRow(bool taskRunning, const HomeUsageSource* source) {
  if (taskRunning || !source) return std::nullopt;
  // Short-circuiting matters: a signed-out account is never asked about checkout, and the row is
  // built only after all three answers are yes. That row may itself be absent.
  if (!source->isSignedIn() || !source->hasCheckout() || !source->canUpgrade()) return std::nullopt;
  return source->usageRow();
}

double usageRingFraction(double remaining) {
  // Clamping can't catch this case: comparisons with NaN are false, so clamp would hand it back.
  // Infinities do clamp, to 0 or 1.
  if (std::isnan(remaining)) return 0;
  return std::clamp(remaining, 0.0, 1.0);
}

bool showsChecklist(const MacSnapshot& s) { return s.paired.empty(); }

std::string checklistCount(const MacSnapshot& s) {
  // Any number of paired phones counts as one step. With screen recording allowed, accessibility
  // not, and two phones paired, this gives "2 of 3".
  const int done = int(s.screenRecording) + int(s.accessibility) + int(!s.paired.empty());
  return std::to_string(done) + " of 3";
}

// Detects the change from hidden to shown. The inputs true, true, false, true return true, false,
// false, true, so hidden states must be reported too; otherwise the next appearance goes
// unnoticed.
bool ChecklistAppearance::update(bool shown) {
  const bool appears = shown && !shown_;
  shown_ = shown;
  return appears;
}

// `allowed` wins over `needsReopen`, so a caller that wants the reopen button must pass `allowed`
// as false.
PermissionStatus permissionStatus(bool allowed, bool needsReopen) {
  using B = PermissionStatus::Button;
  if (allowed) return {{"Allowed", StatusTone::success}, B::none, {}};
  if (needsReopen) return {{"Needs attention", StatusTone::warning}, B::quitAndReopen, "Quit & Reopen"};
  return {{"Not allowed", StatusTone::error}, B::allow, "Allow"};
}

// Passes the raw screen recording flag, so a granted permission reads "Allowed" here even while a
// reopen is pending.
std::vector<PermissionRow> checklistPermissionRows(const MacSnapshot& s) {
  return {
      {"Screen Recording", "rectangle-fill-on-rectangle-fill", std::nullopt,
       permissionStatus(s.screenRecording, s.screenRecordingNeedsReopen), true},
      {"Accessibility", "accessibility", std::nullopt, permissionStatus(s.accessibility, false), false},
  };
}

std::vector<PermissionRow> permissionSectionRows(const MacSnapshot& s) {
  std::optional<std::string> screenSubtitle;
  // The pending reopen is tested first because it can hold whether or not the permission flag is
  // set. The snapshot's note appears only when nothing is left to do.
  if (s.screenRecordingNeedsReopen) screenSubtitle = "Allowed. Reopen Tavrin to apply this change.";
  else if (!s.screenRecording) screenSubtitle = "Needed to see your screen for tasks and Live Screen.";
  else screenSubtitle = s.screenRecordingNote;
  std::optional<std::string> accessibilitySubtitle;
  // An allowed permission gets no subtitle, even if a note exists; the note only replaces the
  // default explanation.
  if (!s.accessibility)
    accessibilitySubtitle = s.accessibilityNote.value_or("Needed to click and type for tasks and Take Over.");
  return {
      {"Screen Recording", "rectangle-fill-on-rectangle-fill", screenSubtitle,
       permissionStatus(s.screenRecording && !s.screenRecordingNeedsReopen, s.screenRecordingNeedsReopen), true},
      {"Accessibility", "accessibility", accessibilitySubtitle, permissionStatus(s.accessibility, false), false},
  };
}

// With a menu open on a row that leads to the Phones page, the first left click returns {false,
// false} and the next one {false, true}. A right click never navigates, and it leaves an open menu
// open.
PhoneRowClick phoneRowClick(bool menuOpen, bool rightButton, bool leadsToPhones, bool forgets) {
  if (rightButton) return {menuOpen || forgets, false};
  if (menuOpen) return {false, false};
  return {false, leadsToPhones};
}

std::vector<PhoneRow> phoneRows(const MacSnapshot& s, const ShortTimeFormatter& shortTime) {
  const auto others = s.otherPeers();
  std::vector<PhoneRow> rows;
  for (const auto& phone : s.paired) {
    PhoneRow row;
    row.id = phone.id;
    row.name = phone.name;
    // Phones and peers are matched by id, so two phones with the same name stay distinct.
    const bool connected =
        std::any_of(others.begin(), others.end(), [&](const auto& peer) { return peer.id == phone.id; });
    if (connected) row.pill = StatusLine{"Connected", StatusTone::success};
    else if (phone.reconnecting) row.pill = StatusLine{"Reconnecting\u2026", StatusTone::connecting};
    // A row carries either a pill or a subtitle, never both. A live connection takes precedence
    // over a reconnecting flag that is still set.
    if (!row.pill) {
      if (!phone.lastSeen) row.subtitle = "Not connected";
      else row.subtitle = "Not connected \u00B7 last seen " + (shortTime ? shortTime(*phone.lastSeen) : std::string());
    }
    row.forgetLabel = "Forget " + phone.name;
    row.forgetMenuTitle = "Forget \u201C" + phone.name + "\u201D\u2026";
    rows.push_back(std::move(row));
  }
  return rows;
}

// While the Mac is starting, the three in-between states stay silent, but "Offline" and a failed
// attempt to turn on are still shown.
std::optional<StatusLine> anywherePill(const MacSnapshot& s) {
  const bool starting = s.readiness == MacTaskReadiness::starting;
  switch (s.anywhere.kind) {
    case AKind::turningOn:
      if (starting) return std::nullopt;
      return StatusLine{"Turning on\u2026", StatusTone::reaching};
    case AKind::waitingForIPhone:
      if (starting) return std::nullopt;
      return StatusLine{"Waiting for your phone", StatusTone::connecting};
    case AKind::reconnecting: {
      // A phone's own reconnecting row speaks for the Mac then.
      const bool phoneReconnecting =
          std::any_of(s.paired.begin(), s.paired.end(), [](const auto& phone) { return phone.reconnecting; });
      if (starting || phoneReconnecting) return std::nullopt;
      return StatusLine{"Reconnecting\u2026", StatusTone::connecting};
    }
    case AKind::offline: return StatusLine{"Offline", StatusTone::error};
    case AKind::off:
      // The error counts only in the off state; in the other states it is ignored here.
      if (s.anywhereError) return StatusLine{"Didn\u2019t turn on", StatusTone::error};
      return std::nullopt;
    case AKind::on:
    case AKind::unavailable: return std::nullopt;
  }
  return std::nullopt;
}

// Tells whether the feature is switched on, not whether it works: turning on, waiting,
// reconnecting and offline all count as on.
bool anywhereSwitchOn(const MacAnywhereDisplay& d) { return d.kind != AKind::off && d.kind != AKind::unavailable; }

std::optional<std::string> anywhereMainSubtitle(const MacSnapshot& s) {
  if (s.anywhere.kind == AKind::waitingForIPhone) return "Open Tavrin on your phone near this Mac to finish.";
  return std::nullopt;
}

AnywhereRow settingsAnywhereRow(const MacAnywhereDisplay& d) {
  if (d.kind == AKind::unavailable) return AnywhereRow::unavailable;
  return d.kind == AKind::waitingForIPhone ? AnywhereRow::waitingForPhone : AnywhereRow::shown;
}

std::vector<AwayPhone> awayPhones(const MacSnapshot& s) {
  std::vector<AwayPhone> list;
  const auto k = s.anywhere.kind;
  // In the other states the list stays empty, whatever the peers report.
  if (k != AKind::on && k != AKind::reconnecting && k != AKind::offline) return list;
  for (const auto& phone : s.paired) {
    // A phone needs a peer with the same id that is itself marked away. Rows keep the pairing
    // order, and a repeated id is listed once, under its first name.
    const bool away = std::any_of(s.peers.begin(), s.peers.end(),
                                  [&](const auto& peer) { return peer.id == phone.id && peer.away; });
    const bool listed = std::any_of(list.begin(), list.end(), [&](const auto& row) { return row.id == phone.id; });
    if (away && !listed) list.push_back({phone.id, phone.name});
  }
  return list;
}

bool showsAnywhereSection(const MacSnapshot& s) { return s.anywhere.kind != AKind::unavailable; }

// Both titles are filled in whatever the state, so the two layers can cross-fade; only the opacity
// and the accessibility text follow `connected`.
ConnectionCardText connectionCardText(const MacSnapshot::Connection& c) {
  ConnectionCardText text;
  text.connectingTitle = "Connecting to " + c.name;
  text.connectedTitle = c.name;
  text.accessibility = (c.connected ? "Connected to " : "Connecting to ") + c.name;
  text.connectedOpacity = c.connected ? 1 : 0;
  return text;
}

// Reduced motion pins the time to 0, which glowPhase maps to phase 0. Otherwise seconds are
// counted from the reference date.
double glowTime(bool reduceMotion, double unixSeconds) {
  return reduceMotion ? 0 : unixSeconds - referenceDateOffset;
}

// A triangle wave with an 18-second period, eased by a cosine: t = 0 gives 0, 4.5 gives 0.5, 9
// gives 1, and 13.5 is back at 0.5. Negative times work as well, because the cosine is even.
double glowPhase(double t) {
  const double r = std::fmod(t / 9, 2.0);
  const double tri = r < 1 ? r : 2 - r;
  return (1 - std::cos(std::numbers::pi * tri)) / 2;
}

// The blooms cross over as the phase runs. At w = 200 they are 210 and 180 wide, and their offsets
// go from -60 and 60 at phase 0, through 0 at 0.5, to 60 and -60 at 1. Vertically, the centres
// stay 30 and 12 short of the view's edge.
GlowBlooms glowBlooms(double w, double h, double phase) {
  return {{0.75 * w + 60, 130, (0.6 * phase - 0.3) * w, 0.5 * h - 30},
          {0.6 * w + 60, 130, (0.3 - 0.6 * phase) * w, 0.5 * h - 12}};
}

bool glowRuns(bool reduceMotion, bool visible) { return !reduceMotion && visible; }

// A single window must meet all four conditions; two windows that each meet some of them don't add
// up. No windows means not visible.
bool applicationVisible(std::span<const WindowPresence> windows) {
  return std::any_of(windows.begin(), windows.end(),
                     [](const WindowPresence& w) { return w.visible && !w.minimized && w.exposed && !w.obscured; });
}

}  // namespace presentation
