#pragma once
// The notch HUD's shape: how large the camera housing and the menu bar of a
// screen are, the layout constants the HUD view and its drawing share, and
// where the HUD's panel goes on the screen with the menu bar.
//
// Screens are described with y growing upwards from the bottom of the
// desktop, the way the placement rules read; the window layer converts.
#include <optional>
#include <vector>

namespace presentation {

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const ScreenRect&) const = default;
};

// What the HUD needs to know of one screen.
struct ScreenInfo {
  ScreenRect frame;
  ScreenRect visibleFrame;
  double safeTop = 0;  // height of a camera housing cut into the top edge
  // The top strips beside the housing, in the screen's own coordinates
  // (x from its left edge).
  std::optional<ScreenRect> auxLeft, auxRight;
  bool operator==(const ScreenInfo&) const = default;
};

inline constexpr double statusBarThickness = 24;

struct MacHUDGeometry {
  double notchHeight = 0;
  double notchWidth = 0;
  double menuBarHeight = statusBarThickness;

  static MacHUDGeometry of(const ScreenInfo& screen);
  bool operator==(const MacHUDGeometry&) const = default;
};

// The middle of the camera housing, or of the screen without one.
double notchCenterX(const ScreenInfo& screen);

struct HUDColor {
  int red = 0, green = 0, blue = 0;
  double opacity = 1;
  bool operator==(const HUDColor&) const = default;
};

struct HUDSpec {
  HUDColor fill{10, 10, 10, 1};
  double bottomRadius = 20;
  double ear = 14;
  double rowHeight = 22;
  double bottomPadding = 4;
  double sidePadding = 21;
  double minBodyWidth = 230;
  double iconSize = 20;
  double spacing = 9;
  double glowHeight = 26;
  double glowTopFromBottom = 6;
  double glowBlur = 8;
  double glowRestOpacity = 0.55;
  double shadowOpacity = 0.35;
  double shadowRadius = 11;
  double shadowY = 8;
  bool squishOnArrival = false;

  static const HUDSpec& standard();
  bool operator==(const HUDSpec&) const = default;
};

// The body's width: the housing and 20 points on either side, never
// narrower than the HUD's minimum body.
double hudBodyWidth(const MacHUDGeometry& geometry, const HUDSpec& measures = HUDSpec::standard());

// The HUD panel's frame on `screen` (the one with the menu bar), for content
// that wants `fittingWidth`: wide enough for the body and its ears with room
// for the glow, tall enough for the bar, the row and the glow under it, and
// hung from the screen's top edge, centred on the housing.
ScreenRect hudPanelFrame(const ScreenInfo& screen, double fittingWidth, const HUDSpec& measures = HUDSpec::standard());


// One rectangle of a window's shape, in the window's pixels from its
// top-left corner.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// Where the HUD's drawn body lies in its window: the body, `bodyWidth` ×
// `bodyHeight` points, centred in a window `windowWidth` points wide, hangs
// from its top edge.
struct HUDOutline {
  double windowWidth = 0;
  double bodyWidth = 0;
  double bodyHeight = 0;
  double scale = 1;  // pixels a point
};

// The pixels of the HUD's outline (the body, square on top and rounded below,
// and the two ears curving out into the top edge), as rectangles, each row
// of pixels whose centre lies inside it: what a window shows of the HUD
// where nothing composites its see-through pixels, so that the desktop
// stays visible round it instead of a black rectangle.
std::vector<PixelRect> hudOutlinePixels(const HUDOutline& outline, const HUDSpec& measures = HUDSpec::standard());

}  // namespace presentation
