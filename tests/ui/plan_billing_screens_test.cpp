// The Plan & Billing page and the checkout sheets as QML draws them, over a
// page state whose actions are recorded: each billing state's screen, which
// press runs which action, the sheets' buttons and keys, the plan tabs and
// their arrow keys, and the glow standing still under reduce motion.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "ui/engine.hpp"
#include "ui/plan_billing_state.hpp"
#include "ui/theme.hpp"

namespace {

using billing::BillingModel;
using billing::BillingStatus;
using Sheet = billing::MacCheckoutModel::Sheet;

using testsupport::eventually;

// The price is in cents and the label keeps whole dollars by integer division: 19000 gives "$190"
// and 900 gives "$9", while 1950 would give "$19". Use round amounts if a test compares the label.
BillingStatus::DodoOffer offer(std::string id, std::string plan, std::string name, std::int64_t price,
                               std::string period = "1 month") {
  BillingStatus::DodoOffer o;
  o.productID = std::move(id);
  o.plan = std::move(plan);
  o.planName = std::move(name);
  o.period = std::move(period);
  o.price = {price, "USD", "$" + std::to_string(price / 100)};
  return o;
}

// The offers are deliberately out of plan order for the tests below: yearly Pro, monthly Pro, then
// Lite. A screen that merely took the list as it comes would show Pro before Lite and would pick
// the yearly offer first.
BillingStatus catalogue() {
  auto s = billing::emptyStatus("enforce");
  BillingStatus::Plan free{.id = "free", .name = "Free", .rank = 0, .isDefault = true};
  BillingStatus::Plan lite{.id = "lite", .name = "Lite", .rank = 1};
  BillingStatus::Plan pro{.id = "pro", .name = "Pro", .rank = 2};
  s.plans = {free, lite, pro};
  s.planName = "Free";
  s.dodoOffers = {offer("prod_pro_year", "pro", "Pro", 19000, "1 year"), offer("prod_pro", "pro", "Pro", 1900),
                  offer("prod_lite", "lite", "Lite", 900)};
  s.dodoPurchasesAvailable = true;
  return s;
}

// Values go into state_, which QML reaches through the PlanBillingState instance set in SetUp. A
// press in the scene comes back as one of state_.actions, each of which only appends a line to
// actions_. No action changes the state, so a sheet stays open after "closeSheet" until the test
// shows something else.
class PlanScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed locale and time zone keep formatted text the same on every machine.
    state_.locale = {"en_US", "UTC"};
    // The name is captured by value, because the parameter is gone by the time the action runs.
    auto record = [this](std::string name) { return [this, name] { actions_.push_back(name); }; };
    auto& a = state_.actions;
    a.refreshIfNeeded = record("refreshIfNeeded");
    a.reload = record("reload");
    a.upgrade = record("upgrade");
    a.openPortal = record("openPortal");
    a.closeSheet = record("closeSheet");
    a.reopenCheckout = record("reopenCheckout");
    a.tryAgain = record("tryAgain");
    a.signInAgain = record("signInAgain");
    // Actions that take an argument record it too, so a test can tell which offer or address was
    // passed and not only that the button worked.
    a.startCheckout = [this](BillingStatus::DodoOffer o) { actions_.push_back("startCheckout " + o.productID); };
    a.switchPlan = [this](BillingStatus::DodoOffer o) { actions_.push_back("switchPlan " + o.productID); };
    a.openURL = [this](std::string url) { actions_.push_back("open " + url); };
    a.manageSheet = [this](bool on) { actions_.push_back(on ? "manageSheet" : "manageSheet off"); };
    ui::PlanBillingState::setInstance(&state_);
  }
  void TearDown() override {
    // The scene is closed before the instance is cleared, so no live binding is left reading a
    // null state. Clearing it also keeps the static pointer from outliving state_, which belongs
    // to this fixture.
    scene_.close();
    ui::PlanBillingState::setInstance(nullptr);
  }

  // The values are set before the QML loads, so the first drawing already has them. The short wait
  // afterwards lets the window lay out and run what it does on display, before a test looks for
  // items or clicks at their positions.
  void show(ui::PlanBillingValues values, const QByteArray& qml) {
    state_.setValues(std::move(values));
    ASSERT_TRUE(scene_.show(qml, {1000, 760}));
    QTest::qWait(50);
  }
  void page(ui::PlanBillingValues values) { show(std::move(values), "PlanBillingPage { width: 1000; height: 760 }"); }
  void sheet(ui::PlanBillingValues values) {
    show(std::move(values), "Rectangle { color: \"black\"; MacCheckoutSheets { anchors.centerIn: parent } }");
  }

  // The ordinary case: a loaded catalogue with upgrading allowed. Tests take this and change the
  // one value they are about. The default argument is evaluated on each call, so every caller gets
  // a fresh catalogue.
  static ui::PlanBillingValues loaded(BillingStatus status = catalogue()) {
    ui::PlanBillingValues v;
    v.load = BillingModel::Load::loaded(std::move(status));
    v.canUpgrade = true;
    return v;
  }
  static ui::PlanBillingValues withSheet(Sheet s) {
    auto v = loaded();
    v.sheet = std::move(s);
    return v;
  }

  // A visible item whose title, or whose content's title, is `title`.
  static QQuickItem* search(QQuickItem* item, const QString& title, const char* type) {
    // A hidden item ends the search of its whole subtree. A null result therefore means absent or
    // hidden, and the EXPECT_FALSE(find(...)) checks accept either.
    if (!item || !item->isVisible()) return nullptr;
    // QML types get generated class names with a suffix, such as MacButton_QMLTYPE_12, so only the
    // start is compared. A type whose name merely begins with the given text matches as well.
    const bool typed = QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type));
    // The text may sit in a title property, in the title of a content map, or in text, depending
    // on the type. A property the item lacks reads as an empty string and simply does not match.
    if (typed && (item->property("title").toString() == title ||
                  item->property("content").toMap().value(QStringLiteral("title")).toString() == title ||
                  item->property("text").toString() == title))
      return item;
    // Depth first in child order, so the first of several matching items wins.
    for (auto* child : item->childItems())
      if (auto* found = search(child, title, type)) return found;
    return nullptr;
  }
  QQuickItem* find(const char* title, const char* type) {
    return search(scene_.root(), QString::fromUtf8(title), type);
  }
  // Presses the middle of the item with a real mouse event, so whatever lies on top there receives
  // it. Whether the item is enabled is not checked, which lets tests press a disabled row or
  // button and then assert that nothing was recorded.
  void click(const char* title, const char* type) {
    auto* item = find(title, type);
    ASSERT_TRUE(item) << title;
    QTest::mouseClick(scene_.view(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    QCoreApplication::processEvents();
  }
  // Hands over the recorded actions and leaves the list empty, so each check covers only what
  // happened since the previous take(). Showing the page itself records "refreshIfNeeded", which
  // is why tests call take() after page() before pressing anything.
  std::vector<std::string> take() { return std::exchange(actions_, {}); }

  ui::PlanBillingState state_{nullptr};
  std::vector<std::string> actions_;
  testsupport::QuickScene scene_;
};

TEST_F(PlanScreens, EachBillingStateRendersItsScreen) {
  // Default values, with no load result set, stand for the loading state.
  ui::PlanBillingValues loading;
  page(loading);
  EXPECT_EQ(take(), std::vector<std::string>{"refreshIfNeeded"});  // the page asks on display
  EXPECT_TRUE(find("Refresh plan status", "MacPlanRow"));
  click("Refresh plan status", "MacPlanRow");
  EXPECT_TRUE(take().empty());  // disabled while loading
  EXPECT_FALSE(find("Your plan didn’t load", "QQuickText"));

  ui::PlanBillingValues failed;
  failed.load = BillingModel::Load::failed();
  page(failed);
  take();
  EXPECT_TRUE(find("Your plan didn’t load", "QQuickText"));
  EXPECT_TRUE(find("Check your connection and try again.", "QQuickText"));
  click("Try Again", "MacButton");
  EXPECT_EQ(take(), std::vector<std::string>{"reload"});

  // A failed refresh over a loaded plan keeps the plan on screen with an offline note; the full
  // failure text belongs to a load that has nothing to show.
  auto offline = loaded();
  offline.refreshFailed = true;
  page(offline);
  take();
  EXPECT_TRUE(find("Offline", "MacOfflineNote"));
  EXPECT_FALSE(find("Your plan didn’t load", "QQuickText"));
  click("Upgrade", "MacBlueButton");
  click("Refresh plan status", "MacPlanRow");
  // The row's press runs "reload", not the "refreshIfNeeded" the page sends by itself on display.
  EXPECT_EQ(take(), (std::vector<std::string>{"upgrade", "reload"}));

  auto refused = loaded();
  refused.canUpgrade = false;
  page(refused);
  EXPECT_FALSE(find("Upgrade", "MacBlueButton"));
}

TEST_F(PlanScreens, StoreRowsAndTheNoticeRunTheirActions) {
  auto s = catalogue();
  s.plan = "lite";
  s.planName = "Lite";
  s.productID = "prod_lite";
  s.subscription = BillingStatus::Subscription{.willRenew = true, .billingIssue = true, .store = "dodo"};
  auto values = loaded(s);
  page(values);
  take();
  click("Manage subscription", "MacPlanRow");
  click("Update payment", "MacButton");
  // The row and the notice both lead to the portal, so the same action is expected twice, once for
  // each press.
  EXPECT_EQ(take(), (std::vector<std::string>{"openPortal", "openPortal"}));
  // Busy: the notice's button takes no press.
  values.busy = true;
  // The state is changed under the page already on screen, without showing it again. The notice
  // has to follow the change by itself, and no new "refreshIfNeeded" gets into the list checked
  // below.
  state_.setValues(values);
  QCoreApplication::processEvents();
  click("Update payment", "MacButton");
  EXPECT_TRUE(take().empty());

  // Only the store changes here and below; the same row must pick its destination from it: the
  // portal, a web address, or the manage sheet.
  s.subscription->store = "play_store";
  page(loaded(s));
  take();
  click("Manage subscription", "MacPlanRow");
  EXPECT_EQ(take(), std::vector<std::string>{"open " + billing::googlePlaySubscriptionsURL()});
  s.subscription->store = "app_store";
  page(loaded(s));
  take();
  click("Manage subscription", "MacPlanRow");
  // The plain name is recorded only when the action is called with true; false would read
  // "manageSheet off".
  EXPECT_EQ(take(), std::vector<std::string>{"manageSheet"});
}

TEST_F(PlanScreens, StateSheetsShowTheirButtonsAndKeys) {
  sheet(withSheet(Sheet::of(Sheet::Kind::finishInBrowser)));
  EXPECT_TRUE(find("Finish checkout in your browser", "QQuickText"));
  click("Reopen Checkout", "MacSheetButton");
  EXPECT_EQ(take(), std::vector<std::string>{"reopenCheckout"});
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  EXPECT_EQ(take(), std::vector<std::string>{"closeSheet"});

  // The welcome's lone "Done" is 160 wide and Escape runs it.
  sheet(withSheet(Sheet::welcome("Lite")));
  EXPECT_TRUE(find("Tavrin Lite", "QQuickText"));
  auto* done = find("Done", "MacSheetButton");
  ASSERT_TRUE(done);
  EXPECT_DOUBLE_EQ(done->width(), 160);
  QTest::keyClick(scene_.view(), Qt::Key_Escape);
  EXPECT_EQ(take(), std::vector<std::string>{"closeSheet"});

  sheet(withSheet(Sheet::refused(billing::MacCheckoutRefusal::signInAgain)));
  EXPECT_TRUE(find("Sign in again to continue", "QQuickText"));
  EXPECT_DOUBLE_EQ(find("Close", "MacSheetButton")->width(), 156);
  click("Sign In", "MacSheetButton");
  // The order is part of the check: the sheet closes first and the sign-in starts after it.
  EXPECT_EQ(take(), (std::vector<std::string>{"closeSheet", "signInAgain"}));

  sheet(withSheet(Sheet::of(Sheet::Kind::failed)));
  // Return runs the sheet's main button, here the retry, without any click to give it focus first.
  QTest::keyClick(scene_.view(), Qt::Key_Return);
  EXPECT_EQ(take(), std::vector<std::string>{"tryAgain"});

  // No sheet: nothing drawn.
  sheet(loaded());
  EXPECT_FALSE(find("Close", "MacSheetButton"));
}

// Each state sheet's picture loads and says what kind of news it is by its
// colour: blue for waiting or the browser, red for a failed payment, amber
// for a refusal, slate for a cancelled checkout; never the same warning
// sign for all.
TEST_F(PlanScreens, StateSheetsDrawThePictureOfTheirState) {
  // The hues are checked as loose ranges on one pixel, so a shade can be adjusted without touching
  // the test, as long as it stays in its family.
  enum class Hue { blue, red, amber, slate };
  struct Case {
    const char* name;
    Sheet sheet;
    Hue hue;
  };
  using R = billing::MacCheckoutRefusal;
  const Case cases[] = {
      {"finish in browser", Sheet::of(Sheet::Kind::finishInBrowser), Hue::blue},
      {"still confirming", Sheet::of(Sheet::Kind::stillConfirming), Hue::blue},
      {"failed", Sheet::of(Sheet::Kind::failed), Hue::red},
      {"cancelled", Sheet::of(Sheet::Kind::cancelled), Hue::slate},
      {"unavailable", Sheet::refused(R::unavailable), Hue::red},
      {"too many attempts", Sheet::refused(R::tooManyAttempts), Hue::amber},
      {"already on apple", Sheet::refused(R::alreadyOnApple), Hue::amber},
  };
  for (const auto& c : cases) {
    // Each case loads the scene anew, so the picture pointer from the previous round must not be
    // used past this call.
    sheet(withSheet(c.sheet));
    auto* picture = testsupport::QuickScene::search(scene_.root(), [](QQuickItem* i) { return i->objectName() == "stateSheetPicture"; });
    ASSERT_TRUE(picture) << c.name;
    EXPECT_TRUE(picture->isVisible()) << c.name;
    // The picture may still be loading when the sheet appears, so its status is polled; an image
    // that failed to load would never reach 1.
    EXPECT_TRUE(eventually([&] { return picture->property("status").toInt() == 1; })) << c.name;  // Image.Ready
    EXPECT_DOUBLE_EQ(picture->width(), 52) << c.name;
    // Ready means loaded, not yet painted, so a moment is left for a frame before the window is
    // grabbed.
    QTest::qWait(30);
    const QImage shot = scene_.view()->grabWindow();
    // Near the disc's top, clear of the glyph drawn on it.
    const QPoint at = picture->mapToScene(QPointF(26, 7)).toPoint() * scene_.view()->devicePixelRatio();
    // The picture is 52 wide, so x = 26 is its middle. The grabbed image is in device pixels while
    // item positions are logical, hence the scaling: at a ratio of 2, a point at 100,50 is read at
    // 200,100.
    const QColor px = shot.pixelColor(at);
    const int r = px.red(), g = px.green(), b = px.blue();
    switch (c.hue) {
      case Hue::blue: EXPECT_GT(b, r + 60) << c.name << " " << r << "," << g << "," << b; break;
      case Hue::red: EXPECT_TRUE(r > g + 60 && r > b + 60) << c.name << " " << r << "," << g << "," << b; break;
      case Hue::amber: EXPECT_TRUE(r > 180 && g > 120 && b < 100) << c.name << " " << r << "," << g << "," << b; break;
      // Slate means red and blue close together at middling brightness. For example 100,116,139
      // passes, with a difference of 39 and a maximum of 139, while 59,130,246 fails on its
      // difference of 187. The bounds on the maximum keep out white and near black.
      case Hue::slate: EXPECT_TRUE(std::abs(r - b) < 50 && std::max({r, g, b}) < 170 && std::max({r, g, b}) > 60)
          << c.name << " " << r << "," << g << "," << b; break;
    }
  }
  // Confirming turns the spinner's own picture instead.
  sheet(withSheet(Sheet::of(Sheet::Kind::confirming)));
  auto* still = testsupport::QuickScene::search(scene_.root(), [](QQuickItem* i) { return i->objectName() == "stateSheetPicture"; });
  ASSERT_TRUE(still);
  // The state picture still exists while confirming, but hidden, so it is looked up without regard
  // to visibility and then checked.
  EXPECT_FALSE(still->isVisible());
  auto* spinner = testsupport::QuickScene::search(scene_.root(), [](QQuickItem* i) {
    return i->isVisible() && QString::fromLatin1(i->metaObject()->className()).startsWith("MacCheckoutSpinner");
  });
  ASSERT_TRUE(spinner);
  // The search starts at the spinner, so a loaded picture elsewhere on the sheet cannot satisfy
  // it.
  auto* turning = testsupport::QuickScene::search(spinner, [](QQuickItem* i) { return i->property("status").toInt() == 1; });
  EXPECT_TRUE(turning);
}

// The plan sheet's feature lines each draw their own picture, and the
// secure-checkout line its lock.
TEST_F(PlanScreens, BenefitLinesAndTheFooterDrawTheirPictures) {
  sheet(withSheet(Sheet::plans("pro")));
  std::vector<QQuickItem*> pictures;
  // A std::function, because the lambda has to call itself by name. isVisible() is also false
  // below a hidden parent, so lines in a hidden part of the sheet are not collected.
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (item->objectName() == "benefitPicture" && item->isVisible()) pictures.push_back(item);
    for (auto* child : item->childItems()) walk(child);
  };
  walk(scene_.root());
  // An assertion, since the comparison of sources further down means nothing with fewer than two
  // pictures.
  ASSERT_GE(pictures.size(), 2u);
  QStringList sources;
  for (auto* p : pictures) {
    EXPECT_TRUE(eventually([&] { return p->property("status").toInt() == 1; })) << p->property("source").toString().toStdString();
    sources << p->property("source").toString();
  }
  // After removing repeats at least two sources must remain. Lines may share a picture, so a, b,
  // a, b passes, but one picture used for every line does not.
  sources.removeDuplicates();
  EXPECT_GE(sources.size(), 2) << sources.join(' ').toStdString();
  auto* lock = testsupport::QuickScene::search(scene_.root(), [](QQuickItem* i) { return i->objectName() == "secureLock"; });
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->isVisible());
  EXPECT_DOUBLE_EQ(lock->width(), 11);
}

