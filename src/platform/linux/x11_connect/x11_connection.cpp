#include "platform/linux/x11_connect/x11_connection.hpp"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "platform/log.hpp"

namespace platform::xconnect {
namespace {

thread_local int* trappedError = nullptr;
// The connection this thread is closing: already out of ownDisplays, whose
// address another thread's new connection may take at any moment.
thread_local Display* closing = nullptr;
XErrorHandler previousHandler = nullptr;
std::mutex displaysLock;
std::set<Display*> ownDisplays;

int errorHandler(Display* display, XErrorEvent* event) {
  if (trappedError) {
    if (*trappedError == 0) *trappedError = event->error_code;
    return 0;
  }
  if (display == closing) return 0;
  {
    std::lock_guard guard(displaysLock);
    if (ownDisplays.contains(display)) return 0;  // a vanished window or the like: not fatal
  }
  return previousHandler ? previousHandler(display, event) : 0;
}

int ioErrorHandler(Display*) { return 0; }

std::set<Display*> lostDisplays;  // under displaysLock
// Lost connections left unclosed, still referenced: memory kept on purpose.
std::vector<Display*> abandonedDisplays;  // under displaysLock
std::atomic<void (*)()> lostAction{nullptr};
std::atomic<bool> anyLost{false};
// Connections opened elsewhere (the window toolkit's), under displaysLock.
std::set<Display*> adoptedDisplays;

void exitHandler(Display* display, void*) {
  noteServerLost(display);
  bool adopted = false;
  {
    std::lock_guard guard(displaysLock);
    adopted = adoptedDisplays.contains(display);
  }
  if (!adopted) return;
  // Xlib runs this with the connection held for the calling thread, and
  // once it returns, Xlib has no request buffer left for it: the next
  // extension request of the toolkit's code (its renderer's shared-memory
  // presentation) writes through a null pointer. Our own code checks
  // serverLost before each request; the toolkit's cannot. Parked here, this
  // thread keeps the connection held, so every other thread's next request
  // on it waits too, while the program ends from the loss's action.
  for (;;) ::pause();
}

// True for the one call that logged.
bool logLossOnce() {
  if (anyLost.exchange(true)) return false;
  platform::makeLogger("lifecycle").notice("The X server went away; the host ends");
  return true;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previousHandler = XSetErrorHandler(errorHandler);
    XSetIOErrorHandler(ioErrorHandler);
  });
}

// The client libraries of these extensions keep their per-process record in
// a static that the first caller creates without a lock; two threads meeting
// there lose one record and its displays. Creating them all here, once,
// before any connection is handed out, leaves later calls only the locked
// per-display lookups.
void readyExtensions(Display* display) {
  static std::once_flag once;
  std::call_once(once, [display] {
    int event = 0, error = 0, major = 0, minor = 0;
    XTestQueryExtension(display, &event, &error, &major, &minor);
    XShmQueryExtension(display);
    DPMSQueryExtension(display, &event, &error);
    XScreenSaverQueryExtension(display, &event, &error);
    // XInput's record is made by its first call; the capture asks for 2.0.
    int opcode = 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
      int xiMajor = 2, xiMinor = 0;
      XIQueryVersion(display, &xiMajor, &xiMinor);
    }
  });
}

}  // namespace

Display* openDisplay(const std::optional<std::string>& name) {
  installHandlers();
  Display* display = XOpenDisplay(name ? name->c_str() : nullptr);
  if (!display) return nullptr;
  XSetIOErrorExitHandler(display, exitHandler, nullptr);
  readyExtensions(display);
  std::lock_guard guard(displaysLock);
  ownDisplays.insert(display);
  return display;
}

void closeDisplay(Display* display) {
  if (!display) return;
  {
    std::lock_guard guard(displaysLock);
    ownDisplays.erase(display);
    // Closing a connection whose server went away waits for answers that
    // never come; its memory is left, and only its socket closed.
    if (lostDisplays.erase(display) > 0) {
      ::close(ConnectionNumber(display));
      abandonedDisplays.push_back(display);
      return;
    }
  }
  closing = display;
  XCloseDisplay(display);
  closing = nullptr;
}

void onServerLost(void (*action)()) { lostAction.store(action); }

void noteServerLost(Display* display) {
  {
    std::lock_guard guard(displaysLock);
    lostDisplays.insert(display);
  }
  if (!logLossOnce()) return;
  if (auto action = lostAction.load()) action();
}

void logServerLost() { (void)logLossOnce(); }

bool serverLost(Display* display) {
  std::lock_guard guard(displaysLock);
  return lostDisplays.contains(display);
}

void adoptDisplay(void* xlibDisplay) {
  auto* display = static_cast<Display*>(xlibDisplay);
  if (!display) return;
  installHandlers();
  {
    std::lock_guard guard(displaysLock);
    adoptedDisplays.insert(display);
  }
  XSetIOErrorHandler(ioErrorHandler);
  XSetIOErrorExitHandler(display, exitHandler, nullptr);
}

bool anyServerLost() { return anyLost.load(); }

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(trappedError) {
  installHandlers();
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

}  // namespace platform::xconnect
