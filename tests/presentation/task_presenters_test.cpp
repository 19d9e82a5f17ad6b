// The HUD presenter and the activity presenter over a real activity monitor
// fed the agent's and the phone's lines, with virtual time, a fake list of
// screens and fake windows that record what was done to them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "app/app_doubles.hpp"
#include "app/permissions_model.hpp"
#include "presentation/activity_presenter.hpp"
#include "presentation/hud_presenter.hpp"
#include "support/virtual_time.hpp"

namespace presentation {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// ScreenRect. Without it a failed comparison of places would print raw bytes instead of numbers.
void PrintTo(const ScreenRect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}  // namespace presentation

namespace {

using namespace std::chrono_literals;
using agent::AgentActivityMonitor;
using json = nlohmann::json;
using presentation::HUDState;
using presentation::ScreenInfo;
using presentation::ScreenRect;

// The visible frame keeps the origin and loses 24 points of height. With y growing upwards that
// leaves a strip at the top of the screen: a screen 1080 high is visible up to 1056.
ScreenInfo screenAt(double x, double width, double height) {
  ScreenInfo s;
  s.frame = {x, 0, width, height};
  s.visibleFrame = {x, 0, width, height - 24};
  return s;
}

struct FakeScreens final : presentation::ScreenList {
  // The second screen begins at x 1920, where the first one ends. Tests edit this list in place,
  // and screens() hands out a copy, so a presenter sees the edit only when it asks again.
  std::vector<ScreenInfo> list{screenAt(0, 1920, 1080), screenAt(1920, 1280, 1024)};
  std::vector<ScreenInfo> screens() const override { return list; }
};

// The log belongs to the fixture and not to a panel, because the presenter owns its panels. A test
// can therefore still read it when a panel is hidden or gone, and can tell reuse (made stays 1)
// from a rebuild.
struct PanelLog {
  int made = 0, destroyed = 0, fronts = 0, outs = 0;
  std::vector<ScreenRect> places;
  bool front = false;
  std::vector<std::string> contents;
  double fittingWidth = 330;
  std::vector<presentation::HUDViewValues> drawn;
};

// A floating panel of either kind (`Panel`) that notes in `log` what is
// made, placed, shown and hidden.
template <class Panel>
struct LoggedPanel : Panel {
  // The panel keeps a reference, so the log must outlive every panel made with it.
  explicit LoggedPanel(PanelLog& l) : log(l) { ++log.made; }
  ~LoggedPanel() override { ++log.destroyed; }
  double fittingWidth() const override { return log.fittingWidth; }
  void place(const ScreenRect& frame) override { log.places.push_back(frame); }
  void orderFront() override {
    ++log.fronts;
    log.front = true;
  }
  void orderOut() override {
    ++log.outs;
    log.front = false;
  }
  PanelLog& log;
};

struct FakePanel final : LoggedPanel<presentation::ActivityPanel> {
  using LoggedPanel::LoggedPanel;
  double fittingHeight() const override { return 150; }
  // Only the device name is noted; a test that wants the activity itself has to read it from the
  // monitor.
  void setContent(const std::string& deviceName, const agent::AgentActivity&) override {
    log.contents.push_back(deviceName);
  }
};

struct FakeHUDPanel final : LoggedPanel<presentation::HUDPanel> {
  using LoggedPanel::LoggedPanel;
  void show(const presentation::HUDViewValues& values) override { log.drawn.push_back(values); }
};

struct Fixture : ::testing::Test {
  Fixture() { monitor = AgentActivityMonitor::make(io.get_executor(), timers); }

