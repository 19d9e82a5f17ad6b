// The kit's controls and the window's layers as QML draws them, checked by
// geometry, state and accessibility rather than by whole pictures.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "ui/engine.hpp"
#include "ui/theme.hpp"
#include "ui/window_state.hpp"

#include <xcb/xcb.h>

namespace {

// Runs the event loop until `done` holds or the time is up; the QTest
// waiting macros report to QTest's log, not to this test.
using testsupport::eventually;

// Fixture that shows a piece of QML in a real window with one WindowState behind it. The order of
// the members matters: scene_ is declared after state_ and so is destroyed first, which means the
// QML never outlives the object it reads as `fixture`.
class Scene : public ::testing::Test {
 protected:
  Scene() {
    // Names and states are read through the accessibility tree.
    QAccessible::setActive(true);
  }
  // Loads `qml` (an Item) into a view of the given size and shows it.
  QQuickItem* load(const QByteArray& qml, QSize size = {600, 400}) {
    // The QML reaches state_ under the name `fixture`. Facts, snapshots or overlays set on state_
    // before this call are therefore already there when the content is first built, and several
    // tests rely on that.
    auto* root = scene_.show(qml, size, {{"fixture", &state_}});
    if (!root) return nullptr;
    return root;
  }
  // Returns null quietly, for items that may rightly be absent, such as a sheet not yet opened or
  // a page still loading. find() below records a failure instead, but it doesn't stop the test and
  // still returns null, so callers that go on to use the item assume it exists.
  QQuickItem* lookUp(const char* name) { return scene_.named(name); }
  QQuickItem* find(const char* name) {
    auto* found = lookUp(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  // Fetches the singleton from the view's own engine, so a setting made here is the one the loaded
  // QML reads. A ui::Theme built directly, as in the hero test, is a separate object.
  ui::Theme& theme() { return *scene_.view()->engine()->singletonInstance<ui::Theme*>(qmlTypeId("MacTavrin.Ui", 1, 0, "Theme")); }
  // Scene coordinates are the window's own, which is what the QTest mouse calls expect.
  QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

  ui::WindowState state_;
  testsupport::QuickScene scene_;
};

TEST_F(Scene, ButtonWidthsFollowTheLabelTheFixedWidthOrTheContainer) {
  load(R"(
Item {
  Row {
    MacButton { objectName: "large"; title: "Continue"; style: "secondary" }
    MacButton { objectName: "mini"; title: "Continue"; style: "secondary"; size: "mini" }
    MacButton { objectName: "fixed"; title: "Continue"; fixedWidth: 200 }
  }
  Item { y: 60; width: 333; height: 40
    MacButton { objectName: "fill"; title: "Continue"; fixedWidth: Infinity } }
})");
  auto titleWidth = [&](const char* name) {
    // The implicit width is what the text needs, whatever room it was given. Measuring against it
    // keeps the width checks independent of the font installed.
    return find(name)->findChild<QQuickItem*>(QStringLiteral("buttonTitle"))->implicitWidth();
  };
  EXPECT_DOUBLE_EQ(find("large")->width(), titleWidth("large") + 28);
  EXPECT_DOUBLE_EQ(find("large")->height(), 36);
  EXPECT_DOUBLE_EQ(find("mini")->width(), titleWidth("mini") + 24);
  EXPECT_DOUBLE_EQ(find("mini")->height(), 30);
  EXPECT_DOUBLE_EQ(find("fixed")->width(), 200);
  // An infinite fixed width means filling the container: the enclosing Item is 333 wide, so the
  // button is too, whatever its title.
  EXPECT_DOUBLE_EQ(find("fill")->width(), 333);
}

TEST_F(Scene, AClickRunsTheActionOnceAndASecondaryButtonDimsWhileHeld) {
  load(R"(
Item {
  property int clicks: 0
  MacButton { objectName: "button"; x: 20; y: 20; title: "Save"; style: "secondary"; onClicked: parent.clicks += 1 }
})");
  auto* button = find("button");
  // Found by position among the button's children, so adding or reordering children inside
  // MacButton changes which item this is.
  auto* label = button->childItems().at(2);  // the title row
  const QPoint at = centre(button) + QPoint(int(button->width() / 2) - 3, 0);  // near the edge, off the text
  QTest::mousePress(scene_.view(), Qt::LeftButton, {}, at);
  // Polled, because the dimming need not be there as soon as the press returns. The exact
  // comparison works since 0.75 is held exactly in a double and the opacity has to come to rest on
  // it.
  EXPECT_TRUE(eventually([&] { return label->opacity() == 0.75; }));
  QTest::mouseRelease(scene_.view(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(eventually([&] { return label->opacity() == 1.0; }));
  // The press alone must not count: one press and one release make one click.
  EXPECT_EQ(scene_.root()->property("clicks").toInt(), 1);
}

TEST_F(Scene, EscapeReachesTheCancellingButtonAndReturnTheConfirmingOne) {
  load(R"(
Item {
  property string last: ""
  MacButton { title: "Cancel"; style: "secondary"; keyRole: "cancel"; onClicked: parent.last = "cancel" }
  MacButton { x: 100; title: "Forget"; style: "destructive"; onClicked: parent.last = "forget" }
  MacButton { x: 200; title: "Continue"; keyRole: "default"; onClicked: parent.last = "continue" }
})");
  auto last = [&] { return scene_.root()->property("last").toString().toStdString(); };
  // Shortcuts answer in the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  // The destructive button between the two has no key role. If either key reached it, `last` would
  // read "forget" and the wait would run out.
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return last() == "cancel"; }));
  QTest::keyClick(scene_.view(), Qt::Key_Return);
  EXPECT_TRUE(eventually([&] { return last() == "continue"; }));
}

TEST_F(Scene, TheSwitchFlipsItsValueAndReadsOnOrOff) {
  load(R"(
Item {
  property bool value: false
  MacSwitch { objectName: "switch"; x: 10; y: 10; label: "Open at login"; isOn: parent.value
              onToggled: (v) => parent.value = v }
})");
  auto* control = find("switch");
  auto* knob = find("knob");
  // Taken before the click, so the end of the test can tell a knob that slid from one that stood
  // at the right all along.
  const double offX = knob->x();
  auto* accessible = QAccessible::queryAccessibleInterface(control);
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Open at login"));
  EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Off"));
  EXPECT_FALSE(accessible->state().checked);

  QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, centre(control));
  // The switch doesn't keep the value itself: onToggled hands the new one to the parent, and isOn
  // follows through its binding. No wait is needed, as the click is delivered and handled before
  // mouseClick returns.
  EXPECT_TRUE(scene_.root()->property("value").toBool());
  EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("On"));
  EXPECT_TRUE(accessible->state().checked);
  // The knob slides right over 0.15 s.
  EXPECT_TRUE(eventually([&] { return knob->x() == control->width() - knob->width() - 2; }));
  EXPECT_GT(knob->x(), offX);
}

