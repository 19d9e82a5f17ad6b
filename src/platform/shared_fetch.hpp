#pragma once
// Lets concurrent callers of an expensive asynchronous fetch share one run
// of it. A caller that arrives while a fetch runs gets that fetch's result
// and its own operation is not used; nothing is cached once it has ended.
//
//   platform::SharedFetch<Catalogue, CatalogueError> fetch(executor);
//   auto result = co_await fetch.run([&] { return readCatalogue(); });
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>

#include "platform/executor.hpp"

namespace platform {

template <typename T, typename E>
class SharedFetch {
 public:
  using Result = std::expected<T, E>;

  // The fetch itself runs on `executor`; the bookkeeping on a strand of it.
  explicit SharedFetch(Executor executor) : executor_(executor), strand_(makeStrand(executor)) {}

  // `operation`: a callable returning boost::asio::awaitable<Result>.
  template <typename Operation>
  boost::asio::awaitable<Result> run(Operation operation) {
    co_return co_await runOn<Result>(strand_, join(std::move(operation)));
  }

  // The SharedFetch must outlive every fetch it started.

 private:
  struct Flight {
    explicit Flight(Strand strand) : done(strand, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer done;
    std::optional<Result> result;
    std::exception_ptr failure;
    bool finished = false;
  };

  template <typename Operation>
  boost::asio::awaitable<Result> join(Operation operation) {
    auto flight = running_;
    if (!flight) {
      flight = std::make_shared<Flight>(strand_);
      running_ = flight;
      boost::asio::co_spawn(executor_, perform(std::move(operation), flight, this), boost::asio::detached);
    }
    while (!flight->finished) {
      co_await flight->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      auto state = co_await boost::asio::this_coro::cancellation_state;
      if (!flight->finished && state.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if (flight->failure) std::rethrow_exception(flight->failure);
    co_return *flight->result;
  }

  // The fetch, in a task of its own outside the strand.
  template <typename Operation>
  static boost::asio::awaitable<void> perform(Operation operation, std::shared_ptr<Flight> flight, SharedFetch* self) {
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
      result.emplace(co_await operation());
    } catch (...) {
      failure = std::current_exception();
    }
    boost::asio::post(self->strand_, [self, flight, failure, result = std::move(result)]() mutable {
      flight->finished = true;
      flight->failure = failure;
      flight->result = std::move(result);
      if (self->running_ == flight) self->running_.reset();
      flight->done.cancel();
    });
  }

  Executor executor_;
  Strand strand_;
  std::shared_ptr<Flight> running_;
};

}  // namespace platform
