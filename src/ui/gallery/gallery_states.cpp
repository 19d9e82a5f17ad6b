// The pictures of the window: its pages, layers and dialogs, the pairing
// screens, the Plan & Billing page and its sheets, the Home and Phones
// pages, Settings and Account, each from the fixture with what differs.
#include "ui/gallery/gallery_renderer.hpp"

namespace gallery {
namespace {

// The window with its launch cover lifted.
const QByteArray window = "WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = true; "
                          "cover.elapsed = 10 } }";

// Both grants and the readiness change together, since the snapshot stores all three side by side
// and nothing here works one out from the others.
void withoutPermissions(Fixture& f) {
  f.snapshot.screenRecording = false;
  f.snapshot.accessibility = false;
  // As the adapter derives it from the same two grants.
  f.snapshot.readiness = app::MacTaskReadiness::permissionsNeeded;
}

// The window's states, and the launch intro over a window still restoring
// at key times after its start.
void addWindow(std::vector<Picture>& out) {
  const auto restoring = [](Fixture& f) { f.facts.account.state = presentation::AccountFacts::State::restoring; };
  // The cover plays its intro only with motion: reduce motion lifts it at once.
  const auto cover = [](const char* elapsed) {
    // The time comes in as text and is spliced into the script: cover("0.2") ends in cover.elapsed
    // = 0.2. `window` uses 10 in the same place, which is past the intro.
    return QByteArray("WindowContent { windowState: fixture; Component.onCompleted: { Theme.reduceMotion = false; "
                      "cover.manualClock = true; cover.elapsed = ") + elapsed + " } }";
  };
  // No change is given, so this is the window as the bare fixture has it.
  out.push_back({"window-home", 1200, 780, window});
  out.push_back({"window-home-permissions-badge", 1200, 780, window, withoutPermissions});
  out.push_back({"window-phones", 1200, 780, window, [](Fixture& f) { f.page = "Phones"; }});
  out.push_back({"window-settings-narrow", 800, 620, window, [](Fixture& f) { f.page = "Settings"; }});
  out.push_back({"window-full-screen", 1200, 780, window, [](Fixture& f) { f.facts.local.fullScreen = true; }});
  out.push_back({"window-plan-billing-payment-issue", 1200, 780, window, [](Fixture& f) {
                   f.page = "Plan & Billing";
                   // billingStatus(true, true) is the paid plan with a payment issue, the same
                   // status plan-billing-payment-issue draws.
                   f.plan = loadedPlan(billingStatus(true, true));
                 }});
  // This picture and the next both stand at 0.2 seconds of the intro. They differ in the account
  // state behind the cover: restoring here, the fixture's own in the next.
  out.push_back({"window-restoring", 1200, 780, cover("0.2"), restoring});
  out.push_back({"window-launch-cover", 1200, 780, cover("0.2")});
  // Each time is kept as text because it serves twice, in the file name and in the QML. "0.10"
  // gives window-launch-intro-0.10s with its last zero, which a number would not keep.
  for (const char* at : {"0.10", "0.50", "0.80", "1.20", "1.42"})
    out.push_back({std::string("window-launch-intro-") + at + "s", 1200, 780, cover(at), restoring});
  // `dialogs` maps an overlay kind to the component that draws it, so the key pairingRequest has
  // to match the kind set in the change below.
  out.push_back({"window-overlay-layer", 1200, 780,
                 "WindowContent { windowState: fixture; dialogs: ({ pairingRequest: sample }); Component { id: sample; "
                 "MacDialog { title: \"A dialog plugged into the overlay layer\"; MacDialogText { text: \"The layer "
                 "dims the window and centres its dialog over the page area.\" } actions: [ MacButton { title: "
                 "\"Close\"; style: \"secondary\"; size: \"dialog\" } ] } } "
                 "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }",
                 [](Fixture& f) {
                   // The overlay is optional and must exist before its fields are written.
                   f.overlay = app::MacOverlay{};
                   f.overlay->kind = app::MacOverlay::Kind::pairingRequest;
                   f.overlay->deviceName = "Ana’s phone";
                 }});
  // The file dialog a phone's request opens, over the Home page.
  out.push_back({"window-send-file-dialog", 1200, 780,
                 "Item { WindowContent { anchors.fill: parent; windowState: fixture; Component.onCompleted: { "
                 "cover.manualClock = true; cover.elapsed = 10 } } SendFileDialog { question: fileQuestionFixture } }",
                 [](Fixture& f) { f.fileQuestion = true; }});
  // The update layer of the window's stack, over the page area; and a
  // window too short for both sidebar cards, which keeps the update's.
  const QByteArray updating = "WindowContent { windowState: fixture; dialogs: updateViews.dialogs; "
                              "UpdateViews { id: updateViews; source: updates } "
                              "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }";
  out.push_back({"window-update-sheet", 1200, 780, updating, [](Fixture& f) {
                   // The offer goes in first: the sheet is made from its `available`, which is
                   // dereferenced unchecked.
                   f.update = updaterOffering(false);
                   f.update.sheet = updates::MacUpdateState::Sheet::available(*f.update.available);
                 }});
  out.push_back({"window-update-relaunch-question", 1200, 780, updating, [](Fixture& f) {
                   f.update = updaterOffering(false);
                   // The waiting phase and relaunchAsked are two fields that belong together; here
                   // both are set by hand.
                   f.update.phase = updates::MacUpdateState::Phase::of(updates::MacUpdateState::Phase::Kind::waitingForTask);
                   f.relaunchAsked = true;
                 }});
  // One change drawn at two heights, 700 and 780, so the 80 units between them are the whole
  // difference between the pictures.
  for (const auto& [name, height] : {std::pair{"window-update-card-short", 700}, std::pair{"window-update-card-tall", 780}})
    out.push_back({name, 1200, height, updating, [](Fixture& f) {
                     f.update = updaterOffering(false);
                     // Gives the sidebar its second card, so that the two compete for the height.
                     f.snapshot.iPhoneAppURL = "https://tavrin.dev/app";
                   }});
  // Another account signed in on this Mac: the dialog over the layout.
  out.push_back({"dialog-account-switched", 1200, 780,
                 "WindowContent { windowState: fixture; dialogs: ({ accountSwitched: switched }); "
                 "Component { id: switched; AccountSwitchedDialog { windowState: fixture } } "
                 "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }",
                 [](Fixture& f) { f.facts.account.switchNotice = true; }});
}

// The pairing screens and confirmations in the window, on a still clock.
void addPairing(std::vector<Picture>& out) {
  using Kind = app::MacOverlay::Kind;
  using Outcome = app::MacOverlay::Outcome;
  using Failure = app::MacOverlay::Failure;
  // Expiry and retry times below are counted from this one instant, so the time left in each
  // picture is known.
  const auto still = fixtureStill;
  using Kind = app::MacOverlay::Kind;
  using Outcome = app::MacOverlay::Outcome;
  using Failure = app::MacOverlay::Failure;
  // phoneApp says whether the picture also needs the phone app's address in the snapshot, which is
  // not part of the overlay.
  struct PairingShot {
    std::string name;
    app::MacOverlay overlay;
    bool phoneApp = false;
  };
  std::vector<PairingShot> pairingShots;
  // Begins from a default overlay each time, so a field set for one kind cannot show up in
  // another.
  auto overlayOf = [](Kind kind) {
    app::MacOverlay overlay;
    overlay.kind = kind;
    return overlay;
  };
  {
    auto request = overlayOf(Kind::pairingRequest);
    request.deviceName = "Ana’s phone";
    pairingShots.push_back({"pairing-request-sheet", request});
    auto code = overlayOf(Kind::pairingCode);
    code.code = "042 917";
    // 152 seconds leave 2 minutes and 32 seconds on the code.
    code.expiresAt = still + std::chrono::seconds(152);
    // Carries the same digits as `code`, without the space: 042917. The two have to be changed
    // together.
    code.qr = "mactavrin://pair?v=2&mac=6F9619FF-8B86-4011-B42D-00C04FC964FF&code=042917&k=p6enp6enp6enp6enp6enpw";
    pairingShots.push_back({"pairing-code", code});
    // One second past the deadline is enough to count as expired. push_back has already copied the
    // overlay, so the picture before keeps its 152 seconds.
    code.expiresAt = still - std::chrono::seconds(1);
    pairingShots.push_back({"pairing-code-expired", code});
    // `code` still has the expired time from the picture before, so the deadline is put back
    // before the overlay is used again.
    code.expiresAt = still + std::chrono::seconds(152);
    // The same overlay as pairing-code; the flag alone makes the difference.
    pairingShots.push_back({"pairing-code-phone-app", code, true});
    const std::pair<Failure, const char*> failures[] = {
        {Failure::connectionLost, "connection-lost"},     {Failure::identityRejected, "identity-rejected"},
        {Failure::couldNotSave, "could-not-save"},        {Failure::accountMismatch, "account-mismatch"},
        {Failure::phoneSignedOut, "phone-signed-out"},    {Failure::phoneNeedsUpdate, "phone-needs-update"},
        {Failure::macNeedsUpdate, "mac-needs-update"},    {Failure::accountUnverified, "account-unverified"},
        {Failure::notFinished, "not-finished"}};
    // One picture per failure, with the name taken from the table: connectionLost becomes
    // pairing-outcome-connection-lost.
    for (const auto& [failure, name] : failures) {
      auto outcome = overlayOf(Kind::pairingOutcome);
      outcome.outcome = Outcome::failed;
      // Goes with the failed outcome; the locked-out and paired overlays below leave this field at
      // its default.
      outcome.failure = failure;
      pairingShots.push_back({std::string("pairing-outcome-") + name, outcome});
    }
    auto locked = overlayOf(Kind::pairingOutcome);
    locked.outcome = Outcome::lockedOut;
    // A lock-out carries the time of the next try, here 60 seconds ahead.
    locked.retryAt = still + std::chrono::seconds(60);
    pairingShots.push_back({"pairing-outcome-locked-out", locked});
    auto paired = overlayOf(Kind::pairingOutcome);
    paired.outcome = Outcome::paired;
    // The paired outcome takes the phone's name in `iPhone`, where the request and forget dialogs
    // use deviceName.
    paired.iPhone = "Ana’s phone";
    pairingShots.push_back({"pairing-paired-moment", paired});
    auto forget = overlayOf(Kind::forgetIPhone);
    forget.deviceName = "Ana’s phone";
    pairingShots.push_back({"dialog-forget-phone", forget});
    // Set after the first copy went into the list, so dialog-forget-phone has no error text.
    forget.error = "The pairing couldn’t be removed: The trusted phones could not be saved.";
    pairingShots.push_back({"dialog-forget-phone-failed", forget});
    auto turnOff = overlayOf(Kind::turnOffAnywhere);
    turnOff.deviceName = "Your phone";
    pairingShots.push_back({"dialog-turn-off-anywhere", turnOff});
  }
  // PairingViews supplies both the screens and the dialogs, so one QML text serves every shot and
  // the overlay tells them apart. The lambda holds its own copies, since `pairingShots` is gone
  // when it runs.
  for (auto& shot : pairingShots)
    out.push_back({shot.name, 1200, 780,
                   "Item { PairingViews { id: views; pairing: pairingFixture; windowState: fixture } "
                   "WindowContent { anchors.fill: parent; windowState: fixture; screens: views.screens; dialogs: "
                   "views.dialogs; Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } }",
                   [overlay = shot.overlay, phoneApp = shot.phoneApp](Fixture& f) {
                     f.overlay = overlay;
                     // With the flag off the address is left alone, so the other pictures keep the
                     // fixture's value.
                     if (phoneApp) f.snapshot.iPhoneAppURL = "https://tavrin.dev/app";
                   }});
}

// The Plan & Billing page in each billing state, and every checkout sheet.
void addPlanBilling(std::vector<Picture>& out) {
  {
    using billing::BillingModel;
    using Sheet = billing::MacCheckoutModel::Sheet;
    using billing::MacCheckoutRefusal;
    // 1772625600 / 86400 = 20516.5 days, so the time is noon UTC and the local day stays the same
    // in zones up to eleven hours either side.
    const billing::Date march4(std::chrono::seconds(1772625600));
    // manageSheet stands apart from the values because that sheet is opened through the window's
    // local facts, not through the plan.
    struct BillingShot {
      std::string name;
      ui::PlanBillingValues values;
      bool manageSheet = false;
    };
    // Takes the status by value and moves it on. canUpgrade is raised here, so the loading and
    // failed pictures, built without this helper, keep its default.
    const auto loaded = [](billing::BillingStatus status) {
      ui::PlanBillingValues v;
      v.load = BillingModel::Load::loaded(std::move(status));
      v.canUpgrade = true;
      return v;
    };
    std::vector<BillingShot> shots;
    // Default values stand for the page before a load has answered.
    shots.push_back({"plan-billing-loading", {}});
    ui::PlanBillingValues failed;
    failed.load = BillingModel::Load::failed();
    shots.push_back({"plan-billing-failed", failed});
    shots.push_back({"plan-billing-free", loaded(billingStatus(false, false))});
    shots.push_back({"plan-billing-paid", loaded(billingStatus(true, false))});
    shots.push_back({"plan-billing-payment-issue", loaded(billingStatus(true, true))});
    // A failed refresh does not drop the status: the paid plan stays loaded, and the time of the
    // last good read goes with it.
    auto offline = loaded(billingStatus(true, false));
    offline.refreshFailed = true;
    offline.lastRefreshed = march4;
    shots.push_back({"plan-billing-offline", offline});
    // The same values as plan-billing-paid; the third field alone opens the sheet.
    auto manage = loaded(billingStatus(true, false));
    shots.push_back({"plan-billing-manage-subscription-sheet", manage, true});
    // switchPlan takes the offer at index 1, so billingStatus(false, false) must go on giving at
    // least two. The last seven entries share the refused sheet and differ in its reason.
    const std::pair<Sheet, const char*> sheets[] = {
        {Sheet::plans("lite"), "plans"},
        {Sheet::switchPlan(billingStatus(false, false).dodoOffers[1]), "switch-plan"},
        {Sheet::welcome("Lite"), "welcome"},
        {Sheet::of(Sheet::Kind::finishInBrowser), "finish-in-browser"},
        {Sheet::of(Sheet::Kind::confirming), "confirming"},
        {Sheet::of(Sheet::Kind::cancelled), "cancelled"},
        {Sheet::of(Sheet::Kind::failed), "failed"},
        {Sheet::of(Sheet::Kind::stillConfirming), "still-confirming"},
        {Sheet::refused(MacCheckoutRefusal::alreadyOnApple), "refused-already-on-apple"},
        {Sheet::refused(MacCheckoutRefusal::alreadySubscribed), "refused-already-subscribed"},
        {Sheet::refused(MacCheckoutRefusal::accountReview), "refused-account-review"},
        {Sheet::refused(MacCheckoutRefusal::purchasesUnavailable), "refused-purchases-unavailable"},
        {Sheet::refused(MacCheckoutRefusal::tooManyAttempts), "refused-too-many-attempts"},
        {Sheet::refused(MacCheckoutRefusal::unavailable), "refused-unavailable"},
        {Sheet::refused(MacCheckoutRefusal::signInAgain), "refused-sign-in-again"},
    };
    for (const auto& [sheet, name] : sheets) {
      // Each checkout sheet is drawn over the status that plan-billing-free uses.
      auto values = loaded(billingStatus(false, false));
      values.sheet = sheet;
      shots.push_back({std::string("checkout-") + name, values});
    }
    // Both sheet components are plugged in for every shot, and the values and the flag decide
    // whether one opens. The values are moved into the lambda, so `shots` is spent after this
    // loop.
    for (auto& shot : shots)
      out.push_back({shot.name, 1200, 780,
                     "WindowContent { windowState: fixture; "
                     "dialogs: ({ manageSubscription: manage, checkoutSheets: checkout }); "
                     "Component { id: manage; MacManageSubscriptionSheet {} } Component { id: checkout; "
                     "MacCheckoutSheets {} } Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }",
                     [values = std::move(shot.values), manage = shot.manageSheet](Fixture& f) {
                       f.page = "Plan & Billing";
                       f.plan = values;
                       // Written when false as well, so the sheet is closed unless the shot asks
                       // for it.
                       f.facts.local.manageSubscriptionSheet = manage;
                       // A plan sheet fades in over 0.55 s and its price block follows.
                       f.settleMs = values.sheet ? 1000 : 0;
                     }});
  }
}

// Home and Phones in their states.
void addHome(std::vector<Picture>& out) {
  using app::MacAnywhereDisplay;
  // `change` is moved into the stored lambda, but `page` is kept as a bare pointer, so callers
  // must pass a string literal or text that lives as long as the picture.
  const auto home = [&](std::string name, std::function<void(Fixture&)> change, const char* page = "Home") {
    out.push_back({std::move(name), 1200, 780, window, [change = std::move(change), page](Fixture& f) {
                     // Set before the change runs, so a change could still choose another page.
                     f.page = page;
                     // home-paired passes an empty function, and calling one would throw
                     // std::bad_function_call.
                     if (change) change(f);
                   }});
  };
  home("home-no-phone", [](Fixture& f) {
    f.snapshot.paired.clear();
    f.snapshot.screenRecording = false;
  });
  home("home-paired", {});
  // Puts the same phone in the peer list and in the connection, with the connection not yet up.
  const auto connecting = [](Fixture& f) {
    f.snapshot.peers = {{anaPhone, "Ana’s phone", false, video::VideoPresence::none}};
    f.snapshot.connection = app::MacSnapshot::Connection{anaPhone, "Ana’s phone", false};
  };
  home("home-connecting", connecting);
  // `connecting` must run first, as it creates the optional connection whose flag is then raised.
  // It is captured by copy because this runs after addHome has returned.
  home("home-connected", [connecting](Fixture& f) {
    connecting(f);
    f.snapshot.connection->connected = true;
  });
  home("home-anywhere-waiting", [](Fixture& f) {
    f.snapshot.anywhere = MacAnywhereDisplay::of(MacAnywhereDisplay::Kind::waitingForIPhone);
    f.snapshot.screenRecordingNeedsReopen = true;
    f.snapshot.accessibility = false;
  });
  // The share and the sentence are given separately, so 0.12 and 12% have to be kept in step by
  // hand.
  home("home-usage-low", [](Fixture& f) {
    f.usage = presentation::HomeUsageRow{presentation::HomeUsageRow::Kind::low, 0.12, "12% of Weekly AI Usage left",
                                         "Resets Mar 8", "Upgrade"};
  });
  home("home-usage-used-up", [](Fixture& f) {
    f.usage = presentation::HomeUsageRow{presentation::HomeUsageRow::Kind::usedUp, 0, "Weekly AI Usage used up",
                                         "Resets Mar 8", "Upgrade to Pro"};
  });
  home("phones-empty", [](Fixture& f) { f.snapshot.paired.clear(); }, "Phones");
  // Three paired phones that each differ: the first has a streaming peer, the second has its last
  // flag set, and the third has neither.
  const auto three = [](Fixture& f) {
    f.snapshot.paired = {{anaPhone, "Ana’s phone", {}, fixtureSeen, false},
                         {workPhone, "Work phone", {}, fixtureSeen, true},
                         {oldPhone, "Old phone", {}, fixtureSeen, false}};
    f.snapshot.peers = {{anaPhone, "Ana’s phone", true, video::VideoPresence::streaming}};
  };
  home("phones-three-states", three, "Phones");
  // Unlike in home-connected, the phone is streaming in the peer list while the snapshot's
  // connection is left as the fixture has it.
  home("home-anywhere-away", [](Fixture& f) {
    f.snapshot.paired = {{anaPhone, "Ana’s phone", {}, fixtureSeen, false}};
    f.snapshot.peers = {{anaPhone, "Ana’s phone", true, video::VideoPresence::streaming}};
  });
}

// The Settings and Account pages, the info card, the profile card with
// its plan and menu, and the phone-app cards.
void addAccount(std::vector<Picture>& out) {
  // Run once the page has laid out, as the owner's click would.
  const auto after = [](const char* script) {
    // A QML Timer fires once unless told to repeat, so the script runs a single time, after 30 ms.
    // It is pasted in as it stands and must be valid script, quotes included.
    return QByteArray("WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = true; "
                      "cover.elapsed = 10 } Timer { interval: 30; running: true; onTriggered: { ") +
           script + " } } }";
  };
  const auto settings = [](Fixture& f) { f.page = "Settings"; };
  const auto appStore = [](Fixture& f) { f.snapshot.iPhoneAppURL = "https://apps.apple.com/app/tavrin/id1234567890"; };
  // Drawn 1000 high where the other pages here have 780, since this picture is of the whole list
  // of sections.
  out.push_back({"settings-all-sections", 1200, 1000, window, [settings, appStore](Fixture& f) {
                   settings(f);
                   appStore(f);
                   f.snapshot.anywhere = app::MacAnywhereDisplay::of(app::MacAnywhereDisplay::Kind::waitingForIPhone);
                 }});
  // Takes away what parts of the page rest on: the account, a configured updater and the anywhere
  // access.
  out.push_back({"settings-minimal", 1200, 780, window, [settings](Fixture& f) {
                   settings(f);
                   f.environment.account.reset();
                   f.update.configured = false;
                   f.snapshot.anywhere = app::MacAnywhereDisplay::of(app::MacAnywhereDisplay::Kind::unavailable);
                 }});
  // The change has already chosen Settings when the timer fires, so the card opens over that page.
  out.push_back({"settings-info-popover", 1200, 780, after("fixture.info.show(\"anywhereAccess\")"), settings});
  // Two steps lead here: the change picks Settings, then the script goes on to the account page.
  out.push_back({"account-page-full", 1200, 780, after("fixture.accountPages.showAccount()"), [settings](Fixture& f) {
                   settings(f);
                   f.environment.avatar = ownerPhoto();
                 }});
  out.push_back({"account-page-email-only", 1200, 780, after("fixture.accountPages.showAccount()"), [settings](Fixture& f) {
                   settings(f);
                   // Writes through the optional account, so the fixture must come with one;
                   // settings-minimal, which resets it, works on its own picture's fixture.
                   f.environment.account->profile = {std::nullopt, account::AuthProvider::email, std::nullopt};
                 }});
  out.push_back({"sidebar-profile-card-plan", 1200, 780, window, [appStore](Fixture& f) {
                   appStore(f);
                   f.environment.avatar = ownerPhoto();
                 }});
  // The menu is opened by a fixture field, so the plain window will do and no timer script is
  // needed.
  out.push_back({"sidebar-account-menu", 1200, 780, window, [](Fixture& f) { f.accountMenu = true; }});
}

}  // namespace

// The order of the calls is the order of the pictures in this part of the gallery.
std::vector<Picture> windowPictures() {
  std::vector<Picture> out;
  addWindow(out);
  addPairing(out);
  addPlanBilling(out);
  addHome(out);
  addAccount(out);
  return out;
}

// Joins the component, window and screen pictures in that order. Each name becomes a file name, so
// names must be unique across all three lists, or two pictures would be written to the same file.
std::vector<Picture> pictures() {
  auto all = componentPictures();
  for (auto* more : {&windowPictures, &screenPictures}) {
    // Kept in a variable so that both iterators below come from one list; calling more() for each
    // of them would give iterators into two different ones.
    auto next = more();
    // Moves the pictures across, which spares a copy of each QML text and stored change; `next` is
    // dropped right after.
    all.insert(all.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
  }
  return all;
}

}  // namespace gallery