TEST_F(Scene, TheDialogKeepsItsWidthAndWrapsItsTitle) {
  load(R"(
Item {
  MacDialog { objectName: "dialog"; dialogWidth: 360
    title: "A title far too long to stand on one line of a dialog only three hundred and sixty points wide"
    MacDialogText { text: "Body" }
    actions: [ MacButton { title: "OK"; size: "dialog" } ] }
})", {600, 400});
  auto* dialog = find("dialog");
  auto* title = find("dialogTitle");
  EXPECT_DOUBLE_EQ(dialog->width(), 360);
  // The window is 600 wide, so the title would have room to spread; wrapping shows that the
  // dialog's 360 limits it.
  EXPECT_GT(title->property("lineCount").toInt(), 1);
  // The actions sit at the right edge of the row.
  auto* actions = find("dialogActions");
  // The row's right edge, mapped into the dialog, lands at 360 - 24 = 336, which leaves a margin
  // of 24.
  EXPECT_DOUBLE_EQ(actions->mapToItem(dialog, QPointF(actions->width(), 0)).x(), 360 - 24);
}

TEST_F(Scene, ThePopPlaysOnARiseAndRestsAtItsSizeAndReduceMotionKeepsItStill) {
  for (bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "motion");
    load(R"(
Item {
  id: scene
  property bool ok: false
  property int attempts: 0
  Rectangle { id: dot; width: 20; height: 20; transform: SuccessPop { objectName: "pop"; target: dot; success: scene.ok } }
  Rectangle { width: 20; height: 20; y: 40; transform: WrongCodeShake { objectName: "shake"; trigger: scene.attempts } }
})");
    // Has to come before the two properties rise below, since that rise is what starts the
    // animations.
    theme().setReduceMotion(reduce);
    auto* pop = scene_.root()->findChild<QObject*>(QStringLiteral("pop"));
    auto* shake = scene_.root()->findChild<QObject*>(QStringLiteral("shake"));
    ASSERT_TRUE(pop && shake);
    scene_.root()->setProperty("ok", true);
    scene_.root()->setProperty("attempts", 1);
    // With motion on, both transforms must be caught away from rest; otherwise the later checks
    // for rest would also pass for an animation that never ran.
    if (!reduce) {
      EXPECT_TRUE(eventually([&] { return std::abs(pop->property("xScale").toDouble() - 1) > 0.01; }));
      EXPECT_TRUE(eventually([&] { return std::abs(shake->property("x").toDouble()) > 0.5; }));
    } else {
      // Nothing can be waited for when nothing should happen, so the values are sampled ten times
      // over about 250 ms, and each sample must be exactly at rest.
      for (int i = 0; i < 10; ++i) {
        QTest::qWait(25);
        EXPECT_EQ(shake->property("x").toDouble(), 0);
        EXPECT_EQ(pop->property("xScale").toDouble(), 1);
      }
    }
    EXPECT_TRUE(eventually([&] { return pop->property("xScale").toDouble() == 1.0; }));
    EXPECT_TRUE(eventually([&] { return shake->property("x").toDouble() == 0.0; }));
    // Counts the pops started: one after the first rise, and none under reduce motion.
    EXPECT_EQ(pop->property("pops").toInt(), reduce ? 0 : 1);
    // A fall and a second rise pop again, once.
    scene_.root()->setProperty("ok", false);
    // The event loop doesn't run between the fall, this rise and the count below, so the counter
    // has to go up as the property changes, not when the animation ends.
    scene_.root()->setProperty("ok", true);
    EXPECT_EQ(pop->property("pops").toInt(), reduce ? 0 : 2);
  }
}

