#include "ui/qr_code_item.hpp"

#include <QPainterPath>

#include "presentation/qr_code.hpp"

namespace ui {

void paintQrCode(QPainter& painter, qreal side, const QString& payload) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillRect(QRectF(0, 0, side, side), Qt::white);
  const QByteArray bytes = payload.toUtf8();
  const auto matrix = presentation::qrModuleMatrix(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  const auto geometry = presentation::qrGeometry(side, matrix ? matrix->side : 0);
  if (matrix) {
    // One path filled once, so the code stays sharp at every size.
    QPainterPath modules;
    modules.setFillRule(Qt::WindingFill);
    const qreal cell = geometry.module + geometry.moduleOverlap;
    for (int y = 0; y < matrix->side; ++y)
      for (int x = 0; x < matrix->side; ++x)
        if (matrix->at(x, y))
          modules.addRect(QRectF(geometry.quietZone + x * geometry.module, geometry.quietZone + y * geometry.module,
                                 cell, cell));
    painter.fillPath(modules, QColor(10, 10, 10));
  }
  const qreal plate = geometry.plateSide;
  QPainterPath plateShape;
  plateShape.addRoundedRect(QRectF((side - plate) / 2, (side - plate) / 2, plate, plate), geometry.plateRadius,
                            geometry.plateRadius);
  painter.fillPath(plateShape, Qt::white);
  painter.restore();
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void QrCodeItem::paint(QPainter* painter) {
  const qreal side = std::min(width(), height());
  painter->translate((width() - side) / 2, (height() - side) / 2);
  if (clipRadius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), clipRadius_, clipRadius_);
    painter->setClipPath(clip);
  }
  paintQrCode(*painter, side, payload_);
}

void QrCodeItem::setClipRadius(double radius) {
  if (radius == clipRadius_) return;
  clipRadius_ = radius;
  Q_EMIT payloadChanged();
  update();
}

void QrCodeItem::setPayload(const QString& payload) {
  if (payload == payload_) return;
  payload_ = payload;
  Q_EMIT payloadChanged();
  update();
}

}  // namespace ui
