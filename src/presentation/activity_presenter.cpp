/*
 * Keeps the panel, the screen edges, the key watch and the stop and reopen flags in step with the
 * monitor's active entry. Monitor changes, button presses and key presses are posted to the
 * executor and reach the presenter through weak pointers, so late ones are dropped once it is
 * gone. Closing, activation and screen changes lead to refresh, which works out the state afresh
 * from the monitor and the visibility record instead of applying a difference.
 */
#include "presentation/activity_presenter.hpp"

#include <boost/asio/post.hpp>

namespace presentation {

using A = agent::AgentActivity;

bool isStoppable(const A::State& state) {
  return std::holds_alternative<A::Working>(state) || std::holds_alternative<A::AwaitingApproval>(state) ||
         std::holds_alternative<A::Resuming>(state) || std::holds_alternative<A::PausedByUser>(state) ||
         std::holds_alternative<A::DisconnectedWhilePaused>(state);
}

// The visitor has no catch-all overload, so a new state does not compile until it gets a word
// here. Idle shares its word with Working, so moving between the two is not announced again.
std::string_view announcementKind(const A::State& state) {
  struct Visitor {
    std::string_view operator()(const A::Working&) const { return "working"; }
    std::string_view operator()(const A::Idle&) const { return "working"; }
    std::string_view operator()(const A::AwaitingApproval&) const { return "approval"; }
    std::string_view operator()(const A::Finished&) const { return "finished"; }
    std::string_view operator()(const A::CouldNotFinish&) const { return "couldNotFinish"; }
    std::string_view operator()(const A::Ended&) const { return "ended"; }
    std::string_view operator()(const A::ControlledByPhone&) const { return "controlled"; }
    std::string_view operator()(const A::Resuming&) const { return "resuming"; }
    std::string_view operator()(const A::PausedForUsage&) const { return "pausedForUsage"; }
    std::string_view operator()(const A::PausedByUser&) const { return "pausedByUser"; }
    std::string_view operator()(const A::DisconnectedWhilePaused&) const { return "disconnected"; }
  };
  return std::visit(Visitor{}, state);
}

std::shared_ptr<ActivityPresenter> ActivityPresenter::make(std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                                           bool showsPanel, std::function<void()> onStop,
                                                           platform::Executor executor, const ScreenList& screens,
                                                           ActivitySurfaces surfaces) {
  // The constructor is private, which rules out make_shared. The shared owner must exist before
  // the weak pointer below can be taken from it, so observing starts here and not in the
  // constructor.
  std::shared_ptr<ActivityPresenter> presenter(new ActivityPresenter(
      std::move(monitor), showsPanel, std::move(onStop), executor, screens, std::move(surfaces)));
  std::weak_ptr<ActivityPresenter> weak = presenter;
  auto later = [weak, executor] {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->refresh();
    });
  };
  presenter->watcher_ = presenter->monitor_->observe([later](const protocol::Uuid&) { later(); });
  // The current value too, on a later turn.
  later();
  return presenter;
}

ActivityPresenter::ActivityPresenter(std::shared_ptr<agent::AgentActivityMonitor> monitor, bool showsPanel,
                                     std::function<void()> onStop, platform::Executor executor,
                                     const ScreenList& screens, ActivitySurfaces surfaces)
    : monitor_(std::move(monitor)),
      showsPanel_(showsPanel),
      onStop_(std::move(onStop)),
      executor_(std::move(executor)),
      screens_(screens),
      surfaces_(std::move(surfaces)) {}

// Listeners hear of the change before the assignment, so one that reads canStop during the
// announcement still gets the old value.
void ActivityPresenter::setCanStop(bool value) {
  objectWillChange.announce();
  canStop_ = value;
}

void ActivityPresenter::setCanReopen(bool value) {
  objectWillChange.announce();
  canReopen_ = value;
}