TEST_F(Scene, TheScaffoldCentresItsColumnAndRowsKeepTheirHeight) {
  load(R"(
MacPageScaffold { title: "Home"
  MacGroup { MacHomeRow { objectName: "row"; title: "Row" } } }
)", {1200, 700});
  auto* column = find("scaffoldColumn");
  EXPECT_DOUBLE_EQ(column->width(), 860);
  // Centred: (1200 - 860) / 2 = 170 on each side.
  EXPECT_DOUBLE_EQ(column->x(), 170);
  EXPECT_DOUBLE_EQ(column->y(), 44);
  EXPECT_GE(find("row")->height(), 52);
  // At 759 the window is narrower than the column's 860, and centring would give a negative x. The
  // column must instead give up its full width and keep a margin of 32.
  scene_.view()->resize(759 + 0, 600);
  EXPECT_TRUE(eventually([&] { return column->x() == 32.0; }));
}

// The short intro plays only over content still not ready 0.4 s after the
// window came on screen, ends by its 1.5 s, and never plays for content
// that is ready at once.
TEST_F(Scene, TheLaunchIntroPlaysOnlyOverContentThatIsSlowToBeReady) {
  for (bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "restoring" : "ready at once");
    presentation::WindowFacts facts;
    facts.account = {true, slow ? presentation::AccountFacts::State::restoring : presentation::AccountFacts::State::signedIn,
                     !slow, false, false};
    // Set before load(), so that the first render already sees the account as restoring or ready.
    state_.setFacts(facts);
    load("WindowContent { windowState: fixture }", {1200, 780});
    theme().setReduceMotion(false);
    auto* driver = find("launchCover")->property("driver").value<QObject*>();
    ASSERT_TRUE(driver);
    // Falls between the 0.4 s after which the intro may start and the 1.9 s by which one started
    // then has ended. A slow account must be caught playing, and a ready one must have passed its
    // chance.
    QTest::qWait(800);
    EXPECT_EQ(driver->property("playing").toBool(), slow);
    EXPECT_EQ(driver->property("intros").toInt(), slow ? 1 : 0);
    if (!slow) continue;
    EXPECT_GT(driver->property("markOpacity").toDouble(), 0.9) << "the mark is in by 0.5 s of the intro";
    facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
    state_.setFacts(facts);
    // Content that becomes ready mid-intro must let the cover go. About 0.8 s have passed, so the
    // 1.5 s allowed here reaches past the intro's latest end.
    EXPECT_TRUE(eventually([&] { return !find("launchCover")->isVisible(); }, 1500));
    // Still one: becoming ready must not start a second intro.
    EXPECT_EQ(driver->property("intros").toInt(), 1);
  }
}

