/*
 * Works out what the main window shows from plain facts. overlayFacts and updateFacts reduce the
 * app's state to those facts, deriveWindow builds a complete model from them, and reactToChange
 * compares two models to find what must close or move. Nothing is stored between calls, so a
 * caller of reactToChange has to supply the earlier model and account facts itself. The frame and
 * launch cover functions at the end are separate calculations.
 */
#include "presentation/window_model.hpp"

#include <algorithm>
#include <cmath>

namespace presentation {

// The titles must stay distinct, because pageFromTitle finds a page by comparing against them.
std::string_view pageTitle(MacPage page) {
  switch (page) {
    case MacPage::home: return "Home";
    case MacPage::iPhones: return "Phones";
    case MacPage::planBilling: return "Plan & Billing";
    case MacPage::settings: return "Settings";
  }
  return "Home";
}

std::string_view pageIcon(MacPage page) {
  switch (page) {
    case MacPage::home: return "house";
    case MacPage::iPhones: return "iphone";
    case MacPage::planBilling: return "creditcard";
    case MacPage::settings: return "gearshape";
  }
  return "house";
}

// The match is exact and uses the shown title: "Phones" finds MacPage::iPhones, while "iPhones"
// finds nothing.
std::optional<MacPage> pageFromTitle(std::string_view title) {
  for (auto page : allPages)
    if (pageTitle(page) == title) return page;
  return std::nullopt;
}

std::optional<OverlayFacts> overlayFacts(const app::MacOverlay* overlay) {
  if (!overlay) return std::nullopt;
  OverlayFacts facts;
  switch (overlay->kind) {
    case app::MacOverlay::Kind::pairingRequest: facts.kind = OverlayFacts::Kind::pairingRequest; break;
    case app::MacOverlay::Kind::pairingCode: facts.kind = OverlayFacts::Kind::pairingCode; break;
    case app::MacOverlay::Kind::pairingOutcome: facts.kind = OverlayFacts::Kind::pairingOutcome; break;
    case app::MacOverlay::Kind::turnOffAnywhere: facts.kind = OverlayFacts::Kind::turnOffAnywhere; break;
    case app::MacOverlay::Kind::forgetIPhone: facts.kind = OverlayFacts::Kind::forgetIPhone; break;
  }
  // Set for each kind of overlay, but deriveWindow reads them only for a pairing outcome.
  facts.outcome = overlay->outcome;
  facts.outcomePhone = overlay->iPhone;
  return facts;
}

UpdateFacts updateFacts(const updates::MacUpdateState& state) {
  using K = updates::MacUpdateState::Sidebar::Kind;
  using S = UpdateFacts::Summary;
  UpdateFacts facts;
  facts.configured = state.configured;
  switch (state.sidebar().kind) {
    case K::upToDate: facts.sidebar = S::upToDate; break;
    case K::available: facts.sidebar = S::available; break;
    case K::downloading: facts.sidebar = S::downloading; break;
    case K::verifying: facts.sidebar = S::verifying; break;
    case K::waitingForTask: facts.sidebar = S::waitingForTask; break;
    case K::installing: facts.sidebar = S::installing; break;
    case K::updated: facts.sidebar = S::updated; break;
    case K::failed: facts.sidebar = S::failed; break;
    case K::checking: facts.sidebar = S::checking; break;
    case K::couldntCheck: facts.sidebar = S::couldntCheck; break;
  }
  // Without a sheet the field keeps its default. A sheet of any kind but `available` counts as
  // downloading.
  if (state.sheet)
    facts.sheet = state.sheet->kind == updates::MacUpdateState::Sheet::Kind::available ? UpdateFacts::Sheet::available
                                                                                       : UpdateFacts::Sheet::downloading;
  return facts;
}

namespace {

// A missing mode or any other text keeps the billing page hidden.
bool shownMode(const std::optional<std::string>& mode) { return mode && (*mode == "shadow" || *mode == "enforce"); }

bool updateCardSummary(UpdateFacts::Summary summary) {
  using S = UpdateFacts::Summary;
  switch (summary) {
    case S::available:
    case S::downloading:
    case S::verifying:
    case S::waitingForTask:
    case S::installing:
    case S::failed: return true;
    // States such as upToDate, checking and couldntCheck show no card.
    default: return false;
  }
}

}  // namespace

WindowModel deriveWindow(const WindowFacts& f) {
  WindowModel m;
  using State = AccountFacts::State;
  using Kind = OverlayFacts::Kind;
  // Signed in follows hasAccount, while signed out and restoring follow the state. With accounts
  // not configured all three are false, so the window can reach the signed-in layout, without the
  // billing page.
  const bool signedIn = f.account.configured && f.account.hasAccount;
  m.signedOut = f.account.configured && f.account.state == State::signedOut;
  m.restoring = f.account.configured && f.account.state == State::restoring;

  if (signedIn && f.billing.billingModel && f.billing.checkoutModel) {
    // Until billing has loaded, activeBefore decides, so the page need not vanish and return while
    // loading.
    if (f.billing.load == BillingFacts::Load::loaded) m.planBillingVisible = shownMode(f.billing.mode);
    else m.planBillingVisible = f.billing.activeBefore;
  }
  // Must run after planBillingVisible is settled. The order of allPages is kept.
  for (auto page : allPages)
    if (page != MacPage::planBilling || m.planBillingVisible) m.visiblePages.push_back(page);

  if (m.planBillingVisible && f.billing.checkoutModel) {
    switch (f.billing.sidebarBadge) {
      case BillingFacts::Badge::paymentFailed: m.planBadge = PlanBadge::paymentIssue; break;
      // The upgrade badge also needs canUpgrade; a failed payment shows without it.
      case BillingFacts::Badge::upgrade: m.planBadge = f.billing.canUpgrade ? PlanBadge::upgrade : PlanBadge::none; break;
      case BillingFacts::Badge::none: break;
    }
  }
  m.contentLeadingInset = m.signedOut ? 0 : 232;
  m.showsUpdateCard = f.updates.configured && updateCardSummary(f.updates.sidebar);
  // The badge stops at 2, and a negative count is treated as none.
  m.permissionCount = std::clamp(f.permissionCount, 0, 2);
  if (m.permissionCount > 0) {
    m.homeBadgeText = std::to_string(m.permissionCount);
    m.homeBadgeAccessibility = m.homeBadgeText + " permissions need attention";
  }

  // Root.
  const bool fullWindowPairing = f.overlay && (f.overlay->kind == Kind::pairingCode || f.overlay->kind == Kind::pairingOutcome);
  // The order of these branches is the priority. A pairing code or outcome replaces the sign-in
  // screen, but a signed-in user who must set a new password sees that first, and restoring comes
  // before both.
  if (m.signedOut && !fullWindowPairing) {
    m.root = WindowRoot::signIn;
    // A pairing request doesn't take over the window; its dialog lies over the sign-in screen,
    // which is disabled beneath it.
    m.signInDisabled = f.overlay && f.overlay->kind == Kind::pairingRequest;
  } else if (m.restoring) {
    m.root = WindowRoot::restoringBlank;
  } else if (f.account.mustSetNewPassword && signedIn) {
    m.root = WindowRoot::setNewPassword;
  } else if (fullWindowPairing) {
    if (f.overlay->kind == Kind::pairingCode) m.root = WindowRoot::pairingCode;
    else if (f.overlay->outcome == app::MacOverlay::Outcome::paired) m.root = WindowRoot::pairedMoment;
    else m.root = WindowRoot::pairingOutcome;
  } else {
    m.root = WindowRoot::signedInLayout;
  }
  m.layoutDisabled = f.overlay.has_value();

  if (m.root == WindowRoot::pairedMoment) {
    // f.overlay can be dereferenced here because this root is chosen only when an overlay with a
    // pairing outcome exists.
    m.pairedMoment = pairedMomentText(f.justPaired, f.overlay->outcomePhone);
  }

  // Dialogs of the overlay: on the signed-in layout, or the request sheet
  // over the sign-in screen.
  if (f.overlay && (m.root == WindowRoot::signedInLayout || m.root == WindowRoot::signIn)) {
    // Over the sign-in screen only the pairing request opens a dialog. The other two belong to the
    // signed-in layout and are dropped there.
    switch (f.overlay->kind) {
      case Kind::pairingRequest: m.dialog = OverlayDialog::pairingRequest; break;
      case Kind::turnOffAnywhere: m.dialog = m.root == WindowRoot::signIn ? OverlayDialog::none : OverlayDialog::turnOffAnywhere; break;
      case Kind::forgetIPhone: m.dialog = m.root == WindowRoot::signIn ? OverlayDialog::none : OverlayDialog::forgetIPhone; break;
      default: break;
    }
  }
  if (m.root == WindowRoot::signedInLayout) {
    const bool noOverlay = !f.overlay;
    // The account menu ignores overlays, unlike the sheets below.
    m.accountMenu = f.local.accountMenuOpen;
    m.manageSubscription = noOverlay && f.local.manageSubscriptionSheet;
    // Manage subscription wins over the checkout sheets, so the two are never shown together.
    m.checkoutSheets = noOverlay && !f.local.manageSubscriptionSheet && f.billing.checkoutModel && f.billing.checkoutSheet;
    if (noOverlay) {
      // One top layer at most, in this priority. The relaunch question needs the update to be
      // still waiting for a task, so a leftover relaunchConfirm shows nothing once that has
      // passed.
      if (f.account.switchNotice) m.top = TopLayer::accountSwitched;
      else if (f.updates.sheet == UpdateFacts::Sheet::available) m.top = TopLayer::updateAvailable;
      else if (f.updates.sheet == UpdateFacts::Sheet::downloading) m.top = TopLayer::updateDownloading;
      else if (f.local.relaunchConfirm && f.updates.sidebar == UpdateFacts::Summary::waitingForTask) m.top = TopLayer::relaunch;
    }
  }

  m.lockupTop = f.local.fullScreen ? 29 : 55;
  // In a sidebar lower than 712 the phone app card gives way to the update card. At 700 it shows
  // only if there is no update card.
  m.showsPhoneAppCard = f.phoneAppURL && !(m.showsUpdateCard && f.local.sidebarHeight < 712);
  m.showsProfileCard = f.profileIdentity;
  m.minimumHeight = minimumFrameHeight - f.local.titleBar;
  return m;
}

WindowReaction reactToChange(const WindowModel& before, const WindowModel& after, const AccountFacts& accountBefore,
                             const AccountFacts& accountAfter, MacPage page) {
  WindowReaction reaction;
  // Moves the user home only if the billing page was open when it disappeared; a different page
  // stays as it is.
  if (before.planBillingVisible && !after.planBillingVisible && page == MacPage::planBilling) reaction.page = MacPage::home;
  if (!before.signedOut && after.signedOut) {
    reaction.closeAccountMenu = true;
    reaction.closeInfo = true;
  }
  // Catches an account that goes away without the state becoming signedOut, for example into
  // restoring. The menu then closes too, but the info stays.
  const bool wasSignedIn = accountBefore.configured && accountBefore.hasAccount;
  const bool isSignedIn = accountAfter.configured && accountAfter.hasAccount;
  if (wasSignedIn && !isSignedIn) reaction.closeAccountMenu = true;
  return reaction;
}

// Adjusts only a frame that still has the default width and a height within 1 of defaultHeight +
// t; for any other it returns nothing. With t = 28, a height of defaultHeight + 28.5 matches and
// defaultHeight + 29 does not.
std::optional<FrameRect> firstFrame(FrameRect frame, double t, std::optional<FrameRect> visible) {
  if (frame.width != defaultWidth || !(std::abs(frame.height - (defaultHeight + t)) < 1)) return std::nullopt;
  // The top edge stays where it is while the frame shrinks by the title bar.
  const double candidateX = frame.x;
  const double candidateY = frame.y;
  if (!visible) return FrameRect{candidateX, candidateY, defaultWidth, defaultHeight};
  const auto& v = *visible;
  // The outer max lets the minimum size win over a smaller screen.
  const double width = std::max(std::min(v.width, defaultWidth), minimumFrameWidth);
  const double height = std::max(std::min(v.height, defaultHeight), minimumFrameHeight);
  // Clamped so the right and top edges stay on the screen when it is
  // smaller than the minimum (the left or bottom edge then passes beyond).
  const double x = std::min(v.x + v.width - width, std::max(candidateX, v.x));
  // The outer max makes v.y win when both limits can't be met. For x the outer min plays that
  // part: a width of 1000 on a screen 800 wide starting at 0 gives x = -200, with the right edge
  // at 800.
  const double y = std::max(v.y, std::min(candidateY, v.y + v.height - height));
  return FrameRect{x, y, width, height};
}

// Differences of up to half a point count as no change, so small measuring noise is ignored.
bool titleBarChanged(double current, double measured) { return std::abs(measured - current) > 0.5; }

double launchCoverOpacity(double elapsed, std::optional<double> readyAt, bool reduceMotion) {
  if (!readyAt) return 1;
  // With reduced motion the cover drops at once when ready, without the fade or the minimum time.
  if (reduceMotion) return elapsed >= *readyAt ? 0 : 1;
  // The short intro plays at least 0.6 s before the cover gives way.
  const double start = std::max(*readyAt, 0.6);
  // Falls in a straight line from 1 to 0 over launchCoverFade seconds. Ready at 0.2 starts the
  // fade at 0.6, ready at 2 starts it at 2, and the clamp holds 1 before the start and 0 after the
  // end.
  return 1 - std::clamp((elapsed - start) / launchCoverFade, 0.0, 1.0);
}

}  // namespace presentation
