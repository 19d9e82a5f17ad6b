/*
 * Runs delayed calls on Asio steady timers, one per call, kept by id in a State that the pending
 * handlers reach only weakly. A call is live while its id is in the map, and firing, cancelling
 * and destruction each take it out, so whichever comes first decides.
 */
#include "platform/linux/x11_input/asio_input_scheduler.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace platform::x11input {

struct AsioInputScheduler::State {
  boost::asio::any_io_executor executor;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::shared_ptr<boost::asio::steady_timer>> timers;
};

AsioInputScheduler::AsioInputScheduler(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
}

AsioInputScheduler::~AsioInputScheduler() {
  for (auto& [_, timer] : state_->timers) timer->cancel();
  state_->timers.clear();
}

std::uint64_t AsioInputScheduler::callAfter(std::uint64_t delayNanos, std::function<void()> fn) {
  // Counting starts at 1, so a caller may use 0 for "no call".
  const auto id = ++state_->next;
  auto timer = std::make_shared<boost::asio::steady_timer>(state_->executor, std::chrono::nanoseconds(delayNanos));
  state_->timers.emplace(id, timer);
  // A wait that completes after the scheduler is gone finds no state and returns without running
  // fn.
  std::weak_ptr<State> weak = state_;
  timer->async_wait([weak, id, fn = std::move(fn)](const boost::system::error_code& error) {
    auto state = weak.lock();
    if (!state) return;
    // A cancelled call is gone from the map even if its handler was queued.
    if (state->timers.erase(id) == 0 || error) return;
    fn();
  });
  return id;
}

void AsioInputScheduler::cancel(std::uint64_t call) {
  auto it = state_->timers.find(call);
  if (it == state_->timers.end()) return;
  it->second->cancel();
  state_->timers.erase(it);
}

}  // namespace platform::x11input