TEST_F(PlanScreens, PlanTabsComeFromTheOffersAndTheArrowsStopAtTheEnds) {
  sheet(withSheet(Sheet::plans("lite")));
  // Reads the state afresh on each call, because sheet() is asked again for its current values.
  auto tabsOf = [&] { return state_.sheet().value(QStringLiteral("tabs")).toList(); };
  // Three offers make two tabs, as the monthly and yearly Pro offers share one. Lite comes first
  // although the catalogue lists it last.
  ASSERT_EQ(tabsOf().size(), 2);
  EXPECT_EQ(tabsOf()[0].toMap().value("plan").toString(), "lite");
  EXPECT_EQ(tabsOf()[1].toMap().value("plan").toString(), "pro");
  QTest::keyClick(scene_.view(), Qt::Key_Left);
  // Left on the first tab stays there; wrapping round would have selected Pro.
  EXPECT_EQ(state_.sheet().value("selectedPlan").toString(), "lite");
  QTest::keyClick(scene_.view(), Qt::Key_Right);
  // The first Right moves from Lite to Pro and the second must change nothing; with wrapping it
  // would land on Lite again.
  QTest::keyClick(scene_.view(), Qt::Key_Right);
  EXPECT_EQ(state_.sheet().value("selectedPlan").toString(), "pro");
  click("Continue", "MacSheetButton");
  // The monthly offer is the one started, even though the yearly one stands earlier in the
  // catalogue.
  EXPECT_EQ(take(), std::vector<std::string>{"startCheckout prod_pro"});
  click("Close", "MacSheetClose");
  EXPECT_EQ(take(), std::vector<std::string>{"closeSheet"});

  // The switch offer goes straight to its plan change.
  sheet(withSheet(Sheet::switchPlan(offer("prod_pro_year", "pro", "Pro", 19000, "1 year"))));
  EXPECT_TRUE(find("Renews yearly. Cancel anytime.", "QQuickText"));
  click("Switch to Pro", "MacSheetButton");
  // The yearly offer given to the sheet is passed through whole, and "startCheckout" must not
  // appear beside it.
  EXPECT_EQ(take(), std::vector<std::string>{"switchPlan prod_pro_year"});
}

