#pragma once
// The main window's decisions: which root it shows, which pages the sidebar
// lists, which modal layers stack over the layout, and the window frame's
// first sizing. Plain values from the state adapter's snapshot and the
// window's own flags, recomputed on every change; QML only lays them out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state_adapter.hpp"
#include "presentation/pairing_overlay.hpp"
#include "updates/update_state.hpp"

namespace presentation {

enum class MacPage { home, iPhones, planBilling, settings };
inline constexpr MacPage allPages[] = {MacPage::home, MacPage::iPhones, MacPage::planBilling, MacPage::settings};
std::string_view pageTitle(MacPage page);
// The sidebar row's icon, as a symbol name.
std::string_view pageIcon(MacPage page);
std::optional<MacPage> pageFromTitle(std::string_view title);

// What the window reads of the account environment. Until the account
// subsystem exists the host is unconfigured: the signed-in layout at once.
struct AccountFacts {
  enum class State { signedIn, restoring, signedOut };
  bool configured = false;
  State state = State::signedOut;
  bool hasAccount = false;  // the store holds a signed-in account
  bool mustSetNewPassword = false;
  bool switchNotice = false;
  bool operator==(const AccountFacts&) const = default;
};

struct BillingFacts {
  enum class Load { loading, loaded, failed };
  enum class Badge { none, upgrade, paymentFailed };
  bool billingModel = false;
  bool checkoutModel = false;
  Load load = Load::loading;
  std::optional<std::string> mode;  // of the loaded status
  bool activeBefore = false;        // the last known answer while loading or failed
  Badge sidebarBadge = Badge::none;
  bool canUpgrade = false;
  bool checkoutSheet = false;  // the checkout model's sheet is set
  bool operator==(const BillingFacts&) const = default;
};

struct UpdateFacts {
  enum class Summary { upToDate, updated, checking, couldntCheck, available, downloading, verifying, waitingForTask, installing, failed };
  enum class Sheet { none, available, downloading };
  bool configured = false;
  Summary sidebar = Summary::upToDate;
  Sheet sheet = Sheet::none;
  bool operator==(const UpdateFacts&) const = default;
};
// What the window reads of the updater's published state.
UpdateFacts updateFacts(const updates::MacUpdateState& state);

// The overlay the state adapter publishes, as the window's layers see it.
struct OverlayFacts {
  enum class Kind { pairingRequest, pairingCode, pairingOutcome, turnOffAnywhere, forgetIPhone };
  Kind kind = Kind::pairingRequest;
  app::MacOverlay::Outcome outcome = app::MacOverlay::Outcome::paired;
  std::optional<std::string> outcomePhone;
  bool operator==(const OverlayFacts&) const = default;
};
std::optional<OverlayFacts> overlayFacts(const app::MacOverlay* overlay);

// The window's own state, which lives as long as its view.
struct WindowLocal {
  MacPage page = MacPage::home;
  bool accountMenuOpen = false;
  bool relaunchConfirm = false;
  bool manageSubscriptionSheet = false;
  double sidebarHeight = 780;
  bool fullScreen = false;
  double titleBar = 32;
  bool operator==(const WindowLocal&) const = default;
};

struct WindowFacts {
  AccountFacts account;
  BillingFacts billing;
  UpdateFacts updates;
  std::optional<OverlayFacts> overlay;
  int permissionCount = 0;
  std::optional<app::MacSnapshot::JustPaired> justPaired;
  bool phoneAppURL = false;   // the snapshot names the phone app's address
  bool profileIdentity = false;
  WindowLocal local;
};

enum class WindowRoot { signIn, restoringBlank, setNewPassword, signedInLayout, pairingCode, pairedMoment, pairingOutcome };
enum class PlanBadge { none, upgrade, paymentIssue };
enum class OverlayDialog { none, pairingRequest, turnOffAnywhere, forgetIPhone };
enum class TopLayer { none, accountSwitched, updateAvailable, updateDownloading, relaunch };

struct WindowModel {
  bool signedOut = false;
  bool restoring = false;
  bool planBillingVisible = false;
  std::vector<MacPage> visiblePages;
  PlanBadge planBadge = PlanBadge::none;
  double contentLeadingInset = 232;
  bool showsUpdateCard = false;
  int permissionCount = 0;
  // The Home row's badge label; empty for none.
  std::string homeBadgeText;
  std::string homeBadgeAccessibility;

  WindowRoot root = WindowRoot::signedInLayout;
  // The sign-in screen is greyed out under the request sheet.
  bool signInDisabled = false;
  // The layout under any overlay takes no input and is hidden from accessibility.
  bool layoutDisabled = false;

  // Layers over the signed-in layout, bottom to top.
  bool accountMenu = false;
  OverlayDialog dialog = OverlayDialog::none;
  bool manageSubscription = false;
  bool checkoutSheets = false;
  TopLayer top = TopLayer::none;

  // The paired moment's words.
  PairedMomentText pairedMoment;

  // Sidebar.
  double lockupTop = 55;
  bool showsPhoneAppCard = false;
  bool showsProfileCard = false;
  // The window's minimum content size: the whole window never below 800 x 620.
  double minimumWidth = 800;
  double minimumHeight = 588;

  bool operator==(const WindowModel&) const = default;
};

WindowModel deriveWindow(const WindowFacts& facts);

// What the window does when the derived values change after the first
// render (never on the first render itself).
struct WindowReaction {
  bool closeInfo = false;
  bool closeAccountMenu = false;
  std::optional<MacPage> page;
  bool operator==(const WindowReaction&) const = default;
};
WindowReaction reactToChange(const WindowModel& before, const WindowModel& after, const AccountFacts& accountBefore,
                             const AccountFacts& accountAfter, MacPage page);

// The window frame. Rectangles in top-down screen coordinates.
struct FrameRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRect&) const = default;
};
constexpr double defaultWidth = 1200, defaultHeight = 780, minimumFrameWidth = 800, minimumFrameHeight = 620;
// The first sizing of a window whose frame (title bar included) is `frame`
// with a title bar `titleBar` high; none when the frame is not the scene's
// default (restored or resized by the owner). `visible` is the screen's
// visible area, none without a screen.
std::optional<FrameRect> firstFrame(FrameRect frame, double titleBar, std::optional<FrameRect> visible);
// A new title-bar height is taken only when it moved by more than half a point.
bool titleBarChanged(double current, double measured);

// The launch cover over the window while it starts: its opacity at
// `elapsed` seconds after it appeared, the content ready since `readyAt`.
double launchCoverOpacity(double elapsed, std::optional<double> readyAt, bool reduceMotion);
constexpr double launchCoverMaxDuration = 1.5;
constexpr double launchCoverFade = 0.35;

}  // namespace presentation
