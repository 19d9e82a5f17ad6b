#include "presentation/hud_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace presentation {

MacHUDGeometry MacHUDGeometry::of(const ScreenInfo& screen) {
  MacHUDGeometry g;
  g.notchHeight = std::isfinite(screen.safeTop) && screen.safeTop > 0 ? screen.safeTop : 0;
  if (g.notchHeight > 0 && screen.auxLeft && screen.auxRight)
    g.notchWidth = std::max(0.0, screen.frame.width - screen.auxLeft->width - screen.auxRight->width);
  const double d = screen.frame.maxY() - screen.visibleFrame.maxY();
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
  const double height = std::max(geometry.notchHeight, geometry.menuBarHeight) + 6 + 22 + 4 + 48;
  return {notchCenterX(screen) - width / 2, screen.frame.maxY() - height, width, height};
}

}  // namespace presentation
