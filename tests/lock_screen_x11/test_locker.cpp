#include "test_locker.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace locktest {

PrivateXvfb::PrivateXvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 3);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char c = 0;
  std::string number;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

TestLocker::TestLocker(const std::string& display, std::string password)
    : display_(display), password_(std::move(password)) {
  thread_ = std::thread([this] { run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ready_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestLocker::~TestLocker() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void TestLocker::run() {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) {
    ready_ = true;
    return;
  }
  const Window root = DefaultRootWindow(d);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
      holding_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XSync(d, False);
  ready_ = true;

  std::string typed;
  while (!stop_ && holding_) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != KeyPress) continue;
      ++keys_;
      char text[16] = {};
      KeySym keysym = NoSymbol;
      const int n = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
      if (keysym == XK_Return) {
        ++returns_;
        if (typed == password_) {
          locked_ = false;
          XUngrabKeyboard(d, CurrentTime);
          XSync(d, False);
          holding_ = false;
        }
        typed.clear();
      } else if (n > 0) {
        typed.append(text, static_cast<std::size_t>(n));
      }
    }
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&pfd, 1, 20);
  }
  XCloseDisplay(d);
}

}  // namespace locktest