TEST_F(PlanScreens, TheSidebarsUpgradeChipStartsTheUpgrade) {
  show(loaded(), R"(
Item {
  property bool activated: false
  SidebarRow { width: 200; onActivated: parent.activated = true
    row: ({ title: "Plan & Billing", icon: "creditcard", selected: false, badge: "", badgeAccessibility: "",
            paymentDot: false, upgradeChip: true }) }
})");
  // Looks exactly two levels down, at the children of the root's children, so the chip has to stay
  // a direct child of the row. The lambda runs on the spot so that its return can leave both loops
  // at once.
  auto* chip = [&]() -> QQuickItem* {
    for (auto* row : scene_.root()->childItems())
      for (auto* child : row->childItems())
        if (QString::fromLatin1(child->metaObject()->className()).startsWith("MacUpgradeChip")) return child;
    return nullptr;
  }();
  ASSERT_TRUE(chip);
  EXPECT_TRUE(chip->isVisible());
  QTest::mouseClick(scene_.view(), Qt::LeftButton, {}, chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
  EXPECT_EQ(take(), std::vector<std::string>{"upgrade"});
  // The chip lies inside the row, so a press that got through would also open the page; the flag
  // set by onActivated would show it.
  EXPECT_FALSE(scene_.root()->property("activated").toBool());  // the chip, not the row
}

TEST_F(PlanScreens, TheGlowStandsStillUnderReduceMotion) {
  show(loaded(), "Item { MacPlanGlow { objectName: \"glow\"; width: 300; height: 94 } }");
  auto* glow = scene_.root()->findChild<QQuickItem*>(QStringLiteral("glow"));
  ASSERT_TRUE(glow);
  // Fetches the Theme singleton belonging to this view's own engine. Singletons exist once per
  // engine, so a Theme made separately would not be the one the glow is bound to.
  auto& theme = *scene_.view()->engine()->singletonInstance<ui::Theme*>(qmlTypeId("MacTavrin.Ui", 1, 0, "Theme"));
  theme.setProperty("reduceMotion", true);
  EXPECT_TRUE(eventually([&] { return !glow->property("runs").toBool(); }));
  // Stopping is not enough: the phase must return to 0, so the still picture is the same whenever
  // the setting is switched on.
  EXPECT_DOUBLE_EQ(glow->property("phase").toDouble(), 0);
  // The same glow is kept, so it has to start again from the changed setting alone, without being
  // reloaded.
  theme.setProperty("reduceMotion", false);
  // Motion on in an active window: it runs; the phase follows the clock.
  EXPECT_TRUE(eventually([&] { return glow->property("runs").toBool(); }));
}

}  // namespace