  // Feeds one agent line the way the monitor expects it: noted first, then turned into a step,
  // then applied to the phone's entry. The line is taken by value because the type and, where it
  // is absent, the task identifier are filled in. A task_id already in the line wins over the
  // argument. Draining the queue at the end lets posted handlers run before the caller checks
  // anything.
  void agentLine(const protocol::Uuid& phone, json line, const char* task = "T1") {
    line["type"] = "agent.activity";
    if (!line.contains("task_id")) line["task_id"] = task;
    monitor->noteAgentLine(line.dump(), phone);
    monitor->update(phone, name(phone), monitor->agentLineStep(line.dump()));
    timers.runUntilIdle();
  }
  // A phone's request needs no noting beforehand: its step is read from the line alone, by a
  // static function.
  void phoneLine(const protocol::Uuid& phone, json line) {
    monitor->update(phone, name(phone), AgentActivityMonitor::requestStep(line.dump()));
    timers.runUntilIdle();
  }
  std::string name(const protocol::Uuid& phone) const { return phone == ada ? "Ada's phone" : "Bea's phone"; }
  // Leaves the task at work through three lines: the phone's request, then the agent's receipt and
  // its first action. Those are at least two monitor changes of the same kind, which the
  // announcement test relies on.
  void startTask(const protocol::Uuid& phone, const char* task = "T1") {
    phoneLine(phone, {{"type", "task.create"}, {"task_id", task}, {"goal", "Find the invoice"}});
    agentLine(phone, {{"event", "received"}}, task);
    agentLine(phone, {{"event", "acting"}, {"detail", "Open Mail"}}, task);
  }
  // The phone's request comes first and the agent's pause confirms it. The pause carries the
  // default identifier T1, so call this only for a task started under that name.
  void takeOver(const protocol::Uuid& phone) {
    phoneLine(phone, {{"type", "takeover.start"}});
    agentLine(phone, {{"event", "paused"}});
  }

  // The order of these members matters. The timers refer to the context and the clock, and the
  // monitor is given the timers, so each is declared after what it uses and destroyed before it.
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<AgentActivityMonitor> monitor;
  FakeScreens screens;
  PanelLog panels;
  const protocol::Uuid ada = protocol::Uuid::random();
  const protocol::Uuid bea = protocol::Uuid::random();
};

// ---------------------------------------------------------------- notch HUD

struct HUD : Fixture {
  // Both permissions are granted and read before the presenter exists, so a task shows as running
  // unless a test withdraws one. The panel's contents ask for a width of 100, yet the placement
  // tests expect 318, so the presenter does not take the fitting width as it is.
  HUD() {
    panels.fittingWidth = 100;
    checks.capture = true;
    checks.trusted = true;
    permissions.refresh(false);
    hud = presentation::MacHUDPresenter::make(monitor, &permissions, io.get_executor(), timers, screens,
                                              [this] { return std::make_unique<FakeHUDPanel>(panels); });
    willChange = hud->objectWillChange.subscribe([this] { ++published; });
  }
  // A quarter second of the owner's ticker.
  void tick(int times = 1) {
    // Time moves before the HUD is stepped. tick(4) thus covers one second, longer than the 0.6 s
    // a working state must last before it shows.
    for (int i = 0; i < times; ++i) {
      timers.advance(250ms);
      hud->hudTick();
    }
  }
  // An empty optional stands for a HUD that shows nothing, so a test can compare both cases with
  // one expectation.
  std::optional<HUDState> state() const { return hud->shown() ? std::optional(hud->shown()->state) : std::nullopt; }

