// The update views drawn by QML from the updater's state: what each shows,
// which answer each control gives, and the keys of the dialogs.
#include <gtest/gtest.h>

#include <QAccessible>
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
#include "support/virtual_time.hpp"
#include "ui/engine.hpp"
#include "ui/update_view_state.hpp"

namespace {

using State = updates::MacUpdateState;

using testsupport::eventually;

// Builds a configured app running 1.4.0 (140) with 1.5.0 (150) on offer. The web variant alone
// carries a download address and a hash. The phase stays unset so that callers can put one on top.
// The second note starts with 300 characters without a break, which the sheet test relies on to
// force wrapping.
State offered(bool web) {
  State s;
  s.configured = true;
  s.web = web;
  s.version = "1.4.0";
  s.build = "140";
  s.canCheck = true;
  s.lastResult = State::LastResult::updateAvailable;
  s.available = State::Update{"1.5.0", "150", {"Faster start", std::string(300, 'w') + " long note"}};
  if (web) {
    s.downloadURL = "https://downloads.example/t.tar.xz";
    s.downloadSHA256 = std::string(64, 'a');
  }
  return s;
}

// Puts QML scenes over a real UpdateViewState and collects the actions it reports in actions_.
// Member order matters: updates_ is built from clock_, so clock_ comes first, and scene_ comes
// last so that it is destroyed before the updates_ object its bindings read.
class UpdateViews : public ::testing::Test {
 protected:
  UpdateViews() {
    // Names and states are read through the accessibility tree.
    QAccessible::setActive(true);
    // One minute past midnight UTC. The settings test stores a last check 60 seconds earlier, at
    // 00:00 of the same day, so "today" holds whatever the machine's own clock or zone says.
    clock_.setWall(platform::WallClock::time_point(std::chrono::seconds(1741564860)));
    // The recorder notes the action and changes nothing else. No state follows from an answer
    // unless a test calls setState, which is why a test can give several answers to one dialog.
    updates_.onAction = [this](const QString& action) { actions_ << action; };
  }
  // Publishes updates_ to the scene under the name "updates", which the QML snippets bind to.
  // State set before this call is what the bindings see first.
  QQuickItem* load(const QByteArray& qml, QSize size = {600, 400}) {
    auto* root = scene_.show(qml, size, {{"updates", &updates_}});
    if (!root) return nullptr;
    return root;
  }
  // A missing name is recorded as a failure but does not stop the test, and null is returned.
  // Callers that dereference the result directly therefore rely on the object being in the loaded
  // scene.
  QQuickItem* find(const char* name) {
    auto* found = scene_.named(name);
    EXPECT_TRUE(found) << name;
    return found;
  }
  // Falls back to an empty string when the item is missing, so a comparison fails in the ordinary
  // way after find has already reported the name.
  QString text(const char* name) {
    auto* item = find(name);
    return item ? item->property("text").toString() : QString();
  }
  // Asks the accessibility interface for the name, so it covers what assistive tools are told and
  // not just the drawn title. A null item, or one without an interface, gives an empty string.
  static QString accessibleName(QQuickItem* item) {
    auto* node = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
  }
  // Sends a real mouse press to the item's centre, mapped to scene coordinates, so position and
  // hit testing count too. The ASSERT leaves this helper only; the calling test goes on. Events
  // are processed before returning so that callers can read actions_ right away.
  void click(QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
  }

  support::VirtualClock clock_;
  ui::UpdateViewState updates_{clock_, {"en_US", "UTC"}};
  QStringList actions_;
  testsupport::QuickScene scene_;
};

// Feeds the card's act signal back into updates.act, which is how a click ends up in actions_. The
// width of 220 is tied to the 196-point bar that the fill check below expects.
const QByteArray cardScene = R"(
Item {
  MacSidebarUpdates { objectName: "card"; x: 10; y: 10; width: 220; views: updates
    onAct: (action) => updates.act(action) }
})";

