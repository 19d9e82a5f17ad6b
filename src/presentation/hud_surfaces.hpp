#pragma once
// The windows the HUD and the activity presenter place, and the screens they
// place them on, as the presenters see them. The window layer implements
// them with top-level windows that never take focus; tests hand in fakes.
#include <memory>
#include <optional>
#include <vector>

#include "presentation/hud_geometry.hpp"

namespace presentation {

class ScreenList {
 public:
  virtual ~ScreenList() = default;
  // In the system's order; the first one holds the menu bar.
  virtual std::vector<ScreenInfo> screens() const = 0;
  // The screen the person works on, when the system says.
  virtual std::optional<ScreenInfo> mainScreen() const { return std::nullopt; }
};

// A panel that floats above the other windows without ever taking focus.
class FloatingPanel {
 public:
  virtual ~FloatingPanel() = default;
  // The width and height its content wants.
  virtual double fittingWidth() const = 0;
  virtual double fittingHeight() const { return 0; }
  virtual void place(const ScreenRect& frame) = 0;
  // Brings it to the front without activating the application.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
};

// A window that stays until released.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
};

}  // namespace presentation
