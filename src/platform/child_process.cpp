#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

std::string SpawnError::description() const { return std::strerror(code); }

struct ChildProcess::Shared {
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  pid_t pid = -1;
  int pidfd = -1;
  std::optional<ChildEnd> ended;
  std::vector<std::function<void(ChildEnd)>> handlers;

  ~Shared() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // Under `lock`. Until the end is recorded the child is not reaped, so its
  // pid cannot have been handed to another process even without a pidfd.
  bool send(int signal) const {
    if (ended) return false;
    if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    return ::kill(pid, signal) == 0;
  }
};

namespace {

void watch(std::shared_ptr<ChildProcess::Shared> shared) {
  siginfo_t info{};
  int r;
  // Wait without reaping, record the end under the lock, then reap: no
  // signal can slip in between the reaping and the record.
  do {
    r = ::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  ChildEnd end;
  if (r == 0) {
    end.exited = info.si_code == CLD_EXITED;
    end.status = info.si_status;
  } else {
    end = ChildEnd{false, 0};
  }
  std::vector<std::function<void(ChildEnd)>> handlers;
  {
    std::lock_guard guard(shared->lock);
    shared->ended = end;
    int status = 0;
    while (::waitpid(shared->pid, &status, 0) < 0 && errno == EINTR) {
    }
    handlers.swap(shared->handlers);
  }
  shared->changed.notify_all();
  for (auto& handler : handlers) handler(end);
}

int pidfdOpen(pid_t pid) {
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return -1;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

std::expected<PipeEnds, SpawnError> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SpawnError{errno});
  return PipeEnds{fds[0], fds[1]};
}

namespace {

// What posix_spawn does above, by hand, with the parent-death signal that
// posix_spawn cannot set. Between fork and exec the child makes only
// async-signal-safe calls; an exec that fails reports its errno through a
// close-on-exec pipe. 0, or an errno value.
int forkDyingWithParent(pid_t& pid, const SpawnRequest& request, int signal, char* const* argv, char* const* envp) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const char* executable = request.executable.c_str();
  const char* directory = request.workingDirectory ? request.workingDirectory->c_str() : nullptr;
  const int input = request.standardInput;
  pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (pid == 0) {
    auto fail = [&](int error) {
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0) fail(errno);
    // The parent may have ended before the signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    if (input >= 0 && input != 0 && ::dup2(input, 0) < 0) fail(errno);
    if (directory && ::chdir(directory) != 0) fail(errno);
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) (void)::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Everything beyond stdio closes but the report, which closes on exec.
    const unsigned keep = unsigned(report[1]);
    if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
    ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
    ::execve(executable, argv, envp);
    fail(errno);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == ssize_t(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return error;
  }
  return 0;
}

}  // namespace

std::expected<std::shared_ptr<ChildProcess>, SpawnError> ChildProcess::spawn(const SpawnRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attributes};

  if (request.standardInput >= 0) posix_spawn_file_actions_adddup2(&actions, request.standardInput, 0);
  if (request.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory->c_str());
  // Nothing of the parent's beyond stdio: no phone socket, no listener, no
  // key file, and never the write end of the child's own stdin.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals survive exec: a parent that ignores SIGPIPE or SIGTERM
  // would hand that on.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvText;
  argvText.push_back(request.executable.string());
  argvText.insert(argvText.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [name, value] : request.environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int r = request.parentDeathSignal
                    ? forkDyingWithParent(pid, request, *request.parentDeathSignal, argv.data(), envp.data())
                    : ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (r != 0) return std::unexpected(SpawnError{r});

  auto shared = std::make_shared<Shared>();
  shared->pid = pid;
  // The child is not reaped before the watch starts, so the pid is still ours.
  shared->pidfd = pidfdOpen(pid);
  std::thread(watch, shared).detach();
  return std::shared_ptr<ChildProcess>(new ChildProcess(shared, pid));
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::isRunning() const {
  std::lock_guard guard(shared_->lock);
  return !shared_->ended;
}

std::optional<ChildEnd> ChildProcess::end() const {
  std::lock_guard guard(shared_->lock);
  return shared_->ended;
}

void ChildProcess::onEnd(std::function<void(ChildEnd)> handler) {
  std::optional<ChildEnd> ended;
  {
    std::lock_guard guard(shared_->lock);
    if (!shared_->ended) {
      shared_->handlers.push_back(std::move(handler));
      return;
    }
    ended = shared_->ended;
  }
  handler(*ended);
}

bool ChildProcess::signal(int signal) const {
  std::lock_guard guard(shared_->lock);
  return shared_->send(signal);
}

void ChildProcess::terminate(std::chrono::nanoseconds grace) {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->ended) return;
    shared_->send(SIGTERM);
  }
  std::thread([shared = shared_, grace] {
    std::unique_lock guard(shared->lock);
    if (shared->changed.wait_for(guard, grace, [&] { return shared->ended.has_value(); })) return;
    shared->send(SIGKILL);
  }).detach();
}

bool ChildProcess::waitForEnd(std::chrono::nanoseconds limit) const {
  std::unique_lock guard(shared_->lock);
  return shared_->changed.wait_for(guard, limit, [&] { return shared_->ended.has_value(); });
}

}  // namespace platform
