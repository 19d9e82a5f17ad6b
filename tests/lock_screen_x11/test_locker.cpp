/*
 * Runs a keyboard-grabbing lock screen on its own thread: the constructor starts run() and waits
 * for it to report, and run() turns key presses into UTF-8 text until Return compares that text
 * with the password. A match gives the keyboard back and ends the loop. The Display stays local to
 * run(), so the two threads share just the atomics and the two strings, which are set before the
 * thread starts.
 */
#include "test_locker.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdint>

namespace locktest {

namespace {

// What a key of this keysym types, as UTF-8: Latin-1 keysyms and Unicode
// ones (0x01000000 plus the code point); nothing for the others.
std::string typedText(KeySym keysym) {
  std::uint32_t c = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) c = std::uint32_t(keysym);
  else if ((keysym & 0xff000000) == 0x01000000) c = std::uint32_t(keysym & 0x00ffffff);
  else return {};
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // U+00E9 becomes 0xC3 0xA9: the top bits give 0xC0 | 0x03, the low six 0x80 | 0x29.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

TestLocker::TestLocker(const std::string& display, std::string password)
    : display_(display), password_(std::move(password)) {
  thread_ = std::thread([this] { run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // run() sets ready_ on failure too, so a display that won't open ends this wait early.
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
    // XPending also counts events Xlib has already read off the socket, which the poll below would
    // not report.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      // As a locker does: a key bound anew is read by the next lookup.
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != KeyPress) continue;
      ++keys_;
      char text[16] = {};
      KeySym keysym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
      if (keysym == XK_Return) {
        ++returns_;
        if (typed == password_) {
          locked_ = false;
          XUngrabKeyboard(d, CurrentTime);
          // Waits until the server has handled the ungrab, so whoever sees holding_ turn false
          // finds the keyboard released.
          XSync(d, False);
          holding_ = false;
        }
        typed.clear();
      } else {
        typed += typedText(keysym);
      }
    }
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&pfd, 1, 20);
  }
  XCloseDisplay(d);
}

}  // namespace locktest