TEST_F(UpdateViews, TheSidebarCardShowsEachStateAndItsOneStep) {
  // An empty button means that updateButton must be hidden; the action is then not looked at.
  struct Case {
    const char* name;
    State state;
    QString title, subtitle, button, action;
    bool bar;
  };
  // Takes the state by value, so a phase can be laid over a fresh offer without touching any other
  // case.
  auto phase = [](State s, State::Phase p) {
    s.phase = p;
    return s;
  };
  // Has no offer at all, so this case also shows that the failure card can do without a version.
  State failed;
  failed.configured = true;
  failed.phase = State::Phase::failed(State::Failure::download);
  const Case cases[] = {
      {"web offer", offered(true), "Update available", "Tavrin 1.5.0", "Download", "install", false},
      {"framework offer", offered(false), "Update available", "Tavrin 1.5.0", "Update Now", "install", false},
      {"downloading", phase(offered(false), State::Phase::downloading(12'300'000, 45'600'000)), "Downloading 1.5.0",
       "12.3 MB of 45.6 MB", "", "", true},
      {"installing", phase(offered(false), State::Phase::of(State::Phase::Kind::installing)), "Installing 1.5.0",
       "Tavrin relaunches", "", "", true},
      {"waiting", phase(offered(false), State::Phase::of(State::Phase::Kind::waitingForTask)), "Ready to update",
       "After this task", "Relaunch Now", "relaunch", false},
      {"failed", failed, QString::fromUtf8("Update didn’t finish"), "Nothing was installed", "Try Again", "retry", false},
  };
  updates_.setState(offered(true));
  load(cardScene);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case makes the comparison below strict: one click must yield exactly
    // one action, with none left over from the case before.
    actions_.clear();
    updates_.setState(c.state);
    QCoreApplication::processEvents();
    EXPECT_TRUE(find("card")->isVisible());
    EXPECT_EQ(text("updateTitle"), c.title);
    EXPECT_EQ(text("updateSubtitle"), c.subtitle);
    EXPECT_EQ(find("updateBar")->isVisible(), c.bar);
    EXPECT_EQ(find("updateButton")->isVisible(), !c.button.isEmpty());
    if (!c.button.isEmpty()) {
      EXPECT_EQ(accessibleName(find("updateButton")), c.button);
      click(find("updateButton"));
      EXPECT_EQ(actions_, QStringList{c.action});
    }
  }
  // The downloading bar fills by fraction, with a 4-point stub at 0.
  updates_.setState(phase(offered(false), State::Phase::downloading(1'000'000, 4'000'000)));
  QCoreApplication::processEvents();
  // 1,000,000 of 4,000,000 bytes is 0.25, so the fill should be 49 of the bar's 196 points; half a
  // point is allowed for rounding.
  EXPECT_NEAR(find("updateBarFill")->width(), 196 * 0.25, 0.5);
  // An expected size of 0 must not be divided by. It counts as fraction 0 and leaves the 4-point
  // stub.
  updates_.setState(phase(offered(false), State::Phase::downloading(1, 0)));
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(find("updateBarFill")->width(), 4);
  // Nothing is drawn while up to date or checking.
  State checking;
  checking.configured = true;
  checking.checking = true;
  updates_.setState(checking);
  QCoreApplication::processEvents();
  EXPECT_FALSE(find("card")->isVisible());
  // Hiding alone would still let a layout reserve room; an implicit height of 0 makes the card
  // take none.
  EXPECT_DOUBLE_EQ(find("card")->implicitHeight(), 0);
}

// The switch reports a boolean while act takes one string, so the scene turns on and off into two
// action names.
const QByteArray groupScene = R"(
Item {
  MacSoftwareUpdateGroup { objectName: "group"; x: 10; y: 10; width: 560; content: updates.group
    onAct: (action) => updates.act(action)
    onAutomatic: (on) => updates.act(on ? "automaticOn" : "automaticOff") }
})";

