/*
 * Turns the monitor's newest task into the state the HUD shows, and drives the panel from it.
 * Monitor changes and a repeating timer both end in hudTick, which steps the timeline, compares
 * the outcome with the published values and stops there if nothing differs. Otherwise it
 * announces, stores the new values and passes them to showHUDPanel, which fills, places and raises
 * the panel. Hiding keeps the panel for the next show.
 */
#include "presentation/hud_presenter.hpp"

#include <boost/asio/post.hpp>

#include "app/permissions_model.hpp"
#include "task/narration.hpp"

namespace presentation {

std::shared_ptr<MacHUDPresenter> MacHUDPresenter::make(std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                                       const app::PermissionsViewModel* permissions,
                                                       platform::Executor executor, platform::Timers& timers,
                                                       const ScreenList& screens, PanelFactory makePanel) {
  std::shared_ptr<MacHUDPresenter> presenter(
      new MacHUDPresenter(std::move(monitor), permissions, executor, timers, screens, std::move(makePanel)));
  // Both the subscription and the ticker hold only this weak pointer; a shared one would keep the
  // presenter alive through its own members.
  std::weak_ptr<MacHUDPresenter> weak = presenter;
  // Changes are taken on a later turn of the host loop, never from inside
  // the monitor's own step.
  presenter->watcher_ = presenter->monitor_->observe([weak, executor](const protocol::Uuid&) {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->hudTick();
    });
  });
  // A state that must last before it shows (and an end that lingers out)
  // changes nothing in the monitor: only the tick brings it.
  presenter->ticker_ = platform::spawnTask(
      executor, [](std::weak_ptr<MacHUDPresenter> weak, platform::Timers& timers) -> boost::asio::awaitable<void> {
        while (co_await timers.sleepForUptime(tickInterval) == platform::SleepResult::elapsed) {
          auto self = weak.lock();
          if (!self) co_return;
          self->hudTick();
        }
      }(weak, timers));
  return presenter;
}

MacHUDPresenter::~MacHUDPresenter() { ticker_.cancel(); }

// The permissions, the clock and the screen list are kept by pointer or reference and must outlive
// the presenter.
MacHUDPresenter::MacHUDPresenter(std::shared_ptr<agent::AgentActivityMonitor> monitor,
                                 const app::PermissionsViewModel* permissions, platform::Executor executor,
                                 platform::Timers& timers, const ScreenList& screens, PanelFactory makePanel)
    : monitor_(std::move(monitor)),
      permissions_(permissions),
      executor_(std::move(executor)),
      clock_(timers.clock()),
      screens_(screens),
      makePanel_(std::move(makePanel)) {}

std::optional<std::pair<protocol::Uuid, agent::AgentActivityMonitor::Entry>> MacHUDPresenter::currentEntry() const {
  const std::pair<const protocol::Uuid, agent::AgentActivityMonitor::Entry>* best = nullptr;
  for (const auto& item : monitor_->entries()) {
    if (!item.second.activity.taskID) continue;
    // The strict comparison keeps the first entry met when two have the same time.
    if (!best || item.second.updated > best->second.updated) best = &item;
  }
  if (!best) return std::nullopt;
  return std::pair{best->first, best->second};
}

// Screen recording that is granted but needs a reopen still counts as missing.
bool MacHUDPresenter::permissionsMissing() const {
  if (!permissions_) return false;
  return !permissions_->screenRecordingGranted() || !permissions_->accessibilityGranted() ||
         permissions_->screenRecordingNeedsReopen();
}

void MacHUDPresenter::hudTick() {
  const auto entry = currentEntry();
  // Points into the local copy in entry, so it stays valid for the whole step.
  const agent::AgentActivity* activity = entry ? &entry->second.activity : nullptr;
  auto facts = activity ? activity->summary() : std::nullopt;
  // A finished task keeps its outcome even if a permission is missing.
  if (facts && !facts->terminal) facts->blocked = permissionsMissing();
  const auto state = facts ? hudStateFromFacts(*facts) : std::nullopt;
  const auto taskID = facts ? std::optional<std::string>(facts->taskID) : std::nullopt;
  // Called even with no state, since an earlier end may still be lingering.
  auto result = timeline_.advance(state, taskID, clock_.wallNow());
  if (result) result = result->applying(activity ? activity->hudClock : std::nullopt);
  timeline_.showing = result.has_value();
  if (result && result->state == HUDState::failed && activity)
    if (const auto* failed = std::get_if<agent::AgentActivity::CouldNotFinish>(&activity->state)) {
      // The row has room for a line, so only the first sentence of the outcome is taken; with
      // none, the timeline's own line stays.
      const auto sentences = splitSentences(outcomeText(failed->summary));
      if (!sentences.empty()) result->line = sentences.front();
    }

  auto appBundleID = activity ? activity->hudAppBundleID : std::nullopt;
  const bool handoverAtMac = activity && activity->waitingForUser && activity->waitContract.has_value();
  const bool takeOver = activity && activity->stateIs<agent::AgentActivity::ControlledByPhone>() &&
                        !(facts && facts->terminal);
  // Most ticks should end here, without an announcement or a redraw.
  if (result == shown_ && appBundleID == appBundleID_ && handoverAtMac == handoverAtMac_ && takeOver == takeOver_)
    return;
  objectWillChange.announce();
  shown_ = std::move(result);
  // Must run before appBundleID_ is overwritten, or the comparison would never see a new
  // application and the old icon would stay.
  if (appBundleID != appBundleID_) appIcon_ = appBundleID ? monitor_->appIconPNG(*appBundleID) : std::nullopt;
  appBundleID_ = std::move(appBundleID);
  handoverAtMac_ = handoverAtMac;
  takeOver_ = takeOver;
  showHUDPanel();
}

void MacHUDPresenter::showHUDPanel() {
  if (!shown_) {
    if (panel_) panel_->orderOut();
    return;
  }
  if (!panel_ && makePanel_) panel_ = makePanel_();
  // Content goes in first because layoutHUDPanel asks for its fitting width; raising comes last,
  // so the panel appears already in place.
  if (panel_) panel_->show(values());
  layoutHUDPanel();
  if (panel_) panel_->orderFront();
}

void MacHUDPresenter::layoutHUDPanel() {
  if (!panel_) return;
  const auto screens = screens_.screens();
  if (screens.empty()) return;
  const auto& screen = screens.front();
  const auto g = MacHUDGeometry::of(screen);
  // The geometry is part of values(), so a change redraws the panel before its width is read
  // below. Until a panel exists, geometry_ keeps its defaults.
  if (g != geometry_) {
    objectWillChange.announce();
    geometry_ = g;
    panel_->show(values());
  }
  panel_->place(hudPanelFrame(screen, panel_->fittingWidth()));
}

}  // namespace presentation
