#pragma once
// At most one fetch in flight: callers that arrive while it runs share its
// outcome, and the slot is free again once it completes. The callback form,
// for fetches that complete on whichever thread their source answers on;
// platform::SharedFetch is the form for coroutines on an executor.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace video {

template <typename Result>
class SharedCallbackFetch {
 public:
  using Completion = std::function<void(const Result&)>;
  using Operation = std::function<void(Completion)>;

  // Starts `operation` unless a fetch is running; either way `done` receives
  // that fetch's result. Completions run on whichever thread the operation
  // completes on, outside the lock.
  void run(const Operation& operation, Completion done) {
    {
      std::lock_guard guard(lock_);
      waiting_.push_back(std::move(done));
      if (running_) return;
      running_ = true;
    }
    operation([this](const Result& result) {
      std::vector<Completion> waiters;
      {
        std::lock_guard guard(lock_);
        waiters.swap(waiting_);
        running_ = false;
      }
      for (auto& waiter : waiters) waiter(result);
    });
  }

  bool running() const {
    std::lock_guard guard(lock_);
    return running_;
  }

 private:
  mutable std::mutex lock_;
  bool running_ = false;
  std::vector<Completion> waiting_;
};

}  // namespace video