TEST_F(Scene, SidebarRowsSelectTheirPageAndTheHomeBadgeCounts) {
  auto snapshot = std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio"));
  snapshot->accessibility = false;
  // Set before load(), so the sidebar is built from this snapshot and not from an empty state.
  state_.setSnapshot(snapshot);
  load("WindowContent { windowState: fixture }", {1200, 780});
  auto* rows = find("sidebarRows");
  ASSERT_EQ(rows->childItems().size(), 4);  // three rows and the repeater
  QQuickItem* phones = rows->childItems().at(1);
  QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, centre(phones));
  // The page changes within the click itself and is checked at once; the page's item may be
  // created later, so the next line waits for it.
  EXPECT_EQ(state_.page(), QStringLiteral("Phones"));
  EXPECT_TRUE(eventually([&] { return lookUp("page-Phones") != nullptr; }));
  // The rows keep their identity across the change.
  ASSERT_EQ(rows->childItems().at(1), phones);
  auto* accessible = QAccessible::queryAccessibleInterface(phones);
  ASSERT_TRUE(accessible);
  EXPECT_TRUE(accessible->state().selected);
  EXPECT_EQ(state_.pages().front().toMap().value("badgeAccessibility").toString(),
            QStringLiteral("1 permissions need attention"));
}

// A window of another client over the whole screen, as another
// application's window is stacked over ours.
class CoveringWindow {
 public:
  // Opens its own connection to the default display, so the X server treats the window as another
  // client's. If the connection fails, window_ stays 0 and ready() returns false. The window is
  // only created here and stays off screen until show(true).
  CoveringWindow() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // The values must stand in the order of the mask's bits: back pixel first, then
    // override-redirect. The 1 turns override-redirect on, so a window manager leaves the window's
    // place and size alone.
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  }
  // Runs after a failed connection too, because xcb_connect returns an object that must be
  // released even then. Closing the connection also makes the server destroy the window.
  ~CoveringWindow() { xcb_disconnect(connection_); }
  bool ready() const { return window_ != 0; }
  void show(bool shown) {
    if (shown) xcb_map_window(connection_, window_);
    else xcb_unmap_window(connection_, window_);
    // Requests wait in xcb's buffer until flushed; without this the window might never appear or
    // go. No reply is awaited, so callers have to poll for the effect.
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
};

