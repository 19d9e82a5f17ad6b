/*
 * Turns pointer requests into XTest events on the connection that display_ owns, and answers where
 * the displays and the cursor are. Mouse events and scrolling both queue their fake events first
 * and finish with one flushInjected() call. The display object is held by reference, so it has to
 * outlive the sink.
 */
#include "platform/linux/x11_input/x11_pointer_sink.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::x11input {
namespace {

// Core X numbers the left button 1, the middle 2 and the right 3; a button other than right is
// posted as 1.
unsigned int buttonNumber(protocol::MouseButton button) { return button == protocol::MouseButton::right ? 3 : 1; }

// Screen coordinates are 16-bit in the protocol.
std::optional<int> coordinate(double v) {
  // NaN passes through clamp unchanged, and converting it to int is undefined, so it stops here
  // together with the infinities.
  if (!std::isfinite(v)) return std::nullopt;
  // Rounds down, then clamps before the cast: 12.7 gives 12, -0.5 gives -1 and 40000 gives 32767.
  return static_cast<int>(std::clamp(std::floor(v), -32768.0, 32767.0));
}

}  // namespace

std::vector<input::DisplayRect> X11PointerSink::activeDisplayBounds() {
  const auto& displays = display_.displays();
  std::vector<input::DisplayRect> out;
  // at() throws for an id that has no bounds, so order may only list ids that bounds knows.
  for (auto id : displays.order) out.push_back(displays.bounds.at(id));
  return out;
}

std::optional<input::DisplayRect> X11PointerSink::mainDisplayBounds() {
  const auto& displays = display_.displays();
  if (auto it = displays.bounds.find(displays.main); it != displays.bounds.end()) return it->second;
  // Without RandR outputs the whole screen stands in for the display.
  Display* d = display_.display();
  const int screen = DefaultScreen(d);
  return input::DisplayRect{0, 0, static_cast<double>(DisplayWidth(d, screen)),
                            static_cast<double>(DisplayHeight(d, screen))};
}

std::optional<protocol::Point> X11PointerSink::currentLocation() {
  Display* d = display_.display();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  // Xlib wants every output argument, though only the root coordinates are used. It returns False
  // when the pointer is on another X screen than this root.
  if (!XQueryPointer(d, display_.root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return std::nullopt;
  return protocol::Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void X11PointerSink::postMouse(input::PointerEventKind kind, protocol::MouseButton button, protocol::Point at,
                               int /*clickState*/) {
  auto x = coordinate(at.x), y = coordinate(at.y);
  if (!x || !y) return;
  Display* d = display_.display();
  // The motion goes first for every kind, so a press or release lands at its own position even if
  // no move came before it.
  XTestFakeMotionEvent(d, DefaultScreen(d), *x, *y, CurrentTime);
  switch (kind) {
    case input::PointerEventKind::down:
      XTestFakeButtonEvent(d, buttonNumber(button), True, CurrentTime);
      break;
    case input::PointerEventKind::up:
      XTestFakeButtonEvent(d, buttonNumber(button), False, CurrentTime);
      break;
    case input::PointerEventKind::moved:
    case input::PointerEventKind::dragged:
      break;  // the server knows which buttons are down
  }
  display_.flushInjected();
}

void X11PointerSink::postScroll(std::int32_t vertical, std::int32_t horizontal) {
  Display* d = display_.display();
  // One wheel step is a press and a release. The cap applies to each axis by itself: 250 steps
  // become 100 clicks.
  auto clicks = [d](unsigned int button, std::int32_t steps) {
    for (std::int32_t i = 0; i < std::min(steps, maxWheelSteps); ++i) {
      XTestFakeButtonEvent(d, button, True, CurrentTime);
      XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
  };
  // Buttons 4/5 scroll up/down, 6/7 left/right.
  if (vertical > 0) clicks(4, vertical);
  // Negating INT32_MIN would overflow, so it becomes INT32_MAX, which the cap cuts anyway; -3
  // gives three clicks of button 5.
  if (vertical < 0) clicks(5, vertical == INT32_MIN ? INT32_MAX : -vertical);
  if (horizontal > 0) clicks(6, horizontal);
  if (horizontal < 0) clicks(7, horizontal == INT32_MIN ? INT32_MAX : -horizontal);
  display_.flushInjected();
}

}  // namespace platform::x11input
