#pragma once
// The account's photo, filling a circle: decoded only after its header
// has named a bounded size, and said undecodable (so the initials show)
// otherwise.
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class AvatarPhotoItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacAvatarPhoto)
  Q_PROPERTY(QByteArray photo READ photo WRITE setPhoto NOTIFY changed)
  Q_PROPERTY(bool decoded READ decoded NOTIFY changed)

 public:
  explicit AvatarPhotoItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QByteArray photo() const { return photo_; }
  void setPhoto(const QByteArray& photo);
  bool decoded() const { return !image_.isNull(); }

  // The picture of the bytes, null when they are refused or do not decode.
  static QImage decode(const QByteArray& photo);

 Q_SIGNALS:
  void changed();

 private:
  QByteArray photo_;
  QImage image_;
};

}  // namespace ui
