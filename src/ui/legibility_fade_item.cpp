/*
 * Computes one 16-bit colour for each pixel column, dithers it to 8 bits at each pixel and copies
 * the image to the device unscaled.
 */
#include "ui/legibility_fade_item.hpp"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "presentation/decoration.hpp"
#include "presentation/sign_in.hpp"

namespace ui {

LegibilityFadeItem::LegibilityFadeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAcceptedMouseButtons(Qt::NoButton);
}

void LegibilityFadeItem::paint(QPainter* painter) {
  const int w = painter->device()->width(), h = painter->device()->height();
  if (w <= 0 || h <= 0) return;
  // The fade varies across only: one column of 16-bit colour, grained per pixel.
  std::vector<std::array<std::uint16_t, 4>> column(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    // Sampled at pixel centres: a width of 4 gives 0.125, 0.375, 0.625 and 0.875.
    const auto c = presentation::legibilityFadeAt(w == 1 ? 0 : (x + 0.5) / w);
    // Adding 0.5 rounds to nearest, so 0.5 becomes 32768. The clamp keeps 1.0 at 65535 and stops
    // larger values from wrapping.
    auto channel = [](double v) { return std::uint16_t(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
    column[std::size_t(x)] = {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
  }
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const auto& c = column[std::size_t(x)];
      const int a = presentation::ditherChannel(c[3], x, y);
      // A premultiplied channel never exceeds its alpha.
      auto grain = [&](std::uint16_t v) { return std::min<int>(a, presentation::ditherChannel(v, x, y)); };
      line[x] = qRgba(grain(c[0]), grain(c[1]), grain(c[2]), a);
    }
  }
  painter->save();
  // The image is already in device pixels. With the painter's scale left on, it would be resampled
  // and its grain smeared.
  painter->resetTransform();
  painter->drawImage(QPoint(0, 0), image);
  painter->restore();
}

}  // namespace ui
