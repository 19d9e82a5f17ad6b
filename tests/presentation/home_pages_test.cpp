/*
 * Checks the functions that turn application state, mostly a MacSnapshot, into what the window
 * shows: status lines, permission and phone rows, the usage card, the away list, card texts and
 * the sidebar's glow. Many tests walk a table, filling a fresh snapshot for each row and comparing
 * the results with the expected values, so a row can't affect the next. Two tests depend on order
 * instead: the usage gate records which questions it was asked, and the checklist's appearance
 * tracker remembers the value it was last given.
 */
#include "presentation/home_pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace presentation;
using app::MacAnywhereDisplay;
using app::MacSnapshot;
using app::MacTaskReadiness;
using Kind = MacAnywhereDisplay::Kind;
using protocol::Uuid;

// The parse results are dereferenced without a check, so these texts must stay well-formed ids.
const Uuid phoneA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid phoneB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
// A stranger only in the away list test, where it is a peer with no paired entry. The phone rows
// test pairs it like the others.
const Uuid stranger = *Uuid::parse("33333333-3333-4333-8333-333333333333");

// The name is the same fixed text for every peer, so a test that expects a phone's own name also
// shows that it was taken from the paired list, not from the peer.
MacSnapshot::Peer peer(Uuid id, bool away = false, video::VideoPresence v = video::VideoPresence::none) {
  return {id, "peer", away, v};
}

TEST(HomePages, StatusIndicatorByTone) {
  using K = StatusIndicator::Kind;
  EXPECT_EQ(statusIndicator(StatusTone::success).name, "status-success");
  EXPECT_EQ(statusIndicator(StatusTone::progress).kind, K::image);
  const auto connecting = statusIndicator(StatusTone::connecting), reaching = statusIndicator(StatusTone::reaching);
  EXPECT_EQ(connecting.kind, K::lane);
  EXPECT_EQ(connecting.width, 30);
  EXPECT_EQ(connecting.height, 16);
  EXPECT_EQ(connecting.direction, LaneDirection::toMac);
  EXPECT_EQ(reaching.direction, LaneDirection::reach);
  // Unavailable and warning differ only in the mark's colour.
  auto unavailable = statusIndicator(StatusTone::unavailable), warning = statusIndicator(StatusTone::warning);
  EXPECT_EQ(unavailable.colorToken, "macNeutral");
  EXPECT_EQ(warning.colorToken, "macWarning");
  EXPECT_EQ(warning.iconSize, 16);
  // Levels the one allowed difference, so that comparing the whole values catches a difference in
  // any other field.
  warning.colorToken = unavailable.colorToken;
  EXPECT_EQ(unavailable, warning);
}

TEST(HomePages, ThisMacStatusFirstRowThatApplies) {
  struct Case {
    bool networkUp;
    MacTaskReadiness readiness;
    std::vector<MacSnapshot::Peer> peers;
    std::optional<MacSnapshot::Connection> connection;
    StatusLine status;
  };
  // Earlier rows also carry conditions that would give a later status, to show which one wins:
  // being offline beats an agent that isn't running, and starting beats a phone that is already
  // streaming. With two peers, one streaming is enough for "Connected" without "Idle".
  const Case cases[] = {
      {false, MacTaskReadiness::agentNotRunning, {}, std::nullopt, {"Offline", StatusTone::error}},
      {true, MacTaskReadiness::starting, {peer(phoneA, false, video::VideoPresence::streaming)}, std::nullopt,
       {"Starting\u2026", StatusTone::connecting}},
      {true, MacTaskReadiness::quotaReached, {}, std::nullopt, {"Daily limit reached", StatusTone::error}},
      {true, MacTaskReadiness::notListening, {}, std::nullopt, {"Not discoverable", StatusTone::error}},
      {true, MacTaskReadiness::ready, {}, std::nullopt, {"Ready", StatusTone::success}},
      {true, MacTaskReadiness::ready,
       {peer(phoneA, false, video::VideoPresence::streaming), peer(phoneB)}, std::nullopt,
       {"Connected", StatusTone::success}},
      {true, MacTaskReadiness::ready, {peer(phoneA, false, video::VideoPresence::paused)}, std::nullopt,
       {"Connected \u00B7 Idle", StatusTone::success}},
      // A phone still connecting is not counted.
      {true, MacTaskReadiness::ready, {peer(phoneA)}, MacSnapshot::Connection{phoneA, "Ann", false},
       {"Ready", StatusTone::success}},
  };
  for (const auto& c : cases) {
    MacSnapshot s;
    s.networkUp = c.networkUp;
    s.readiness = c.readiness;
    s.peers = c.peers;
    s.connection = c.connection;
    EXPECT_EQ(thisMacStatus(s), c.status) << c.status.label;
  }
  EXPECT_FALSE(readinessTitle(MacTaskReadiness::ready));
  EXPECT_EQ(readinessTitle(MacTaskReadiness::screenLocked), "Screen locked");
}

