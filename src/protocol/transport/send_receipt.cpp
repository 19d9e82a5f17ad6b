/*
 * Stores the outcome of one send under a mutex and hands it to at most one suspended coroutine.
 * Completion and waiting may come in either order: whichever takes the lock second finds what the
 * first left there, so a wake-up is not lost. Completion and cancellation both take the
 * continuation out of the state under the lock, and the one that gets it resumes the waiter.
 * Handlers run only after the lock is released.
 */
#include "protocol/transport/send_receipt.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace asio = boost::asio;

namespace protocol {

std::string SendError::description() const {
  if (std::holds_alternative<NotConnected>(cause)) return NotConnected::description;
  return std::get<std::error_code>(cause).message();
}

struct SendReceipt::State {
  std::mutex lock;
  std::optional<SendOutcome> outcome;
  std::optional<asio::any_completion_handler<void(SendOutcome)>> continuation;
  asio::any_io_executor continuationExecutor;
};

namespace {

void resume(asio::any_completion_handler<void(SendOutcome)> handler, const asio::any_io_executor& executor,
            SendOutcome outcome, bool here) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  // The wait is over, so its cancellation handler goes before the coroutine can use the same slot
  // for its next operation.
  if (slot.is_connected()) slot.clear();
  auto call = [h = std::move(handler), outcome = std::move(outcome)]() mutable { std::move(h)(outcome); };
  if (here) asio::dispatch(executor, std::move(call));
  else asio::post(executor, std::move(call));
}

}  // namespace

SendReceipt::SendReceipt() : state_(std::make_shared<State>()) {}
SendReceipt::~SendReceipt() = default;

// For a send whose result is known at once: wait() then finds the outcome and returns without
// registering a continuation.
std::shared_ptr<SendReceipt> SendReceipt::completedWith(std::optional<SendError> error) {
  auto receipt = std::make_shared<SendReceipt>();
  receipt->complete(std::move(error));
  return receipt;
}

void SendReceipt::complete(std::optional<SendError> error) { finish(std::move(error), false); }
void SendReceipt::completeHere(std::optional<SendError> error) { finish(std::move(error), true); }

void SendReceipt::finish(std::optional<SendError> error, bool here) {
  SendOutcome outcome = error ? SendOutcome(std::unexpected(std::move(*error))) : SendOutcome();
  std::unique_lock lock(state_->lock);
  state_->outcome = outcome;
  // Without a waiter the stored outcome is enough; the next wait() picks it up.
  if (!state_->continuation) return;
  auto handler = std::move(*state_->continuation);
  // A moved-from optional still counts as engaged. Without the reset, a later cancellation would
  // take the emptied handler for a live one.
  state_->continuation.reset();
  auto executor = state_->continuationExecutor;
  lock.unlock();
  resume(std::move(handler), executor, std::move(outcome), here);
}

bool SendReceipt::isCompleted() const {
  std::lock_guard lock(state_->lock);
  return state_->outcome.has_value();
}

namespace {

// Not a coroutine: the initiation and its captures are built here, outside
// any co_await expression.
asio::awaitable<SendOutcome> initiateWait(std::shared_ptr<SendReceipt::State> state) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(SendOutcome)>(
      [state](auto handler) {
        auto executor = asio::get_associated_executor(handler, asio::system_executor());
        std::unique_lock lock(state->lock);
        // The send may have completed between the check in wait() and this lock, so the outcome is
        // looked at again before the handler is stored.
        if (state->outcome) {
          auto outcome = *state->outcome;
          lock.unlock();
          // Posted, since an Asio operation must not call its handler from inside its initiating
          // function.
          asio::post(executor, [h = std::move(handler), outcome]() mutable { std::move(h)(outcome); });
          return;
        }
        state->continuationExecutor = executor;
        state->continuation.emplace(std::move(handler));
        // Read from the stored handler, because the local one has been moved from.
        auto slot = asio::get_associated_cancellation_slot(*state->continuation);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<SendReceipt::State>(state)](asio::cancellation_type) {
            auto s = weak.lock();
            if (!s) return;
            std::unique_lock l(s->lock);
            // Completion came first and has already taken the handler.
            if (!s->continuation) return;
            auto h = std::move(*s->continuation);
            s->continuation.reset();
            // Copied before unlocking, as a new wait may store its own executor once the lock is
            // free.
            auto ex = s->continuationExecutor;
            l.unlock();
            // The outcome stays unset here, so the send can still complete and a later wait gets
            // its real result.
            asio::post(ex, [h = std::move(h)]() mutable {
              std::move(h)(SendOutcome(std::unexpected(
                  SendError{std::make_error_code(std::errc::operation_canceled)})));
            });
          });
        }
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<SendOutcome> SendReceipt::wait() {
  // A send that has already left answers without a trip through the
  // executor.
  {
    std::unique_lock lock(state_->lock);
    if (state_->outcome) {
      auto outcome = *state_->outcome;
      lock.unlock();
      co_return outcome;
    }
  }
  auto operation = initiateWait(state_);
  co_return co_await std::move(operation);
}

}  // namespace protocol
