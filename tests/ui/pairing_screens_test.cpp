// The pairing screens and confirmations as QML draws them: which key
// answers which button, "Try again" waiting out a lock-out on a manual
// clock, and the paired moment's one finish.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <chrono>
#include <memory>

#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "support/virtual_time.hpp"
#include "ui/engine.hpp"
#include "ui/pairing_overlay_state.hpp"

namespace {

using namespace std::chrono_literals;
using app::MacOverlay;

using testsupport::eventually;
using testsupport::settle;

// Tests build a MacOverlay, pass it to show() and drive the drawn screen with key(). The overlay
// state reports each button press by name through onAction, and actions_ collects the names in
// order. Nothing empties that list during a test, so later checks compare the whole list or only
// its last entry.
class PairingScene : public ::testing::Test {
 protected:
  void SetUp() override {
    pairing_.onAction = [this](const QString& name) { actions_.push_back(name.toStdString()); };
  }
  void show(const MacOverlay& overlay, const QByteArray& qml) {
    // The overlay is copied, so changing the caller's MacOverlay afterwards does not reach the
    // screen. It is set before the scene loads, so the first bindings already see it.
    pairing_.setOverlay(std::make_shared<const MacOverlay>(overlay));
    ASSERT_TRUE(scene_.show(qml, {900, 640}, {{"pairingFixture", &pairing_}}));
    // Key events need an active window, so this waits up to three seconds for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene_.view(), 3000));
  }
  QQuickItem* find(const char* name) { return scene_.named(name); }
  void key(Qt::Key k) {
    QTest::keyClick(scene_.view(), k);
    settle();
  }

