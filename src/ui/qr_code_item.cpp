/*
 * Draws a QR code on a white square with a rounded plate in the middle, and publishes the
 * rectangle on that plate meant for an icon, which is not drawn here. Painting and layout both use
 * layOutSquare with the same side, payload and pixel ratio, so the published rectangle fits the
 * painted plate. Layout runs again when the size, scene, pixel ratio or payload changes.
 */
#include "ui/qr_code_item.hpp"

#include <QPainterPath>
#include <QQuickWindow>

#include "presentation/qr_code.hpp"

namespace ui {

namespace {

struct Square {
  std::optional<presentation::QrModuleMatrix> matrix;
  presentation::QrGeometry geometry;
};

Square layOutSquare(qreal side, const QString& payload, qreal pixelsPerPoint) {
  Square square;
  // Must stay a named local, because the string_view below points into its bytes. A payload that
  // yields no matrix still gets a geometry, worked out from null.
  const QByteArray bytes = payload.toUtf8();
  square.matrix = presentation::qrModuleMatrix(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  square.geometry = presentation::qrGeometry(side, square.matrix ? &*square.matrix : nullptr, pixelsPerPoint);
  return square;
}

// Centres the icon on the plate: origin 80, plate side 40 and icon side 30 give a centre of 100
// and a rectangle from 85 to 115 both ways.
QRectF iconRectOf(const presentation::QrGeometry& geometry) {
  const qreal centre = geometry.plateOrigin + geometry.plateSide / 2;
  return {centre - geometry.iconSide / 2, centre - geometry.iconSide / 2, geometry.iconSide, geometry.iconSide};
}

}  // namespace

// The returned rectangle is measured from the square's own corner and leaves out any translation
// on the painter. The painter's state is restored before returning.
QRectF paintQrCode(QPainter& painter, qreal side, const QString& payload, qreal pixelsPerPoint) {
  const auto [matrix, geometry] = layOutSquare(side, payload, pixelsPerPoint);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Painted even without a matrix, which leaves a plain white square.
  painter.fillRect(QRectF(0, 0, side, side), Qt::white);
  if (matrix) {
    // One path filled once, so the code stays sharp at every size.
    QPainterPath modules;
    // Neighbouring cells overlap by moduleOverlap. The default odd-even rule would leave those
    // doubly covered strips unfilled; the winding rule fills them.
    modules.setFillRule(Qt::WindingFill);
    const qreal cell = geometry.module + geometry.moduleOverlap;
    for (int y = 0; y < matrix->side; ++y)
      for (int x = 0; x < matrix->side; ++x)
        if (matrix->at(x, y))
          modules.addRect(QRectF(geometry.quietZone + x * geometry.module, geometry.quietZone + y * geometry.module,
                                 cell, cell));
    painter.fillPath(modules, QColor(10, 10, 10));
  }
  // Drawn after the modules so that it covers those beneath it; a side of zero means no plate.
  if (geometry.plateSide > 0) {
    QPainterPath plate;
    plate.addRoundedRect(QRectF(geometry.plateOrigin, geometry.plateOrigin, geometry.plateSide, geometry.plateSide),
                         geometry.plateRadius, geometry.plateRadius);
    painter.fillPath(plate, Qt::white);
  }
  painter.restore();
  return iconRectOf(geometry);
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void QrCodeItem::paint(QPainter* painter) {
  // Uses the largest centred square: an item of 300 by 200 gets a side of 200, shifted 50 to the
  // right.
  const qreal side = std::min(width(), height());
  painter->translate((width() - side) / 2, (height() - side) / 2);
  if (clipRadius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), clipRadius_, clipRadius_);
    painter->setClipPath(clip);
  }
  paintQrCode(*painter, side, payload_, window() ? window()->effectiveDevicePixelRatio() : 1.0);
}

// Until the item is in a window the pixel ratio is taken as 1. The icon rectangle gets the same
// centring shift as paint, so it is in item coordinates.
void QrCodeItem::layOut() {
  const qreal side = std::min(width(), height());
  const auto square = layOutSquare(side, payload_, window() ? window()->effectiveDevicePixelRatio() : 1.0);
  const QRectF icon = iconRectOf(square.geometry).translated((width() - side) / 2, (height() - side) / 2);
  if (icon != iconRect_) {
    iconRect_ = icon;
    Q_EMIT iconRectChanged();
  }
}

void QrCodeItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  layOut();
}

void QrCodeItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  // The pixel ratio decides the module size, and with it the plate.
  if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) layOut();
}

void QrCodeItem::setClipRadius(double radius) {
  if (radius == clipRadius_) return;
  clipRadius_ = radius;
  Q_EMIT payloadChanged();
  // The radius changes only the clipping in paint, not the icon rectangle, so a repaint is enough
  // without a new layout.
  update();
}

// A new payload can change the number of modules, and with it the plate, so layout runs as well as
// the repaint.
void QrCodeItem::setPayload(const QString& payload) {
  if (payload == payload_) return;
  payload_ = payload;
  Q_EMIT payloadChanged();
  layOut();
  update();
}

}  // namespace ui
