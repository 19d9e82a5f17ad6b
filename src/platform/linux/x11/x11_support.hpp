#pragma once
// Internal to platform_x11: connections and error trapping. Includes Xlib,
// so only this folder's .cpp files include it.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11_connect/x11_connection.hpp"

namespace platform::x11 {

// A connection of one thread. A lost server does not end the process: the
// connection is marked lost and every later call returns at once.
class Connection {
 public:
  static std::unique_ptr<Connection> open(const std::optional<std::string>& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  bool lost() const { return lost_->load(); }

 private:
  explicit Connection(Display* display);
  Display* display_;
  // Shared with the exit handler, which may run inside any Xlib call.
  std::shared_ptr<std::atomic<bool>> lost_;
};

using xconnect::ErrorTrap;

// An eventfd that wakes a thread blocked in poll().
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void signal();
  void drain();

 private:
  int fd_;
};

// Waits until the connection has events, the wakeup fires or the timeout
// (negative: none) passes. False when the connection broke.
bool waitForEvents(Display* display, const Wakeup& wakeup, std::chrono::nanoseconds timeout);

}  // namespace platform::x11
