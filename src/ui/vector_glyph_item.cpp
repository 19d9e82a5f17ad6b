/*
 * Fills a vector outline with one colour, taken from a built-in glyph or from path data set on the
 * item. A setter that changes a value emits the shared signal and asks for a repaint, where the
 * outline is built anew for the item's current size.
 */
#include "ui/vector_glyph_item.hpp"

#include <QPainter>
#include <QPainterPath>

#include "presentation/vector_glyph.hpp"

namespace ui {

VectorGlyphItem::VectorGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void VectorGlyphItem::setGlyph(const QString& glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  Q_EMIT changed();
  update();
}
void VectorGlyphItem::setSvg(const QString& svg) {
  if (svg == svg_) return;
  svg_ = svg;
  Q_EMIT changed();
  update();
}
void VectorGlyphItem::setViewBox(QSizeF box) {
  // An empty or negative box is ignored and the last good one kept, so paint never builds a glyph
  // on a zero-sized box.
  if (box == viewBox_ || box.width() <= 0 || box.height() <= 0) return;
  viewBox_ = box;
  Q_EMIT changed();
  update();
}
void VectorGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  Q_EMIT changed();
  update();
}

void VectorGlyphItem::paint(QPainter* painter) {
  const kit::VectorGlyph* glyph = nullptr;
  std::optional<kit::VectorGlyph> own;
  // A known name wins over svg; an unknown one falls through to it, and with neither nothing is
  // drawn.
  if (glyph_ == QLatin1String("person")) glyph = &kit::VectorGlyph::person();
  else if (glyph_ == QLatin1String("envelope")) glyph = &kit::VectorGlyph::envelope();
  else if (glyph_ == QLatin1String("trash")) glyph = &kit::VectorGlyph::trash();
  else if (!svg_.isEmpty()) {
    own.emplace(viewBox_.width(), viewBox_.height(), svg_.toStdString());
    glyph = &*own;
  }
  if (!glyph) return;
  QPainterPath path;
  // Qt's default odd-even rule would leave holes where subpaths running the same way overlap.
  path.setFillRule(Qt::WindingFill);
  for (const auto& e : glyph->path({0, 0, width(), height()})) {
    switch (e.kind) {
      case kit::GlyphElement::Kind::move: path.moveTo(e.to.x, e.to.y); break;
      case kit::GlyphElement::Kind::line: path.lineTo(e.to.x, e.to.y); break;
      case kit::GlyphElement::Kind::cubic: path.cubicTo(e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.to.x, e.to.y); break;
      case kit::GlyphElement::Kind::close: path.closeSubpath(); break;
    }
  }
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(path, color_);
}

}  // namespace ui
