/*
 * Speaks to the X server over Qt's own connection, to ask whether a selection has an owner and to
 * set a window's bounding shape. Both functions get the connection from display() and do nothing
 * further when it is null.
 */
#include "ui/window_shape.hpp"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <string>

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace ui {

namespace {

Display* display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

}  // namespace

bool compositingManagerRuns() {
  auto* x = display();
  if (!x) return false;
  // On screen 0 this gives "_NET_WM_CM_S0".
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

void shapeWindow(QWindow& window, const std::optional<std::vector<presentation::PixelRect>>& rects) {
  auto* x = display();
  if (!x || !window.handle()) return;
  const auto id = static_cast<::Window>(window.winId());
  int event = 0, error = 0;
  if (!XShapeQueryExtension(x, &event, &error)) return;
  // No value and an empty list differ: the None mask removes the shape, while zero rectangles
  // leave an empty region.
  if (!rects) {
    XShapeCombineMask(x, id, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    // XRectangle fields are 16 bits wide, so positions must fit -32768 to 32767 and sizes 0 to
    // 65535.
    std::vector<XRectangle> boxes;
    boxes.reserve(rects->size());
    for (const auto& r : *rects)
      boxes.push_back({short(r.x), short(r.y), static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    // One rectangle a band of rows, top to bottom.
    XShapeCombineRectangles(x, id, ShapeBounding, 0, 0, boxes.data(), int(boxes.size()), ShapeSet, YXBanded);
  }
  // Xlib buffers requests; this sends them now without waiting for a reply.
  XFlush(x);
}

}  // namespace ui
