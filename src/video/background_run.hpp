#pragma once
// One piece of work at a time on a thread of its own, for the warm-ups at
// the start of listening: a start while the last one still runs does
// nothing (that one serves), and the owner's end waits for the running one,
// which refers to what the owner holds.
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace video {

class BackgroundRun {
 public:
  explicit BackgroundRun(std::string threadName) : threadName_(std::move(threadName)) {}
  ~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // From one thread at a time.
  void start(std::function<void()> work) {
    if (running_->load()) return;
    if (thread_.joinable()) thread_.join();  // ended already
    running_->store(true);
    thread_ = std::thread([name = threadName_, work = std::move(work), running = running_] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      work();
      running->store(false);
    });
  }

 private:
  const std::string threadName_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace video