void ActivityPresenter::refresh() {
  const auto current = monitor_->activeEntry();
  setCanStop(current && isStoppable(current->second.activity.state));
  if (!current) {
    // Forgetting the kind and the last moment lets the next task be shown and announced, even if
    // it is the one closed before.
    announcedKind_.reset();
    visibility_.isClosed = false;
    visibility_.last.reset();
    setCanReopen(false);
    orderPanelOut();
    setKeyWatch(false);
    showEdges(false);
    return;
  }
  const auto& [device, entry] = *current;
  // Set before the panel checks, so the edges appear even when the panel is disabled or closed.
  showEdges(entry.activity.stateIs<A::ControlledByPhone>());
  if (!showsPanel_) {
    setCanReopen(false);
    orderPanelOut();
    setKeyWatch(false);
    return;
  }
  // The early return leaves announcedKind_ alone: a panel reopened in the same kind of state is
  // not announced twice.
  if (!visibility_.shouldShow(entry.activity, device)) {
    setCanReopen(true);
    orderPanelOut();
    setKeyWatch(false);
    return;
  }
  setCanReopen(false);
  // Made on first need and then reused; if the factory gives null, the next refresh that gets here
  // tries again.
  if (!panel_ && surfaces_.makePanel) {
    panel_ = surfaces_.makePanel();
    if (panel_) {
      // The buttons are pressed on the window's thread: the presenter hears
      // of them on its own, and not at all once it is gone.
      std::weak_ptr<ActivityPresenter> weak = weak_from_this();
      auto later = [weak, executor = executor_](void (ActivityPresenter::*action)()) {
        return [weak, executor, action] {
          boost::asio::post(executor, [weak, action] {
            if (auto self = weak.lock()) ((*self).*action)();
          });
        };
      };
      panel_->setActions(later(&ActivityPresenter::closePanel), later(&ActivityPresenter::stop));
    }
  }
  if (panel_) {
    panel_->setContent(entry.deviceName, entry.activity);
    auto screen = screens_.mainScreen();
    if (!screen) {
      const auto all = screens_.screens();
      if (!all.empty()) screen = all.front();
    }
    if (screen) {
      // Measured after setContent, so the size can follow the new content. With a visible right
      // edge of 1440 and a width of 300, x is 1128, which leaves a gap of 12.
      const double width = panel_->fittingWidth(), height = panel_->fittingHeight();
      panelFrame_ = ScreenRect{screen->visibleFrame.maxX() - width - 12, screen->visibleFrame.maxY() - height - 12,
                               width, height};
      panel_->place(*panelFrame_);
    }
    panel_->orderFront();
  }
  setKeyWatch(true);
  announce(entry.activity.state);
}

void ActivityPresenter::orderPanelOut() {
  if (panel_) panel_->orderOut();
}

void ActivityPresenter::showEdges(bool show) {
  if (!show) {
    edges_.clear();
    return;
  }
  // Existing windows are kept as they are, so repeated refreshes do not rebuild them.
  if (!edges_.empty() || !surfaces_.makeEdgeWindow) return;
  for (const auto& screen : screens_.screens())
    if (auto window = surfaces_.makeEdgeWindow(screen.frame)) edges_.push_back(std::move(window));
}

void ActivityPresenter::screensChanged() {
  // Without clearing first, showEdges would keep the windows made for the old screens.
  showEdges(false);
  refresh();
}

void ActivityPresenter::applicationBecameActive() {
  if (!visibility_.isClosed) return;
  visibility_.isClosed = false;
  refresh();
}

void ActivityPresenter::stop() {
  if (onStop_) onStop_();
}

void ActivityPresenter::closePanel() {
  // The refresh that follows asks about an unchanged moment, gets a no and hides the panel; a
  // raised userNeeded would show it again at once.
  visibility_.close();
  refresh();
}

void ActivityPresenter::setKeyWatch(bool on) {
  // Safe to repeat on each refresh: a running watch is not replaced, and one that could not start
  // is tried again.
  if (on == (keyWatch_ != nullptr)) return;
  if (!on) {
    keyWatch_.reset();
    return;
  }
  if (!surfaces_.watchKeys) return;
  std::weak_ptr<ActivityPresenter> weak = weak_from_this();
  keyWatch_ = surfaces_.watchKeys([weak, executor = executor_](const KeyDown& key) {
    boost::asio::post(executor, [weak, key] {
      if (auto self = weak.lock()) self->handleKeyDown(key);
    });
  });
}

void ActivityPresenter::handleKeyDown(const KeyDown& key) {
  if (!key.escape || key.repeat || !key.fromHardware) return;
  if (!panel_ || !panelFrame_ || !surfaces_.pointer) return;
  const auto [x, y] = surfaces_.pointer();
  const auto& f = *panelFrame_;
  // Escape counts only with the pointer over the panel. The far edges are excluded: for x 1128 and
  // width 300, 1128 is inside and 1428 is outside.
  if (x < f.x || x >= f.maxX() || y < f.y || y >= f.maxY()) return;
  visibility_.close();
  refresh();
}

void ActivityPresenter::announce(const A::State& state) {
  const auto kind = announcementKind(state);
  if (announcedKind_ == kind) return;
  announcedKind_ = std::string(kind);
  if (surfaces_.announce) surfaces_.announce(kind);
}

}  // namespace presentation
