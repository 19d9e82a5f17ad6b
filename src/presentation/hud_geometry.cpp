/*
 * Measures the camera housing and menu bar of a screen, frames the HUD's panel from them, and
 * turns the HUD's outline into pixel rectangles. hudPanelFrame chains the first steps: geometry
 * from the screen, body width from the geometry, then a frame hung from the top edge.
 * hudOutlinePixels works separately, in window coordinates where y grows downwards from the top
 * edge.
 */
#include "presentation/hud_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace presentation {

MacHUDGeometry MacHUDGeometry::of(const ScreenInfo& screen) {
  MacHUDGeometry g;
  g.notchHeight = std::isfinite(screen.safeTop) && screen.safeTop > 0 ? screen.safeTop : 0;
  // The housing is what the two strips leave over: a frame 1500 wide with strips of 650 each gives
  // 200. Without both strips the width stays 0, which hudBodyWidth takes as no housing.
  if (g.notchHeight > 0 && screen.auxLeft && screen.auxRight)
    g.notchWidth = std::max(0.0, screen.frame.width - screen.auxLeft->width - screen.auxRight->width);
  const double d = screen.frame.maxY() - screen.visibleFrame.maxY();
  // A visible frame that reaches the top edge gives d = 0, and the standard thickness stands in.
  g.menuBarHeight = d <= statusBarThickness ? statusBarThickness : d;
  return g;
}

double notchCenterX(const ScreenInfo& screen) {
  if (screen.auxLeft && screen.auxRight && screen.auxLeft->maxX() < screen.auxRight->x)
    return screen.frame.x + (screen.auxLeft->maxX() + screen.auxRight->x) / 2;
  return screen.frame.x + screen.frame.width / 2;
}

const HUDSpec& HUDSpec::standard() {
  static const HUDSpec measures;
  return measures;
}

double hudBodyWidth(const MacHUDGeometry& geometry, const HUDSpec& measures) {
  const double around = geometry.notchWidth + 40;
  return geometry.notchWidth > 0 && around > measures.minBodyWidth ? around : measures.minBodyWidth;
}

ScreenRect hudPanelFrame(const ScreenInfo& screen, double fittingWidth, const HUDSpec& measures) {
  const auto geometry = MacHUDGeometry::of(screen);
  const double width = std::max(fittingWidth, hudBodyWidth(geometry, measures) + 2 * (measures.ear + 30));
  // With a housing of 32 and a bar of 24 this is 32 + 80 = 112.
  const double height = std::max(geometry.notchHeight, geometry.menuBarHeight) + 6 + 22 + 4 + 48;
  return {notchCenterX(screen) - width / 2, screen.frame.maxY() - height, width, height};
}

}  // namespace presentation

namespace presentation {

namespace {

// The left ear's curve as the HUD's view draws it, in the ear's own 14-unit
// square: from the body's side at the ear's foot (14, 14) up to the top
// edge (0, 0). Its x at height y.
double earCurveX(double y) {
  const auto at = [](double t, double p0, double p1, double p2, double p3) {
    const double s = 1 - t;
    return s * s * s * p0 + 3 * s * s * t * p1 + 3 * s * t * t * p2 + t * t * t * p3;
  };
  // y falls from 14 to 0 as t goes from 0 to 1.
  double low = 0, high = 1;
  // y falls as t rises, so a midpoint whose y is still too large raises the lower bound. Forty
  // halvings narrow t to 2^-40.
  for (int i = 0; i < 40; ++i) {
    const double t = (low + high) / 2;
    (at(t, 14, 7.7, 0, 0) > y ? low : high) = t;
  }
  return at((low + high) / 2, 14, 14, 8.6, 0);
}

}  // namespace

std::vector<PixelRect> hudOutlinePixels(const HUDOutline& outline, const HUDSpec& measures) {
  std::vector<PixelRect> rects;
  const double s = outline.scale > 0 ? outline.scale : 1;
  if (outline.bodyWidth <= 0 || outline.bodyHeight <= 0) return rects;
  const double left = (outline.windowWidth - outline.bodyWidth) / 2, right = left + outline.bodyWidth;
  // Clamped so that the two bottom corners neither overlap in a narrow body nor rise above a low
  // one.
  const double r = std::min({measures.bottomRadius, outline.bodyWidth / 2, outline.bodyHeight});
  const double unit = measures.ear / 14;
  // ceil(v - 0.5) is the first pixel whose centre is at or past v: 10.5 gives 10, 10.6 gives 11.
  // The same rounding at both ends of a row makes its span half-open.
  const int rows = int(std::ceil(outline.bodyHeight * s - 0.5));
  const int windowPixels = int(std::lround(outline.windowWidth * s));
  for (int py = 0; py < rows; ++py) {
    const double y = (py + 0.5) / s;
    double from = left, to = right;
    if (y > outline.bodyHeight - r) {
      const double dy = y - (outline.bodyHeight - r);
      // For r = 20 and dy = 12 the root is 16, so each side moves in by 4.
      const double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
      from += inset;
      to -= inset;
    }
    if (y < measures.ear) {
      // The reach is the full ear at the top edge and 0 at the ear's foot. An ear of 0 never
      // enters this branch, so y is not divided by a zero unit.
      const double reach = measures.ear - earCurveX(y / unit) * unit;
      from -= reach;
      to += reach;
    }
    // Pixels whose centres lie inside, within the window.
    const int first = std::max(0, int(std::ceil(from * s - 0.5)));
    const int end = std::min(windowPixels, int(std::ceil(to * s - 0.5)));
    if (end <= first) continue;
    // Equal neighbouring rows grow one rectangle, so the straight sides of the body cost a single
    // entry.
    if (!rects.empty() && rects.back().x == first && rects.back().width == end - first &&
        rects.back().y + rects.back().height == py)
      ++rects.back().height;
    else
      rects.push_back({first, py, end - first, 1});
  }
  return rects;
}

}  // namespace presentation
