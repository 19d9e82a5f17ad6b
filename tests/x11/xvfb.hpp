#pragma once
// The private Xvfb of the X11 tests (1280 × 720 unless told otherwise) and
// plain drawing on it.
#include <optional>
#include <string>
#include <vector>

#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

struct _XDisplay;

namespace x11test {

using testsupport::waitFor;
using Xvfb = testsupport::Xvfb;

// Plain Xlib drawing on the root window (Xlib stays out of this header: its
// macros clash with GoogleTest's).
class Painter {
 public:
  explicit Painter(const std::string& name);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  bool ok() const { return display_ != nullptr; }

  void fill(int x, int y, unsigned width, unsigned height, unsigned long rgb);
  // The colour the server paints wherever no window covers the screen.
  void setBackground(unsigned long rgb);
  // A plain window of one colour, shown at once (there is no window manager).
  unsigned long showWindow(int x, int y, unsigned width, unsigned height, unsigned long rgb);
  void moveWindow(unsigned long window, int x, int y);
  void movePointer(int x, int y);
  void setPrimaryOutput(unsigned long output);
  // Replaces the root window's cursor by a 16 x 16 font cursor of `shape`.
  void setRootCursor(unsigned shape);

 private:
  ::_XDisplay* display_;
};

// Holds every connection the server still accepts, so that the next client
// is refused; `release` lets them go.
class ClientSlots {
 public:
  explicit ClientSlots(std::string name) : name_(std::move(name)) {}
  ~ClientSlots() { release(); }
  ClientSlots(const ClientSlots&) = delete;
  ClientSlots& operator=(const ClientSlots&) = delete;
  // Takes the free slots (a few thousand at most); how many it took.
  int takeAll();
  void release();

 private:
  std::string name_;
  std::vector<::_XDisplay*> held_;
};

}  // namespace x11test
