#pragma once
// The white "Tavrin" wordmark: the word's outline in the brand's bold face,
// scaled so its ink fills the item, the way the lockup's box expects its
// picture of the word.
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class WordmarkItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(BrandWordmark)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit WordmarkItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QColor color() const { return color_; }
  void setColor(const QColor& color);

 Q_SIGNALS:
  void changed();

 private:
  QColor color_{Qt::white};
  QPainterPath word_;
};

}  // namespace ui