// The glow and the This Mac card cost a whole window's drawing per frame:
// they hold still whenever they are not on screen, and move again once
// they are.
TEST_F(Scene, TheSidebarGlowHoldsStillWhileAnythingCoversItAndMovesAgainUncovered) {
  presentation::WindowFacts facts;
  facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
  state_.setFacts(facts);
  load(R"(
WindowContent { windowState: fixture
  dialogs: ({ pairingRequest: sheet })
  Component { id: sheet; MacDialog { objectName: "sheet"; title: "Sample" } } })", {1200, 780});
  // Under reduce motion the glow might stand still for that reason alone, so motion is switched on
  // explicitly.
  theme().setReduceMotion(false);
  // The glow and its ticker are looked up once and used to the end, so the sidebar has to stay
  // alive beneath the sheet and the sign-in screen rather than be rebuilt.
  auto* glow = find("sidebarGlow");
  ASSERT_TRUE(glow);
  auto* ticker = find("sidebarGlowTicker");
  auto ticks = [&] { return ticker->property("ticks").toDouble(); };
  auto running = [&] { return glow->property("running").toBool(); };
  // A running flag isn't proof enough: the ticker must also advance by at least two ticks from
  // where it stood, within 3 s.
  auto movesAgain = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_TRUE(eventually([&] { return running(); }));
    const double from = ticks();
    EXPECT_TRUE(eventually([&] { return ticks() >= from + 2; }, 3000));
  };
  // First waits for the glow to stop, then allows 50 ms for a tick already under way. After that
  // the count must not change at all for 800 ms.
  auto holdsStill = [&](const char* under) {
    SCOPED_TRACE(under);
    EXPECT_TRUE(eventually([&] { return !running(); }));
    EXPECT_FALSE(ticker->property("moving").toBool());
    QTest::qWait(50);
    const double paused = ticks();
    QTest::qWait(800);
    EXPECT_EQ(ticks(), paused);
  };
  // The starting point: without proof that the glow moves when uncovered, the checks that it holds
  // still would mean nothing.
  movesAgain("on Home");

  auto overlay = std::make_shared<app::MacOverlay>();
  overlay->kind = app::MacOverlay::Kind::pairingRequest;
  overlay->deviceName = "Ana’s phone";
  state_.setOverlay(overlay);
  ASSERT_TRUE(eventually([&] { return lookUp("sheet") != nullptr; }));
  holdsStill("a sheet over the sidebar");
  state_.setOverlay(nullptr);
  movesAgain("the sheet gone");

  facts.account = {true, presentation::AccountFacts::State::signedOut, false, false, false};
  state_.setFacts(facts);
  ASSERT_EQ(state_.root(), QStringLiteral("signIn"));
  holdsStill("the sign-in screen");
  facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
  state_.setFacts(facts);
  movesAgain("signed in again");

  CoveringWindow cover;
  ASSERT_TRUE(cover.ready());
  cover.show(true);
  holdsStill("another window over the whole window");
  cover.show(false);
  movesAgain("the other window gone");
}

