/*
 * Checks the pure functions that turn facts about account, overlay, billing, updates and window
 * into what the window shows. Most tests fill a WindowFacts, derive the model and change one fact
 * at a time, so an expectation often rests on facts set earlier in the same test. Reactions
 * compare two derived models, before and after a change. The last tests cover the first frame of
 * the window and the fading of the launch cover.
 */
#include "presentation/window_model.hpp"

#include <gtest/gtest.h>

namespace {

using namespace presentation;
using State = AccountFacts::State;

WindowFacts signedIn() {
  WindowFacts f;
  // The values go by position, so a field added in the middle of AccountFacts would shift them
  // without an error. The same holds for the billing lists below.
  f.account = {true, State::signedIn, true, false, false};
  return f;
}

OverlayFacts overlay(OverlayFacts::Kind kind, app::MacOverlay::Outcome outcome = app::MacOverlay::Outcome::paired,
                     std::optional<std::string> phone = std::nullopt) {
  return {kind, outcome, std::move(phone)};
}

TEST(WindowPages, TitlesAndLookUp) {
  EXPECT_EQ(pageTitle(MacPage::iPhones), "Phones");
  EXPECT_EQ(pageFromTitle("Plan & Billing"), MacPage::planBilling);
  // Look-up goes by the title on screen, which for this page differs from the enumerator's name.
  EXPECT_EQ(pageFromTitle("iPhones"), std::nullopt);
  EXPECT_EQ(pageIcon(MacPage::settings), "gearshape");
}

TEST(WindowModel, WithoutABackendTheLayoutShowsAtOnce) {
  const auto m = deriveWindow(WindowFacts{});
  EXPECT_EQ(m.root, WindowRoot::signedInLayout);
  EXPECT_EQ(m.visiblePages, (std::vector<MacPage>{MacPage::home, MacPage::iPhones, MacPage::settings}));
  EXPECT_EQ(m.contentLeadingInset, 232);
  EXPECT_FALSE(m.signedOut);
  EXPECT_EQ(m.minimumHeight, 588);  // 620 less the 32-point title bar
  WindowFacts flat;
  // Without a title bar nothing is taken off the 620.
  flat.local.titleBar = 0;
  flat.local.fullScreen = true;
  const auto full = deriveWindow(flat);
  EXPECT_EQ(full.minimumHeight, 620);
  EXPECT_EQ(full.lockupTop, 29);
}

TEST(WindowModel, RootByAccountAndOverlay) {
  using K = OverlayFacts::Kind;
  WindowFacts out;
  out.account = {true, State::signedOut, false, false, false};
  EXPECT_EQ(deriveWindow(out).root, WindowRoot::signIn);
  EXPECT_EQ(deriveWindow(out).contentLeadingInset, 0);
  // A pairing code replaces the whole window even when signed out. A pairing request does not: the
  // sign-in page stays as the root, disabled, under a dialog.
  out.overlay = overlay(K::pairingCode);
  EXPECT_EQ(deriveWindow(out).root, WindowRoot::pairingCode);
  out.overlay = overlay(K::pairingRequest);
  auto request = deriveWindow(out);
  EXPECT_EQ(request.root, WindowRoot::signIn);
  EXPECT_TRUE(request.signInDisabled);
  EXPECT_EQ(request.dialog, OverlayDialog::pairingRequest);

  WindowFacts restoring;
  restoring.account = {true, State::restoring, false, false, false};
  EXPECT_EQ(deriveWindow(restoring).root, WindowRoot::restoringBlank);

  auto password = signedIn();
  password.account.mustSetNewPassword = true;
  EXPECT_EQ(deriveWindow(password).root, WindowRoot::setNewPassword);

  auto failed = signedIn();
  // An outcome other than paired gets its own page; a successful one leads to the paired moment
  // tested below.
  failed.overlay = overlay(K::pairingOutcome, app::MacOverlay::Outcome::lockedOut);
  EXPECT_EQ(deriveWindow(failed).root, WindowRoot::pairingOutcome);
}

TEST(WindowModel, PairedMomentNames) {
  using K = OverlayFacts::Kind;
  WindowFacts f;
  f.overlay = overlay(K::pairingOutcome);
  auto m = deriveWindow(f);
  EXPECT_EQ(m.root, WindowRoot::pairedMoment);
  EXPECT_EQ(m.pairedMoment, (PairedMomentText{"Your phone is paired", "Paired"}));
  f.overlay = overlay(K::pairingOutcome, app::MacOverlay::Outcome::paired, "Ana’s phone");
  m = deriveWindow(f);
  EXPECT_EQ(m.pairedMoment, (PairedMomentText{"Ana’s phone is paired", "Connected"}));
  // The overlay still carries the other name here, so the phone just paired wins over it. Its flag
  // chooses the second text: false gives Paired, true gives Connected.
  f.justPaired = app::MacSnapshot::JustPaired{{}, "Bo", false};
  m = deriveWindow(f);
  EXPECT_EQ(m.pairedMoment, (PairedMomentText{"Bo is paired", "Paired"}));
  // A phone that gave no name is still somebody's phone.
  f.justPaired = app::MacSnapshot::JustPaired{{}, "", true};
  m = deriveWindow(f);
  EXPECT_EQ(m.pairedMoment, (PairedMomentText{"Your phone is paired", "Connected"}));
}

TEST(WindowModel, PlanBillingVisibilityAndBadge) {
  using L = BillingFacts::Load;
  struct Case {
    L load;
    std::optional<std::string> mode;
    bool activeBefore;
    bool visible;
  };
  // A loaded mode decides by itself, so "off" hides the page although it was active before. While
  // loading there is no mode yet, and the earlier state keeps the page from vanishing for a
  // moment.
  for (const auto& c : {Case{L::loaded, "shadow", false, true}, Case{L::loaded, "enforce", false, true},
                        Case{L::loaded, "off", true, false}, Case{L::loading, std::nullopt, true, true},
                        Case{L::failed, std::nullopt, false, false}}) {
    auto f = signedIn();
    f.billing = {true, true, c.load, c.mode, c.activeBefore};
    const auto m = deriveWindow(f);
    EXPECT_EQ(m.planBillingVisible, c.visible) << int(c.load) << c.mode.value_or("-");
    EXPECT_EQ(m.visiblePages.size(), c.visible ? 4u : 3u);
  }
  auto f = signedIn();
  f.billing = {true, true, L::loaded, "enforce", false, BillingFacts::Badge::upgrade, false};
  // The upgrade badge also needs canUpgrade; without it the billing facts ask for a badge and none
  // appears.
  EXPECT_EQ(deriveWindow(f).planBadge, PlanBadge::none);
  f.billing.canUpgrade = true;
  EXPECT_EQ(deriveWindow(f).planBadge, PlanBadge::upgrade);
  f.billing.sidebarBadge = BillingFacts::Badge::paymentFailed;
  EXPECT_EQ(deriveWindow(f).planBadge, PlanBadge::paymentIssue);
  // No models without a signed-in account.
  f.account.hasAccount = false;
  EXPECT_FALSE(deriveWindow(f).planBillingVisible);
}

TEST(WindowModel, BadgesAndSidebarCards) {
  WindowFacts f;
  EXPECT_TRUE(deriveWindow(f).homeBadgeText.empty());
  f.permissionCount = 2;
  EXPECT_EQ(deriveWindow(f).homeBadgeText, "2");
  EXPECT_EQ(deriveWindow(f).homeBadgeAccessibility, "2 permissions need attention");

  // The update card and the phone-app card, from the updater's own state
  // as the window reads it: a short window keeps only the update card.
  using U = updates::MacUpdateState;
  U offer;
  offer.configured = true;
  offer.lastResult = U::LastResult::updateAvailable;
  offer.available = U::Update{"2.0", "200", {}};
  // Takes the state by value and returns the changed copy, so the cases built from the same offer
  // do not affect each other.
  auto with = [](U s, auto change) {
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    U state;
    bool card;
  };
  const Case cases[] = {
      {"offered", offer, true},
      {"downloading", with(offer, [](U& s) { s.phase = U::Phase::downloading(5, 10); }), true},
      {"verifying", with(offer, [](U& s) { s.phase = U::Phase::of(U::Phase::Kind::verifying); }), true},
      {"waiting for the task", with(offer, [](U& s) { s.phase = U::Phase::of(U::Phase::Kind::waitingForTask); }), true},
      {"installing", with(offer, [](U& s) { s.phase = U::Phase::of(U::Phase::Kind::installing); }), true},
      {"failed", with(offer, [](U& s) { s.phase = U::Phase::failed(U::Failure::verify); }), true},
      {"failed without a feed", with(offer, [](U& s) {
         s.configured = false;
         s.phase = U::Phase::failed(U::Failure::verify);
       }), false},
      {"up to date", with(U{}, [](U& s) {
         s.configured = true;
         s.lastResult = U::LastResult::upToDate;
       }), false},
      {"checking", with(U{}, [](U& s) {
         s.configured = true;
         s.checking = true;
       }), false},
      {"couldn't check", with(U{}, [](U& s) {
         s.configured = true;
         s.lastResult = U::LastResult::failed;
       }), false},
      {"updated", with(U{}, [](U& s) {
         s.configured = true;
         s.phase = U::Phase::updated("2.0");
       }), false},
  };
  f.phoneAppURL = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.updates = updateFacts(c.state);
    // One point below the limit there is room for a single card, and the phone-app card gives way
    // to an update card. At 712 both fit, so the phone-app card shows in every case.
    f.local.sidebarHeight = 711;
    EXPECT_EQ(deriveWindow(f).showsUpdateCard, c.card);
    EXPECT_EQ(deriveWindow(f).showsPhoneAppCard, !c.card);
    f.local.sidebarHeight = 712;
    EXPECT_TRUE(deriveWindow(f).showsPhoneAppCard);
  }
}

