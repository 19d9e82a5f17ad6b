// The Home and Phones pages, the lane and the sidebar glow as QML draws
// them: which owner actions their controls send, the switch that follows
// only the snapshot, the checklist's launch-at-login default on each
// appearance, and the animations that stop drawing when nothing moves.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/quick_scene.hpp"
#include "support/quick_wait.hpp"
#include "support/virtual_time.hpp"
#include "ui/decoration_ticker.hpp"
#include "ui/engine.hpp"
#include "ui/home_state.hpp"
#include "ui/time_source.hpp"
#include "ui/snapshot_pacer.hpp"
#include "ui/theme.hpp"

namespace {

using app::MacAnywhereDisplay;
using app::MacSnapshot;

using testsupport::eventually;
using testsupport::settle;

const auto phoneA = *protocol::Uuid::parse("11111111-1111-4111-8111-111111111111");

class HomeScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Theme::setProcessReduceMotion(false);
    home_.onAction = [this](const QString& name) { actions_.push_back(name.toStdString()); };
  }
  void TearDown() override { ui::Theme::setProcessReduceMotion(true); }
  std::unique_ptr<QQuickView> show(const QByteArray& qml, QSize size = {1000, 760}) {
    auto view = std::make_unique<QQuickView>();
    ui::prepareEngine(*view->engine());
    view->rootContext()->setContextProperty(QStringLiteral("homeState"), &home_);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    auto* component = new QQmlComponent(view->engine(), view.get());
    component->setData("import QtQuick\nimport MacTavrin.Ui\n" + qml, QUrl(QStringLiteral("test.qml")));
    auto* root = qobject_cast<QQuickItem*>(component->create(view->rootContext()));
    EXPECT_TRUE(root) << component->errorString().toStdString();
    if (!root) return view;
    view->setContent(QUrl(), component, root);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 5000));
    settle();
    return view;
  }
  static QQuickItem* find(QQuickView& view, const char* name) {
    return testsupport::QuickScene::search(view.rootObject(),
                                           [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
  }
  static void clickCentre(QQuickView& view, QQuickItem* item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    settle();
  }
  void publish(MacSnapshot snapshot) {
    home_.setSnapshot(std::make_shared<const MacSnapshot>(std::move(snapshot)));
    settle();
  }
  int count(const std::string& action) const { return int(std::count(actions_.begin(), actions_.end(), action)); }

  ui::HomeState home_{QLocale(), QTimeZone::systemTimeZone()};
  std::vector<std::string> actions_;
};

TEST(ShortTime, FollowsTheGivenLocaleAndZone) {
  // 2026-01-02 18:05 UTC.
  const platform::WallClock::time_point moment{std::chrono::seconds(1767377100)};
  const auto us = ui::shortTimeText(moment, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
  EXPECT_TRUE(us.startsWith(QStringLiteral("6:05"))) << us.toStdString();
  EXPECT_TRUE(us.endsWith(QStringLiteral("PM"))) << us.toStdString();
  EXPECT_EQ(ui::shortTimeText(moment, QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc()), "18:05");
  EXPECT_EQ(ui::shortTimeText(moment, QLocale(QLocale::German, QLocale::Germany), QTimeZone(3600)), "19:05");
}

TEST_F(HomeScene, TheAnywhereSwitchAsksAndMovesOnlyWithTheSnapshot) {
  MacSnapshot s;
  s.paired = {{phoneA, "Ann", {}, std::nullopt, false}};
  s.anywhere = MacAnywhereDisplay::off(false);
  publish(s);
  auto view = show("MacAnywhereSection { width: 700; home: homeState }");
  auto* toggle = find(*view, "anywhereSwitch");
  ASSERT_TRUE(toggle);
  clickCentre(*view, toggle);
  EXPECT_EQ(count("setAnywhere:on"), 1);
  EXPECT_FALSE(toggle->property("isOn").toBool()) << "no new snapshot yet";
  s.anywhere = MacAnywhereDisplay::of(MacAnywhereDisplay::Kind::waitingForIPhone);
  publish(s);
  EXPECT_TRUE(toggle->property("isOn").toBool());
  // While busy the switch is dimmed and takes no clicks.
  s.anywhereBusy = true;
  publish(s);
  EXPECT_DOUBLE_EQ(toggle->opacity(), 0.5);
  clickCentre(*view, toggle);
  EXPECT_EQ(count("setAnywhere:off"), 0);
}

// The adapter publishes for changes no page shows (a session that comes and
// goes); an equal snapshot makes the pages re-read nothing and draw nothing.
TEST_F(HomeScene, ASnapshotEqualToTheLastIsNotReadAgain) {
  ui::Theme::setProcessReduceMotion(true);  // nothing else moves
  auto snapshot = MacSnapshot::initial("Studio");
  publish(snapshot);
  auto view = show(R"(Item {
    property int reads: 0
    readonly property string name: { reads += 1; return homeState.macName }
    MacHomePage { home: homeState } })");
  auto reads = [&] { return view->rootObject()->property("reads").toInt(); };
  int frames = 0;
  QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] { ++frames; });
  settle(300);
  frames = 0;
  const int before = reads();
  for (int i = 0; i < 5; ++i) publish(snapshot);
  settle(200);
  EXPECT_EQ(reads(), before);
  EXPECT_EQ(frames, 0);
  snapshot.macName = "Studio 2";
  publish(snapshot);
  EXPECT_EQ(reads(), before + 1);
  EXPECT_TRUE(eventually([&] { return frames > 0; }));
}

