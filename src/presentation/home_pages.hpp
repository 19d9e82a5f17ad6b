#pragma once
// The Home and Phones pages' decisions: the status pills, the This Mac and
// usage cards, the setup checklist and permission rows, the paired-phone
// rows, Anywhere Access's pill, switch and away list, the connection card
// and the sidebar glow. Plain values from the state adapter's snapshot and
// the billing facts the usage card needs; QML only lays them out.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state_adapter.hpp"
#include "presentation/account_pages.hpp"
#include "presentation/connection_lane.hpp"

namespace presentation {

// The one-line status statement's tones and their indicators.
enum class StatusTone { success, error, neutral, progress, unavailable, connecting, reaching, warning };
std::string_view toneName(StatusTone tone);

struct StatusIndicator {
  enum class Kind { image, icon, lane };
  Kind kind = Kind::image;
  std::string_view name;       // image asset or icon name
  std::string_view colorToken; // icon only
  double width = 14, height = 14;
  double iconSize = 0;         // icon only: overhangs its frame
  LaneDirection direction = LaneDirection::toMac;  // lane only
  bool operator==(const StatusIndicator&) const = default;
};
StatusIndicator statusIndicator(StatusTone tone);

struct StatusLine {
  std::string label;
  StatusTone tone = StatusTone::neutral;
  bool operator==(const StatusLine&) const = default;
};

using app::readinessTitle;

// This Mac's card.
StatusLine thisMacStatus(const app::MacSnapshot& snapshot);

// The usage card's row, as the billing model builds it.
struct HomeUsageRow {
  enum class Kind { low, usedUp };
  Kind kind = Kind::low;
  double remainingFraction = 0;  // low only
  std::string title;
  std::optional<std::string> detail;
  std::string upgradeTitle;
  bool operator==(const HomeUsageRow&) const = default;
};

// What the usage card asks of the account and billing models; each is
// asked only once the ones before it have passed.
class HomeUsageSource {
 public:
  virtual ~HomeUsageSource() = default;
  virtual bool isSignedIn() const = 0;
  virtual bool hasCheckout() const = 0;
  // The checkout model's answer for the billing model's status (none
  // without a billing model).
  virtual bool canUpgrade() const = 0;
  // The home usage row for that status in the current locale and time zone.
  virtual std::optional<HomeUsageRow> usageRow() const = 0;
};
std::optional<HomeUsageRow> homeUsageRow(bool taskRunning, const HomeUsageSource* source);
// The ring's share: clamped to 0…1, and nothing for a value that is no number.
double usageRingFraction(double remaining);

// The setup checklist while no phone is paired.
bool showsChecklist(const app::MacSnapshot& snapshot);
std::string checklistCount(const app::MacSnapshot& snapshot);  // "N of 3"
// Each appearance of the checklist applies the launch-at-login default.
class ChecklistAppearance {
 public:
  // True when the checklist comes into view with this state.
  bool update(bool shown);

 private:
  bool shown_ = false;
};

// A permission row's trailing part.
struct PermissionStatus {
  enum class Button { none, quitAndReopen, allow };
  StatusLine status;
  Button button = Button::none;
  std::string buttonTitle;
  bool operator==(const PermissionStatus&) const = default;
};
PermissionStatus permissionStatus(bool allowed, bool needsReopen);

struct PermissionRow {
  std::string title;
  std::string icon;
  std::optional<std::string> subtitle;
  PermissionStatus status;
  bool screenRecording = false;  // else Accessibility
  bool operator==(const PermissionRow&) const = default;
};
// The checklist's two permission rows (no subtitles) and the permissions
// section's, which show a pending reopen of Screen Recording.
std::vector<PermissionRow> checklistPermissionRows(const app::MacSnapshot& snapshot);
std::vector<PermissionRow> permissionSectionRows(const app::MacSnapshot& snapshot);

// A paired phone's row.
struct PhoneRow {
  protocol::Uuid id;
  std::string name;
  std::optional<StatusLine> pill;
  std::optional<std::string> subtitle;
  std::string forgetLabel;      // the Forget button's accessibility label
  std::string forgetMenuTitle;  // the context menu's item
  bool operator==(const PhoneRow&) const = default;
};
// `shortTime` formats a moment as the locale's short time of day.
using ShortTimeFormatter = std::function<std::string(platform::WallClock::time_point)>;
std::vector<PhoneRow> phoneRows(const app::MacSnapshot& snapshot, const ShortTimeFormatter& shortTime);
inline constexpr std::string_view forgetTooltip = "Unpair this phone from this Mac";
// A click on a phone's row, where the row's context menu ends up and whether
// the click opens the Phones page. A right click opens the menu on rows that
// forget; any other click on a row with its menu open only closes it.
struct PhoneRowClick {
  bool menuOpen = false;
  bool opensPhonesPage = false;
  bool operator==(const PhoneRowClick&) const = default;
};
PhoneRowClick phoneRowClick(bool menuOpen, bool rightButton, bool leadsToPhones, bool forgets);

// Anywhere Access.
std::optional<StatusLine> anywherePill(const app::MacSnapshot& snapshot);
bool anywhereSwitchOn(const app::MacAnywhereDisplay& display);
std::optional<std::string> anywhereMainSubtitle(const app::MacSnapshot& snapshot);
struct AwayPhone {
  protocol::Uuid id;
  std::string name;
  bool operator==(const AwayPhone&) const = default;
};
std::vector<AwayPhone> awayPhones(const app::MacSnapshot& snapshot);
bool showsAnywhereSection(const app::MacSnapshot& snapshot);
// Settings' General row: hidden while unavailable, with the waiting line
// while the Mac waits for a phone.
AnywhereRow settingsAnywhereRow(const app::MacAnywhereDisplay& display);

// The connection card.
struct ConnectionCardText {
  std::string connectingTitle;  // "Connecting to " + name
  std::string connectedTitle;   // the name unchanged
  std::string accessibility;
  double connectedOpacity = 0;  // the connected layers; the connecting ones take the rest
  bool operator==(const ConnectionCardText&) const = default;
};
ConnectionCardText connectionCardText(const app::MacSnapshot::Connection& connection);

// The sidebar glow.
constexpr double referenceDateOffset = 978307200;  // 2001-01-01 in Unix seconds
double glowTime(bool reduceMotion, double unixSeconds);
double glowPhase(double t);
struct GlowBloom {
  double width = 0, height = 0, offsetX = 0, offsetY = 0;  // offset of its centre from the view's centre
  bool operator==(const GlowBloom&) const = default;
};
struct GlowBlooms {
  GlowBloom violet, indigo;
  bool operator==(const GlowBlooms&) const = default;
};
GlowBlooms glowBlooms(double width, double height, double phase);
// The glow redraws only while some window of the application shows and
// motion is allowed.
bool glowRuns(bool reduceMotion, bool applicationVisible);
struct WindowPresence {
  bool visible = false;    // mapped
  bool minimized = false;
  bool exposed = false;    // some part is on screen
  bool obscured = false;   // fully covered by other windows, as the X server tells
};
bool applicationVisible(std::span<const WindowPresence> windows);

}  // namespace presentation