  // The presenter holds a plain pointer to the permissions and the permissions use the checks,
  // hence this order. The subscription comes after the presenter and is therefore released first.
  app_test::FakeChecks checks;
  app::PermissionsViewModel permissions{io.get_executor(), checks, nullptr};
  std::shared_ptr<presentation::MacHUDPresenter> hud;
  app::ScopedToken willChange;
  int published = 0;
};

TEST_F(HUD, ShowsARunningTaskAndPublishesOnlyOnChange) {
  EXPECT_FALSE(hud->hasPanel());
  startTask(ada);
  tick(4);
  ASSERT_EQ(state(), HUDState::cooking);
  EXPECT_EQ(panels.made, 1);
  EXPECT_TRUE(panels.front);
  // Placed under the first screen's menu bar, centred, 318 × 104.
  ASSERT_FALSE(panels.places.empty());
  // The panel reaches the top of the full frame, not of the visible one: 976 + 104 = 1080. Its
  // height is 80 plus the strip above the visible frame, here 24; the test with a strip of 40
  // expects 120.
  EXPECT_EQ(panels.places.back(), (ScreenRect{960 - 159, 1080 - 104, 318, 104}));
  ASSERT_FALSE(panels.drawn.empty());
  EXPECT_EQ(panels.drawn.back(), hud->values()) << "drawn from what was published";
  // Both counts are taken after the HUD has settled, then compared after two more seconds in which
  // nothing changes.
  const int publishedBefore = published, placesBefore = int(panels.places.size());
  tick(8);
  EXPECT_EQ(published, publishedBefore) << "an unchanged state publishes nothing";
  EXPECT_EQ(int(panels.places.size()), placesBefore) << "and leaves the panel alone";
}

TEST_F(HUD, FollowsTheEntryUpdatedLast) {
  startTask(ada, "TA");
  // The pause gives the two entries different update times, so which one is the latest is not in
  // doubt.
  timers.advance(1s);
  startTask(bea, "TB");
  tick(4);
  ASSERT_TRUE(hud->shown());
  EXPECT_EQ(hud->shown()->taskID, "TB");
  timers.advance(1s);
  agentLine(ada, {{"event", "acting"}, {"detail", "Open Files"}}, "TA");
  // No tick is needed here: the current entry is chosen from the monitor's entries as they stand
  // after the line.
  EXPECT_EQ(hud->currentEntry()->first, ada);
}

TEST_F(HUD, MissingPermissionsShowBlockedUntilTheTaskEnds) {
  // Only screen capture is withdrawn; the other permission stays granted, so one missing
  // permission is enough to block. The refresh makes the model read the checks again.
  checks.capture = false;
  permissions.refresh(false);
  startTask(ada);
  tick(4);
  EXPECT_EQ(state(), HUDState::blocked);
  agentLine(ada, {{"event", "completed"}, {"message", "Found it."}});
  tick();
  // Capture is still missing at this point, so an ended task takes precedence over the blocked
  // state.
  EXPECT_EQ(state(), HUDState::done);
}

TEST_F(HUD, TakeoverAndHandoverFlags) {
  startTask(ada);
  tick(4);
  EXPECT_FALSE(hud->takeOver());
  takeOver(ada);
  tick();
  EXPECT_TRUE(hud->takeOver());
  phoneLine(ada, {{"type", "takeover.end"}});
  tick();
  EXPECT_FALSE(hud->takeOver());
  agentLine(ada, {{"event", "needs_user"},
                  {"kind", "takeover"},
                  {"remote_ok", false},
                  {"wait", {{"kind", "sign_in"}, {"id", "w1"}, {"action", "Sign in to Mail"}}}});
  tick();
  // The expected value is read from the monitor: the flag has to agree with whether the entry
  // holds a wait contract.
  EXPECT_EQ(hud->handoverAtMac(), monitor->entries().at(ada).activity.waitContract.has_value());
}

TEST_F(HUD, AFailedTaskReadsTheFirstSentenceOfItsOutcome) {
  startTask(ada);
  tick(4);
  agentLine(ada, {{"event", "failed"}, {"message", "The invoice is not in Mail. I looked everywhere."}});
  tick();
  ASSERT_EQ(state(), HUDState::failed);
  ASSERT_TRUE(monitor->entries().at(ada).activity.stateIs<agent::AgentActivity::CouldNotFinish>());
  // The line stops before the first full stop, which is dropped along with the second sentence.
  EXPECT_EQ(hud->shown()->line, "The invoice is not in Mail");
}

TEST_F(HUD, AnEndLingersThenThePanelIsOrderedOutAndReused) {
  startTask(ada);
  tick(4);
  agentLine(ada, {{"event", "completed"}, {"message", "Found it."}});
  tick();
  EXPECT_EQ(state(), HUDState::done);
  // Forty ticks are ten seconds, enough for the finished state to run out. The panel is then
  // hidden but not destroyed, and the next task brings the same one back.
  tick(40);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_FALSE(panels.front);
  EXPECT_EQ(panels.destroyed, 0);
  startTask(ada, "T2");
  tick(4);
  EXPECT_TRUE(panels.front);
  EXPECT_EQ(panels.made, 1);
}

TEST_F(HUD, AScreenChangeMovesThePanelAtOnce) {
  startTask(ada);
  tick(4);
  // This screen lies left of the origin, so its centre is -1000 + 500 = -500 and the panel starts
  // at -659. A strip of 40 makes the panel 120 high, from 680 up to 800. The layout is called
  // directly, without a tick.
  screens.list = {screenAt(-1000, 1000, 800)};
  screens.list[0].visibleFrame.height = 800 - 40;
  hud->layoutHUDPanel();
  EXPECT_EQ(hud->geometry(), (presentation::MacHUDGeometry{0, 0, 40}));
  EXPECT_EQ(panels.places.back(), (ScreenRect{-500 - 159, 800 - 120, 318, 120}));
}

TEST_F(HUD, ItsOwnTickShowsATaskThatStaysAndLingersAnEndOut) {
  // Nothing but time passes: no change of the monitor, no call from outside.
  startTask(ada);
  EXPECT_FALSE(hud->shown()) << "a working state lasts 0.6 s before it shows";
  timers.advance(1s);
  EXPECT_EQ(state(), HUDState::cooking);
  EXPECT_TRUE(panels.front);
  agentLine(ada, {{"event", "completed"}, {"message", "Found it."}});
  EXPECT_EQ(state(), HUDState::done);
  timers.advance(4s);
  EXPECT_EQ(state(), std::nullopt);
  EXPECT_FALSE(panels.front);
  // Released, it ticks no more.
  const int drawn = int(panels.drawn.size());
  // The fixture must hold the last strong reference. If the monitor or a pending timer kept the
  // presenter alive, the weak pointer would not expire and the new task below would be drawn.
  std::weak_ptr<presentation::MacHUDPresenter> weak = hud;
  willChange.reset();
  hud.reset();
  EXPECT_TRUE(weak.expired());
  startTask(bea, "T2");
  timers.advance(2s);
  EXPECT_EQ(int(panels.drawn.size()), drawn);
}

TEST_F(HUD, MonitorChangesTickOnALaterTurn) {
  startTask(ada);
  timers.advance(1s);
  agentLine(ada, {{"event", "acting"}, {"detail", "Open Files"}});
  EXPECT_TRUE(hud->shown().has_value()) << "the monitor's change stepped the HUD";
}

// ---------------------------------------------------------- activity frames

struct Activity : Fixture {
  // The list holds the frame of each window that is alive. The destructor erases every equal
  // rectangle, so windows alive at the same time need different frames for the list to stay exact.
  struct Edge final : presentation::OverlayWindow {
    Edge(std::vector<ScreenRect>& live, ScreenRect f) : live(live), frame(f) { live.push_back(f); }
    ~Edge() override { std::erase(live, frame); }
    std::vector<ScreenRect>& live;
    ScreenRect frame;
  };
  // Counts the key watches in force: the presenter ends one by dropping its token, which brings
  // the count down again.
  struct Watch final : app::Token {
    explicit Watch(int& n) : count(n) { ++count; }
    ~Watch() override { --count; }
    int& count;
  };

