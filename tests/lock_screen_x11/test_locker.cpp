#include "test_locker.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>

namespace locktest {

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
