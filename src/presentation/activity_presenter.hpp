#pragma once
// The task that acts for a phone, shown outside the main window: whether it
// can be stopped now, a red frame round every screen while a phone controls
// the computer, and (when enabled) a floating panel at the top right with a
// close button and Escape from the computer's own keyboard. Host thread
// only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_activity_monitor.hpp"
#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "presentation/activity_panel_visibility.hpp"
#include "presentation/hud_surfaces.hpp"

namespace presentation {

// The floating panel, filled with the task of one phone.
class ActivityPanel : public FloatingPanel {
 public:
  virtual void setContent(const std::string& deviceName, const agent::AgentActivity& activity) = 0;
  // What its close and stop buttons do; they may run on any thread.
  virtual void setActions(std::function<void()> close, std::function<void()> stop) {
    (void)close;
    (void)stop;
  }
};

struct KeyDown {
  bool escape = false;
  bool repeat = false;
  // Typed on the computer's own keyboard, not synthesised by a process
  // (such as this host replaying a phone's keys).
  bool fromHardware = false;
};

struct ActivitySurfaces {
  // A frame window covering `frame` entirely, letting the pointer through.
  std::function<std::unique_ptr<OverlayWindow>(const ScreenRect& frame)> makeEdgeWindow;
  std::function<std::unique_ptr<ActivityPanel>()> makePanel;
  // Watches key presses everywhere without consuming them, until the token
  // is released; null when it cannot.
  std::function<app::ScopedToken(std::function<void(const KeyDown&)>)> watchKeys;
  // The pointer, in screen coordinates.
  std::function<std::pair<double, double>()> pointer;
  // Speaks a change of the panel's kind of state.
  std::function<void(std::string_view kind)> announce;
};

// The edge frame's stroke.
struct EdgeFrameStyle {
  int red = 255, green = 69, blue = 58;
  double opacity = 0.9;
  double lineWidth = 3;
};
inline constexpr EdgeFrameStyle edgeFrameStyle{};

bool isStoppable(const agent::AgentActivity::State& state);
std::string_view announcementKind(const agent::AgentActivity::State& state);

class ActivityPresenter : public std::enable_shared_from_this<ActivityPresenter> {
 public:
  static std::shared_ptr<ActivityPresenter> make(std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                                 bool showsPanel, std::function<void()> onStop,
                                                 platform::Executor executor, const ScreenList& screens,
                                                 ActivitySurfaces surfaces);
  ActivityPresenter(const ActivityPresenter&) = delete;
  ActivityPresenter& operator=(const ActivityPresenter&) = delete;

  bool canStop() const { return canStop_; }
  bool canReopen() const { return canReopen_; }
  std::size_t edgeCount() const { return edges_.size(); }
  bool hasPanel() const { return panel_ != nullptr; }
  bool watchingKeys() const { return keyWatch_ != nullptr; }
  const std::function<void()>& onStop() const { return onStop_; }

  void refresh();
  // The screens changed: frames are rebuilt for the new ones.
  void screensChanged();
  void applicationBecameActive();
  // The panel's close and stop buttons.
  void closePanel();
  void stop();
  void handleKeyDown(const KeyDown& key);

  // Announced on every assignment of canStop or canReopen.
  app::ObjectWillChange objectWillChange;

 private:
  ActivityPresenter(std::shared_ptr<agent::AgentActivityMonitor> monitor, bool showsPanel,
                    std::function<void()> onStop, platform::Executor executor, const ScreenList& screens,
                    ActivitySurfaces surfaces);
  void setCanStop(bool value);
  void setCanReopen(bool value);
  void showEdges(bool show);
  void setKeyWatch(bool on);
  void orderPanelOut();
  void announce(const agent::AgentActivity::State& state);

  std::shared_ptr<agent::AgentActivityMonitor> monitor_;
  bool showsPanel_;
  std::function<void()> onStop_;
  platform::Executor executor_;
  const ScreenList& screens_;
  ActivitySurfaces surfaces_;
  bool canReopen_ = false;
  bool canStop_ = false;
  std::unique_ptr<ActivityPanel> panel_;
  std::optional<ScreenRect> panelFrame_;
  std::vector<std::unique_ptr<OverlayWindow>> edges_;
  ActivityPanelVisibility visibility_;
  app::ScopedToken keyWatch_;
  std::optional<std::string> announcedKind_;
  agent::AgentActivityMonitor::Subscription watcher_;
};

}  // namespace presentation
