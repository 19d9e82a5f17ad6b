#pragma once
// A window of another X client over the host's, for the tests and the
// benchmark that look at what the window does while it is covered.
#include <X11/Xlib.h>

#include <string>

namespace e2e_window {

// Another client's window over the whole screen, as another application's
// window stacked over the host's.
class Cover {
 public:
  explicit Cover(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                            DisplayHeight(display_, DefaultScreen(display_)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Cover() {
    if (display_) XCloseDisplay(display_);
  }
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;
  bool shown() const { return display_ && window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace e2e_window