  // Each test calls this first and decides whether the presenter may show a panel. The surfaces
  // hand windows, keys, pointer and announcements to the fixture's own members.
  void make(bool showsPanel) {
    presentation::ActivitySurfaces surfaces;
    surfaces.makeEdgeWindow = [this](const ScreenRect& f) { return std::make_unique<Edge>(edges, f); };
    surfaces.makePanel = [this] { return std::make_unique<FakePanel>(panels); };
    surfaces.watchKeys = [this](std::function<void(const presentation::KeyDown&)> handler) -> app::ScopedToken {
      keyHandler = std::move(handler);
      return std::make_unique<Watch>(keyWatches);
    };
    surfaces.pointer = [this] { return pointer; };
    surfaces.announce = [this](std::string_view kind) { announced.emplace_back(kind); };
    presenter = presentation::ActivityPresenter::make(monitor, showsPanel, [this] { ++stops; }, io.get_executor(),
                                                      screens, std::move(surfaces));
  }
  // Works only after the presenter has asked to watch keys; before that the handler is empty and
  // calling it throws. The queue is drained in case the handler posts its work.
  void key(bool escape, bool repeat, bool hardware) {
    keyHandler({escape, repeat, hardware});
    timers.runUntilIdle();
  }

  std::shared_ptr<presentation::ActivityPresenter> presenter;
  std::vector<ScreenRect> edges;
  int keyWatches = 0, stops = 0;
  std::function<void(const presentation::KeyDown&)> keyHandler;
  std::pair<double, double> pointer{0, 0};
  std::vector<std::string> announced;
};

TEST_F(Activity, OneFrameAScreenExactlyWhileAPhoneControls) {
  make(false);
  startTask(ada);
  EXPECT_TRUE(presenter->canStop());
  EXPECT_TRUE(edges.empty());
  takeOver(ada);
  // A takeover puts one window on each screen, in the order of the list, and takes away the stop.
  EXPECT_EQ(edges, (std::vector<ScreenRect>{screens.list[0].frame, screens.list[1].frame}));
  EXPECT_FALSE(presenter->canStop());

  screens.list.pop_back();
  screens.list[0].frame.width = 2560;
  // Changing the list alone does nothing; the presenter reads the screens again on this call. The
  // old windows must go too, or their frames would still be in the list.
  presenter->screensChanged();
  EXPECT_EQ(edges, (std::vector<ScreenRect>{screens.list[0].frame})) << "rebuilt for the new screens";

  phoneLine(ada, {{"type", "takeover.end"}});
  EXPECT_TRUE(edges.empty());
  EXPECT_FALSE(presenter->hasPanel());
  EXPECT_EQ(keyWatches, 0);
  EXPECT_FALSE(presenter->canReopen());
}

TEST_F(Activity, NoTaskNoFrame) {
  make(false);
  phoneLine(ada, {{"type", "takeover.start"}});
  // Even input from the phone brings no frame while there is no task for it to control.
  monitor->noteRemoteInput(ada);
  timers.runUntilIdle();
  EXPECT_TRUE(edges.empty());
  EXPECT_FALSE(presenter->canStop());
}

TEST_F(Activity, StoppableStates) {
  using A = agent::AgentActivity;
  // A task can be unfinished and still not be stoppable: control by the phone and a pause for
  // usage are both on the false side.
  const std::pair<A::State, bool> cases[] = {
      {A::Working{}, true},           {A::AwaitingApproval{}, true}, {A::Resuming{}, true},
      {A::PausedByUser{}, true},      {A::DisconnectedWhilePaused{}, true},
      {A::Finished{}, false},         {A::CouldNotFinish{}, false}, {A::Ended{}, false},
      {A::Idle{}, false},             {A::ControlledByPhone{}, false}, {A::PausedForUsage{}, false},
  };
  for (const auto& [state, stoppable] : cases)
    EXPECT_EQ(presentation::isStoppable(state), stoppable) << presentation::announcementKind(state);
}

TEST_F(Activity, ThePanelClosesByButtonOrHardwareEscapeOverItAndComesBack) {
  make(true);
  startTask(ada);
  ASSERT_TRUE(presenter->hasPanel());
  EXPECT_TRUE(panels.front);
  EXPECT_EQ(keyWatches, 1);
  // 12 points from the top right of the main screen's visible frame.
  EXPECT_EQ(panels.places.back(), (ScreenRect{1920 - 330 - 12, 1056 - 150 - 12, 330, 150}));
  EXPECT_EQ(announced, (std::vector<std::string>{"working"})) << "two refreshes in one kind speak once";

  pointer = {1700, 950};
  // Each of the next three presses breaks one condition and keeps the others: first the source,
  // then the repeat, then the pointer's place. The fourth meets them all and closes the panel.
  key(true, false, false);
  EXPECT_TRUE(panels.front) << "a replayed phone key never closes it";
  key(true, true, true);
  EXPECT_TRUE(panels.front) << "nor does an auto-repeat";
  pointer = {100, 100};
  key(true, false, true);
  EXPECT_TRUE(panels.front) << "nor Escape with the pointer elsewhere";
  pointer = {1700, 950};
  key(true, false, true);
  EXPECT_FALSE(panels.front);
  EXPECT_TRUE(presenter->canReopen());
  EXPECT_EQ(keyWatches, 0);

  presenter->applicationBecameActive();
  EXPECT_TRUE(panels.front);
  EXPECT_FALSE(presenter->canReopen());

  // Closing only hides the panel and remembers that it can come back, so after two closings still
  // only one has been made.
  presenter->closePanel();
  EXPECT_FALSE(panels.front);
  agentLine(ada, {{"event", "needs_user"}, {"kind", "question"}, {"message", "Which invoice?"}});
  EXPECT_TRUE(panels.front) << "asking the person again brings it back";
  EXPECT_EQ(panels.made, 1);
}

}  // namespace
