/*
 * Runs programs through fork and execvpe, with optional pipes for stdin and stdout, and reaps them
 * by pid. A Child owns its pid and the read end of the stdout pipe, and -1 marks either as absent.
 * Waiting and stopping set the pid back to -1 once the child is reaped, so a number the kernel may
 * reuse is not signalled later. The run function puts start, reading and waiting under one
 * deadline.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// This process's environment with `overrides` put in.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    const std::string name = equals ? std::string(*e, static_cast<std::size_t>(equals - *e)) : std::string(*e);
    // Overridden names are left out here and appended below, so each appears once: an inherited
    // LANG=C with an override LANG=de yields just LANG=de.
    if (!overrides.contains(name)) entries.emplace_back(*e);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

void closeBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

}  // namespace

Child Child::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::optional<std::string>& input, bool captureOutput) {
  if (argv.empty()) return {};
  // Everything the child needs is made before fork: the tests have threads.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environmentWith(env);
  // These pointers reach into the strings above, which must stay alive and unchanged until the
  // exec.
  std::vector<char*> args, envp;
  for (auto& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of children that other threads start; a stray copy of a
  // write end would hold back end of file. The dup2 copies on 0 and 1 don't carry the flag.
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return {};
  if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
    closeBoth(in);
    return {};
  }
  Child child;
  child.pid_ = ::fork();
  // Only the child runs this block. A program that can't be executed ends it with 127, which the
  // parent reads as an ordinary exit status.
  if (child.pid_ == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(input ? in[0] : devnull, 0);
    ::dup2(captureOutput ? out[1] : devnull, 1);
    ::dup2(devnull, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (input) {
    ::close(in[0]);
    if (child.pid_ > 0) {
      [[maybe_unused]] const auto written = ::write(in[1], input->data(), input->size());
    }
    ::close(in[1]);
  }
  // The parent's copy of the write end has to go, or output() would never see end of file.
  if (captureOutput) {
    ::close(out[1]);
    child.out_ = out[0];
  }
  return child;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), out_(other.out_) {
  other.pid_ = -1;
  other.out_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is terminated and reaped first, so an assignment can block until it
    // has ended.
    stop();
    pid_ = other.pid_;
    out_ = other.out_;
    other.pid_ = -1;
    other.out_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

int Child::wait() { return waitUntil(std::chrono::steady_clock::time_point::max()); }

int Child::waitUntil(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t ended = 0;
  // Without a deadline waitpid blocks; with one it returns at once and the loop asks again every 5
  // ms.
  const bool forever = deadline == std::chrono::steady_clock::time_point::max();
  // A signal that breaks into the wait is no end of the child.
  while ((ended = ::waitpid(pid_, &status, forever ? 0 : WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  // A child ended by a signal has no exit status and reads as -1 too.
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
}

std::string Child::output(std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (out_ >= 0) {
    int timeoutMs = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      // Rounded up, so that 0.3 ms left becomes a 1 ms poll and doesn't count as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // One poll lasts at most 60 s, which keeps the value within an int; the loop then works out
      // the remaining time again.
      timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd readable{out_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Child::readLine() {
  std::string line;
  // Reading byte by byte leaves everything after the newline in the pipe for the next readLine()
  // or output(). The newline is dropped, and end of file returns what came before it.
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::optional<std::string>& input, std::string* output, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto child = Child::start(argv, env, input, output != nullptr);
  // Read before waiting: a child whose output fills the pipe blocks in its write and would not
  // end.
  if (output) *output = child.output(deadline);
  const int status = child.waitUntil(deadline);
  if (status == -1 && std::chrono::steady_clock::now() >= deadline)
    std::cerr << argv.front() << " did not end within " << limit.count() << " ms and was killed\n";
  return status;
}

}  // namespace testsupport
