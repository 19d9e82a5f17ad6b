/*
 * Waits for input on the X connection, another descriptor or both, flushing queued requests first
 * so the server can answer them.
 */
#include "platform/linux/x11_input/x11_input_support.hpp"

#include <poll.h>

#include <cerrno>

namespace platform::x11input {

void waitReadable(Display* display, int fd, int timeoutMs) {
  if (display) {
    XFlush(display);
    // Events Xlib has already read into its queue would not wake poll.
    if (XPending(display) > 0) return;
  }
  // Without a connection only `fd` is waited for.
  pollfd fds[2] = {{fd, POLLIN, 0}, {-1, 0, 0}};
  if (display) fds[1] = {ConnectionNumber(display), POLLIN, 0};
  const nfds_t count = (fd >= 0 ? 1 : 0) + (display ? 1 : 0);
  pollfd* first = fd >= 0 ? fds : fds + 1;
  int result = 0;
  do {
    result = ::poll(first, count, timeoutMs);
  } while (result < 0 && errno == EINTR);
}

}  // namespace platform::x11input
