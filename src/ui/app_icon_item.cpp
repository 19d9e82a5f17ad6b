#include "ui/app_icon_item.hpp"

#include <QPainter>

namespace ui {

namespace {

// The host's own icons are 96 pixels a side; anything far larger is no icon
// of ours and is not decoded.
constexpr int largestSide = 512;

}  // namespace

AppIconItem::AppIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setFlag(ItemHasContents, true);
}

void AppIconItem::setPng(const QByteArray& png) {
  if (png == png_) return;
  png_ = png;
  image_ = {};
  if (!png.isEmpty()) {
    QImage decoded;
    if (decoded.loadFromData(png, "PNG") && decoded.width() <= largestSide && decoded.height() <= largestSide)
      image_ = decoded;
  }
  Q_EMIT changed();
  update();
}

void AppIconItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), image_);
}

}  // namespace ui
