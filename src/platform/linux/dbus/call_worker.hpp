#pragma once
// One thread of its own that runs bus calls in the order they were posted,
// so that the thread posting them never waits on a bus. Jobs still queued
// when it goes are dropped; the one running is waited for.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::dbus {

class CallWorker {
 public:
  explicit CallWorker(std::string threadName);
  ~CallWorker();
  CallWorker(const CallWorker&) = delete;
  CallWorker& operator=(const CallWorker&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::string threadName_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::dbus
