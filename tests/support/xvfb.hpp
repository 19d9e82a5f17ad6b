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

namespace testsupport {

struct XvfbScreen {
  int width = 1280;
  int height = 720;
};

class Xvfb {
 public:
  explicit Xvfb(XvfbScreen screen = {}) {
    // Everything the child needs is made before fork: the tests have threads.
    const std::string geometry = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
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
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", geometry.c_str(), "+extension", "RANDR",
               "+extension", "XTEST", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&ready, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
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

  bool running() const { return !name_.empty(); }
  // ":N", or empty when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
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
