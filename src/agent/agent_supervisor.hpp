#pragma once
// Keeps the agent available: starts the launcher, waits until the agent
// serves its socket, watches the process, restarts it with a growing
// back-off, gives up after repeated failures and tries again later, and
// adopts an agent that some other copy of the host started. Host thread
// only; every wait runs on the injected timers.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_process.hpp"
#include "app/mac_task_readiness.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace agent {

using AgentSupervisorState = app::AgentSupervisorState;

struct AgentRestartPolicy {
  std::vector<double> failures;  // uptime seconds of recent failed ends
  int neverReady = 0;
  bool operator==(const AgentRestartPolicy&) const = default;

  struct Decision {
    bool giveUp = false;
    double delay = 0;  // seconds, when not giving up
  };
  // Records one end at uptime `now`.
  Decision record(bool ready, double uptime, double now);
};

struct AgentRecoveryPolicy {
  int giveUps = 0;
  std::optional<double> lastGiveUp;
  bool operator==(const AgentRecoveryPolicy&) const = default;
};

enum class AgentReadinessVerdict { ready, waiting, exited, stalled, timedOut };
const char* describe(AgentReadinessVerdict verdict);

// The CPU time and disk reads of a process and its descendants (at most
// 64 processes), as one number that changes when any of them works; none
// when no process could be read.
std::optional<std::uint64_t> processTreeActivity(pid_t root);
// The process and its descendants, depth first, at most 64 of them.
std::vector<pid_t> processTree(pid_t root);
// The text of a /proc file; empty when it cannot be read.
std::string procFileText(const std::filesystem::path& path);

// The readers of the /proc files that measure is taken from: utime + stime
// (clock ticks) of a /proc/<pid>/stat line, none when it has too few fields;
// read_bytes of /proc/<pid>/io, 0 when absent; and the process IDs of a
// /proc/<pid>/task/<tid>/children list, at most `limit` of them.
std::optional<std::uint64_t> procStatTicks(std::string_view stat);
std::uint64_t procIoReadBytes(std::string_view io);
std::vector<pid_t> procChildren(std::string_view children, std::size_t limit);

class AgentSupervisor : public std::enable_shared_from_this<AgentSupervisor> {
 public:
  using State = AgentSupervisorState;
  enum class RetryReason { iPhoneConnected, macWoke, networkChanged };

  static constexpr auto externalPoll = std::chrono::seconds(1);
  static constexpr auto readinessPoll = std::chrono::milliseconds(250);
  static constexpr double readinessLimit = 180;
  static constexpr double stallLimit = 30;
  static constexpr auto terminationGrace = std::chrono::seconds(5);

  struct Dependencies {
    platform::Executor executor;
    platform::Timers& timers;
    // None when the launcher is missing or not executable.
    std::optional<std::filesystem::path> helper;
    std::shared_ptr<AgentLauncher> launcher;
    std::function<bool()> isServing;
    std::function<std::optional<std::uint64_t>(pid_t)> activity = processTreeActivity;
  };

  static std::shared_ptr<AgentSupervisor> make(Dependencies dependencies);
  ~AgentSupervisor();

  // The bundle's launcher when it is an executable file.
  static std::optional<std::filesystem::path> bundledHelper(const std::filesystem::path& bundle);

  void start();
  void relaunch();
  void retry(RetryReason reason);
  void stop();
  // The agent floods the host with lines: the process this host launched
  // is ended, and its end counts as any ended agent's does, restart rules
  // included. An adopted agent is not this host's to end.
  void endRunaway();

  const State& state() const { return state_; }
  const AgentRestartPolicy& policy() const { return policy_; }
  const AgentRecoveryPolicy& recovery() const { return recovery_; }
  std::shared_ptr<AgentProcess> process() const { return process_; }

  // After every change of `state`.
  std::function<void()> onStateChange;
  std::function<void(std::shared_ptr<AgentHostPipe>)> onLaunched;
  std::function<void()> onExited;

 private:
  explicit AgentSupervisor(Dependencies dependencies);
  void setState(State state);
  double now() const;
  bool isCurrent(std::uint64_t generation) const { return generation == generation_ && !stopping_; }
  static boost::asio::awaitable<void> run(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                          std::filesystem::path helper);
  static boost::asio::awaitable<bool> waitUntilReady(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                                     std::shared_ptr<AgentProcess> process);
  // Whether the lifecycle must end.
  static boost::asio::awaitable<bool> recordEnd(std::weak_ptr<AgentSupervisor> weak, std::uint64_t generation,
                                                bool ready, std::string label, double uptime);
  void scheduleRecovery();
  void endProcess(bool terminate);

  Dependencies deps_;
  State state_;
  AgentRestartPolicy policy_;
  AgentRecoveryPolicy recovery_;
  std::shared_ptr<AgentProcess> process_;
  // The process endRunaway() is ending already, so a flood seen on several
  // connections ends it with one log line.
  std::weak_ptr<AgentProcess> runaway_;
  platform::TaskHandle lifecycle_;
  platform::TaskHandle recoveryTimer_;
  std::uint64_t generation_ = 0;
  std::uint64_t recoveryGeneration_ = 0;
  bool stopping_ = false;
};

}  // namespace agent
