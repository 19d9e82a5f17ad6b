#include "x11/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>

namespace x11test {

Painter::Painter(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}

Painter::~Painter() {
  if (display_) XCloseDisplay(display_);
}

void Painter::fill(int x, int y, unsigned width, unsigned height, unsigned long rgb) {
  Window root = DefaultRootWindow(display_);
  GC gc = XCreateGC(display_, root, 0, nullptr);
  XSetForeground(display_, gc, rgb);
  XSetSubwindowMode(display_, gc, IncludeInferiors);
  XFillRectangle(display_, root, gc, x, y, width, height);
  XFreeGC(display_, gc);
  XSync(display_, False);
}

void Painter::setBackground(unsigned long rgb) {
  Window root = DefaultRootWindow(display_);
  XSetWindowBackground(display_, root, rgb);
  XClearWindow(display_, root);
  XSync(display_, False);
}

unsigned long Painter::showWindow(int x, int y, unsigned width, unsigned height, unsigned long rgb) {
  Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, rgb);
  XMapWindow(display_, window);
  XSync(display_, False);
  return window;
}

void Painter::moveWindow(unsigned long window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  XSync(display_, False);
}

void Painter::movePointer(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

void Painter::setPrimaryOutput(unsigned long output) {
  XRRSetOutputPrimary(display_, DefaultRootWindow(display_), output);
  XSync(display_, False);
}

void Painter::setRootCursor(unsigned shape) {
  Cursor cursor = XCreateFontCursor(display_, shape);
  XDefineCursor(display_, DefaultRootWindow(display_), cursor);
  XSync(display_, False);
}

int ClientSlots::takeAll() {
  int taken = 0;
  while (held_.size() < 4096) {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) break;
    held_.push_back(display);
    ++taken;
  }
  return taken;
}

void ClientSlots::release() {
  for (Display* display : held_) XCloseDisplay(display);
  held_.clear();
}

}  // namespace x11test
