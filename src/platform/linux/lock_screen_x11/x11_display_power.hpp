#pragma once
// Whether the X screen's monitors are powered down (DPMS standby, suspend or
// off). Own connection, host thread only.
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace platform::lockscreenx11 {

class X11DisplayPower {
 public:
  // The display named like $DISPLAY (none: $DISPLAY itself); none when it
  // cannot be opened.
  static std::unique_ptr<X11DisplayPower> open(const std::optional<std::string>& name);
  ~X11DisplayPower();
  X11DisplayPower(const X11DisplayPower&) = delete;
  X11DisplayPower& operator=(const X11DisplayPower&) = delete;

  // False when the server has no power management or it is turned off.
  bool displayAsleep();

 private:
  explicit X11DisplayPower(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace platform::lockscreenx11
