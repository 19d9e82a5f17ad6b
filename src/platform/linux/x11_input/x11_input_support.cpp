#include "platform/linux/x11_input/x11_input_support.hpp"

#include <poll.h>

#include <cerrno>

namespace platform::x11input {

void waitReadable(Display* display, int fd, int timeoutMs) {
  XFlush(display);
  if (XPending(display) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {fd, POLLIN, 0}};
  int result = 0;
  do {
    result = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
  } while (result < 0 && errno == EINTR);
}

}  // namespace platform::x11input
