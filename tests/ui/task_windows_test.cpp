// The task windows on a real X display: fed the phone's and the agent's
// lines, the activity presenter puts a red frame on the screen exactly while
// a phone controls the task, and the HUD and the activity card show the
// task, as the X server's window list and its pixels show; none of them
// takes the focus from the window in front. What moves in the HUD draws on
// the window's decoration clock, one frame a tick, and only while shown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QRasterWindow>
#include <QTest>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>

#include "app/app_doubles.hpp"
#include "app/permissions_model.hpp"
#include "presentation/activity_presenter.hpp"
#include "presentation/hud_presenter.hpp"
#include "ui/activity_panel_window.hpp"
#include "ui/hud_panel_window.hpp"
#include "support/virtual_time.hpp"
#include "ui/engine.hpp"
#include "ui/task_windows.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
using json = nlohmann::json;

struct XServer {
  XServer() : x(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (x) XCloseDisplay(x);
  }
  // Mapped override-redirect windows covering exactly `w` × `h` at the origin.
  int framesCovering(int w, int h) { return windowsAt(0, 0, w, h); }
  // Mapped override-redirect windows hanging from the top edge, centred on
  // `centre`.
  int hudsAt(int centre) {
    return overlaysWhere([centre](const XWindowAttributes& a) {
      return a.y == 0 && std::abs(a.x + a.width / 2 - centre) <= 1 && a.height == 104;
    });
  }
  // Whether the root shows the frame's red at (px, py).
  bool redAt(int px, int py) {
    XSync(x, False);
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = int((pixel >> 16) & 0xff), g = int((pixel >> 8) & 0xff), b = int(pixel & 0xff);
    return r > 180 && g < 90 && b < 90;
  }
  // Light pixels (the HUD's words) in a band of `w` × `h` at (x, y).
  int lightIn(int px, int py, int w, int h) {
    XSync(x, False);
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, w, h, AllPlanes, ZPixmap);
    if (!image) return 0;
    int light = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const unsigned long pixel = XGetPixel(image, i, j);
        if (((pixel >> 16) & 0xff) > 150 && ((pixel >> 8) & 0xff) > 150 && (pixel & 0xff) > 150) ++light;
      }
    XDestroyImage(image);
    return light;
  }
  // Mapped override-redirect windows of exactly this rectangle (any height
  // when `h` is 0).
  int windowsAt(int wx, int wy, int w, int h) {
    return overlaysWhere([=](const XWindowAttributes& a) {
      return a.x == wx && a.y == wy && a.width == w && (h == 0 || a.height == h);
    });
  }
  // Mapped override-redirect top-level windows that `test` accepts.
  int overlaysWhere(const std::function<bool(const XWindowAttributes&)>& test) {
    XSync(x, False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect && test(a))
        ++found;
    }
    if (children) XFree(children);
    return found;
  }
  ::Window focus() {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(x, &w, &revert);
    return w;
  }
  ::Display* x;
};

bool waitFor(const std::function<bool()>& done, boost::asio::io_context& io, int rounds = 300) {
  for (int i = 0; i < rounds; ++i) {
    io.restart();
    io.poll();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    QTest::qWait(10);
  }
  return false;
}

