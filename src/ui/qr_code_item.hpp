#pragma once
// The QR code's square: white, the modules as one vector path inside the
// quiet zone, and the white centre plate the app icon sits on.
#include <QPainter>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ui {

// Draws into the square of `side` at the painter's origin.
void paintQrCode(QPainter& painter, qreal side, const QString& payload);

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacQRCodeSquare)
  Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY payloadChanged)
  // The rounded clip a screen puts around the square; 0 for none.
  Q_PROPERTY(double clipRadius READ clipRadius WRITE setClipRadius NOTIFY payloadChanged)

 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString payload() const { return payload_; }
  void setPayload(const QString& payload);
  double clipRadius() const { return clipRadius_; }
  void setClipRadius(double radius);

 Q_SIGNALS:
  void payloadChanged();

 private:
  QString payload_;
  double clipRadius_ = 0;
};

}  // namespace ui
