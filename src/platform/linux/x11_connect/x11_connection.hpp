#pragma once
// Opening X connections for the host's X11 libraries. Includes Xlib, so only
// .cpp files of the platform's X11 folders include it.
#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "platform/linux/x11_connect/server_loss.hpp"

namespace platform::xconnect {

// Opens a connection (the default display when `name` is empty); nullptr
// when the server cannot be reached. A protocol error on a connection opened
// here never ends the process: outside an ErrorTrap it is dropped. Nor does
// a lost server: Xlib's I/O error handler is made to return, and each
// connection's exit handler notes the loss (noteServerLost) and returns, so
// Xlib never calls exit() from whichever thread found the loss. An exit
// handler set later in its place must call noteServerLost itself.
Display* openDisplay(const std::optional<std::string>& name);
// A connection that lost its server is not closed through Xlib, which would
// wait for it: only its socket is.
void closeDisplay(Display* display);

// Marks `display` lost; the first loss of the process logs and acts.
void noteServerLost(Display* display);
// True once `display` (opened here or adopted) has lost its server.
bool serverLost(Display* display);

// Catches protocol errors of the calling thread's requests while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server's answers so far; the first error code, or 0.
  int sync();

 private:
  Display* display_;
  int code_ = 0;
  int* previous_;
};

}  // namespace platform::xconnect
