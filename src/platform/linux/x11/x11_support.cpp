#include "platform/linux/x11/x11_support.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform::x11 {

namespace {

thread_local int* trappedError = nullptr;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event) {
  if (trappedError) {
    if (*trappedError == 0) *trappedError = event->error_code;
    return 0;
  }
  return previousHandler ? previousHandler(display, event) : 0;
}

// Xlib's default I/O error handler ends the process itself. This one returns,
// which hands the decision to each connection's exit handler: ours mark the
// connection lost, everyone else's still exits as before.
int ioErrorHandler(Display*) { return 0; }

void installTrapHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    previousHandler = XSetErrorHandler(trapHandler);
    XSetIOErrorHandler(ioErrorHandler);
  });
}

void markLost(Display*, void* userData) {
  // Returning (instead of exiting) leaves the connection dead but the process alive.
  static_cast<std::atomic<bool>*>(userData)->store(true);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::optional<std::string>& name) {
  installTrapHandler();
  Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display), lost_(std::make_shared<std::atomic<bool>>(false)) {
  XSetIOErrorExitHandler(display_, markLost, lost_.get());
}

Connection::~Connection() { XCloseDisplay(display_); }

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(trappedError) {
  installTrapHandler();
  XSync(display_, False);
  trappedError = &code_;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  trappedError = previous_;
}

int ErrorTrap::sync() {
  XSync(display_, False);
  return code_;
}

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

bool waitForEvents(Display* display, const Wakeup& wakeup, int timeoutMs) {
  XFlush(display);
  if (XPending(display) > 0) return true;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeup.fd(), POLLIN, 0}};
  int result = 0;
  do {
    result = ::poll(fds, 2, timeoutMs);
  } while (result < 0 && errno == EINTR);
  if (result > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    // Let Xlib notice the broken connection and mark it lost.
    XPending(display);
    return false;
  }
  return true;
}

}  // namespace platform::x11