  // Order matters: pairing_ is constructed with clock_, and scene_ comes last so that it is
  // destroyed first, while the state its QML refers to still exists.
  support::VirtualClock clock_{std::chrono::hours(5)};
  ui::PairingOverlayState pairing_{clock_};
  std::vector<std::string> actions_;
  testsupport::QuickScene scene_;
};

TEST_F(PairingScene, ReturnAcceptsAndEscapeDeclinesARequest) {
  MacOverlay request;
  request.kind = MacOverlay::Kind::pairingRequest;
  request.deviceName = "Ana\u2019s phone";
  show(request, "Item { PairingRequestSheet { pairing: pairingFixture } }");
  EXPECT_EQ(find("pairingRequestText")->property("text").toString().toStdString(),
            "\u201CAna\u2019s phone\u201D wants to pair with this Mac. Accept only if it\u2019s your phone.");
  // The recorder changes nothing in the overlay, so the sheet is still there to answer Escape
  // after Return.
  key(Qt::Key_Return);
  key(Qt::Key_Escape);
  EXPECT_EQ(actions_, (std::vector<std::string>{"accept", "decline"}));
}

TEST_F(PairingScene, TheCodeTicksExpiresAndThenReturnRefreshes) {
  MacOverlay code;
  code.kind = MacOverlay::Kind::pairingCode;
  code.code = "042 917";
  // Deadlines are set from the virtual clock, so no test waits out real minutes: 180 s ahead reads
  // 3:00, and 2:59 after one second.
  code.expiresAt = clock_.continuousNow() + 180s;
  code.qr = "mactavrin://pair?v=2";
  show(code, "MacPairingCodeScreen { pairing: pairingFixture }");
  auto countdown = [&] { return find("pairingCountdown")->property("text").toString().toStdString(); };
  EXPECT_EQ(countdown(), "Expires in 3:00");
  clock_.advance(1s);
  // The clock moves without telling the screen; tick() brings the countdown up to date.
  pairing_.tick();
  EXPECT_EQ(countdown(), "Expires in 2:59");
  // Live: no button answers Return, Escape cancels.
  key(Qt::Key_Return);
  EXPECT_TRUE(actions_.empty());
  key(Qt::Key_Escape);
  EXPECT_EQ(actions_, (std::vector<std::string>{"cancelCode"}));

  // 1 s + 179 s lands exactly on the 180 s deadline, so the code counts as expired at that instant
  // and not only after it.
  clock_.advance(179s);
  pairing_.tick();
  EXPECT_TRUE(eventually([&] { return find("refreshCodeButton")->isVisible(); }));
  EXPECT_FALSE(find("pairingCountdown")->isVisible());
  EXPECT_DOUBLE_EQ(find("pairingCode")->opacity(), 0.35);
  key(Qt::Key_Return);
  EXPECT_EQ(actions_.back(), "refresh");
}

TEST_F(PairingScene, TryAgainWaitsForTheLockOutsEnd) {
  MacOverlay locked;
  locked.kind = MacOverlay::Kind::pairingOutcome;
  locked.outcome = MacOverlay::Outcome::lockedOut;
  locked.retryAt = clock_.continuousNow() + 60s;
  show(locked, "MacPairingOutcomeScreen { pairing: pairingFixture }");
  // The pointer is kept across the ticks, so the same item has to change from disabled to enabled.
  auto* button = find("tryAgainButton");
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_DOUBLE_EQ(button->opacity(), 0.5);
  EXPECT_EQ(find("outcomeTitle")->property("text").toString(), QStringLiteral("Too many incorrect codes"));
  key(Qt::Key_Return);
  EXPECT_TRUE(actions_.empty());
  // 59 of the 60 seconds have passed, so the button must still refuse.
  clock_.advance(59s);
  pairing_.tick();
  EXPECT_FALSE(button->isEnabled());
  // At the lock-out's end the button works again with no other event.
  clock_.advance(1s);
  pairing_.tick();
  EXPECT_TRUE(button->isEnabled());
  key(Qt::Key_Return);
  EXPECT_EQ(actions_, (std::vector<std::string>{"tryAgain"}));
  key(Qt::Key_Escape);
  EXPECT_EQ(actions_.back(), "done");
}

TEST_F(PairingScene, TheDestructiveButtonNeverAnswersReturn) {
  MacOverlay forget;
  forget.kind = MacOverlay::Kind::forgetIPhone;
  forget.deviceName = "Ana\u2019s phone";
  // With an error set, the confirm button reads "Try Again", and even then Return must not run it.
  forget.error = "The pairing couldn\u2019t be removed: busy";
  show(forget, "Item { PairingConfirmationDialog { pairing: pairingFixture } }");
  EXPECT_EQ(find("confirmButton")->property("title").toString(), QStringLiteral("Try Again"));
  EXPECT_TRUE(find("dialogError")->isVisible());
  key(Qt::Key_Return);
  EXPECT_TRUE(actions_.empty());
  key(Qt::Key_Escape);
  EXPECT_EQ(actions_, (std::vector<std::string>{"cancelDialog"}));
}

TEST_F(PairingScene, ThePairedMomentFinishesOnceAfterThreeSecondsAndNeverOnceRemoved) {
  MacOverlay paired;
  paired.kind = MacOverlay::Kind::pairingOutcome;
  // The moment's parent is the Loader and the Loader's parent is the root, so
  // parent.parent.finished counts on the root and outlives the moment. The shown alias loads and
  // destroys the moment through the Loader's active property.
  show(paired, R"(
Item {
  property int finished: 0
  property alias shown: loader.active
  Loader {
    id: loader
    anchors.fill: parent
    sourceComponent: MacPairedMoment { title: "Ana is paired"; subtitle: "Paired"; onFinished: parent.parent.finished += 1 }
  }
})");
  auto finished = [&] { return scene_.root()->property("finished").toInt(); };
  EXPECT_EQ(finished(), 0);
  // This test waits in real time; 4.5 s leaves slack over the three seconds.
  EXPECT_TRUE(eventually([&] { return finished() == 1; }, 4500));
  settle(1000);
  EXPECT_EQ(finished(), 1);

  // Shown again and removed after two seconds: no finish.
  scene_.root()->setProperty("shown", false);
  // The count is reset while no moment is loaded, so nothing can add to it in between.
  scene_.root()->setProperty("finished", 0);
  scene_.root()->setProperty("shown", true);
  settle(2000);
  scene_.root()->setProperty("shown", false);
  // 2 s shown plus 1.5 s removed passes the three-second mark, so a finish that survived removal
  // would be counted.
  settle(1500);
  EXPECT_EQ(finished(), 0);
}

}  // namespace
