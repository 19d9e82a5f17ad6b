#pragma once
// Starts the launcher program as a child of the host: the host's environment
// less what the agent must not inherit, "--account-memory" when enabled, and
// a pipe on its stdin whose write end becomes the private channel's pipe.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_process.hpp"
#include "platform/child_process.hpp"

namespace agent {

// The child's environment: every variable of `host` except those whose name
// ends with "_API_KEY", begins with "PYTHON" or "BRENNIX_", equals
// "VIRTUAL_ENV", or is one of the dynamic loader's injection variables
// (LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT); then BRENNIX_HOST_MANAGED=1.
std::map<std::string, std::string> agentEnvironment(const std::map<std::string, std::string>& host);
// This process's environment as a map.
std::map<std::string, std::string> currentEnvironment();

class RunningAgent final : public AgentProcess {
 public:
  RunningAgent(std::shared_ptr<platform::ChildProcess> process, std::shared_ptr<AgentHostPipe> pipe);

  bool isRunning() const override { return process_->isRunning(); }
  pid_t processIdentifier() const override { return process_->pid(); }
  boost::asio::awaitable<void> exited() override;
  void terminate(std::chrono::nanoseconds grace) override;
  std::shared_ptr<AgentHostPipe> hostPipe() const override { return pipe_; }

  const platform::ChildProcess& child() const { return *process_; }

 private:
  std::shared_ptr<platform::ChildProcess> process_;
  std::shared_ptr<AgentHostPipe> pipe_;
  std::shared_ptr<EndLatch> ended_ = std::make_shared<EndLatch>();
};

class ProcessAgentLauncher final : public AgentLauncher {
 public:
  explicit ProcessAgentLauncher(bool accountMemory,
                                std::map<std::string, std::string> hostEnvironment = currentEnvironment())
      : accountMemory_(accountMemory), hostEnvironment_(std::move(hostEnvironment)) {}

  std::expected<std::shared_ptr<AgentProcess>, std::string> launch(const std::filesystem::path& executable) override;

  // For the end of the host process, whose own timers will not run again:
  // waits up to `grace` for every child it launched to end, then kills what
  // still runs and waits a moment for that.
  void waitForChildren(std::chrono::nanoseconds grace);

 private:
  bool accountMemory_;
  std::map<std::string, std::string> hostEnvironment_;
  std::mutex lock_;
  std::vector<std::shared_ptr<platform::ChildProcess>> children_;
};

}  // namespace agent
