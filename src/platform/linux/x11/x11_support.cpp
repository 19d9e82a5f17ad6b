#include "platform/linux/x11/x11_support.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::x11 {

namespace {

void markLost(Display* display, void* userData) {
  // Returning (instead of exiting) leaves the connection dead but the process alive.
  static_cast<std::atomic<bool>*>(userData)->store(true);
  xconnect::noteServerLost(display);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::optional<std::string>& name) {
  Display* display = xconnect::openDisplay(name);
  if (!display) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), lost_(std::make_shared<std::atomic<bool>>(false)) {
  XSetIOErrorExitHandler(display_, markLost, lost_.get());
}

Connection::~Connection() { xconnect::closeDisplay(display_); }

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void Wakeup::signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
}

void Wakeup::drain() {
  std::uint64_t value = 0;
  [[maybe_unused]] auto read = ::read(fd_, &value, sizeof value);
}

bool waitForEvents(Display* display, const Wakeup& wakeup, std::chrono::nanoseconds timeout) {
  XFlush(display);
  if (XPending(display) > 0) return true;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeup.fd(), POLLIN, 0}};
  // To the nanosecond: a capture paced to its frame interval wakes when the
  // interval ends, not up to a millisecond later.
  const auto count = std::max<std::int64_t>(timeout.count(), 0);
  const timespec wait{static_cast<time_t>(count / 1'000'000'000), static_cast<long>(count % 1'000'000'000)};
  int result = 0;
  do {
    result = ::ppoll(fds, 2, timeout.count() < 0 ? nullptr : &wait, nullptr);
  } while (result < 0 && errno == EINTR);
  if (result > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    // Let Xlib notice the broken connection and mark it lost.
    XPending(display);
    return false;
  }
  return true;
}

}  // namespace platform::x11
