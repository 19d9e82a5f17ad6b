/*
 * Runs a flow's backend call as a spawned task and reports its end through the log and one of two
 * handlers. perform stamps the task with the current generation, cancel raises that number, and
 * runOperation compares the two once the body has ended. The task holds the shared state only
 * weakly, so the end of the runner silences it too. perform does not look for a running task, so
 * callers ask isRunning first.
 */
#include "account/operation_runner.hpp"

namespace account {

namespace asio = boost::asio;

struct OperationRunner::State {
  Log log;
  std::uint64_t generation = 0;
  bool running = false;
  platform::TaskHandle operation;
};

OperationRunner::OperationRunner(platform::Executor executor, Log log)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
  state_->log = std::move(log);
}

OperationRunner::~OperationRunner() { state_->operation.cancel(); }

bool OperationRunner::isRunning() const { return state_->running; }

void OperationRunner::cancel() {
  // A cancelled body may still end normally. Its task then carries the old number, say 3 against
  // 4, and calls no handler.
  ++state_->generation;
  state_->operation.cancel();
  state_->operation = {};
  state_->running = false;
}

namespace {

asio::awaitable<void> runOperation(std::weak_ptr<OperationRunner::State> weak, std::uint64_t generation,
                                   std::string step, OperationRunner::Body body, std::function<void()> onSuccess,
                                   std::function<void(AuthFailure)> onFailure);

}  // namespace

void OperationRunner::perform(std::string step, Body body, std::function<void()> onSuccess,
                              std::function<void(AuthFailure)> onFailure) {
  state_->running = true;
  state_->operation = platform::spawnTask(executor_, runOperation(state_, state_->generation, std::move(step),
                                                                  std::move(body), std::move(onSuccess),
                                                                  std::move(onFailure)));
}

namespace {

asio::awaitable<void> runOperation(std::weak_ptr<OperationRunner::State> weak, std::uint64_t generation,
                                   std::string step, OperationRunner::Body body, std::function<void()> onSuccess,
                                   std::function<void(AuthFailure)> onFailure) {
  if (weak.expired()) co_return;
  AuthResult<void> result = std::unexpected(AuthFailure::failed);
  try {
    result = co_await body();
  } catch (const boost::system::system_error& error) {
    // An aborted operation counts as cancelled and any other exception as failed, so nothing the
    // body throws leaves the task.
    result = std::unexpected(error.code() == asio::error::operation_aborted ? AuthFailure::cancelled
                                                                            : AuthFailure::failed);
  } catch (...) {
    result = std::unexpected(AuthFailure::failed);
  }
  auto state = weak.lock();
  if (!state || state->generation != generation) co_return;
  // Cleared before the handler runs, so a handler that calls perform again keeps its new task and
  // running flag.
  state->operation = {};
  state->running = false;
  if (result) {
    state->log(step + ":ok");
    onSuccess();
  } else {
    state->log(step + ":" + std::string(caseName(result.error())));
    onFailure(result.error());
  }
}

}  // namespace

}  // namespace account
