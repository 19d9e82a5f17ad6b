#pragma once
// A private Xvfb for one test: started on a free display number (learnt
// through -displayfd), killed at teardown. Never the session's DISPLAY.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

struct _XDisplay;

namespace x11test {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "+extension", "RANDR",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }

  ~Xvfb() { kill(); }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  bool running() const { return name_.has_value(); }
  const std::string& name() const { return *name_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> name_;
};

// Plain Xlib drawing on the root window (Xlib stays out of this header: its
// macros clash with GoogleTest's).
class Painter {
 public:
  explicit Painter(const std::string& name);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  bool ok() const { return display_ != nullptr; }

  void fill(int x, int y, unsigned width, unsigned height, unsigned long rgb);
  void movePointer(int x, int y);
  void setPrimaryOutput(unsigned long output);
  // Replaces the root window's cursor by a 16 x 16 font cursor of `shape`.
  void setRootCursor(unsigned shape);

 private:
  ::_XDisplay* display_;
};

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

}  // namespace x11test
