#pragma once
// The host thread's X connection for synthesised input: XTest events, the
// RandR display list and XKB keyboard state, with change notices that keep
// the cached display list and layout identifier fresh.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/display_rect.hpp"

struct _XDisplay;

namespace platform::x11input {

enum class X11InputError { cannotOpenDisplay, noXTest, noXkb };
const char* describe(X11InputError error);

class X11InputDisplay {
 public:
  // The display named like $DISPLAY (none: $DISPLAY itself).
  static std::unique_ptr<X11InputDisplay> open(const std::optional<std::string>& name, X11InputError* error = nullptr);
  ~X11InputDisplay();
  X11InputDisplay(const X11InputDisplay&) = delete;
  X11InputDisplay& operator=(const X11InputDisplay&) = delete;

  _XDisplay* display() const { return display_; }
  unsigned long root() const { return root_; }

  // Reads queued notices; never blocks.
  void pump();

  // Sends the input synthesised so far and notes when: the server counts it
  // as input like any other, but it is not the owner's.
  void flushInjected();
  // Seconds since the last event of the machine's own input devices, from
  // the server's idle time with this connection's own input left out; when
  // our input came last, the time since it (the owner's is older still).
  // Infinity when the server cannot tell.
  double localIdleSeconds();
  // Bumped by every keyboard-mapping, layout or group change.
  std::uint64_t keyboardGeneration() const { return keyboardGeneration_; }

  // Active RandR outputs (at most 16) by output identifier, and the primary
  // one (else the first). Empty when RandR reports nothing.
  struct Displays {
    std::map<std::uint32_t, input::DisplayRect> bounds;
    std::vector<std::uint32_t> order;
    std::uint32_t main = 0;
  };
  const Displays& displays();

 private:
  X11InputDisplay(_XDisplay* display, int randrEvent, int xkbEvent);
  void readDisplays();

  _XDisplay* display_;
  unsigned long root_;
  int randrEventBase_;
  int xkbEventBase_;
  std::uint64_t keyboardGeneration_ = 1;
  bool displaysStale_ = true;
  bool screenSaver_ = false;
  std::optional<std::uint64_t> lastInjectedNanos_;
  Displays displays_;
};

}  // namespace platform::x11input