TEST_F(Scene, AnOverlayDialogDimsTheLayoutAndTheScrimKeepsClicksFromIt) {
  auto overlay = std::make_shared<app::MacOverlay>();
  overlay->kind = app::MacOverlay::Kind::pairingRequest;
  overlay->deviceName = "Ana’s phone";
  state_.setOverlay(overlay);
  load(R"(
WindowContent { windowState: fixture
  dialogs: ({ pairingRequest: sheet })
  Component { id: sheet; MacDialog { objectName: "sheet"; title: "Sample" } } })", {1200, 780});
  auto* sheet = find("sheet");
  ASSERT_TRUE(sheet);
  // Centred over the page area, right of the sidebar.
  const QPointF middle = sheet->mapToScene(QPointF(sheet->width() / 2, 0));
  // The sidebar takes 232 of the 1200, so the middle of the rest is 232 + 968 / 2 = 716, not the
  // window's own middle at 600.
  EXPECT_NEAR(middle.x(), 232 + (1200 - 232) / 2.0, 1);
  auto* rows = find("sidebarRows");
  QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, centre(rows->childItems().at(1)));
  // Gives a click that wrongly got through the scrim time to take effect before the page is
  // checked.
  QTest::qWait(50);
  EXPECT_EQ(state_.page(), QStringLiteral("Home"));
  // Gone with the overlay; the layout takes clicks again.
  state_.setOverlay(nullptr);
  EXPECT_TRUE(eventually([&] { return !lookUp("sheet"); }));
  // The click is part of the condition and is repeated, because the scrim may still take clicks
  // for a moment after the sheet goes. Repeating it is harmless, as it selects the same page each
  // time.
  EXPECT_TRUE(eventually([&] {
    QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, centre(rows->childItems().at(1)));
    return state_.page() == QStringLiteral("Phones");
  }));
}

// A modal layer over a window of focusable controls: while it shows, Tab and
// Shift+Tab go round its own buttons and never reach the ones beneath, and
// the layer takes the focus as it appears; hidden, Tab goes round the
// window again.
TEST_F(Scene, AModalLayerKeepsTabAndShiftTabOnItsOwnControls) {
  load(R"(
Item {
  property bool modal: false
  MacButton { objectName: "beneath1"; title: "Beneath 1" }
  MacButton { objectName: "beneath2"; x: 120; title: "Beneath 2" }
  FocusScope {
    id: layer
    y: 100; width: 400; height: 100
    visible: parent.modal
    MacFocusTrap { scope: layer; active: layer.visible }
    MacButton { objectName: "first"; title: "First" }
    MacButton { objectName: "second"; x: 120; title: "Second" }
  }
})");
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  // The item with the focus may be an unnamed part inside a button, so this climbs to the nearest
  // ancestor with a name. It returns an empty string when nothing named holds the focus.
  auto focused = [&]() -> std::string {
    for (auto* at = scene_.view()->activeFocusItem(); at; at = at->parentItem())
      if (!at->objectName().isEmpty()) return at->objectName().toStdString();
    return {};
  };
  auto tabs = [&](int count, Qt::KeyboardModifiers modifiers) {
    std::vector<std::string> stops;
    for (int i = 0; i < count; ++i) {
      QTest::keyClick(scene_.view(), Qt::Key_Tab, modifiers);
      QCoreApplication::processEvents();
      stops.push_back(focused());
    }
    return stops;
  };
  scene_.root()->setProperty("modal", true);
  QCoreApplication::processEvents();
  // The first Tab landing on "first" and the third coming back to it show both that the layer had
  // taken the focus and that the round closes.
  EXPECT_EQ(tabs(4, Qt::NoModifier), (std::vector<std::string>{"first", "second", "first", "second"}));
  // Goes on from "second", where the four Tabs ended: back to "first", round to "second", then
  // "first" again.
  EXPECT_EQ(tabs(3, Qt::ShiftModifier), (std::vector<std::string>{"first", "second", "first"}));
  scene_.root()->setProperty("modal", false);
  QCoreApplication::processEvents();
  const auto after = tabs(2, Qt::NoModifier);
  // Compared as a set, since it isn't fixed which button Tab reaches first once the layer is
  // hidden. Two presses must reach both buttons, so neither the trap nor a single button holds the
  // focus.
  EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), (std::set<std::string>{"beneath1", "beneath2"}));
}

