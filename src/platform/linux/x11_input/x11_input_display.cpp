/*
 * Owns the X connection the input code works on: `open` refuses a server without XTest or XKB,
 * while RandR and the screen saver extension are optional. Change notices queue on the connection
 * until `pump` drains them, which marks the cached display list stale or raises the keyboard
 * generation that callers compare with the one they last saw. `displays` pumps first and rereads
 * RandR only when the list is stale. `flushInjected` stamps the time of a send, and
 * `localIdleSeconds` sets that stamp against the server's idle time.
 */
#include "platform/linux/x11_input/x11_input_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <time.h>

#include <algorithm>
#include <limits>

#include "platform/linux/x11_input/x11_input_support.hpp"

namespace platform::x11input {

const char* describe(X11InputError error) {
  switch (error) {
    case X11InputError::cannotOpenDisplay: return "cannotOpenDisplay";
    case X11InputError::noXTest: return "noXTest";
    case X11InputError::noXkb: return "noXkb";
  }
  return "unknown";
}

// A failure after connecting closes the display before returning, since no object owns it yet;
// ownership passes to the result only on the last line. `error` may be null and is left untouched
// on success.
std::unique_ptr<X11InputDisplay> X11InputDisplay::open(const std::optional<std::string>& name, X11InputError* error) {
  auto fail = [error](X11InputError e) {
    if (error) *error = e;
    return nullptr;
  };
  Display* display = openDisplay(name);
  if (!display) return fail(X11InputError::cannotOpenDisplay);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    closeDisplay(display);
    return fail(X11InputError::noXTest);
  }
  int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
    closeDisplay(display);
    return fail(X11InputError::noXkb);
  }
  int randrEvent = -1, randrError = 0;
  if (XRRQueryExtension(display, &randrEvent, &randrError)) {
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    // -1 marks RandR as absent, which `pump` and `readDisplays` test for; a real event base is
    // never negative.
    randrEvent = -1;
  }
  XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask);
  // Narrows state notices to group changes; otherwise every press of a modifier would raise the
  // keyboard generation and make cached layouts look outdated.
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbGroupStateMask);
  return std::unique_ptr<X11InputDisplay>(new X11InputDisplay(display, randrEvent, xkbEvent));
}

X11InputDisplay::X11InputDisplay(Display* display, int randrEvent, int xkbEvent)
    : display_(display), root_(DefaultRootWindow(display)), randrEventBase_(randrEvent), xkbEventBase_(xkbEvent) {
  int saverEvent = 0, saverError = 0;
  screenSaver_ = XScreenSaverQueryExtension(display, &saverEvent, &saverError) != 0;
}

namespace {

std::uint64_t monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The server takes our input a moment after we flush it; an event more than
// this after ours is somebody else's.
constexpr double ownInputSlack = 0.25;

}  // namespace

void X11InputDisplay::flushInjected() {
  XFlush(display_);
  lastInjectedNanos_ = monotonicNanos();
}

// With our input 10 s ago and a server idle time of 3 s, 3.25 is below 10, so another event came
// after ours and the answer is 3. With ours 2 s ago and an idle time of 1.9 s, 2.15 is not below
// 2, so the last event counts as ours and the answer is 2.
double X11InputDisplay::localIdleSeconds() {
  constexpr double unknown = std::numeric_limits<double>::infinity();
  if (!screenSaver_) return unknown;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return unknown;
  const bool read = XScreenSaverQueryInfo(display_, root_, info) != 0;
  const double serverIdle = static_cast<double>(info->idle) / 1000.0;
  XFree(info);
  if (!read) return unknown;
  if (!lastInjectedNanos_) return serverIdle;
  const double sinceOurs = static_cast<double>(monotonicNanos() - *lastInjectedNanos_) / 1e9;
  if (serverIdle + ownInputSlack < sinceOurs) return serverIdle;
  return std::max(serverIdle, sinceOurs);
}

X11InputDisplay::~X11InputDisplay() { closeDisplay(display_); }

void X11InputDisplay::pump() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (randrEventBase_ >= 0 &&
        (event.type == randrEventBase_ + RRScreenChangeNotify || event.type == randrEventBase_ + RRNotify)) {
      // Xlib keeps its own copy of the screen size, which goes out of date unless it is handed the
      // event.
      XRRUpdateConfiguration(&event);
      displaysStale_ = true;
    } else if (event.type == xkbEventBase_) {
      // Per-key auto-repeat changes, which every held key makes, arrive as
      // map notices of key behaviours only: they change no layout.
      const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
      constexpr unsigned layoutParts = XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbKeyActionsMask |
                                       XkbVirtualModsMask | XkbVirtualModMapMask;
      // All XKB events share one event type and `xkb_type` tells them apart; anything other than a
      // map notice counts as a change here.
      if (xkb->xkb_type != XkbMapNotify ||
          (reinterpret_cast<const XkbMapNotifyEvent*>(&event)->changed & layoutParts) != 0)
        ++keyboardGeneration_;
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      ++keyboardGeneration_;
    }
  }
}

const X11InputDisplay::Displays& X11InputDisplay::displays() {
  pump();
  if (displaysStale_) readDisplays();
  return displays_;
}

void X11InputDisplay::readDisplays() {
  // Cleared before reading, so a failed query leaves the list empty until the next notice instead
  // of being retried on each call.
  displaysStale_ = false;
  displays_ = {};
  if (randrEventBase_ < 0) return;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
  if (!resources) return;
  const RROutput primary = XRRGetOutputPrimary(display_, root_);
  for (int i = 0; i < resources->noutput && displays_.order.size() < 16; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
    if (!output) continue;
    if (output->connection != RR_Disconnected && output->crtc != 0) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc)) {
        if (crtc->width > 0 && crtc->height > 0) {
          const auto id = static_cast<std::uint32_t>(resources->outputs[i]);
          displays_.bounds[id] = {static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                                  static_cast<double>(crtc->width), static_cast<double>(crtc->height)};
          displays_.order.push_back(id);
          if (resources->outputs[i] == primary) displays_.main = id;
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  // Main is still 0 when the primary output is unset, inactive or beyond the sixteen listed; the
  // first listed output then stands in.
  if (displays_.main == 0 && !displays_.order.empty()) displays_.main = displays_.order.front();
}

}  // namespace platform::x11input
