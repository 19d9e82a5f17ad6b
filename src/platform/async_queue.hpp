#pragma once
// An unbounded queue with many producers (any thread) and one consumer that
// awaits the next item. Closing ends it: the consumer drains what is queued,
// then sees the end.
//
// A pop finds an item already queued at once, without a trip through its
// executor, for a few items in a row; then one pop goes round through the
// executor, so a consumer that never catches up still lets other work run.
// A producer with several items hands them over at once with pushAll().
//
// A producer that holds no lock and may see the consumer run inside its call
// (a socket's completion handing on what it read) uses pushHere() and
// pushAllHere(): when the consumer's executor runs on the calling thread,
// the consumer resumes at once, inside the call, instead of one trip through
// the executor later.
//
// A pop that is cancelled never blocks, but an item already on its way to a
// pop that loses a race (the losing side of `||`) is gone with it. To race a
// queue against a timer, wait with waitForItem(), which takes nothing, and
// then tryPop():
//
//   auto r = co_await (queue.waitForItem() || timers.sleepFor(1s));
//   if (r.index() == 0) if (auto item = queue.tryPop()) ...
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <typename T>
class AsyncQueue {
 public:
  AsyncQueue() : state_(std::make_shared<State>()) {}

  // False once the queue is closed; the item is then dropped.
  bool push(T item) const { return pushWith(std::move(item), Wake::posted); }
  bool pushHere(T item) const { return pushWith(std::move(item), Wake::here); }

  // Queues the items in their order and wakes the consumer once; false
  // (and nothing queued) once the queue is closed.
  template <typename Range>
  bool pushAll(Range&& items) const {
    return pushAllWith(std::forward<Range>(items), Wake::posted);
  }
  template <typename Range>
  bool pushAllHere(Range&& items) const {
    return pushAllWith(std::forward<Range>(items), Wake::here);
  }

  void close() const { closeWith(Wake::posted); }
  void closeHere() const { closeWith(Wake::here); }

  // How many items wait; a producer may hold back while it is large.
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  bool isClosed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // The next item; none once the queue is closed and drained, or when the
  // wait was cancelled.
  boost::asio::awaitable<std::optional<T>> pop() const {
    if (auto item = takeReady()) co_return item;
    co_return co_await asyncPop(boost::asio::use_awaitable);
  }

  // Returns once an item is queued or the queue is closed, taking nothing:
  // true when an item is there.
  boost::asio::awaitable<bool> waitForItem() const {
    auto item = co_await asyncWait(true, boost::asio::use_awaitable);
    co_return item.has_value();
  }

  std::optional<T> tryPop() const {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

  template <typename Token>
  auto asyncPop(Token&& token) const {
    return asyncWait(false, std::forward<Token>(token));
  }

 private:
  // How a waiting consumer is woken: always through its executor, or at once
  // when that executor runs on this thread.
  enum class Wake { posted, here };

  bool pushWith(T item, Wake wake) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->items.push_back(std::move(item));
    wakeLocked(lock, state_, wake);
    return true;
  }

  template <typename Range>
  bool pushAllWith(Range&& items, Wake wake) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    for (auto& item : items) state_->items.push_back(std::move(item));
    wakeLocked(lock, state_, wake);
    return true;
  }

  void closeWith(Wake wake) const {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    wakeLocked(lock, state_, wake);
  }

  // With `peek`, the handler gets a placeholder and the item stays queued.
  template <typename Token>
  auto asyncWait(bool peek, Token&& token) const {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [state = state_, peek](auto handler) {
          std::unique_lock lock(state->mutex);
          state->waiterExecutor = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
          state->waiter.emplace(std::move(handler));
          state->peek = peek;
          state->wakePosted = false;
          // The type-erased handler forwards cancellation through a slot of
          // its own, so the hook goes there, after it is made.
          auto slot = boost::asio::get_associated_cancellation_slot(*state->waiter);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<State>(state)](boost::asio::cancellation_type) {
              if (auto s = weak.lock()) cancelWaiter(s);
            });
          }
          wakeLocked(lock, state);
        },
        token);
  }

  using Handler = boost::asio::any_completion_handler<void(std::optional<T>)>;

  // Pops taken at once in a row before one goes through the executor.
  static constexpr int maxReadyPops = 16;

  std::optional<T> takeReady() const {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty() || state_->waiter || state_->readyPops >= maxReadyPops) return std::nullopt;
    ++state_->readyPops;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

  struct State {
    std::mutex mutex;
    std::deque<T> items;
    bool closed = false;
    std::optional<Handler> waiter;
    boost::asio::any_io_executor waiterExecutor;
    bool wakePosted = false;
    bool peek = false;
    int readyPops = 0;
  };

  // Schedules the hand-over on the waiter's executor when there is something
  // to hand over: one trip through that executor, in which the waiter is
  // resumed, or (`here`) the hand-over at once when that executor runs on
  // this thread.
  static void wakeLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<State>& state,
                         Wake wake = Wake::posted) {
    if (!state->waiter || state->wakePosted || (state->items.empty() && !state->closed)) return;
    state->wakePosted = true;
    auto executor = state->waiterExecutor;
    lock.unlock();
    if (wake == Wake::here) {
      boost::asio::dispatch(executor, [state] { handOver(state); });
      return;
    }
    boost::asio::post(executor, [state] { handOver(state); });
  }

  static void handOver(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->wakePosted = false;
    if (!state->waiter) return;
    std::optional<T> item;
    if (!state->items.empty()) {
      if (state->peek) {
        item.emplace(state->items.front());
      } else {
        item.emplace(std::move(state->items.front()));
        state->items.pop_front();
      }
    } else if (!state->closed) {
      return;
    }
    Handler handler = std::move(*state->waiter);
    state->waiter.reset();
    state->readyPops = 0;
    lock.unlock();
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    // Already on the waiter's executor, with nothing held.
    std::move(handler)(std::move(item));
  }

  static void cancelWaiter(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    if (!state->waiter) return;
    Handler handler = std::move(*state->waiter);
    state->waiter.reset();
    auto executor = state->waiterExecutor;
    lock.unlock();
    boost::asio::post(executor, [h = std::move(handler)]() mutable {
      std::optional<T> none;
      std::move(h)(std::move(none));
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform
