#pragma once
// The host's executors. The host thread runs one io_context: it is the
// "main thread" that owns the session manager, stores and models. A serial
// queue is a strand; an async function is a boost::asio::awaitable coroutine.
//
//   platform::HostRuntime host;                  // io_context + host thread
//   host.start();
//   auto task = platform::spawnTask(host.executor(), work());
//   task.cancel();                               // like cancelling a task
//   co_await platform::runOn(host.executor(), f());  // "hop to the main thread"
//
// A coroutine always resumes on its own executor, so `co_await post(other)`
// does not move it; running a piece of work elsewhere is runOn.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace platform {

using Executor = boost::asio::any_io_executor;
using Strand = boost::asio::strand<Executor>;

// Names the calling thread; Linux keeps at most 15 characters.
void setCurrentThreadName(std::string_view name);

// One io_context and the thread that runs it. The context keeps running
// while idle, until stop().
class HostRuntime {
 public:
  explicit HostRuntime(std::string threadName = "host");
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  Executor executor() const;
  boost::asio::io_context& context();

  // Runs the context on a new thread of the given name.
  void start();
  // Runs the context on the calling thread until stop() (for a process that
  // makes its main thread the host thread).
  void runOnCurrentThread();
  // Lets queued work end and joins the thread; idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Strand makeStrand(const Executor& executor);

// A spawned coroutine that can be cancelled from any thread, like a task.
// Cancelling emits a total cancellation on the task's own executor; the
// coroutine sees it at its next suspension. Dropping the handle neither
// cancels nor waits.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Does nothing once the executor's context is gone (the task went with it).
  void cancel() const;
  bool isFinished() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Runs `body` on `executor`. An exception escaping the body (including the
// operation_aborted of a cancelled coroutine) ends the task quietly.
TaskHandle spawnTask(const Executor& executor, boost::asio::awaitable<void> body);

// True when the calling coroutine has been cancelled.
boost::asio::awaitable<bool> isCancelled();

// Runs `work` on `executor` (a strand, the host thread) and resumes the
// caller on its own executor with the result. Cancelling the caller cancels
// the work.
namespace detail {
template <typename T>
boost::asio::awaitable<std::optional<T>> wrapOptional(boost::asio::awaitable<T> work) {
  co_return std::optional<T>(co_await std::move(work));
}
}  // namespace detail

template <typename T>
boost::asio::awaitable<T> runOn(Executor executor, boost::asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await boost::asio::co_spawn(std::move(executor), std::move(work), boost::asio::use_awaitable);
  } else {
    // co_spawn needs a default-constructible result; the optional is one.
    auto result = co_await boost::asio::co_spawn(std::move(executor), detail::wrapOptional(std::move(work)),
                                                 boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace platform
