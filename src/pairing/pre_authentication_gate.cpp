#include "pairing/pre_authentication_gate.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

namespace pairing {

namespace asio = boost::asio;

std::shared_ptr<PreAuthGate> PreAuthGate::make(int maxPending, Duration deadline, platform::Timers& timers,
                                               platform::Executor executor) {
  return std::make_shared<PreAuthGate>(maxPending, deadline, timers, std::move(executor));
}

bool PreAuthGate::acquire() {
  std::lock_guard guard(lock_);
  if (pending_ >= maxPending_) return false;
  ++pending_;
  return true;
}

void PreAuthGate::release() {
  std::lock_guard guard(lock_);
  pending_ = std::max(pending_ - 1, 0);
}

int PreAuthGate::pending() const {
  std::lock_guard guard(lock_);
  return pending_;
}

std::shared_ptr<PreAuthGate::Ticket> PreAuthGate::ticket(std::shared_ptr<protocol::FrameLink> link) {
  if (!acquire()) return nullptr;
  auto task = platform::spawnTask(executor_, expireAtDeadline(timers_, deadline_, std::move(link)));
  return std::make_shared<Ticket>(shared_from_this(), std::move(task));
}

asio::awaitable<void> PreAuthGate::expireAtDeadline(platform::Timers& timers, Duration deadline,
                                                    std::shared_ptr<protocol::FrameLink> link) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto slept = co_await timers.sleepFor(deadline);
  const bool cancelled = co_await platform::isCancelled();
  if (slept == platform::SleepResult::cancelled || cancelled) co_return;
  co_await link->close();
}

void PreAuthGate::Ticket::release() {
  {
    std::lock_guard guard(lock_);
    if (released_) return;
    released_ = true;
  }
  deadline_.cancel();
  gate_->release();
}

}  // namespace pairing