TEST(WindowModel, LayerStack) {
  using K = OverlayFacts::Kind;
  auto f = signedIn();
  f.billing = {true, true, BillingFacts::Load::loaded, "enforce", false, BillingFacts::Badge::none, false, true};
  auto m = deriveWindow(f);
  EXPECT_TRUE(m.checkoutSheets);
  // A pairing request takes the window; the checkout layer waits for it.
  f.overlay = overlay(K::pairingRequest);
  m = deriveWindow(f);
  EXPECT_EQ(m.dialog, OverlayDialog::pairingRequest);
  EXPECT_TRUE(m.layoutDisabled);
  EXPECT_FALSE(m.checkoutSheets);
  f.overlay.reset();
  // The two billing layers exclude each other: the checkout facts have not changed, but the manage
  // sheet now takes their place.
  f.local.manageSubscriptionSheet = true;
  m = deriveWindow(f);
  EXPECT_TRUE(m.manageSubscription);
  EXPECT_FALSE(m.checkoutSheets);

  // The relaunch confirmation waits for waitingForTask behind the download
  // sheet, both read from the updater's state.
  using U = updates::MacUpdateState;
  U state;
  state.configured = true;
  state.available = U::Update{"2.0", "200", {}};
  state.sheet = U::Sheet::available(*state.available);
  auto u = signedIn();
  u.updates = updateFacts(state);
  EXPECT_EQ(deriveWindow(u).top, TopLayer::updateAvailable);
  // The confirmation stays requested from here to the end of the test. What changes is only
  // whether another layer or the updater's phase lets it show.
  u.local.relaunchConfirm = true;
  state.sheet = U::Sheet::downloading(*state.available, 5, 10);
  state.phase = U::Phase::downloading(5, 10);
  u.updates = updateFacts(state);
  EXPECT_EQ(deriveWindow(u).top, TopLayer::updateDownloading);
  state.sheet.reset();
  state.phase = U::Phase::of(U::Phase::Kind::waitingForTask);
  u.updates = updateFacts(state);
  EXPECT_EQ(deriveWindow(u).top, TopLayer::relaunch);
  // None of them over the full-window pairing screens.
  u.overlay = overlay(K::pairingCode);
  EXPECT_EQ(deriveWindow(u).top, TopLayer::none);
  u.overlay.reset();
  // The notice of a switched account ranks above the relaunch confirmation, which could show again
  // now that the overlay is gone.
  u.account.switchNotice = true;
  EXPECT_EQ(deriveWindow(u).top, TopLayer::accountSwitched);
  u.local.accountMenuOpen = true;
  // The account menu is a flag of its own and does not compete for the top layer.
  EXPECT_TRUE(deriveWindow(u).accountMenu);
}

