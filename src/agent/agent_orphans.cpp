/*
 * Walks /proc for processes that run the launcher program in the right environment without a host
 * as parent, then ends each one's process tree. The search yields plain pids; the ending opens a
 * pidfd for each process, signals through it and polls it. Between the two a pid can pass to
 * another process, so the list is meant to be used at once.
 */
#include "agent/agent_orphans.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

#include "agent/agent_supervisor.hpp"
#include "platform/log.hpp"

namespace agent {

namespace fs = std::filesystem;

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix", "AgentSupervisor");
  return logger;
}

fs::path exeOf(pid_t pid) {
  std::error_code error;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? fs::path{} : target;
}

fs::path resolved(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

// The fields after the command name, which may hold spaces and parentheses.
std::optional<std::string_view> statFields(std::string_view stat) {
  // The last parenthesis is the one that closes the name: `7 (a) b) S 42` leaves ` S 42`, so the
  // state is S and the parent 42.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  return stat.substr(close + 1);
}

}  // namespace

std::optional<pid_t> procStatParent(std::string_view stat) {
  auto fields = statFields(stat);
  if (!fields) return std::nullopt;
  std::istringstream in{std::string(*fields)};
  std::string state;
  long parent = 0;
  if (!(in >> state >> parent) || parent < 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

std::optional<char> procStatState(std::string_view stat) {
  auto fields = statFields(stat);
  if (!fields) return std::nullopt;
  const auto first = fields->find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  return (*fields)[first];
}

std::optional<std::string> environValue(std::string_view environ, std::string_view name) {
  std::size_t start = 0;
  while (start < environ.size()) {
    auto end = environ.find('\0', start);
    if (end == std::string_view::npos) end = environ.size();
    const auto entry = environ.substr(start, end - start);
    // The `=` must follow the name directly, so `HOME` does not match `HOMEPAGE=x`. An entry
    // `HOME=` gives an empty text, which differs from no entry at all.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<pid_t> findOrphanedLaunchers(const fs::path& helper, const fs::path& hostProgram,
                                         const std::optional<std::string>& home) {
  // The kernel's exe link names the real file, so a path that goes through a symbolic link has to
  // be resolved before the two can compare equal.
  const auto launcher = resolved(helper);
  const auto host = resolved(hostProgram);
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    if (pid == ::getpid()) continue;
    // Another user's processes do not show their program.
    if (exeOf(pid) != launcher) continue;
    const auto folder = entry.path();
    const auto stat = procFileText(folder / "stat");
    // When a host dies, the kernel gives its children another parent, so the parent's program
    // tells whether the host is still there.
    const auto parent = procStatParent(stat);
    if (!parent || procStatState(stat) == 'Z') continue;
    const auto environment = procFileText(folder / "environ");
    if (environValue(environment, "BRENNIX_HOST_MANAGED") != "1") continue;
    // Both sides are optional: without a `home`, only a launcher that has no HOME entry matches.
    if (environValue(environment, "HOME") != home) continue;
    // A launcher whose host still runs is that host's.
    if (*parent == ::getpid() || resolved(exeOf(*parent)) == host) continue;
    found.push_back(pid);
  }
  return found;
}

void endOrphanedLaunchers(const std::vector<pid_t>& launchers, std::chrono::nanoseconds grace) {
  // Held through pidfds from here on, so no number reused meanwhile is hit.
  std::vector<int> tree;
  for (const pid_t launcher : launchers) {
    log().notice("Ending a Brennix left running by a copy of Tavrin that is gone (process %{public}d)", int(launcher));
    // The tree is listed before the SIGTERM goes out. Once the launcher ends, its children get
    // another parent and can no longer be found from it.
    for (const pid_t pid : processTree(launcher)) {
      const long fd = ::syscall(SYS_pidfd_open, pid, 0);
      if (fd < 0) continue;
      tree.push_back(static_cast<int>(fd));
      if (pid == launcher) ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGTERM, nullptr, 0);
    }
  }
  // A pidfd reads as ready once its process has ended.
  auto waitForAll = [&](std::chrono::nanoseconds limit) {
    // One deadline covers the whole tree, so many slow processes together take no longer than
    // `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int fd : tree) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end. A deadline 3 ms past therefore
        // gives 0, which only looks whether the process has ended.
        const int r = ::poll(&p, 1, int(std::max<long>(left.count(), 0)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        break;
      }
    }
    return true;
  };
  if (!waitForAll(grace)) {
    // Processes that ended in time are still in `tree`; a signal through their pidfd fails and
    // reaches nothing else.
    for (int fd : tree) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    (void)waitForAll(std::chrono::seconds(1));
  }
  for (int fd : tree) ::close(fd);
}

}  // namespace agent
