#pragma once
// Starting a child program cleanly and ending it without ever hitting a
// reused process id.
//
// The child gets exactly descriptors 0, 1 and 2 (the given stdin, the
// parent's stdout and stderr), default dispositions for every signal and an
// empty signal mask, whatever the parent ignores or blocks. The parent holds
// the child through a pidfd: signals go through it, so once the child is
// reaped a late signal finds no process instead of a stranger.
#include <sys/types.h>

#include <condition_variable>
#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct SpawnRequest {
  std::filesystem::path executable;
  // Without argv[0]; the executable's path is passed as argv[0].
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  // Inherited when absent.
  std::optional<std::filesystem::path> workingDirectory;
  // Descriptor that becomes the child's stdin; the parent's stdin when -1.
  int standardInput = -1;
  // Sent to the child when the thread that spawned it ends, the parent's
  // death included, so that a child cannot outlive a parent that was
  // killed. Only for a spawn from a thread that lives as long as the parent.
  std::optional<int> parentDeathSignal;
};

// An errno value from the spawn.
struct SpawnError {
  int code = 0;
  std::string description() const;
  bool operator==(const SpawnError&) const = default;
};

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
  bool exited = true;
  int status = 0;  // the exit code, or the signal number
  bool operator==(const ChildEnd&) const = default;
};

// A started child. A thread of its own waits for the end, reaps the child
// and records it; dropping the object keeps the watch going until the end
// (the thread is detached with its shared state), so a child is never left
// a zombie.
class ChildProcess {
 public:
  static std::expected<std::shared_ptr<ChildProcess>, SpawnError> spawn(const SpawnRequest& request);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool isRunning() const;
  std::optional<ChildEnd> end() const;

  // Runs once, on the watch thread, right after the child was reaped; at
  // once on the calling thread when the child has ended already.
  void onEnd(std::function<void(ChildEnd)> handler);

  // Sends `signal` through the pidfd; false when the child has ended.
  bool signal(int signal) const;
  // SIGTERM now and SIGKILL after `grace` when it still runs then. Nothing
  // when it has ended.
  void terminate(std::chrono::nanoseconds grace);
  // Blocks until the end or the limit; whether it ended.
  bool waitForEnd(std::chrono::nanoseconds limit) const;

  struct Shared;

 private:
  explicit ChildProcess(std::shared_ptr<Shared> shared, pid_t pid) : shared_(std::move(shared)), pid_(pid) {}
  std::shared_ptr<Shared> shared_;
  pid_t pid_;
};

// A pipe whose two ends are close-on-exec.
struct PipeEnds {
  int read = -1;
  int write = -1;
};
std::expected<PipeEnds, SpawnError> makePipe();

}  // namespace platform