TEST(WindowModel, Reactions) {
  auto before = signedIn();
  before.billing = {true, true, BillingFacts::Load::loaded, "enforce"};
  auto after = before;
  // Turning billing off removes the page while the person may be on it. Only someone on that page
  // is sent home; from the settings page no move is asked for.
  after.billing.mode = "off";
  const auto r = reactToChange(deriveWindow(before), deriveWindow(after), before.account, after.account, MacPage::planBilling);
  EXPECT_EQ(r.page, MacPage::home);
  EXPECT_EQ(reactToChange(deriveWindow(before), deriveWindow(after), before.account, after.account, MacPage::settings).page,
            std::nullopt);
  auto out = before;
  out.account = {true, State::signedOut, false, false, false};
  const auto signedOutReaction = reactToChange(deriveWindow(before), deriveWindow(out), before.account, out.account, MacPage::home);
  EXPECT_TRUE(signedOutReaction.closeAccountMenu);
  EXPECT_TRUE(signedOutReaction.closeInfo);
}

TEST(WindowFrame, FirstSizing) {
  // The height of 812 is the wanted 780 plus the 32-point title bar. In these rectangles y is the
  // top edge and grows downwards, so keeping the top means keeping y at 50.
  const FrameRect initial{100, 50, 1200, 812};
  // A large screen: exactly 1200 x 780, the top edge kept.
  EXPECT_EQ(firstFrame(initial, 32, FrameRect{0, 0, 1920, 1050}), (FrameRect{100, 50, 1200, 780}));
  // This screen is smaller than the wanted size but larger than the minimum, so the window takes
  // exactly the screen's frame.
  EXPECT_EQ(firstFrame(initial, 32, FrameRect{0, 0, 1000, 700}), (FrameRect{0, 0, 1000, 700}));
  // Smaller than the minimum: 800 x 620 with its right and top edges on the screen.
  EXPECT_EQ(firstFrame(initial, 32, FrameRect{0, 25, 700, 600}), (FrameRect{-100, 25, 800, 620}));
  EXPECT_EQ(firstFrame(initial, 32, std::nullopt), (FrameRect{100, 50, 1200, 780}));
  // Restored or resized frames stay.
  EXPECT_EQ(firstFrame({0, 0, 1300, 900}, 32, FrameRect{0, 0, 1920, 1050}), std::nullopt);
  // The frame counts as untouched only when it is less than one point from 812 high: 813 is left
  // alone, 812.9 is still resized. A title bar must change by more than half a point to count.
  EXPECT_EQ(firstFrame({0, 0, 1200, 813}, 32, FrameRect{0, 0, 1920, 1050}), std::nullopt);
  EXPECT_TRUE(firstFrame({0, 0, 1200, 812.9}, 32, FrameRect{0, 0, 1920, 1050}));
  EXPECT_FALSE(titleBarChanged(32, 32.5));
  EXPECT_TRUE(titleBarChanged(32, 32.51));
}

TEST(LaunchCover, GivesWayOnceReady) {
  // With no time of readiness the cover stays fully opaque, however late it is.
  EXPECT_EQ(launchCoverOpacity(5, std::nullopt, false), 1);
  EXPECT_EQ(launchCoverOpacity(0.3, 0.0, false), 1);   // the short intro plays
  // With readiness at 0.0 the cover holds until 0.6 and then fades, so half the fade later it is
  // half transparent. By 1.0 it is gone.
  EXPECT_NEAR(launchCoverOpacity(0.6 + launchCoverFade / 2, 0.0, false), 0.5, 1e-9);
  EXPECT_EQ(launchCoverOpacity(1.0, 0.0, false), 0);
  // With reduced motion there is neither intro nor fade: the cover is opaque at 1.9 and gone at
  // 2.0, the moment of readiness.
  EXPECT_EQ(launchCoverOpacity(2.0, 2.0, true), 0);    // reduce motion: at once
  EXPECT_EQ(launchCoverOpacity(1.9, 2.0, true), 1);
}

}  // namespace