// The windows go on the GUI thread's queue: let them go before the
// application does, so that no view outlives it.
void release(boost::asio::io_context& io) {
  for (int i = 0; i < 20; ++i) {
    io.restart();
    io.poll();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
}

// The orb turns, the word shines and the band of light drifts, each on the
// process's one decoration clock, so that the HUD's window draws together for
// all of them at each tick (at the software rasteriser's rate under Xvfb)
// rather than for each on a timer of its own: one frame, and the second one
// the scene graph adds after a frame that changed a layer (the word's light,
// the band's blur); a row no longer shown, or reduce motion, draws nothing.
TEST(HUDPanel, WhatMovesDrawsOnTheDecorationClockOnlyWhileShown) {
  QQuickView view;
  ui::prepareEngine(*view.engine());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(420, 104);
  QQmlComponent component(view.engine());
  component.setData("import QtQuick\nimport MacTavrin.Ui\n"
                    "MacHUDPanel { shownRow: true; text: \"Tavrin is cooking\"; icon: \"orbWorkingFast\";"
                    " hudState: \"cooking\"; function reduce(on) { Theme.reduceMotion = on } }",
                    QUrl(QStringLiteral("hud.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  view.setContent(QUrl(), &component, root);
  int frames = 0;
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++frames; });
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
  auto* glow = root->findChild<QObject*>(QStringLiteral("hudGlowTicker"));
  ASSERT_TRUE(glow);
  ASSERT_TRUE(QTest::qWaitFor([&] { return glow->property("moving").toBool(); }, 5000));
  QTest::qWait(500);

  const int framesBefore = frames;
  const double ticksBefore = glow->property("ticks").toDouble();
  QTest::qWait(2500);
  const double ticked = glow->property("ticks").toDouble() - ticksBefore;
  EXPECT_GT(ticked, 0) << "the band of light stood still";
  EXPECT_LE(frames - framesBefore, 2 * ticked + 2) << "frames " << frames - framesBefore << " for " << ticked << " ticks";

  struct Still {
    const char* why;
    std::function<void()> apply;
  };
  const Still stills[] = {
      {"the row no longer shown", [&] { root->setProperty("shownRow", false); }},
      {"reduce motion", [&] {
         root->setProperty("shownRow", true);
         QMetaObject::invokeMethod(root, "reduce", Q_ARG(QVariant, true));
       }},
  };
  for (const auto& still : stills) {
    still.apply();
    QTest::qWait(500);
    const int quiet = frames;
    QTest::qWait(1500);
    EXPECT_LE(frames - quiet, 1) << still.why;
    EXPECT_FALSE(glow->property("moving").toBool()) << still.why;
  }
}

TEST(TaskWindows, ScreensAreDescribedFromTheDisplay) {
  ui::TaskWindows windows({});
  const auto screens = windows.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (presentation::ScreenRect{0, 0, 1400, 900}));
  EXPECT_EQ(windows.mainScreen(), screens[0]);
}

// The X display, the host's loop on a virtual clock, the agent activity
// monitor and the task windows; a window in front that the owner types into;
// and the lines a phone and the agent send about its tasks.
class TaskWindowsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.x);
    typing.setGeometry(200, 200, 400, 300);
    typing.show();
    typing.requestActivate();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == &typing; }, io));
    focused = display.focus();
  }
  void TearDown() override { release(io); }

  void phoneLine(const json& line) {
    monitor->update(phone, "Ada's phone", agent::AgentActivityMonitor::requestStep(line.dump()));
  }
  void agentLine(const char* task, json line) {
    line["type"] = "agent.activity";
    line["task_id"] = task;
    monitor->noteAgentLine(line.dump(), phone);
    monitor->update(phone, "Ada's phone", monitor->agentLineStep(line.dump()));
  }
  bool until(const std::function<bool()>& done, int rounds = 300) { return waitFor(done, io, rounds); }

  XServer display;
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<agent::AgentActivityMonitor> monitor = agent::AgentActivityMonitor::make(io.get_executor(), timers);
  ui::TaskWindows windows{{}};
  QRasterWindow typing;
  ::Window focused = 0;
  const protocol::Uuid phone = protocol::Uuid::random();
};

TEST_F(TaskWindowsOnX, AFrameShowsExactlyWhileAPhoneControlsAndTakesNoFocus) {
  presentation::ActivitySurfaces surfaces;
  surfaces.makeEdgeWindow = ui::TaskWindows::makeEdgeWindow;
  auto presenter = presentation::ActivityPresenter::make(monitor, false, [] {}, io.get_executor(), windows, surfaces);

  // Input from a phone without a task brings no frame.
  phoneLine({{"type", "takeover.start"}});
  monitor->noteRemoteInput(phone);
  phoneLine({{"type", "takeover.end"}});
  phoneLine({{"type", "task.create"}, {"task_id", "T1"}, {"goal", "Find the invoice"}});
  agentLine("T1", {{"event", "received"}});
  agentLine("T1", {{"event", "acting"}, {"detail", "Open Mail"}});
  EXPECT_FALSE(until([&] { return display.framesCovering(1400, 900) > 0; }, 30));

  phoneLine({{"type", "takeover.start"}});
  agentLine("T1", {{"event", "paused"}});
  ASSERT_TRUE(until([&] { return display.framesCovering(1400, 900) == 1 && display.redAt(0, 450); }));
  EXPECT_TRUE(display.redAt(1399, 899));
  EXPECT_FALSE(display.redAt(700, 450)) << "the inside stays visible";
  EXPECT_EQ(display.focus(), focused) << "the frame took the focus";
  EXPECT_EQ(QGuiApplication::focusWindow(), &typing);

  phoneLine({{"type", "takeover.end"}});
  ASSERT_TRUE(until([&] { return display.framesCovering(1400, 900) == 0 && !display.redAt(0, 450); }));
}

TEST_F(TaskWindowsOnX, TheHUDHangsFromTheTopForARunningTaskWithoutTakingFocus) {
  int clicks = 0;
  auto hud = presentation::MacHUDPresenter::make(monitor, nullptr, io.get_executor(), timers, windows,
                                                 [&] { return ui::makeHUDPanelWindow([&] { ++clicks; }); });

  phoneLine({{"type", "task.create"}, {"task_id", "T1"}, {"goal", "Find the invoice"}});
  agentLine("T1", {{"event", "received"}});
  agentLine("T1", {{"event", "acting"}, {"detail", "Open Mail"}});
  auto tick = [&] {
    timers.advance(std::chrono::milliseconds(250));
    hud->hudTick();
    return true;
  };
  for (int i = 0; i < 4; ++i) tick();
  ASSERT_TRUE(hud->shown());
  EXPECT_EQ(hud->shown()->state, presentation::HUDState::cooking);
  ASSERT_TRUE(until([&] { return display.hudsAt(700) == 1; }));
  // Its row is drawn: the words light up under the menu bar.
  EXPECT_TRUE(until([&] { return display.lightIn(550, 24, 300, 40) > 20; }));
  EXPECT_EQ(display.focus(), focused) << "the HUD took the focus";
  EXPECT_EQ(QGuiApplication::focusWindow(), &typing);

  agentLine("T1", {{"event", "completed"}, {"message", "Found it."}});
  for (int i = 0; i < 40; ++i) tick();
  EXPECT_FALSE(hud->shown());
  ASSERT_TRUE(until([&] { return display.hudsAt(700) == 0; }));
  EXPECT_EQ(clicks, 0);
  hud.reset();
}