// Sessions coming and going publish snapshots far faster than the display
// shows frames: a burst reaches the pages as one update carrying its last
// values, whichever thread published it.
TEST_F(HomeScene, ABurstOfSnapshotsReachesThePagesAsOneUpdateWithTheLast) {
  int updates = 0;
  QObject::connect(&home_, &ui::HomeState::changed, [&] { ++updates; });
  ui::SnapshotPacer pacer([this](ui::SnapshotPacer::Snapshot s) { home_.setSnapshot(std::move(s)); },
                          [] { return std::chrono::milliseconds(16); });
  auto burst = [&](const std::string& last) {
    for (int i = 0; i < 200; ++i) {
      auto s = MacSnapshot::initial("Studio " + std::to_string(i));
      if (i % 2) s.connection = MacSnapshot::Connection{phoneA, "Ann", true};
      pacer.publish(std::make_shared<const MacSnapshot>(std::move(s)));
    }
    pacer.publish(std::make_shared<const MacSnapshot>(MacSnapshot::initial(last)));
  };
  burst("Last");
  EXPECT_TRUE(eventually([&] { return home_.macName() == QStringLiteral("Last"); }));
  settle(100);
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(home_.connection().value(QStringLiteral("connected")).toBool());

  std::thread host([&] { burst("Later"); });
  host.join();
  EXPECT_TRUE(eventually([&] { return home_.macName() == QStringLiteral("Later"); }));
  settle(100);
  EXPECT_EQ(updates, 2);
}

// While decoration moves, a burst waits for the decoration's next frame and
// then reaches the pages once, with its last values; once nothing draws,
// snapshots go on arriving by themselves.
TEST_F(HomeScene, WhileDecorationMovesABurstLandsInItsNextFrame) {
  int updates = 0;
  QObject::connect(&home_, &ui::HomeState::changed, [&] { ++updates; });
  std::vector<std::function<void()>> nextFrame;
  bool drawing = true;
  ui::SnapshotPacer pacer([this](ui::SnapshotPacer::Snapshot s) { home_.setSnapshot(std::move(s)); },
                          [] { return std::chrono::milliseconds(16); },
                          [&](std::function<void()> action) {
                            if (!drawing) return false;
                            nextFrame.push_back(std::move(action));
                            return true;
                          });
  for (int i = 0; i < 50; ++i)
    pacer.publish(std::make_shared<const MacSnapshot>(MacSnapshot::initial("Studio " + std::to_string(i))));
  settle(100);
  EXPECT_EQ(updates, 0) << "nothing before the decoration's frame";
  ASSERT_EQ(nextFrame.size(), 1u);
  for (const auto& action : std::exchange(nextFrame, {})) action();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(home_.macName(), QStringLiteral("Studio 49"));

  drawing = false;
  pacer.publish(std::make_shared<const MacSnapshot>(MacSnapshot::initial("Still")));
  EXPECT_TRUE(eventually([&] { return home_.macName() == QStringLiteral("Still"); }));
  EXPECT_EQ(updates, 2);
  EXPECT_TRUE(nextFrame.empty());
}

// The decoration clock runs what waits for its next tick before the tick
// itself, and still runs it when the clock stops first.
TEST_F(HomeScene, TheDecorationClockRunsWhatWaitsForItsNextTick) {
  auto view = show(R"(Item { DecorationTicker { objectName: "ticker"; running: true } })", {200, 200});
  auto* ticker = find(*view, "ticker");
  ASSERT_TRUE(ticker);
  ASSERT_TRUE(eventually([&] { return ticker->property("moving").toBool(); }));
  auto ticks = [&] { return ticker->property("ticks").toDouble(); };
  const double before = ticks();
  double ranAt = -1;
  ASSERT_TRUE(ui::DecorationTicker::atNextTick([&] { ranAt = ticks(); }));
  ASSERT_TRUE(eventually([&] { return ticks() > before; }));
  EXPECT_EQ(ranAt, before) << "before the tick it waited for";

  bool ran = false;
  ASSERT_TRUE(ui::DecorationTicker::atNextTick([&] { ran = true; }));
  ticker->setProperty("running", false);
  EXPECT_TRUE(eventually([&] { return ran; }));
  EXPECT_FALSE(ui::DecorationTicker::atNextTick([] {})) << "no clock, no tick to wait for";
}

