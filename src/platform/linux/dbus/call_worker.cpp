/*
 * Feeds one thread from a queue guarded by a mutex; each job runs outside the lock, so a slow one
 * doesn't hold up post.
 */
#include "platform/linux/dbus/call_worker.hpp"

#include "platform/executor.hpp"

namespace platform::dbus {

// thread_ is declared last, so run() finds the other members already constructed.
CallWorker::CallWorker(std::string threadName) : threadName_(std::move(threadName)), thread_([this] { run(); }) {}

CallWorker::~CallWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CallWorker::post(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void CallWorker::run() {
  platform::setCurrentThreadName(threadName_);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue is, so stopping drops waiting jobs.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace platform::dbus
