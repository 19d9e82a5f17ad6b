#pragma once
// An application's icon from the PNG the host made of it (96 × 96), drawn
// over the item's square; nothing while there is none or it does not decode.
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class AppIconItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacApplicationIcon)
  Q_PROPERTY(QByteArray png READ png WRITE setPng NOTIFY changed)
  Q_PROPERTY(bool decoded READ decoded NOTIFY changed)

 public:
  explicit AppIconItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QByteArray png() const { return png_; }
  void setPng(const QByteArray& png);
  bool decoded() const { return !image_.isNull(); }

 Q_SIGNALS:
  void changed();

 private:
  QByteArray png_;
  QImage image_;
};

}  // namespace ui
