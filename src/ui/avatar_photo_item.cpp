/*
 * Draws the account's photo, scaled to cover the item and clipped to an ellipse within its bounds.
 * Setting new bytes decodes them once and keeps the image, so a repaint only scales it.
 */
#include "ui/avatar_photo_item.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "presentation/account_pages.hpp"

namespace ui {

AvatarPhotoItem::AvatarPhotoItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setFlag(ItemHasContents, true);
}

QImage AvatarPhotoItem::decode(const QByteArray& photo) {
  if (photo.isEmpty()) return {};
  const auto* data = reinterpret_cast<const std::uint8_t*>(photo.constData());
  const auto image = presentation::decodeAvatarPhoto(protocol::Bytes(data, data + photo.size()));
  if (!image) return {};
  // This QImage borrows the decoded pixels, which are gone when the function returns, hence the
  // deep copy below. Rows are packed at three bytes a pixel, so the stride is given.
  QImage rgb(image->pixels.data(), int(image->width), int(image->height), int(image->width) * 3, QImage::Format_RGB888);
  return rgb.copy();
}

void AvatarPhotoItem::setPhoto(const QByteArray& photo) {
  if (photo == photo_) return;
  photo_ = photo;
  image_ = decode(photo);
  Q_EMIT changed();
  update();
}

void AvatarPhotoItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF bounds(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(bounds);
  painter->setClipPath(circle);
  // Fills the square with the aspect ratio kept; the circle clips the rest.
  const double scale = std::max(bounds.width() / image_.width(), bounds.height() / image_.height());
  // A 200 × 100 photo in a 50 × 50 item gets scale 0.5, is drawn 100 × 50 and starts at x = -25.
  const QSizeF drawn(image_.width() * scale, image_.height() * scale);
  painter->drawImage(QRectF(QPointF((bounds.width() - drawn.width()) / 2, (bounds.height() - drawn.height()) / 2), drawn),
                     image_);
}

}  // namespace ui
