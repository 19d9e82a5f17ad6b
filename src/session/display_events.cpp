/*
 * Turns sleep, wake and layout notices into work for the video streamers. Each reaction takes the
 * list of active streamers when it acts and spawns a coroutine that owns the list and walks it one
 * streamer at a time, so the streamers stay alive until the walk is done. Sleep and wake act at
 * once, while a layout change waits for displayReconfigurationSettle first, and a newer notice
 * starts that wait again.
 */
#include "session/display_events.hpp"

#include <utility>

namespace session {

namespace asio = boost::asio;

std::optional<ActiveDisplays> readActiveDisplays(video::DisplaySource& source, video::DisplayBoundsSource& bounds) {
  auto all = bounds.displayBounds();
  if (all.empty()) return std::nullopt;
  ActiveDisplays displays;
  displays.mainDisplay = source.mainDisplayID();
  for (auto& [id, rect] : all) {
    // With 18 different IDs reported, the first sixteen in the source's order are kept.
    if (displays.bounds.size() == maxActiveDisplays) break;
    displays.bounds.emplace(id, rect);
  }
  return displays;
}

namespace {

// One streamer after the other, never two at once for one event.
asio::awaitable<void> pauseAll(DisplayEvents::Streamers streamers) {
  for (const auto& streamer : streamers) {
    auto pause = streamer->pauseForDisplaySleep();
    co_await std::move(pause);
  }
}

asio::awaitable<void> resumeAll(DisplayEvents::Streamers streamers) {
  for (const auto& streamer : streamers) {
    auto resume = streamer->resumeAfterDisplayWake();
    co_await std::move(resume);
  }
}

asio::awaitable<void> reconfigureAll(DisplayEvents::Streamers streamers, ActiveDisplays displays) {
  for (const auto& streamer : streamers) {
    auto change = streamer->displayConfigurationChanged(displays.mainDisplay, displays.bounds);
    co_await std::move(change);
  }
}

}  // namespace

std::shared_ptr<DisplayEvents> DisplayEvents::make(Dependencies dependencies) {
  return std::make_shared<DisplayEvents>(std::move(dependencies));
}

DisplayEvents::DisplayEvents(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DisplayEvents::~DisplayEvents() { displayReconfiguration_.cancel(); }

void DisplayEvents::displaysDidSleep() {
  Streamers streamers = deps_.activeStreamers ? deps_.activeStreamers() : Streamers{};
  platform::spawnTask(deps_.executor, pauseAll(std::move(streamers)));
}

void DisplayEvents::systemDidWake() {
  // An unset sessionAlive counts as alive.
  if (deps_.sessionAlive && !deps_.sessionAlive()) return;
  Streamers streamers = deps_.activeStreamers ? deps_.activeStreamers() : Streamers{};
  platform::spawnTask(deps_.executor, resumeAll(std::move(streamers)));
  if (deps_.networkChangedAfterWake) deps_.networkChangedAfterWake();
  if (deps_.rebuildListener) deps_.rebuildListener();
}

void DisplayEvents::screenParametersChanged() {
  // Notices at 0, 200 and 400 ms cancel the first two waits, so the layout is read once, at about
  // 900 ms.
  displayReconfiguration_.cancel();
  displayReconfiguration_ = platform::spawnTask(deps_.executor, reconfigureLater(weak_from_this(), deps_.timers));
}

asio::awaitable<void> DisplayEvents::reconfigureLater(std::weak_ptr<DisplayEvents> weak, platform::Timers& timers) {
  auto sleep = timers.sleepFor(displayReconfigurationSettle);
  const auto slept = co_await std::move(sleep);
  if (slept == platform::SleepResult::cancelled) co_return;
  auto cancelled = platform::isCancelled();
  // The cancel may come after the timer has fired but before this coroutine resumes; the sleep
  // result alone wouldn't show it.
  if (co_await std::move(cancelled)) co_return;
  // Only a weak reference is held during the wait, so a pending reconfiguration doesn't keep the
  // object alive.
  auto self = weak.lock();
  if (!self || (self->deps_.sessionAlive && !self->deps_.sessionAlive())) co_return;
  auto displays = self->deps_.readDisplays ? self->deps_.readDisplays() : std::nullopt;
  // With no display reported the streamers aren't called at all.
  if (!displays) co_return;
  Streamers streamers = self->deps_.activeStreamers ? self->deps_.activeStreamers() : Streamers{};
  // Once the layout is read the walk runs to its end: a newer notice starts
  // its own walk instead of breaking into this one.
  platform::spawnTask(self->deps_.executor, reconfigureAll(std::move(streamers), std::move(*displays)));
}

}  // namespace session