TEST(HeroLineFit, TheLargestSizeWhoseLinesFitWithTheRealFont) {
  ui::Theme theme;
  // Measures as the headline is set: the brand font with letters drawn closer by 2.5% of the size
  // (half a pixel at 20), and the wider of the two lines counts.
  auto width = [&](double size) {
    QFont font = theme.brandFont(0, size);
    font.setLetterSpacing(QFont::AbsoluteSpacing, size * -0.025);
    const QFontMetricsF metrics(font);
    return std::max(metrics.horizontalAdvance(QStringLiteral("Tell your computer what to do.")),
                    metrics.horizontalAdvance(QStringLiteral("From literally anywhere.")));
  };
  for (double offered : {300.0, 420.0, 520.0}) {
    const double size = theme.heroSize(22, offered);
    ASSERT_GE(size, 22) << offered;
    // At 22, the smallest size allowed here, the lines may overflow, so the fit is checked only
    // above it.
    if (size > 22) {
      EXPECT_LE(width(size), offered) << offered;
    }
    // The largest fitting size means one step more must not fit. At 34, the upper limit, there is
    // no next step to try.
    if (size < 34) {
      EXPECT_GT(width(size + 1), offered) << offered;
    }
  }
  EXPECT_EQ(theme.heroSize(22, 5000), 34);
  // Too narrow for any size still gives the minimum, not 0; the 0 below comes only from a minimum
  // above the limit of 34.
  EXPECT_EQ(theme.heroSize(22, 10), 22);
  EXPECT_EQ(theme.heroSize(35, 5000), 0);  // no candidate: nothing shows
  // 19 points is drawn in the system face, 20 in the brand face.
  EXPECT_EQ(theme.brandFont(0, 19).family(), theme.systemFamily());
  EXPECT_EQ(theme.brandFont(0, 20).family(), theme.brandFamily());
  // The size is set in pixels, so it doesn't vary with the screen's resolution.
  EXPECT_EQ(theme.brandFont(0, 20).pixelSize(), 20);
}

TEST(WindowStateBridge, ReactionsApplyAfterTheFirstRenderOnly) {
  using presentation::AccountFacts;
  using presentation::BillingFacts;
  ui::WindowState state;
  int closes = 0;
  QObject::connect(&state, &ui::WindowState::closeInfo, [&] { ++closes; });
  presentation::WindowFacts facts;
  facts.account = {true, AccountFacts::State::signedIn, true, false, false};
  facts.billing = {true, true, BillingFacts::Load::loaded, "enforce"};
  // The account menu is already open in the first facts, and the first setFacts must leave it so;
  // the later checks see it survive the return to Home and close on sign-out.
  facts.local.accountMenuOpen = true;
  state.setFacts(facts);
  state.selectPage(QStringLiteral("Plan & Billing"));
  EXPECT_EQ(state.page(), QStringLiteral("Plan & Billing"));
  EXPECT_EQ(closes, 1);  // a page change closes the info popover
  // The plan page goes away while shown: back to Home.
  facts = state.facts();
  // Starts from the bridge's current facts rather than the first copy, so anything changed inside
  // it since then is kept and only the billing mode differs.
  facts.billing.mode = "off";
  state.setFacts(facts);
  EXPECT_EQ(state.page(), QStringLiteral("Home"));
  EXPECT_TRUE(state.accountMenu());
  // Signing out closes the account menu and the popover.
  facts = state.facts();
  facts.account = {true, AccountFacts::State::signedOut, false, false, false};
  state.setFacts(facts);
  EXPECT_FALSE(state.accountMenu());
  // One more than before, counted over both the return to Home and the sign-out; the check doesn't
  // tell which of the two raised it.
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(state.root(), QStringLiteral("signIn"));
  // Title-bar moves of half a point or less are not taken.
  state.setTitleBar(32.4);
  // 32.4 is only 0.4 away from the current 32, so it is ignored. The 0 that follows is far enough
  // away to be taken.
  EXPECT_EQ(state.titleBar(), 32);
  state.setTitleBar(0);
  EXPECT_EQ(state.minimumHeight(), 620);
}

}  // namespace
