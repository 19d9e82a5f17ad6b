/*
 * Watches one X display on a thread of its own and delivers a notification when it goes to sleep
 * or wakes. The thread connects, takes a first reading, then waits for X events, the poll interval
 * or a stop, and reads again after each wait. A lost connection ends the inner loop, and the outer
 * one connects anew while keeping the last known state.
 */
#include "platform/linux/system_dbus/x11_display_sleep.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/executor.hpp"
#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::system_dbus {

namespace {

// Xlib ends the process after a lost connection unless this handler is replaced. This one only
// records the loss and returns, so the code must check the flag before it uses the display again.
void markLost(Display* display, void* lost) {
  static_cast<bool*>(lost)[0] = true;
  xconnect::noteServerLost(display);
}

// One connection and what is known through it. Xlib keeps the address of `lost`, so the object
// must stay in place while the display is open.
struct Watched {
  Display* display = nullptr;
  bool lost = false;
  bool screenSaver = false;  // the extension is there
  int screenSaverEvent = 0;
  bool dpms = false;
  bool saverOn = false;

  ~Watched() {
    if (display) xconnect::closeDisplay(display);
  }
  bool open(const std::string& name) {
    display = xconnect::openDisplay(name);
    if (!display) return false;
    XSetIOErrorExitHandler(display, markLost, &lost);
    int error = 0;
    screenSaver = XScreenSaverQueryExtension(display, &screenSaverEvent, &error) != 0;
    if (screenSaver) {
      for (int s = 0; s < ScreenCount(display); ++s) {
        // Events are asked for before the state is read, so a change between the two still arrives
        // as an event.
        XScreenSaverSelectInput(display, RootWindow(display, s), ScreenSaverNotifyMask);
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info && XScreenSaverQueryInfo(display, RootWindow(display, s), info) && info->state == ScreenSaverOn)
          saverOn = true;
        if (info) XFree(info);
      }
    }
    int dpmsEvent = 0;
    dpms = DPMSQueryExtension(display, &dpmsEvent, &error) && DPMSCapable(display);
    return !lost;
  }
  void readEvents() {
    while (!lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (screenSaver && event.type == screenSaverEvent)
        saverOn = reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state == ScreenSaverOn;
    }
  }
  bool asleep() {
    bool off = false;
    if (dpms && !lost) {
      CARD16 level = DPMSModeOn;
      BOOL enabled = False;
      // Standby, suspend and off all count as asleep, but only while DPMS is enabled.
      if (DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn) off = true;
    }
    return off || saverOn;
  }
};

}  // namespace

std::optional<std::string> x11DisplayFromEnvironment() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::nullopt;
  return std::string(name);
}

// The thread is the last member, so the stop descriptor and the flag are set up before run() can
// use them.
X11DisplaySleepWatch::X11DisplaySleepWatch(std::string display, Deliver deliver, std::chrono::milliseconds pollInterval)
    : display_(std::move(display)), deliver_(std::move(deliver)), pollInterval_(pollInterval),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

X11DisplaySleepWatch::~X11DisplaySleepWatch() {
  const std::uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
    // Without the eventfd the loop still sees the stop at its next poll.
  }
  thread_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void X11DisplaySleepWatch::run() {
  platform::setCurrentThreadName("display-sleep");
  const int timeout = static_cast<int>(pollInterval_.count());
  // Kept across reconnections: asleep before a loss and awake after it still delivers
  // displaysWoke. The first reading only sets the state.
  std::optional<bool> asleep;
  auto stopped = [this](int fd, int ms) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    ::poll(fds, fd >= 0 ? 2 : 1, ms);
    return stopFd_ < 0 || (fds[0].revents & POLLIN) != 0;
  };
  for (;;) {
    Watched watched;
    if (!watched.open(display_)) {
      watching_ = false;
      if (stopped(-1, timeout)) return;
      continue;
    }
    auto report = [&] {
      const bool now = watched.asleep();
      // The query itself can find the connection lost; its result is then dropped.
      if (watched.lost) return;
      if (asleep && *asleep != now && deliver_)
        deliver_(now ? app::SystemNotification::displaysSlept : app::SystemNotification::displaysWoke);
      asleep = now;
    };
    report();
    watching_ = !watched.lost;
    while (!watched.lost) {
      // Waiting for DPMS replies can move events into Xlib's queue, where they no longer wake
      // poll; the timeout bounds their delay.
      if (stopped(ConnectionNumber(watched.display), timeout)) return;
      watched.readEvents();
      report();
    }
    watching_ = false;
  }
}

}  // namespace platform::system_dbus
