#include "app/screen_recording_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace app {

bool ScreenRecordingProbe::isProbeInvocation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == argument) return true;
  return false;
}

void ScreenRecordingProbe::screenRecordingProbeMode(int argc, char** argv,
                                                    const std::function<bool()>& screenCaptureAllowed) {
  if (!isProbeInvocation(argc, argv)) return;
  const char answer = screenCaptureAllowed() ? '1' : '0';
  ssize_t n;
  do {
    n = ::write(STDOUT_FILENO, &answer, 1);
  } while (n < 0 && errno == EINTR);
  std::_Exit(0);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads until end of file, more than a few bytes (the answer is already
// wrong), or the deadline; false at the deadline.
bool readUntilEnd(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, remainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (out.size() < 8) out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<bool> ScreenRecordingProbe::probeScreenRecordingInChild(const std::string& executable,
                                                                      std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd readEnd{fds[0]};
  Fd writeEnd{fds[1]};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = executable;
  std::string arg1(argument);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  ::close(writeEnd.fd);
  writeEnd.fd = -1;

  std::string output;
  const bool ended = readUntilEnd(readEnd.fd, output, std::chrono::steady_clock::now() + limit);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child is judged by what it wrote before, normally nothing.
  if (!ended) readUntilEnd(readEnd.fd, output, std::chrono::steady_clock::now());
  if (output == "1") return true;
  if (output == "0") return false;
  return std::nullopt;
}

boost::asio::awaitable<std::optional<bool>> ScreenRecordingProbe::current(platform::Executor worker) {
  if (::access(std::string(ownExecutable).c_str(), X_OK) != 0) co_return std::nullopt;
  co_return co_await platform::runOn(std::move(worker), []() -> boost::asio::awaitable<std::optional<bool>> {
    co_return probeScreenRecordingInChild(std::string(ownExecutable));
  }());
}

}  // namespace app