// A snapshot that differs only in what the pages do not show (a phone seen
// again within the minute its row names, a flag no page reads) tells the
// pages nothing; one that changes a word they show does.
TEST_F(HomeScene, OnlyASnapshotThatChangesWhatThePagesShowUpdatesThem) {
  ui::HomeState home(QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc());
  const platform::WallClock::time_point seen{std::chrono::seconds(1767377100)};  // 18:05:00
  MacSnapshot base = MacSnapshot::initial("Studio");
  base.paired = {{phoneA, "Ann", {}, seen, false}};
  struct Case {
    const char* change;
    std::function<void(MacSnapshot&)> apply;
    bool updates;
  };
  const Case cases[] = {
      {"seen again 20 s later", [&](MacSnapshot& s) { s.paired[0].lastSeen = seen + std::chrono::seconds(20); }, false},
      {"on battery", [](MacSnapshot& s) { s.onBattery = true; }, false},
      {"seen again an hour later", [&](MacSnapshot& s) { s.paired[0].lastSeen = seen + std::chrono::hours(1); }, true},
      {"renamed", [](MacSnapshot& s) { s.macName = "Studio 2"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    home.setSnapshot(std::make_shared<const MacSnapshot>(base));
    int updates = 0;
    auto connection = QObject::connect(&home, &ui::HomeState::changed, [&] { ++updates; });
    auto next = base;
    c.apply(next);
    home.setSnapshot(std::make_shared<const MacSnapshot>(next));
    QObject::disconnect(connection);
    EXPECT_EQ(updates, c.updates ? 1 : 0);
    EXPECT_EQ(home.snapshot(), next);
  }
}

TEST_F(HomeScene, TheChecklistAppliesTheLaunchDefaultEachTimeItAppears) {
  publish(MacSnapshot{});
  auto view = show("MacHomePage { home: homeState }");
  ASSERT_TRUE(find(*view, "setupChecklist"));
  EXPECT_EQ(count("applyLaunchAtLoginDefault"), 1);
  MacSnapshot paired;
  paired.paired = {{phoneA, "Ann", {}, std::nullopt, false}};
  publish(paired);
  EXPECT_FALSE(find(*view, "setupChecklist"));
  publish(MacSnapshot{});
  ASSERT_TRUE(find(*view, "setupChecklist"));
  EXPECT_EQ(count("applyLaunchAtLoginDefault"), 2) << "the last phone forgotten while Home shows";
  // Leaving Home ends the just-paired marker.
  view.reset();
  EXPECT_EQ(count("clearJustPaired"), 1);
}

TEST_F(HomeScene, ForgetAndPairFromThePhonesPage) {
  MacSnapshot s;
  s.paired = {{phoneA, "Ann", {}, std::nullopt, false}};
  publish(s);
  auto view = show("MacIPhonesPage { home: homeState }");
  auto* row = find(*view, "phoneRow");
  ASSERT_TRUE(row);
  const QPointF at = row->mapToScene(QPointF(row->width() / 3, row->height() / 2));
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, at.toPoint());
  settle();  // time for a wrong action to arrive
  EXPECT_TRUE(actions_.empty()) << "rows of the Phones page do not navigate or forget on a click";
  // Resting on Forget shows its help text.
  auto* button = find(*view, "forgetButton");
  auto* help = find(*view, "forgetHelp");
  ASSERT_TRUE(button && help);
  QTest::mouseMove(view.get(), button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  EXPECT_TRUE(eventually([&] { return help->isVisible(); }, 2000));
  clickCentre(*view, button);
  EXPECT_EQ(count("forget"), 1);
  // A right click opens the one-item menu; its item asks too.
  auto* menu = find(*view, "forgetMenu");
  ASSERT_TRUE(menu);
  QTest::mouseClick(view.get(), Qt::RightButton, {}, at.toPoint());
  ASSERT_TRUE(eventually([&] { return menu->isVisible(); }));
  clickCentre(*view, menu);
  EXPECT_EQ(count("forget"), 2);
  EXPECT_FALSE(menu->isVisible());
  // A row's phone gone since it was drawn is not asked about.
  home_.forget(QStringLiteral("22222222-2222-4222-8222-222222222222"));
  home_.forget(QStringLiteral("not an identifier"));
  EXPECT_EQ(count("forget"), 2);
  clickCentre(*view, find(*view, "pairAnotherPhone"));
  EXPECT_EQ(count("startLocalPairing"), 1);
}

TEST_F(HomeScene, ASettledLaneDrawsNoFramesAndASettleEnds) {
  auto view = show(R"(Item {
    ConnectionLane { objectName: "still"; size: "cardMac"; laneScale: 0.72; connecting: false }
    ConnectionLane { objectName: "moving"; y: 100; size: "inline"; connecting: true } })");
  auto* still = find(*view, "still");
  auto* moving = find(*view, "moving");
  ASSERT_TRUE(still && moving);
  settle(300);
  EXPECT_FALSE(still->property("animating").toBool());
  const double stillFrames = still->property("frames").toDouble();
  const double movingFrames = moving->property("frames").toDouble();
  // Long enough for a few frames at the software rasteriser's lower rate.
  settle(2000);
  EXPECT_EQ(still->property("frames").toDouble(), stillFrames);
  EXPECT_GT(moving->property("frames").toDouble(), movingFrames + 3);
  // Connected: one settle, then still.
  moving->setProperty("connecting", false);
  EXPECT_TRUE(moving->property("animating").toBool());
  EXPECT_TRUE(eventually([&] { return !moving->property("animating").toBool(); }, 2000));
  settle(100);  // the rest pose's one frame
  const double settled = moving->property("frames").toDouble();
  settle(300);
  EXPECT_EQ(moving->property("frames").toDouble(), settled);
}

// A lane given no time source of its own runs on the clock the window
// application shares: its settle ends when that clock has moved past it,
// however many frames it draws meanwhile.
TEST_F(HomeScene, ALaneSettlesOnTheSharedClock) {
  support::VirtualClock clock;
  const ui::ClockShare share(clock);
  auto view = show(R"(ConnectionLane { objectName: "lane"; size: "inline"; connecting: true })");
  auto* lane = find(*view, "lane");
  ASSERT_TRUE(lane);
  auto framesDrawn = [&](int more) {
    const double before = lane->property("frames").toDouble();
    return eventually([&] { return lane->property("frames").toDouble() > before + more; });
  };
  lane->setProperty("connecting", false);
  ASSERT_TRUE(framesDrawn(3));
  EXPECT_TRUE(lane->property("animating").toBool()) << "no time passed on the shared clock";
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(framesDrawn(1));
  EXPECT_TRUE(lane->property("animating").toBool()) << "0.5 s into a 0.6 s settle";
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(eventually([&] { return !lane->property("animating").toBool(); }));
}

TEST_F(HomeScene, TheGlowRunsWhileAnyWindowShowsAndNeverUnderReduceMotion) {
  auto main = show("MacSidebarGlow { objectName: \"glow\"; width: 232; height: 500 }", {232, 500});
  auto panel = show("Rectangle { color: \"black\" }", {200, 100});
  auto* glow = find(*main, "glow");
  ASSERT_TRUE(glow);
  auto frames = [&] { return glow->property("frames").toDouble(); };
  ASSERT_TRUE(eventually([&] { return glow->property("running").toBool(); }));
  // The main window hidden, the panel still showing: it keeps drifting.
  main->hide();
  settle(200);
  EXPECT_TRUE(glow->property("running").toBool());
  // No window left: paused, and nothing drawn.
  panel->hide();
  ASSERT_TRUE(eventually([&] { return !glow->property("running").toBool(); }));
  const double paused = frames();
  settle(300);
  EXPECT_EQ(frames(), paused);
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 5000));
  ASSERT_TRUE(eventually([&] { return glow->property("running").toBool(); }));
  EXPECT_TRUE(eventually([&] { return frames() > paused + 3; }));
  // Reduce motion: still.
  glow->setProperty("reduceMotion", true);
  EXPECT_FALSE(glow->property("running").toBool());
  settle(100);
  const double still = frames();
  settle(300);
  EXPECT_EQ(frames(), still);
}

// The glow field's dark light spans few 8-bit levels: drawn straight, a
// row across it shows runs of one value as wide as a ring (some 60 pixels
// here) broken by single steps; grained, the runs stay short, but for a
// while where a level is all but exact.
TEST_F(HomeScene, TheGlowFieldShowsNoRings) {
  auto main = show("MacSidebarGlow { objectName: \"glow\"; width: 232; height: 500; timeSource: TimeSource { still: 0 } "
                   "textureSize: Qt.size(232, 500) }", {232, 500});
  ASSERT_TRUE(find(*main, "glow"));
  settle(100);
  const QImage image = main->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  // Rows through the field, above the blooms.
  int longest = 0;
  for (int y = 120; y < 320; y += 20) {
    int run = 1;
    for (int x = 1; x < image.width(); ++x) {
      run = QColor(image.pixel(x, y)).blue() == QColor(image.pixel(x - 1, y)).blue() ? run + 1 : 1;
      longest = std::max(longest, run);
    }
  }
  EXPECT_LT(longest, 40);
}

}  // namespace
