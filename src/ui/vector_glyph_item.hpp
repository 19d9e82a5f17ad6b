#pragma once
// A QML item that fills one of the kit's vector glyphs, stretched to its size.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class VectorGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacVectorGlyph)
  // "person", "envelope" or "trash"; or path data of its own with viewBox.
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY changed)
  Q_PROPERTY(QString svg READ svg WRITE setSvg NOTIFY changed)
  Q_PROPERTY(QSizeF viewBox READ viewBox WRITE setViewBox NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit VectorGlyphItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString glyph() const { return glyph_; }
  void setGlyph(const QString& glyph);
  QString svg() const { return svg_; }
  void setSvg(const QString& svg);
  QSizeF viewBox() const { return viewBox_; }
  void setViewBox(QSizeF box);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 Q_SIGNALS:
  void changed();

 private:
  QString glyph_, svg_;
  QSizeF viewBox_{20, 20};
  QColor color_{Qt::white};
};

}  // namespace ui
