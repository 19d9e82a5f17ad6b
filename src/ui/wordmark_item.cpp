/*
 * Paints one word as a filled vector outline, fitted to the item's current size. The constructor
 * builds the path once, and paint() measures and scales it, so a resize needs no new text layout.
 */
#include "ui/wordmark_item.hpp"

#include <QPainter>

#include "presentation/brand.hpp"
#include "presentation/kit.hpp"
#include "ui/theme.hpp"

namespace ui {

WordmarkItem::WordmarkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Drawn large once; painting only scales the outline.
  word_.addText(0, 0, toQFont(kit::brandFont(3, 100, fontFamilies())), QStringLiteral("Tavrin"));
}

void WordmarkItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  Q_EMIT changed();
}

void WordmarkItem::paint(QPainter* painter) {
  const QRectF ink = word_.boundingRect();
  // The fit uses the outline's own bounds, not font metrics. Translating before scaling keeps dx
  // and dy in item units: a path point p lands at d + scale * p.
  const auto fit = presentation::fitInkToBox({ink.x(), ink.y(), ink.width(), ink.height()}, width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  painter->translate(fit.dx, fit.dy);
  painter->scale(fit.scale, fit.scale);
  painter->drawPath(word_);
}

}  // namespace ui
