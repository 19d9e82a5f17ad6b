#pragma once
// Internal to platform_x11: the active RandR outputs, which are the displays.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

struct OutputInfo {
  std::uint32_t id = 0;  // the RandR output; never 0
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<int> refreshRate;  // whole frames per second, when the mode says
  bool primary = false;
  std::string name;
};

// Outputs with a CRTC, in the server's order. Empty when RandR is missing.
std::vector<OutputInfo> activeOutputs(Display* display);
// The primary output when it is active, else the first; 0 with none.
std::uint32_t mainOutput(const std::vector<OutputInfo>& outputs);
// A mode's rate from its timings, or none when they are unknown.
std::optional<int> refreshRateOfMode(unsigned long dotClock, unsigned hTotal, unsigned vTotal, bool doubleScan,
                                     bool interlace);

}  // namespace platform::x11