TEST_F(UpdateViews, TheSettingsGroupOffersTheFittingButtonAndTheSwitch) {
  struct Case {
    const char* name;
    State state;
    QString button;  // empty: none
    QString action;
    QString status;
  };
  // The base for the cases without an offer: it may check, but holds no result and no last check
  // date.
  State fresh;
  fresh.configured = true;
  fresh.version = "1.4.0";
  fresh.build = "140";
  fresh.canCheck = true;
  // canCheck stays true here, so the disabled button in this case can come only from the running
  // check.
  auto checking = fresh;
  checking.checking = true;
  auto waiting = offered(false);
  waiting.phase = State::Phase::of(State::Phase::Kind::waitingForTask);
  auto upToDate = fresh;
  upToDate.lastResult = State::LastResult::upToDate;
  // 00:00 UTC, one minute before the fixture's clock, so the line must say "today".
  upToDate.lastChecked = platform::WallClock::time_point(std::chrono::seconds(1741564800));
  // "up to date" has to stay last: the checks after the loop read the state this case leaves
  // behind.
  const Case cases[] = {
      {"web offer", offered(true), "Download", "download", QString::fromUtf8("Update available · 1.5.0")},
      {"framework offer", offered(false), "Update Now", "install", QString::fromUtf8("Update available · 1.5.0")},
      {"nothing yet", fresh, "Check for Updates", "check", ""},
      {"checking", checking, "Check for Updates", "", QString::fromUtf8("Checking…")},
      {"waiting", waiting, "", "", "Installs after this task"},
      {"up to date", upToDate, "Check for Updates", "check", ""},
  };
  updates_.setState(fresh);
  load(groupScene);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions_.clear();
    updates_.setState(c.state);
    QCoreApplication::processEvents();
    EXPECT_EQ(text("versionLine"), "Tavrin 1.4.0 (140)");
    // Two objects are involved: actionButton carries visibility and opacity, groupButton the title
    // and the click.
    auto* button = find("actionButton");
    EXPECT_EQ(button->isVisible(), !c.button.isEmpty());
    if (!c.button.isEmpty()) {
      EXPECT_EQ(find("groupButton")->property("title").toString(), c.button);
      click(find("groupButton"));
      // An empty action stands for a button that is shown but disabled. The click is still sent,
      // and must record nothing while the button is drawn at half opacity.
      EXPECT_EQ(actions_, c.action.isEmpty() ? QStringList{} : QStringList{c.action});
      EXPECT_DOUBLE_EQ(button->opacity(), c.action.isEmpty() ? 0.5 : 1.0);
    }
    // An empty status is skipped, not compared, so those cases say nothing about the label.
    if (!c.status.isEmpty()) {
      EXPECT_EQ(text("statusLabel"), c.status);
    }
  }
  // The last check's line, with its divider, only once a check finished.
  EXPECT_TRUE(find("lastCheckedLine")->isVisible());
  EXPECT_TRUE(text("lastCheckedLine").startsWith("Last checked today at "));
  // The kit's status view, with the success tone's indicator.
  EXPECT_EQ(accessibleName(find("statusView")), "Up to date");
  EXPECT_EQ(find("statusView")->property("tone").toString(), "success");
  EXPECT_EQ(find("statusView")->property("indicator").toMap().value("success").toBool(), true);
  // The fresh state has no last check date, so the line shown a moment ago has to disappear again.
  updates_.setState(fresh);
  QCoreApplication::processEvents();
  EXPECT_FALSE(find("lastCheckedLine")->isVisible());
  // The web path shows the download's SHA-256 rather than claiming to check it.
  updates_.setState(offered(true));
  QCoreApplication::processEvents();
  EXPECT_EQ(text("sha256Line"), "SHA-256 " + QString(64, 'a'));
  // The switch asks for the new value once and shows what the state says.
  actions_.clear();
  click(find("automaticSwitch"));
  EXPECT_EQ(actions_, QStringList{"automaticOff"});
  // The recorder does not change the state, so the switch still reads on after the click. If it
  // flipped itself, this would fail.
  EXPECT_TRUE(find("automaticSwitch")->property("isOn").toBool());
}

