#pragma once
// Display capture on an X server: XShm grabs of the display's rectangle into
// a ring of three buffers, XDamage so that a still screen yields no pictures,
// the XFixes cursor drawn in when asked. Each stream has its own connection
// and output thread; pictures carry CLOCK_MONOTONIC presentation times.
#include <memory>
#include <optional>
#include <string>

#include "video/capture_session.hpp"

namespace platform::x11 {

inline constexpr const char* x11CaptureErrorDomain = "X11Capture";

enum class X11CaptureCode : int {
  cannotOpenDisplay = 1,
  missingExtension = 2,
  unsupportedVisual = 3,
  displayUnavailable = 4,
  sharedMemoryFailed = 5,
  grabFailed = 6,
  displayChanged = 7,
  connectionLost = 8,
  alreadyStarted = 9,
};

video::CaptureFailure x11CaptureFailure(X11CaptureCode code, std::string description);

class X11CaptureBackend final : public video::CaptureBackend {
 public:
  static constexpr int ringSize = 3;

  // `displayName` none: $DISPLAY.
  explicit X11CaptureBackend(std::optional<std::string> displayName = std::nullopt);
  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& configuration) override;

 private:
  std::optional<std::string> displayName_;
};

}  // namespace platform::x11
