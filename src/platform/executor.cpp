#include "platform/executor.hpp"
#include "platform/serial_executor.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>

namespace asio = boost::asio;

namespace platform {

void setCurrentThreadName(std::string_view name) {
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

namespace {

// Marks a context run by one thread (a HostRuntime's).
class OneThread final : public asio::execution_context::service {
 public:
  using key_type = OneThread;
  static inline asio::execution_context::id id;
  explicit OneThread(asio::execution_context& context) : asio::execution_context::service(context) {}

 private:
  void shutdown() override {}
};

}  // namespace

struct HostRuntime::State {
  std::string threadName;
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::thread thread;
};

HostRuntime::HostRuntime(std::string threadName) : state_(std::make_unique<State>()) {
  state_->threadName = std::move(threadName);
  asio::make_service<OneThread>(state_->context);
}

HostRuntime::~HostRuntime() { stop(); }

Executor HostRuntime::executor() const { return state_->context.get_executor(); }
asio::io_context& HostRuntime::context() { return state_->context; }

void HostRuntime::start() {
  if (state_->thread.joinable()) return;
  state_->thread = std::thread([state = state_.get()] {
    setCurrentThreadName(state->threadName);
    state->context.run();
  });
}

void HostRuntime::runOnCurrentThread() {
  state_->context.run();
}

void HostRuntime::stop() {
  state_->work.reset();
  state_->context.stop();
  if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

Strand makeStrand(const Executor& executor) { return asio::make_strand(executor); }

bool runsOnOneThread(const Executor& executor) {
  return asio::has_service<OneThread>(asio::query(executor, asio::execution::context));
}

Executor makeSerial(const Executor& executor) {
  if (runsOnOneThread(executor)) return executor;
  return asio::make_strand(executor);
}

namespace {

// Tells whether an execution context still exists: its services are shut
// down first when it goes.
class Liveness final : public asio::execution_context::service {
 public:
  using key_type = Liveness;
  static inline asio::execution_context::id id;
  explicit Liveness(asio::execution_context& context) : asio::execution_context::service(context) {}
  std::shared_ptr<std::atomic<bool>> flag() const { return alive_; }

 private:
  void shutdown() override { alive_->store(false); }
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The service lookup takes the context's registry lock and walks its list;
// a thread spawns on the same context nearly every time, so the last answer
// is kept. It holds while its flag says the context is alive: no other
// context can then have that address, and a context at the address of one
// gone is looked up afresh.
std::shared_ptr<std::atomic<bool>> livenessOf(const Executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  thread_local const asio::execution_context* lastContext = nullptr;
  thread_local std::shared_ptr<std::atomic<bool>> lastFlag;
  if (lastContext == &context && lastFlag && lastFlag->load()) return lastFlag;
  auto flag = asio::use_service<Liveness>(context).flag();
  lastContext = &context;
  lastFlag = flag;
  return flag;
}

}  // namespace

struct TaskHandle::State {
  Executor executor;
  std::shared_ptr<std::atomic<bool>> executorAlive;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
};

void TaskHandle::cancel() const {
  if (!state_) return;
  // A task whose executor is gone was destroyed with it: nothing to cancel,
  // and nowhere to go.
  if (state_->finished || !state_->executorAlive->load()) return;
  // A cancellation signal is not thread-safe: emit it where the task runs.
  asio::dispatch(state_->executor, [state = state_] {
    if (!state->finished) state->signal.emit(asio::cancellation_type::all);
  });
}

bool TaskHandle::isFinished() const {
  return !state_ || state_->finished.load() || !state_->executorAlive->load();
}

TaskHandle spawnTask(const Executor& executor, asio::awaitable<void> body) {
  auto state = std::make_shared<TaskHandle::State>();
  state->executor = executor;
  state->executorAlive = livenessOf(executor);
  asio::co_spawn(executor, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                   state->finished = true;
                 }));
  return TaskHandle(state);
}

asio::awaitable<bool> isCancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

}  // namespace platform
