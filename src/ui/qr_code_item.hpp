#pragma once
// The QR code's square: white, the modules as one vector path inside the
// quiet zone, and the white centre plate the app icon sits on.
#include <QPainter>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ui {

// Draws into the square of `side` at the painter's origin, with modules of
// whole pixels at `pixelsPerPoint`; the icon's square comes back.
QRectF paintQrCode(QPainter& painter, qreal side, const QString& payload, qreal pixelsPerPoint = 1);

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacQRCodeSquare)
  Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY payloadChanged)
  // The rounded clip a screen puts around the square; 0 for none.
  Q_PROPERTY(double clipRadius READ clipRadius WRITE setClipRadius NOTIFY payloadChanged)
  // Where the app icon goes on the plate, in the item's coordinates.
  Q_PROPERTY(QRectF iconRect READ iconRect NOTIFY iconRectChanged)

 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString payload() const { return payload_; }
  void setPayload(const QString& payload);
  double clipRadius() const { return clipRadius_; }
  void setClipRadius(double radius);
  QRectF iconRect() const { return iconRect_; }

 Q_SIGNALS:
  void payloadChanged();
  void iconRectChanged();

 protected:
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void layOut();

  QString payload_;
  double clipRadius_ = 0;
  QRectF iconRect_;
};

}  // namespace ui
