/*
 * Watches two root window properties on a private X connection and reports changes through a
 * callback on the executor. open() prepares the connection and the stop descriptor before it
 * starts the thread; from then until the join, only that thread uses the connection. The
 * destructor silences queued callbacks, wakes the thread, joins it and only then closes what it
 * was using.
 */
#include "platform/linux/x11_input/x11_workspace_watch.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <thread>

#include "platform/linux/x11_input/x11_input_support.hpp"

namespace platform::x11input {

// The connection is read on a thread of its own; changes hop to the executor.
struct X11WorkspaceWatch::State {
  Executor executor;
  std::function<void()> changed;
  Display* display = nullptr;
  Atom clientList = None;
  Atom activeWindow = None;
  int stopFd = -1;
  // Shared separately from State because a posted handler holds its own copy and may run after
  // State is gone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::thread thread;

  // Whether a relevant property changed among the queued events.
  bool drain() {
    bool relevant = false;
    // Empties the queue completely: events Xlib has already read from the socket no longer make
    // poll() wake up.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify &&
          (event.xproperty.atom == clientList || event.xproperty.atom == activeWindow))
        relevant = true;
    }
    return relevant;
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
      // Draining comes before polling, so events already queued are not slept on. Ten property
      // changes in one drain post a single callback.
      if (drain())
        boost::asio::post(executor, [alive = alive, changed = changed] {
          if (*alive && changed) changed();
        });
      // Waits without a timeout; a failed call, such as one interrupted by a signal, goes round
      // again.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      // A lost X connection ends the thread quietly; the destructor still joins it.
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
    }
  }
};

std::unique_ptr<X11WorkspaceWatch> X11WorkspaceWatch::open(Executor executor, std::function<void()> changed,
                                                           const std::optional<std::string>& name) {
  Display* display = openDisplay(name);
  if (!display) return nullptr;
  auto state = std::make_shared<State>();
  state->executor = std::move(executor);
  state->changed = std::move(changed);
  state->display = display;
  state->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // State has no destructor that closes the display, so this early exit must do it by hand.
  if (state->stopFd < 0) {
    closeDisplay(display);
    return nullptr;
  }
  state->clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  state->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XFlush(display);
  // The raw pointer stays valid because the destructor joins the thread before state_ lets go of
  // State.
  state->thread = std::thread([raw = state.get()] { raw->run(); });
  return std::unique_ptr<X11WorkspaceWatch>(new X11WorkspaceWatch(std::move(state)));
}

X11WorkspaceWatch::~X11WorkspaceWatch() {
  *state_->alive = false;
  // Adding 1 to the eventfd counter makes it readable, which ends the endless poll; without it the
  // join below would not return.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state_->stopFd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->stopFd);
  closeDisplay(state_->display);
}

}  // namespace platform::x11input