// Records which of the account and billing questions were asked.
struct Usage final : HomeUsageSource {
  // Everything defaults to letting the card show, so each case can switch off a single answer and
  // see where the gate stops.
  bool signedIn = true, checkout = true, upgrade = true;
  std::optional<HomeUsageRow> row = HomeUsageRow{HomeUsageRow::Kind::low, 0.12, "12% of Weekly AI Usage left",
                                                 "Resets Jan 3", "Upgrade"};
  // Mutable because the questions are const in the interface, yet each call has to be recorded.
  mutable std::vector<std::string> asked;
  // The comma operator records the question first and then returns the field.
  bool isSignedIn() const override { return asked.push_back("signedIn"), signedIn; }
  bool hasCheckout() const override { return asked.push_back("checkout"), checkout; }
  bool canUpgrade() const override { return asked.push_back("canUpgrade"), upgrade; }
  std::optional<HomeUsageRow> usageRow() const override { return asked.push_back("row"), row; }
};

TEST(HomePages, UsageCardGateInItsOrder) {
  struct Case {
    bool taskRunning, signedIn, checkout, upgrade, row;
    std::vector<std::string> asked;
    bool shown;
  };
  // Each list of questions ends at the first answer that closes the gate. A signed-out user is
  // asked only "signedIn", although the later answers would all pass, and a running task closes
  // the gate before anything is asked.
  const Case cases[] = {
      {true, true, true, true, true, {}, false},
      {false, false, true, true, true, {"signedIn"}, false},
      {false, true, false, true, true, {"signedIn", "checkout"}, false},
      {false, true, true, false, true, {"signedIn", "checkout", "canUpgrade"}, false},
      {false, true, true, true, false, {"signedIn", "checkout", "canUpgrade", "row"}, false},
      {false, true, true, true, true, {"signedIn", "checkout", "canUpgrade", "row"}, true},
  };
  for (const auto& c : cases) {
    Usage usage;
    usage.signedIn = c.signedIn;
    usage.checkout = c.checkout;
    usage.upgrade = c.upgrade;
    if (!c.row) usage.row.reset();
    const auto row = homeUsageRow(c.taskRunning, &usage);
    EXPECT_EQ(row.has_value(), c.shown);
    EXPECT_EQ(usage.asked, c.asked);
  }
  // A null source is a valid argument and simply gives no row.
  EXPECT_FALSE(homeUsageRow(false, nullptr));
  // The ring's share.
  EXPECT_EQ(usageRingFraction(1.3), 1);
  EXPECT_EQ(usageRingFraction(-0.2), 0);
  EXPECT_EQ(usageRingFraction(0.4), 0.4);
  // Not-a-number fails every comparison, so std::clamp alone would pass it on to the ring; it has
  // to become 0.
  EXPECT_EQ(usageRingFraction(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(HomePages, ChecklistCountAndItsAppearances) {
  MacSnapshot s;
  s.screenRecording = s.accessibility = true;
  EXPECT_TRUE(showsChecklist(s));
  EXPECT_EQ(checklistCount(s), "2 of 3");
  s.screenRecording = s.accessibility = false;
  EXPECT_EQ(checklistCount(s), "0 of 3");
  // One paired phone is enough to hide the checklist, even though both permissions are still off
  // at this point.
  s.paired.push_back({phoneA, "Ann", {}, std::nullopt, false});
  EXPECT_FALSE(showsChecklist(s));

  // Each time the checklist comes into view, and only then.
  ChecklistAppearance appearance;
  // Each pair is the value passed in and the answer expected. The answer is true only on a change
  // from hidden to shown, so the second true in a row gives false and coming back after a false
  // gives true again. One object has to take the steps in this order.
  const std::pair<bool, bool> steps[] = {{false, false}, {true, true}, {true, false}, {false, false}, {true, true}};
  for (const auto& [shown, applies] : steps) EXPECT_EQ(appearance.update(shown), applies);
}

TEST(HomePages, PermissionStatusAndRows) {
  using B = PermissionStatus::Button;
  // With both arguments true the grant wins over the pending reopen; the reopen button appears
  // only while the permission is not granted.
  EXPECT_EQ(permissionStatus(true, true).status, (StatusLine{"Allowed", StatusTone::success}));
  EXPECT_EQ(permissionStatus(false, true), (PermissionStatus{{"Needs attention", StatusTone::warning}, B::quitAndReopen, "Quit & Reopen"}));
  EXPECT_EQ(permissionStatus(false, false), (PermissionStatus{{"Not allowed", StatusTone::error}, B::allow, "Allow"}));

  struct Case {
    bool granted, reopen;
    std::string checklist, section;
    std::optional<std::string> subtitle;
  };
  // The two lists read the same snapshot but rank it differently. In the first row, granted with a
  // reopen pending, the checklist says "Allowed" while the section still says "Needs attention"
  // and explains the reopen.
  const Case cases[] = {
      {true, true, "Allowed", "Needs attention", "Allowed. Reopen Tavrin to apply this change."},
      {false, true, "Needs attention", "Needs attention", "Allowed. Reopen Tavrin to apply this change."},
      {true, false, "Allowed", "Allowed", std::nullopt},
      {false, false, "Not allowed", "Not allowed", "Needed to see your screen for tasks and Live Screen."},
  };
  for (const auto& c : cases) {
    MacSnapshot s;
    s.screenRecording = c.granted;
    s.screenRecordingNeedsReopen = c.reopen;
    // Held at false so that the second row, accessibility, gives the same subtitle and button in
    // every case while the first row varies.
    s.accessibility = false;
    const auto checklist = checklistPermissionRows(s), section = permissionSectionRows(s);
    EXPECT_EQ(checklist[0].status.status.label, c.checklist);
    EXPECT_FALSE(checklist[0].subtitle);
    EXPECT_EQ(section[0].status.status.label, c.section);
    EXPECT_EQ(section[0].subtitle, c.subtitle);
    EXPECT_EQ(section[1].subtitle, "Needed to click and type for tasks and Take Over.");
    EXPECT_EQ(section[1].status.button, B::allow);
  }
}

TEST(HomePages, ADesktopsNotesStandBesideTheRowsTheyConcern) {
  struct Case {
    const char* name;
    bool screen, input;
    std::optional<std::string> screenNote, inputNote;
    std::optional<std::string> screenSubtitle, inputSubtitle;
  };
  const std::string asks = "asks at each start", share = "switch on remote interaction";
  // A note replaces a row's usual subtitle only where it applies: the screen note once the screen
  // is granted, the input note when the screen is granted but input is not. In the last case a
  // screen note is set, yet with nothing granted both rows keep their own words.
  const Case cases[] = {
      {"a grant kept for this run only", true, true, asks, std::nullopt, asks, std::nullopt},
      {"a screen-only grant", true, false, std::nullopt, share, std::nullopt, share},
      {"no grant: the rows' own words", false, false, asks, std::nullopt,
       "Needed to see your screen for tasks and Live Screen.", "Needed to click and type for tasks and Take Over."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MacSnapshot s;
    s.screenRecording = c.screen;
    s.accessibility = c.input;
    s.screenRecordingNote = c.screenNote;
    s.accessibilityNote = c.inputNote;
    const auto section = permissionSectionRows(s);
    EXPECT_EQ(section[0].subtitle, c.screenSubtitle);
    EXPECT_EQ(section[1].subtitle, c.inputSubtitle);
  }
}

TEST(HomePages, APhoneRowClickOpensTheMenuClosesItOrOpensThePhonesPage) {
  struct Case {
    const char* name;
    bool menuOpen, rightButton, leadsToPhones, forgets;
    PhoneRowClick next;
  };
  // The expected pair is whether the menu is open afterwards and whether the Phones page opens. An
  // open menu takes a left click before the row does: in the fifth case the row leads to the
  // Phones page, yet the click only closes the menu.
  const Case cases[] = {
      {"right click on a Phones page row opens its menu", false, true, false, true, {true, false}},
      {"right click with the menu open keeps it", true, true, false, true, {true, false}},
      {"right click on a Home row does nothing", false, true, true, false, {false, false}},
      {"click on a Home row opens the Phones page", false, false, true, false, {false, true}},
      {"click with the menu open only closes it", true, false, true, true, {false, false}},
      {"click on a Phones page row does nothing", false, false, false, true, {false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(phoneRowClick(c.menuOpen, c.rightButton, c.leadsToPhones, c.forgets), c.next) << c.name;
}

TEST(HomePages, PhoneRowsStatusAndLastSeen) {
  const platform::WallClock::time_point seen{std::chrono::hours(500000)};
  MacSnapshot s;
  // One phone for each outcome: the first has a peer, the second is reconnecting, and the third is
  // neither. The second also has a last-seen time, to show that a reconnecting phone still gets no
  // subtitle.
  s.paired = {{phoneA, "Ann", {}, std::nullopt, false},
              {phoneB, "Bo", {}, seen, true},
              {stranger, "Cy", {}, seen, false}};
  s.peers = {peer(phoneA)};
  // Gives "?" for any time but the expected one, so a row that passes on the wrong time fails by
  // its text.
  const auto formatter = [&](platform::WallClock::time_point t) { return t == seen ? std::string("6:05 PM") : "?"; };
  auto rows = phoneRows(s, formatter);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pill, (StatusLine{"Connected", StatusTone::success}));
  EXPECT_FALSE(rows[0].subtitle);
  EXPECT_EQ(rows[1].pill, (StatusLine{"Reconnecting\u2026", StatusTone::connecting}));
  EXPECT_FALSE(rows[1].subtitle);
  EXPECT_FALSE(rows[2].pill);
  EXPECT_EQ(rows[2].subtitle, "Not connected \u00B7 last seen 6:05 PM");
  EXPECT_EQ(rows[0].forgetLabel, "Forget Ann");
  EXPECT_EQ(rows[0].forgetMenuTitle, "Forget \u201CAnn\u201D\u2026");

  // The phone the card shows still connecting is not connected yet.
  s.connection = MacSnapshot::Connection{phoneA, "Ann", false};
  rows = phoneRows(s, formatter);
  EXPECT_FALSE(rows[0].pill);
  // This phone has no last-seen time, so the subtitle ends here instead of going on with "last
  // seen" as the third row's does.
  EXPECT_EQ(rows[0].subtitle, "Not connected");
}

TEST(HomePages, AnywherePillSwitchAndAwayList) {
  struct Case {
    MacAnywhereDisplay anywhere;
    MacTaskReadiness readiness;
    bool phoneReconnecting;
    bool error;
    std::optional<StatusLine> pill;
    bool on;
  };
  const auto ready = MacTaskReadiness::ready, starting = MacTaskReadiness::starting;
  // While readiness is starting, the passing states show no pill, but "Offline" still does.
  // Reconnecting is also silent when a phone's own row already says so. An error counts only while
  // the feature is off: with it on, the same error leaves the pill empty. The switch reads on in
  // the passing states too, not just once the feature is on.
  const Case cases[] = {
      {MacAnywhereDisplay::off(false), ready, false, true, StatusLine{"Didn\u2019t turn on", StatusTone::error}, false},
      {MacAnywhereDisplay::off(true), ready, false, true, StatusLine{"Didn\u2019t turn on", StatusTone::error}, false},
      {MacAnywhereDisplay::off(false), ready, false, false, std::nullopt, false},
      {MacAnywhereDisplay::turningOn("Ann"), ready, false, false, StatusLine{"Turning on\u2026", StatusTone::reaching}, true},
      {MacAnywhereDisplay::turningOn("Ann"), starting, false, false, std::nullopt, true},
      {MacAnywhereDisplay::of(Kind::waitingForIPhone), ready, false, false,
       StatusLine{"Waiting for your phone", StatusTone::connecting}, true},
      {MacAnywhereDisplay::of(Kind::waitingForIPhone), starting, false, false, std::nullopt, true},
      {MacAnywhereDisplay::of(Kind::reconnecting), ready, false, false, StatusLine{"Reconnecting\u2026", StatusTone::connecting}, true},
      {MacAnywhereDisplay::of(Kind::reconnecting), ready, true, false, std::nullopt, true},
      {MacAnywhereDisplay::of(Kind::reconnecting), starting, false, false, std::nullopt, true},
      {MacAnywhereDisplay::of(Kind::offline), starting, false, false, StatusLine{"Offline", StatusTone::error}, true},
      {MacAnywhereDisplay::of(Kind::on), ready, false, true, std::nullopt, true},
      {MacAnywhereDisplay::of(Kind::unavailable), ready, false, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    MacSnapshot s;
    s.anywhere = c.anywhere;
    s.readiness = c.readiness;
    s.paired = {{phoneA, "Ann", {}, std::nullopt, c.phoneReconnecting}};
    if (c.error) s.anywhereError = "failed";
    EXPECT_EQ(anywherePill(s), c.pill) << int(c.anywhere.kind);
    EXPECT_EQ(anywhereSwitchOn(s.anywhere), c.on) << int(c.anywhere.kind);
    // These two follow from the kind alone, so they are worked out here instead of taking columns
    // in the table.
    EXPECT_EQ(showsAnywhereSection(s), c.anywhere.kind != Kind::unavailable);
    EXPECT_EQ(anywhereMainSubtitle(s).has_value(), c.anywhere.kind == Kind::waitingForIPhone);
    // Settings' row shows whenever Home's section does, its line with Home's subtitle.
    const auto row = settingsAnywhereRow(s.anywhere);
    EXPECT_EQ(row != AnywhereRow::unavailable, showsAnywhereSection(s)) << int(c.anywhere.kind);
    EXPECT_EQ(row == AnywhereRow::waitingForPhone, anywhereMainSubtitle(s).has_value()) << int(c.anywhere.kind);
  }

  // Away: paired phones on the relay, in the paired list's order, once each.
  MacSnapshot s;
  s.paired = {{phoneB, "Bo", {}, std::nullopt, false}, {phoneA, "Ann", {}, std::nullopt, false}};
  // Only one of the four entries should survive to the list: the second is not away, the third is
  // not paired, and the last repeats the first.
  s.peers = {peer(phoneA, true), peer(phoneB, false), peer(stranger, true), peer(phoneA, true)};
  for (auto kind : {Kind::on, Kind::reconnecting, Kind::offline}) {
    s.anywhere = MacAnywhereDisplay::of(kind);
    EXPECT_EQ(awayPhones(s), (std::vector<AwayPhone>{{phoneA, "Ann"}}));
  }
  s.peers.push_back(peer(phoneB, true));
  s.anywhere = MacAnywhereDisplay::of(Kind::on);
  // The newly away phone was added last to the peers but comes first here, because the order is
  // that of the paired list.
  EXPECT_EQ(awayPhones(s), (std::vector<AwayPhone>{{phoneB, "Bo"}, {phoneA, "Ann"}}));
  s.anywhere = MacAnywhereDisplay::of(Kind::waitingForIPhone);
  // Both phones are still away in the snapshot, so it is the waiting state itself that empties the
  // list.
  EXPECT_TRUE(awayPhones(s).empty());
}

TEST(HomePages, ConnectionCardTexts) {
  const auto connecting = connectionCardText({phoneA, "Ann’s phone", false});
  EXPECT_EQ(connecting.connectingTitle, "Connecting to Ann’s phone");
  // Both titles are filled in whichever state the connection is in; the connected flag changes
  // only the accessibility text and the opacity here.
  EXPECT_EQ(connecting.connectedTitle, "Ann’s phone");
  EXPECT_EQ(connecting.accessibility, "Connecting to Ann’s phone");
  EXPECT_EQ(connecting.connectedOpacity, 0);
  const auto connected = connectionCardText({phoneA, "Ann’s phone", true});
  EXPECT_EQ(connected.accessibility, "Connected to Ann’s phone");
  EXPECT_EQ(connected.connectedOpacity, 1);
}

TEST(HomePages, SidebarGlowPhaseBloomsAndPausing) {
  // A true first argument holds the time at 0, and so the glow at its resting phase, whatever the
  // clock says. Otherwise the time counts from referenceDateOffset, not from the clock's own zero.
  EXPECT_EQ(glowTime(true, 1.8e9), 0);
  EXPECT_EQ(glowTime(false, referenceDateOffset + 42), 42);
  // The phase goes from 0 to 1 and back over 18 seconds: 0.5 at 4.5 s, 1 at 9 s and 0 again at 18
  // s. The check a thousand rounds later allows more rounding error because the time is larger.
  EXPECT_NEAR(glowPhase(0), 0, 1e-12);
  EXPECT_NEAR(glowPhase(9), 1, 1e-12);
  EXPECT_NEAR(glowPhase(18 * 1000 + 9), 1, 1e-9);
  EXPECT_NEAR(glowPhase(18), 0, 1e-12);
  EXPECT_NEAR(glowPhase(4.5), 0.5, 1e-12);

  // In a 232 by 780 sidebar at phase 0, violet sits at x = -69.6 and indigo at +69.6, with y
  // offsets of 360 and 378. At phase 1 the x offsets have changed sign, so the two blooms have
  // traded sides.
  const auto rest = glowBlooms(232, 780, glowPhase(0));
  EXPECT_EQ(rest.violet, (GlowBloom{234, 130, -0.3 * 232, 0.5 * 780 - 30}));
  EXPECT_NEAR(rest.indigo.width, 199.2, 1e-9);
  EXPECT_NEAR(rest.indigo.offsetX, 0.3 * 232, 1e-9);
  EXPECT_EQ(rest.indigo.offsetY, 0.5 * 780 - 12);
  const auto swapped = glowBlooms(232, 780, glowPhase(9));
  EXPECT_NEAR(swapped.violet.offsetX, 0.3 * 232, 1e-9);
  EXPECT_NEAR(swapped.indigo.offsetX, -0.3 * 232, 1e-9);

  EXPECT_TRUE(glowRuns(false, true));
  EXPECT_FALSE(glowRuns(true, true));
  EXPECT_FALSE(glowRuns(false, false));
  // Any window of the application that shows keeps it running.
  const WindowPresence covered{true, false, false}, minimised{true, true, true}, hidden{false, false, false},
      panel{true, false, true};
  // Each of these windows fails through a different set of values, so listing them together shows
  // that windows that don't count never add up to one that does.
  EXPECT_FALSE(applicationVisible(std::vector{covered, minimised, hidden}));
  // The panel differs from the covered window only in its third value, so that value is what makes
  // it count.
  EXPECT_TRUE(applicationVisible(std::vector{covered, panel}));
  // With no windows at all the application counts as not visible, so an empty list must not pass
  // as nothing being hidden.
  EXPECT_FALSE(applicationVisible(std::span<const WindowPresence>{}));
}

}  // namespace
