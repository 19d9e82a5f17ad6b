#pragma once
// A value that is set once and awaited by any number of coroutines on the
// host thread; awaiting after it was set returns at once.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async_queue.hpp"

namespace account {

template <typename T>
class OneShot {
 public:
  void set(T value) const {
    if (state_->value) return;
    state_->value = value;
    auto waiters = std::move(state_->waiters);
    for (auto& waiter : waiters) {
      waiter.push(value);
      waiter.close();
    }
  }
  bool isSet() const { return state_->value.has_value(); }
  // None only when the awaiting coroutine was cancelled.
  boost::asio::awaitable<std::optional<T>> wait() const {
    if (state_->value) co_return *state_->value;
    platform::AsyncQueue<T> waiter;
    state_->waiters.push_back(waiter);
    co_return co_await waiter.pop();
  }

 private:
  struct State {
    std::optional<T> value;
    std::vector<platform::AsyncQueue<T>> waiters;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace account
