#pragma once
// A private Xvfb for one test or benchmark: started on a free display number
// (learnt through -displayfd), killed with the object. Never the session's
// DISPLAY. Header-only, so that programs without the support library can
// use it too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

// One monitor of the screen, as a desktop with several side by side has
// them: RandR monitors over one wide framebuffer, named "M0", "M1"... in
// order for xrandr.
struct XvfbMonitor {
  int x = 0, y = 0, width = 0, height = 0;
};

struct XvfbScreen {
  int width = 1280;
  int height = 720;
  // None: the whole screen is one monitor. The first is the primary one.
  std::vector<XvfbMonitor> monitors = {};
  // X screens of this size, each with its own root, as ":N.0", ":N.1"...
  int xScreens = 1;
};

class Xvfb {
 public:
  explicit Xvfb(XvfbScreen screen = {}) {
    // Everything the child needs is made before fork: the tests have threads.
    const std::string geometry = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3"};
    for (int i = 0; i < screen.xScreens; ++i) arguments.insert(arguments.end(), {"-screen", std::to_string(i), geometry});
    for (const char* option : {"+extension", "RANDR", "+extension", "XTEST", "-nolisten", "tcp", "-noreset"})
      arguments.emplace_back(option);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Gone with the test, even one killed on its time limit.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      // The display number comes back on fd 3; dup2 clears close-on-exec there.
      if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
      else ::dup2(fds[1], 3);
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&ready, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
    for (std::size_t i = 0; running() && i < screen.monitors.size(); ++i)
      if (!addMonitor(screen.monitors[i], i)) {
        kill();
        name_.clear();
      }
  }
  ~Xvfb() { kill(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Ends the server; the name stays, for tests of a display that went away.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  // False when Xvfb did not start or its monitors could not be set.
  bool running() const { return !name_.empty(); }
  // ":N", or empty when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
  // The first monitor takes over Xvfb's only output, "screen", so that its
  // own whole-screen monitor goes; the others show no output, as monitors
  // set up by hand do. 96 dpi for the millimetres.
  bool addMonitor(const XvfbMonitor& m, std::size_t index) const {
    const auto mm = [](int pixels) { return std::to_string(pixels * 254 / 960); };
    const std::string name = "M" + std::to_string(index);
    const std::string geometry = std::to_string(m.width) + "/" + mm(m.width) + "x" + std::to_string(m.height) + "/" +
                                 mm(m.height) + "+" + std::to_string(m.x) + "+" + std::to_string(m.y);
    const char* output = index == 0 ? "screen" : "none";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execlp("xrandr", "xrandr", "-display", name_.c_str(), "--setmonitor", name.c_str(), geometry.c_str(), output,
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  pid_t pid_ = -1;
  std::string name_;
};

// Points this process's Qt at `xvfb`, drawn through the OpenGL scene graph on
// Mesa's software rasteriser; call before the application object exists.
inline void useDisplayForQt(const Xvfb& xvfb) {
  ::setenv("DISPLAY", xvfb.name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QSG_RHI_BACKEND", "opengl", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

}  // namespace testsupport
