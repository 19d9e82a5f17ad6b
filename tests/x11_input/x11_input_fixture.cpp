#include "x11_input/x11_input_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>

namespace x11input_test {

namespace {

Atom atomOf(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

Probe::Probe(const std::string& name, bool actAsWindowManager)
    : display_(XOpenDisplay(name.c_str())), windowManager_(actAsWindowManager) {
  if (!display_) return;
  Display* d = display_;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, screenWidth, screenHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(d, window_);
  XEvent event;
  do XNextEvent(d, &event);
  while (event.type != MapNotify);
  XSetInputFocus(d, window_, RevertToParent, CurrentTime);
  if (windowManager_) XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
}

Probe::~Probe() {
  if (display_) XCloseDisplay(display_);
}

std::vector<ProbeEvent> Probe::collectUntil(const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                                            std::chrono::milliseconds timeout) {
  std::vector<ProbeEvent> events;
  Display* d = display_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(events)) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      ProbeEvent p{};
      switch (e.type) {
        case ButtonPress:
        case ButtonRelease:
          p.kind = e.type == ButtonPress ? ProbeEvent::Kind::buttonPress : ProbeEvent::Kind::buttonRelease;
          p.x = e.xbutton.x_root;
          p.y = e.xbutton.y_root;
          p.detail = e.xbutton.button;
          events.push_back(p);
          break;
        case KeyPress:
        case KeyRelease: {
          p.kind = e.type == KeyPress ? ProbeEvent::Kind::keyPress : ProbeEvent::Kind::keyRelease;
          p.detail = e.xkey.keycode;
          char buffer[32];
          KeySym sym = NoSymbol;
          const int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
          p.keysym = sym;
          if (n > 0) p.text.assign(buffer, static_cast<std::size_t>(n));
          events.push_back(p);
          break;
        }
        case MappingNotify:
          XRefreshKeyboardMapping(&e.xmapping);
          break;
        case ClientMessage: {
          p.kind = ProbeEvent::Kind::clientMessage;
          p.window = e.xclient.window;
          if (char* n = XGetAtomName(d, e.xclient.message_type)) {
            p.messageType = n;
            XFree(n);
          }
          if (windowManager_ && p.messageType == "_NET_ACTIVE_WINDOW") {
            for (auto client : clients_)
              if (client == p.window) setActive(p.window);
          }
          events.push_back(p);
          break;
        }
        default:
          break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 20)));
  }
  return events;
}

std::vector<ProbeEvent> Probe::collect(std::chrono::milliseconds span) {
  return collectUntil([](const auto&) { return false; }, span);
}

unsigned long Probe::addClient(const std::string& windowClass, std::uint32_t iconWidth, std::uint32_t iconHeight,
                               std::uint32_t argb) {
  Display* d = display_;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XClassHint hint;
  std::string name = windowClass;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(d, w, &hint);
  if (iconWidth > 0) {
    std::vector<long> icon{static_cast<long>(iconWidth), static_cast<long>(iconHeight)};
    icon.insert(icon.end(), static_cast<std::size_t>(iconWidth) * iconHeight, static_cast<long>(argb));
    XChangeProperty(d, w, atomOf(d, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  clients_.push_back(w);
  publishClients();
  return w;
}

void Probe::publishClients() {
  Display* d = display_;
  std::vector<long> list(clients_.begin(), clients_.end());
  XChangeProperty(d, DefaultRootWindow(d), atomOf(d, "_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
  XSync(d, False);
}

void Probe::setActive(unsigned long window) {
  Display* d = display_;
  long value = static_cast<long>(window);
  XChangeProperty(d, DefaultRootWindow(d), atomOf(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(d, False);
}

std::optional<bool> serverRepeatsKey(const std::string& display, unsigned long keysym) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(d, keysym);
  XKeyboardState state;
  XGetKeyboardControl(d, &state);
  XCloseDisplay(d);
  if (code == 0) return std::nullopt;
  return ((state.auto_repeats[code / 8] >> (code % 8)) & 1) != 0;
}

void setServerRepeatsKey(const std::string& display, unsigned long keysym, bool on) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XKeyboardControl control;
  control.key = XKeysymToKeycode(d, keysym);
  control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBKey | KBAutoRepeatMode, &control);
  XSync(d, False);
  XCloseDisplay(d);
}

std::optional<bool> serverKeyDown(const std::string& display, unsigned long keysym) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(d, keysym);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  if (code == 0) return std::nullopt;
  return ((keys[code / 8] >> (code % 8)) & 1) != 0;
}

bool keysymBound(const std::string& display, unsigned long keysym) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const KeyCode code = XKeysymToKeycode(d, keysym);
  XCloseDisplay(d);
  return code != 0;
}

}  // namespace x11input_test
