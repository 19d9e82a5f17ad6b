#pragma once
// A top-level window's outline on the X server, for see-through windows that
// must look right where no compositing manager draws their transparency.
#include <optional>
#include <vector>

#include "presentation/hud_geometry.hpp"

class QWindow;

namespace ui {

// Whether a compositing manager runs on the screen of the application's X
// display (it owns the screen's _NET_WM_CM_S<n> selection). False off X11.
bool compositingManagerRuns();

// Limits what `window` shows, and where it takes the pointer, to `rects`
// (the window's pixels; none: nothing); without rectangles it gets its
// whole rectangle back. Nothing off X11 or before the window exists on the
// server.
void shapeWindow(QWindow& window, const std::optional<std::vector<presentation::PixelRect>>& rects);

}  // namespace ui