// The HUD through one task's life and the next's, as the owner at the
// computer sees it: each state the presenter reaches shows in the HUD window
// hanging from the top, drawn, with the focus left where it was.
TEST_F(TaskWindowsOnX, TheHUDShowsCookingWaitingTakeoverDoneAndStopped) {
  auto hud = presentation::MacHUDPresenter::make(monitor, nullptr, io.get_executor(), timers, windows,
                                                 [] { return ui::makeHUDPanelWindow([] {}); });

  // Time runs on a quarter second at a time until the presenter shows
  // `state` (any, if none) with or without the phone in control, then the
  // window must show it: up at the top of the screen, its row drawn.
  auto shows = [&](std::optional<presentation::HUDState> state, bool takeOver) {
    bool reached = false;
    for (int i = 0; i < 24 && !reached; ++i) {
      timers.advance(std::chrono::milliseconds(250));
      hud->hudTick();
      reached = hud->shown() && (!state || hud->shown()->state == *state) && hud->takeOver() == takeOver;
    }
    if (!reached) return ::testing::AssertionFailure() << "the presenter never showed it";
    if (!until([&] { return display.hudsAt(700) == 1 && display.lightIn(550, 24, 300, 40) > 20; }))
      return ::testing::AssertionFailure() << "HUD windows " << display.hudsAt(700) << ", light pixels "
                                           << display.lightIn(550, 24, 300, 40);
    if (display.focus() != focused) return ::testing::AssertionFailure() << "the HUD took the focus";
    return ::testing::AssertionSuccess();
  };
  using presentation::HUDState;

  phoneLine({{"type", "task.create"}, {"task_id", "T1"}, {"goal", "Find the invoice"}});
  agentLine("T1", {{"event", "received"}});
  agentLine("T1", {{"event", "acting"}, {"detail", "Open Mail"}});
  EXPECT_TRUE(shows(HUDState::cooking, false)) << "cooking";
  agentLine("T1", {{"event", "needs_user"}, {"message", "Which account?"}});
  EXPECT_TRUE(shows(HUDState::waiting, false)) << "waiting";
  agentLine("T1", {{"event", "acting"}, {"detail", "Open the invoice"}});
  EXPECT_TRUE(shows(HUDState::cooking, false)) << "cooking again";
  phoneLine({{"type", "takeover.start"}});
  agentLine("T1", {{"event", "paused"}});
  EXPECT_TRUE(shows(std::nullopt, true)) << "takeover";
  phoneLine({{"type", "takeover.end"}});
  agentLine("T1", {{"event", "resumed"}});
  agentLine("T1", {{"event", "acting"}, {"detail", "Save it"}});
  EXPECT_TRUE(shows(HUDState::cooking, false)) << "cooking after the takeover";
  agentLine("T1", {{"event", "completed"}, {"message", "Found it."}});
  EXPECT_TRUE(shows(HUDState::done, false)) << "done";

  phoneLine({{"type", "task.create"}, {"task_id", "T2"}, {"goal", "Empty the trash"}});
  agentLine("T2", {{"event", "acting"}, {"detail", "Open the trash"}});
  EXPECT_TRUE(shows(HUDState::cooking, false)) << "the next task cooking";
  agentLine("T2", {{"event", "cancelled"}});
  EXPECT_TRUE(shows(HUDState::stopped, false)) << "stopped";
  EXPECT_EQ(QGuiApplication::focusWindow(), &typing);
  hud.reset();
}

TEST_F(TaskWindowsOnX, TheActivityCardShowsAtTheTopRightWithoutTakingFocus) {
  presentation::ActivitySurfaces surfaces;
  surfaces.makePanel = ui::makeActivityPanelWindow;
  int stops = 0;
  auto presenter =
      presentation::ActivityPresenter::make(monitor, true, [&] { ++stops; }, io.get_executor(), windows, surfaces);

  phoneLine({{"type", "task.create"}, {"task_id", "T1"}, {"goal", "Find the invoice"}});
  agentLine("T1", {{"event", "acting"}, {"detail", "Open Mail"}});
  // 378 wide, 12 points from the right and top edges of the screen.
  ASSERT_TRUE(until([&] { return display.windowsAt(1400 - 378 - 12, 12, 378, 0) == 1; }));
  EXPECT_TRUE(until([&] { return display.lightIn(1400 - 378 - 12 + 80, 12 + 38, 200, 20) > 20; }))
      << "the card's title is drawn";
  EXPECT_EQ(display.focus(), focused) << "the card took the focus";
  EXPECT_EQ(QGuiApplication::focusWindow(), &typing);
  EXPECT_EQ(stops, 0);
  presenter.reset();
}

}  // namespace
