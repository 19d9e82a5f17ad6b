// The Settings and Account pages, the info cards and the account menu as
// the window draws them: what shows for each fixture, what a click or a
// key reaches, and what it does not.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "ui/engine.hpp"
#include "ui/update_view_state.hpp"
#include "ui/window_state.hpp"

namespace {

using presentation::AccountEnvironmentView;

// Pumps the event loop for the whole time given instead of until something holds. A check that
// nothing happened has no event to wait for, so it has to let this much time pass first. The 10 ms
// cap on a round of events lets the elapsed time be checked again soon.
void settle(int milliseconds = 250) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// With withEmail false the account keeps its name and provider and its e-mail is nullopt, the case
// in which the profile row has a name and nothing under it.
AccountEnvironmentView ann(bool withEmail = true) {
  AccountEnvironmentView view;
  view.configured = true;
  view.account = account::Account{"0F3E1C2A-1111-4222-8333-444455556666",
                                  withEmail ? std::optional<std::string>("ann@example.com") : std::nullopt,
                                  {std::string("Ann Lee"), account::AuthProvider::google, std::nullopt}};
  return view;
}

// The tests change state_ and read the result from the drawn scene. SetUp fills state_ before a
// scene exists, so the QML binds to complete facts and a snapshot from its first frame. State may
// be set before load() or after it, and in the second case the test has to wait before it looks.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names and states are read through the accessibility tree.
    QAccessible::setActive(true);
    presentation::WindowFacts facts;
    // The window itself counts as signed in, but accountPages() gets no environment here. A test
    // that needs the account rows or the profile menu calls setEnvironment(ann()) itself.
    facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
    state_.setFacts(facts);
    state_.setSnapshot(std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio Mac")));
    // Counts the call and changes nothing else, so the account stays in place after a click on the
    // sign-out button and a test can go on using the profile card.
    state_.accountPages()->signOutAction = [this] { ++signOuts_; };
  }
  // The default QML takes the cover's clock over by hand and sets it to 10, so where the cover
  // stands does not depend on how fast the test runs.
  void load(const QByteArray& qml = "WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = "
                                    "true; cover.elapsed = 10 } }") {
    ASSERT_TRUE(scene_.show(qml, {1200, 780}, {{"fixture", &state_}}));
    // Key events and shortcuts need an active window, so no test may press a key before this has
    // held.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
    settle();
  }
  QQuickItem* lookUp(const char* name) { return scene_.named(name); }
  // Records a failure when no item has the name, whereas lookUp stays quiet so that shown() can
  // ask about items that may not exist.
  QQuickItem* find(const char* name) {
    auto* found = lookUp(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  // A missing item and a hidden one both give false, so the negative checks hold whether the QML
  // hides a part or does not create it. isVisible() is also false when an ancestor is hidden, but
  // it takes no account of opacity.
  bool shown(const char* name) {
    auto* item = lookUp(name);
    return item && item->isVisible();
  }
  // Scene coordinates are what mouseClick expects for the view. An unscaled item of 40 by 20
  // placed at (100, 50) gives (120, 60).
  QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
  // Gives an empty string for a null item or one without an accessible interface, so a comparison
  // fails with a readable text instead of a crash.
  static QString accessibleName(QQuickItem* item) {
    auto* node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
  }
  // The click goes to a point, not to an item: whatever lies on top there receives it. The tests
  // use this to aim at a button that is covered and prove that it stays unreached.
  void click(QPoint at) {
    QTest::mouseClick(scene_.view(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(scene_.view(), k, modifiers);
    settle();
  }

  // Declared before scene_ and so destroyed after it, because the scene is handed a pointer to
  // this object as "fixture".
  ui::WindowState state_;
  int signOuts_ = 0;
  testsupport::QuickScene scene_;
};

TEST_F(Window, SettingsShowsEachSectionOnlyWithSomethingToShow) {
  state_.selectPage(QStringLiteral("Settings"));
  load();
  // Signed out of the account views, Anywhere unavailable, no updates, no link: the title alone.
  for (const char* section : {"settingsAccountSection", "settingsGeneralSection", "settingsUpdateSection",
                              "settingsPhoneAppSection"})
    EXPECT_FALSE(shown(section)) << section;
  EXPECT_TRUE(shown("settingsContent"));

  auto& views = *state_.accountPages();
  views.setEnvironment(ann());
  updates::MacUpdateState configured;
  // Being configured is enough for the update section to appear; no version or offer is set.
  configured.configured = true;
  state_.setUpdates(configured);
  // The General row follows the adapter's snapshot.
  auto snapshot = std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio Mac"));
  snapshot->iPhoneAppURL = "https://apps.apple.com/app/id123";
  snapshot->anywhere = app::MacAnywhereDisplay::of(app::MacAnywhereDisplay::Kind::waitingForIPhone);
  state_.setSnapshot(snapshot);
  // Waits for the change made last, the waiting line. The sections fed by the earlier calls are
  // then checked without further waiting.
  EXPECT_TRUE(testsupport::eventually([&] { return shown("settingsWaitingLine"); }));
  for (const char* section : {"settingsAccountSection", "settingsGeneralSection", "settingsUpdateSection",
                              "settingsPhoneAppSection", "settingsWaitingLine", "softwareUpdateGroupSlot"})
    EXPECT_TRUE(shown(section)) << section;
  EXPECT_EQ(find("profileRowEmail")->property("text").toString(), QStringLiteral("ann@example.com"));
  EXPECT_EQ(find("settingsAppStoreBadge")->property("texts").toMap()[QStringLiteral("second")].toString(),
            QStringLiteral("App Store"));
  // A fresh copy with one field changed. Editing the first snapshot in place would alter an object
  // already handed to state_ without a setSnapshot call to announce it.
  auto on = std::make_shared<app::MacSnapshot>(*snapshot);
  on->anywhere = app::MacAnywhereDisplay::of(app::MacAnywhereDisplay::Kind::on);
  state_.setSnapshot(on);
  settle(50);
  EXPECT_TRUE(shown("settingsGeneralSection"));
  // The waiting line belongs to the waitingForIPhone kind, while the section around it stays for
  // both kinds.
  EXPECT_FALSE(shown("settingsWaitingLine"));
  // Without an e-mail the row shows the name alone.
  views.setEnvironment(ann(false));
  settle(50);
  EXPECT_FALSE(shown("profileRowEmail"));
  EXPECT_EQ(find("profileRowName")->property("text").toString(), QStringLiteral("Ann Lee"));
}

TEST_F(Window, TheAccountRowOpensTheAccountPageAndBackReturns) {
  state_.selectPage(QStringLiteral("Settings"));
  state_.accountPages()->setEnvironment(ann());
  load();
  click(centre(find("profileRowButton")));
  ASSERT_TRUE(shown("page-Account"));
  // The Account page takes the place of the settings content, so each way back is checked by the
  // one vanishing and the other returning.
  EXPECT_FALSE(shown("settingsContent"));
  EXPECT_EQ(find("accountRowValue-signInMethod")->property("text").toString(), QStringLiteral("Google"));
  // Control-"[" goes back, as the back button does.
  key(Qt::Key_BracketLeft, Qt::ControlModifier);
  EXPECT_FALSE(shown("page-Account"));
  EXPECT_TRUE(shown("settingsContent"));
  // Opened again because the shortcut has just closed it; the back button needs a page to leave.
  click(centre(find("profileRowButton")));
  click(centre(find("accountBack")));
  EXPECT_TRUE(shown("settingsContent"));
  // Signing out while the Account page shows returns to the content without the account.
  click(centre(find("profileRowButton")));
  ASSERT_TRUE(shown("page-Account"));
  // Still configured but with no account, which is what signing out looks like, as opposed to a
  // build without accounts.
  state_.accountPages()->setEnvironment(AccountEnvironmentView{true, std::nullopt, std::nullopt});
  settle(50);
  EXPECT_TRUE(shown("settingsContent"));
  EXPECT_FALSE(shown("settingsAccountSection"));
}

TEST_F(Window, AnInfoCardOpensSwitchesAndClosesAndItsCatcherTakesTheClick) {
  state_.selectPage(QStringLiteral("Settings"));
  state_.accountPages()->setEnvironment(ann());
  // Puts the Anywhere row on the page directly. Without it there is no icon to click, since the
  // initial snapshot shows no General section.
  state_.accountPages()->setAnywhere(presentation::AnywhereRow::shown);
  load();
  auto& info = *state_.info();
  click(centre(find("infoButton-anywhereAccess")));
  EXPECT_EQ(info.open(), QStringLiteral("anywhereAccess"));
  // The catcher is an item separate from the card that takes clicks beside it. The checks below
  // depend on it, so the test stops if it is not there.
  ASSERT_TRUE(shown("infoClickCatcher"));
  auto* card = find("infoCard");
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(find("infoCardTitle")->property("text").toString(), QStringLiteral("Anywhere Access"));
  // The card hangs below the icon with its caret on the icon's centre.
  auto* icon = find("infoIcon-anywhereAccess");
  // The middle of the icon's bottom edge in the card's own coordinates, where the card's top is 0.
  // The icon lies above the card, so y is negative: -10 means a gap of 10, which is why the sign
  // is turned below. The x can be compared with caretX as it is.
  const QPointF iconCentre = icon->mapToItem(card, QPointF(icon->width() / 2, icon->height()));
  EXPECT_TRUE(card->property("caretOnTop").toBool());
  EXPECT_NEAR(card->property("caretX").toDouble(), iconCentre.x(), 0.5);
  EXPECT_NEAR(-iconCentre.y(), 10, 0.5);

  // Clicks on the card do nothing; one on the account row only closes the card.
  click(centre(find("infoCardBody")));
  EXPECT_EQ(info.open(), QStringLiteral("anywhereAccess"));
  // The same click opened the Account page in the test before. Here the catcher lies over the row,
  // so the card closes and the page stays shut.
  click(centre(find("profileRowButton")));
  EXPECT_TRUE(info.open().isEmpty());
  EXPECT_FALSE(shown("page-Account"));
  EXPECT_FALSE(shown("infoClickCatcher"));

  // Another topic switches the open card without closing it.
  info.show(QStringLiteral("anywhereAccess"));
  info.show(QStringLiteral("automaticUpdates"));  // no button on screen: nothing drawn, nothing blocked
  settle();  // time for a wrongly drawn card to appear
  EXPECT_FALSE(shown("infoClickCatcher"));
  // Going back to a topic whose button is on screen must draw the card again, so the undrawn topic
  // in between leaves nothing stuck.
  info.show(QStringLiteral("anywhereAccess"));
  EXPECT_TRUE(testsupport::eventually([&] { return shown("infoClickCatcher"); }));
  click(centre(find("infoCardClose")));
  EXPECT_TRUE(info.open().isEmpty());
}

// The Software Update group's automatic-checks row carries its own info
// button, which opens that topic's card in the window.
TEST_F(Window, TheAutomaticChecksRowOpensItsInfoCard) {
  // Declared before updates, which is built from it, and so destroyed after it.
  const platform::SystemClock clock;
  ui::UpdateViewState updates(clock);
  updates::MacUpdateState configured;
  configured.configured = true;
  configured.version = "1.4.0";
  configured.build = "140";
  configured.canCheck = true;
  updates.setState(configured);
  // The same state goes to both objects: state_ for the window, and updates for the context
  // property of that name given to the scene below.
  state_.setUpdates(configured);
  state_.selectPage(QStringLiteral("Settings"));
  // Shown directly instead of through load(), which passes no more than the fixture and has no
  // place for the second context property.
  ASSERT_TRUE(scene_.show("WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = "
                          "true; cover.elapsed = 10 } }",
                          {1200, 780}, {{"fixture", &state_}, {"updates", &updates}}));
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  ASSERT_TRUE(testsupport::eventually([&] { return shown("automaticRow"); }));
  click(centre(find("infoButton-automaticUpdates")));
  EXPECT_EQ(state_.info()->open(), QStringLiteral("automaticUpdates"));
  EXPECT_TRUE(shown("infoCard"));
  EXPECT_EQ(find("infoCardTitle")->property("text").toString(), QStringLiteral("Automatically check for updates"));
}

// Under the profile card's name: a paid plan's name after a gold crown, a
// free plan's name alone, both in 12-point medium white.
TEST_F(Window, TheProfileCardsPlanLineCrownsAPaidPlan) {
  auto& views = *state_.accountPages();
  views.setEnvironment(ann());
  struct Case {
    presentation::BillingView billing;
    bool crown;
  };
  // The paid plan comes first, so the second round also proves that the crown goes away in a scene
  // that has already drawn it. The billing mode is the same in both.
  const Case cases[] = {
      {{true, std::string("enforce"), std::string("pro"), std::string("Pro"), true}, true},
      {{true, std::string("enforce"), std::string("free"), std::string("Free"), false}, false},
  };
  load();
  for (const auto& c : cases) {
    views.setBilling(c.billing);
    settle(50);
    ASSERT_TRUE(shown("profileCardPlan")) << *c.billing.planName;
    auto* name = find("planLineName");
    EXPECT_EQ(name->property("text").toString().toStdString(), *c.billing.planName);
    const QFont font = name->property("font").value<QFont>();
    // QFont reports a pixel size of -1 when the size was given in points, and then the point size
    // is read. Either way the number must be 12.
    EXPECT_EQ(font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(), 12);
    EXPECT_EQ(font.weight(), QFont::Medium);
    const QColor ink = name->property("color").value<QColor>();
    // White at 88 percent opacity. The tolerance covers the rounding of the alpha value that
    // QColor stores.
    EXPECT_NEAR(ink.alphaF(), 0.88, 0.01);
    EXPECT_EQ(ink.red(), 255);
    EXPECT_EQ(shown("planLineCrown"), c.crown) << *c.billing.planName;
    // The crown is not spoken: the first case reads "Plan: Pro" and the second "Plan: Free".
    EXPECT_EQ(accessibleName(find("profileCardPlan")).toStdString(), "Plan: " + *c.billing.planName);
  }
}

TEST_F(Window, EscapeClosesTheCardBeforeAnyShortcutSeesIt) {
  state_.selectPage(QStringLiteral("Settings"));
  state_.accountPages()->setAnywhere(presentation::AnywhereRow::shown);
  // A Shortcut beside the window content counts the Escape presses that get past it, and the count
  // is read from the root item.
  load("Item { id: root; property int escapes: 0; WindowContent { anchors.fill: parent; windowState: fixture; "
       "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } "
       "Shortcut { sequence: \"Escape\"; onActivated: root.escapes += 1 } }");
  auto& info = *state_.info();
  key(Qt::Key_Escape);
  // With no card open the key reaches the shortcut. This proves that the counter works, so that a
  // count standing still later means something.
  EXPECT_EQ(scene_.root()->property("escapes").toInt(), 1);
  info.show(QStringLiteral("anywhereAccess"));
  ASSERT_TRUE(testsupport::eventually([&] { return shown("infoCard"); }));
  // The card closes on Escape with a modifier held as well, and the count stays at 1.
  key(Qt::Key_Escape, Qt::AltModifier);
  EXPECT_TRUE(info.open().isEmpty());
  EXPECT_EQ(scene_.root()->property("escapes").toInt(), 1);
  key(Qt::Key_Escape);
  // Once the card is closed it holds the key no longer, so the count goes from 1 to 2.
  EXPECT_EQ(scene_.root()->property("escapes").toInt(), 2);
}

TEST_F(Window, TheAccountMenuClosesOnAnOutsideClickOrEscapeAndSignsOutAfterClosing) {
  state_.accountPages()->setEnvironment(ann());
  load();
  ASSERT_TRUE(shown("profileCard"));
  click(centre(find("profileCardMore")));
  ASSERT_TRUE(state_.accountMenu());
  ASSERT_TRUE(shown("accountMenu"));
  // A click beside the menu, even on the profile card's name, only closes it.
  click(centre(find("profileCardNameText")));
  EXPECT_FALSE(state_.accountMenu());
  // The name area opens Settings when clicked with the menu closed, as the end of this test shows.
  // Staying on Home therefore means the click did not get through.
  EXPECT_EQ(state_.page(), QStringLiteral("Home"));
  EXPECT_EQ(signOuts_, 0);

  click(centre(find("profileCardMore")));
  ASSERT_TRUE(state_.accountMenu());
  key(Qt::Key_Escape);
  EXPECT_FALSE(state_.accountMenu());

  click(centre(find("profileCardMore")));
  click(centre(find("signOutButton")));
  EXPECT_FALSE(state_.accountMenu());
  // Exactly one call over the whole test, so neither the outside click nor Escape signed out on
  // its way.
  EXPECT_EQ(signOuts_, 1);

  // The name area opens Settings.
  click(centre(find("profileCardNameText")));
  EXPECT_EQ(state_.page(), QStringLiteral("Settings"));
}

// The update sheets and the relaunch question are the top layer of the
// window's stack: over the page area, not the sidebar, and waiting while a
// pairing request holds the window.
TEST_F(Window, TheUpdateLayerCentresOverThePageAndWaitsForAnOverlay) {
  using U = updates::MacUpdateState;
  const platform::SystemClock clock;
  ui::UpdateViewState updates(clock);
  // Set before the first publish. It carries the relaunch question from the update state to the
  // window state.
  updates.onRelaunchConfirm = [this](bool asked) { state_.setRelaunchConfirm(asked); };
  U offer;
  offer.configured = true;
  offer.version = "1.4.0";
  offer.build = "140";
  offer.available = U::Update{"1.5.0", "150", {}};
  // Built from the offer one line above, which must be set first because the optional is
  // dereferenced here.
  offer.sheet = U::Sheet::available(*offer.available);
  const auto publish = [&](const U& state) {
    updates.setState(state);
    state_.setUpdates(state);
  };
  publish(offer);
  // UpdateViews builds the messages from updates and the window takes them through its dialogs
  // property, so the window decides where they are stacked and when they show.
  ASSERT_TRUE(scene_.show("WindowContent { windowState: fixture; dialogs: views.dialogs; UpdateViews { id: views; "
                          "source: updates } Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }",
                          {1200, 780}, {{"fixture", &state_}, {"updates", &updates}}));
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  const auto centreOf = [&](const char* name) { return centre(find(name)).x(); };
  ASSERT_TRUE(testsupport::eventually([&] { return shown("updateMessage"); }));
  // The sidebar takes 232 of the 1200, leaving 968 for the page, so the centre is 232 + 484 = 716.
  // Centring over the whole window would give 600, far outside the tolerance of 2.
  EXPECT_NEAR(centreOf("updateMessage"), 232 + (1200 - 232) / 2, 2);

  auto request = std::make_shared<app::MacOverlay>();
  request->kind = app::MacOverlay::Kind::pairingRequest;
  request->deviceName = "Ana's phone";
  state_.setOverlay(request);
  EXPECT_TRUE(testsupport::eventually([&] { return !shown("updateMessage"); }));
  state_.setOverlay(nullptr);
  // Nothing was published in between, so the offer has waited under the pairing request and was
  // not dropped by it.
  EXPECT_TRUE(testsupport::eventually([&] { return shown("updateMessage"); }));

  // The card's Relaunch Now asks only once the update waits for the task.
  offer.sheet.reset();
  offer.phase = U::Phase::downloading(5, 10);
  publish(offer);
  updates.act(QStringLiteral("relaunch"));
  settle();  // time for a wrongly shown message to appear
  EXPECT_FALSE(shown("relaunchMessage"));
  offer.phase = U::Phase::of(U::Phase::Kind::waitingForTask);
  publish(offer);
  // No second "relaunch" is sent: publishing the waiting phase is enough to bring the message up.
  ASSERT_TRUE(testsupport::eventually([&] { return shown("relaunchMessage"); }));
  EXPECT_NEAR(centreOf("relaunchMessage"), 232 + (1200 - 232) / 2, 2);
  updates.act(QStringLiteral("wait"));
  EXPECT_TRUE(testsupport::eventually([&] { return !shown("relaunchMessage"); }));
}

TEST_F(Window, BothPhoneAppCardsShowWithTheLink) {
  state_.selectPage(QStringLiteral("Settings"));
  load();
  EXPECT_FALSE(shown("phoneAppCard"));
  auto snapshot = std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio Mac"));
  snapshot->iPhoneAppURL = "https://github.com/tavrin/phone";
  state_.setSnapshot(snapshot);
  EXPECT_TRUE(testsupport::eventually([&] { return shown("phoneAppCard"); }));
  EXPECT_TRUE(shown("phoneAppSettingsCard"));
  // The badge hands over its lines as one map: "first" is its upper line and "label" a longer text
  // that names the whole action.
  const auto texts = find("cardAppStoreBadge")->property("texts").toMap();
  EXPECT_EQ(texts[QStringLiteral("first")].toString(), QStringLiteral("Download for"));
  EXPECT_EQ(texts[QStringLiteral("label")].toString(), QStringLiteral("Download Tavrin for iPhone"));
  EXPECT_DOUBLE_EQ(find("cardGooglePlayBadge")->width(), 179);
  EXPECT_DOUBLE_EQ(find("cardGooglePlayBadge")->height(), 40);
  EXPECT_DOUBLE_EQ(find("settingsGooglePlayBadge")->height(), 47);
  EXPECT_DOUBLE_EQ(find("phoneAppCard")->height(), 194);
  // The sidebar card stands on its own small sea.
  EXPECT_TRUE(shown("phoneAppCardSea"));
  // The height equals the card's 194 checked above, so a change to the card's height has to change
  // both numbers.
  EXPECT_EQ(find("phoneAppCardSea")->property("renderPixels").toSizeF(), QSizeF(208, 194));
}

}  // namespace
