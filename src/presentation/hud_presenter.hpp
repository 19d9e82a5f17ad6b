#pragma once
// What the notch HUD shows of the task the agent works on, stepped on every
// change of the activity monitor and by its own quarter-second tick, and
// the floating panel under the menu bar that holds it. Host thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/agent_activity_monitor.hpp"
#include "app/object_will_change.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "presentation/hud_geometry.hpp"
#include "presentation/hud_surfaces.hpp"
#include "presentation/hud_view.hpp"
#include "task/hud_timeline.hpp"

namespace app {
class PermissionsViewModel;
}

namespace presentation {

// The HUD's panel, redrawn from the presenter's values before it is placed.
class HUDPanel : public FloatingPanel {
 public:
  virtual void show(const HUDViewValues& values) = 0;
};

class MacHUDPresenter : public std::enable_shared_from_this<MacHUDPresenter> {
 public:
  using PanelFactory = std::function<std::unique_ptr<HUDPanel>()>;
  static constexpr std::chrono::milliseconds tickInterval{250};

  // `permissions` may be null: then no task is held as blocked. The panel is
  // made on the first show and kept.
  // Steps on every change of the monitor and every quarter second from
  // the start, on `executor`, until released.
  static std::shared_ptr<MacHUDPresenter> make(std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                               const app::PermissionsViewModel* permissions,
                                               platform::Executor executor, platform::Timers& timers,
                                               const ScreenList& screens, PanelFactory makePanel);
  ~MacHUDPresenter();
  MacHUDPresenter(const MacHUDPresenter&) = delete;
  MacHUDPresenter& operator=(const MacHUDPresenter&) = delete;

  const std::optional<HUDTimeline::Shown>& shown() const { return shown_; }
  const std::optional<std::string>& appBundleID() const { return appBundleID_; }
  bool takeOver() const { return takeOver_; }
  bool handoverAtMac() const { return handoverAtMac_; }
  const MacHUDGeometry& geometry() const { return geometry_; }
  const HUDTimeline& timeline() const { return timeline_; }
  bool hasPanel() const { return panel_ != nullptr; }
  HUDViewValues values() const { return {shown_, appBundleID_, takeOver_, handoverAtMac_, geometry_, appIcon_}; }

  // One refresh step: on every monitor change and every tick.
  void hudTick();
  // The screens changed.
  void layoutHUDPanel();

  std::optional<std::pair<protocol::Uuid, agent::AgentActivityMonitor::Entry>> currentEntry() const;
  bool permissionsMissing() const;

  // Announced before the published values change.
  app::ObjectWillChange objectWillChange;

 private:
  MacHUDPresenter(std::shared_ptr<agent::AgentActivityMonitor> monitor, const app::PermissionsViewModel* permissions,
                  platform::Executor executor, platform::Timers& timers, const ScreenList& screens,
                  PanelFactory makePanel);
  void showHUDPanel();

  std::shared_ptr<agent::AgentActivityMonitor> monitor_;
  const app::PermissionsViewModel* permissions_;
  platform::Executor executor_;
  const platform::Clock& clock_;
  const ScreenList& screens_;
  PanelFactory makePanel_;
  std::optional<HUDTimeline::Shown> shown_;
  std::optional<std::string> appBundleID_;
  // Looked up once for each new bundle identifier.
  std::optional<protocol::Bytes> appIcon_;
  bool takeOver_ = false;
  bool handoverAtMac_ = false;
  MacHUDGeometry geometry_;
  HUDTimeline timeline_;
  std::unique_ptr<HUDPanel> panel_;
  agent::AgentActivityMonitor::Subscription watcher_;
  platform::TaskHandle ticker_;
};

}  // namespace presentation