TEST_F(UpdateViews, TheSheetsShowTheOfferAndTheDownloadAndAnswerTheirKeys) {
  auto s = offered(false);
  // The sheet is built from the offer, so an offer must be present before it is dereferenced.
  s.sheet = State::Sheet::available(*s.available);
  updates_.setState(s);
  load(R"(
Item {
  MacUpdateAvailableSheet { objectName: "sheet"; visible: updates.sheetKind === "available"; info: updates.sheet
    onLater: updates.act("later"); onInstall: updates.act("installFromSheet") }
})", {700, 600});
  // The window is 700 wide, so 560 is the sheet's own width and not one stretched to fit.
  EXPECT_EQ(find("sheet")->width(), 560);
  EXPECT_EQ(text("updateMessage"), "Tavrin 1.5.0 (150) is ready to install. You have 1.4.0 (140).");
  EXPECT_EQ(text("updateNote0"), QString::fromUtf8("• Faster start"));
  // A long note wraps rather than being cut.
  EXPECT_GT(find("updateNote1")->height(), find("updateNote0")->height() * 2);
  // Key events need an active window. Without one the key checks below would fail for no reason of
  // the sheet's, so the test stops here.
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  // The answer to a key may arrive after keyClick returns, so the list is polled. Comparing the
  // whole list also catches an answer given twice.
  EXPECT_TRUE(eventually([&] { return actions_ == QStringList{"later"}; }));
  QTest::keyClick(scene_.view(), Qt::Key_Return);
  EXPECT_TRUE(eventually([&] { return actions_ == QStringList({"later", "installFromSheet"}); }));
  // Without notes: no box.
  auto bare = s;
  bare.available->notes.clear();
  // Built again after the notes are cleared, so the sheet is made from the offer without notes.
  bare.sheet = State::Sheet::available(*bare.available);
  updates_.setState(bare);
  QCoreApplication::processEvents();
  EXPECT_FALSE(find("updateNotes")->isVisible());

  actions_.clear();
  auto downloading = offered(false);
  // More bytes received than expected: 3,000,000 of 2,000,000. The bar must stop at its full width
  // and the text at "2.0 MB of 2.0 MB".
  downloading.sheet = State::Sheet::downloading(*downloading.available, 3'000'000, 2'000'000);
  updates_.setState(downloading);
  load(R"(
Item {
  MacUpdateDownloadingSheet { objectName: "sheet"; info: updates.sheet; onCancel: updates.act("cancel") }
})", {600, 300});
  EXPECT_EQ(find("sheet")->width(), 460);
  EXPECT_DOUBLE_EQ(find("downloadFill")->width(), find("downloadBar")->width());
  EXPECT_EQ(text("downloadProgress"), "2.0 MB of 2.0 MB");
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return actions_ == QStringList{"cancel"}; }));
  // With no expected size there is no fraction. The sheet's bar stays at 0, without the card's
  // 4-point stub, and the text gives just the received amount.
  downloading.sheet = State::Sheet::downloading(*downloading.available, 3'000'000, std::nullopt);
  updates_.setState(downloading);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(find("downloadFill")->width(), 0);
  EXPECT_EQ(text("downloadProgress"), "3.0 MB");
}

TEST_F(UpdateViews, TheRelaunchDialogWaitsOnReturnAndEscapeAndStopsOnlyOnAClick) {
  auto s = offered(false);
  s.phase = State::Phase::of(State::Phase::Kind::waitingForTask);
  updates_.setState(s);
  // The question is the window's: the card asks for it, the answers clear it.
  std::optional<bool> asked;
  // Set before the first relaunch action, because act reports the question through this callback:
  // true asks it, false withdraws it.
  updates_.onRelaunchConfirm = [&](bool value) { asked = value; };
  updates_.act("relaunch");
  EXPECT_EQ(asked, true);
  load(R"(
Item {
  MacRelaunchDialog { objectName: "dialog"; info: updates.relaunch
    onWaitForTask: updates.act("wait"); onStopAndRelaunch: updates.act("stopAndRelaunch") }
})");
  EXPECT_EQ(text("relaunchMessage"), "Tavrin is working on a task. Relaunching now stops it, then installs 1.5.0.");
  ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  // Drops the "relaunch" recorded above, so the next comparison holds the key's answer alone.
  actions_.clear();
  // Both keys mean waiting. Stopping the task takes a click on stopButton, so a stray Return
  // cannot end it.
  QTest::keyClick(scene_.view(), Qt::Key_Return);
  EXPECT_TRUE(eventually([&] { return actions_ == QStringList{"wait"}; }));
  EXPECT_EQ(asked, false);
  updates_.act("relaunch");
  QCoreApplication::processEvents();
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  // The second "relaunch" goes through act as well and is recorded, hence three entries.
  EXPECT_TRUE(eventually([&] { return actions_ == QStringList({"wait", "relaunch", "wait"}); }));
  EXPECT_EQ(asked, false);
  updates_.act("relaunch");
  QCoreApplication::processEvents();
  click(find("stopButton"));
  EXPECT_EQ(actions_.last(), "stopAndRelaunch");
  EXPECT_EQ(asked, false);
}

}  // namespace
