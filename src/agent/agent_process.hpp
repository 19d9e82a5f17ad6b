#pragma once
// What the supervisor needs of a started launcher process and of the thing
// that starts one.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_host_pipe.hpp"
#include "platform/executor.hpp"

namespace agent {

class AgentProcess {
 public:
  virtual ~AgentProcess() = default;
  virtual bool isRunning() const = 0;
  virtual pid_t processIdentifier() const = 0;
  // Returns once the process has ended; at once when it already has.
  virtual boost::asio::awaitable<void> exited() = 0;
  // SIGTERM, then SIGKILL after `grace` when it still runs.
  virtual void terminate(std::chrono::nanoseconds grace) = 0;
  // The write end of the process's stdin.
  virtual std::shared_ptr<AgentHostPipe> hostPipe() const = 0;
};

class AgentLauncher {
 public:
  virtual ~AgentLauncher() = default;
  // The platform's launch error as text.
  virtual std::expected<std::shared_ptr<AgentProcess>, std::string> launch(const std::filesystem::path& executable) = 0;
};

// A one-way latch that suspended coroutines wait on, set from any thread;
// each waiter resumes once, on its own executor.
class EndLatch {
 public:
  void set();
  boost::asio::awaitable<void> wait();

 private:
  struct Waiter;
  mutable std::mutex lock_;
  bool set_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace agent
