#pragma once
// A tiny screen locker on a private X display: it grabs the keyboard, reads
// what is typed and unlocks on Return when the text is its password.
// Xlib stays out of this header: its macros clash with GoogleTest's.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace locktest {

class TestLocker {
 public:
  // Returns once the locker holds the keyboard (or failed to: see holding()).
  TestLocker(const std::string& display, std::string password);
  ~TestLocker();
  TestLocker(const TestLocker&) = delete;
  TestLocker& operator=(const TestLocker&) = delete;

  bool holding() const { return holding_; }
  bool locked() const { return locked_; }
  int returnsSeen() const { return returns_; }
  int keysSeen() const { return keys_; }

 private:
  void run();

  std::string display_;
  std::string password_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> locked_{true};
  std::atomic<bool> stop_{false};
  std::atomic<int> returns_{0};
  std::atomic<int> keys_{0};
  std::thread thread_;
};

}  // namespace locktest
