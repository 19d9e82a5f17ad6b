/*
 * Draws one instant of an animation from a cached layout and frame. The setters change the
 * platform, time or stillness and call `recompute`, which refreshes both caches, signals QML and
 * schedules a repaint. `paint` reads the caches and layers the pieces from back to front, so a
 * later piece covers an earlier one. The helpers above it work in the stage's coordinates.
 */
#include "ui/pair_success_item.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

using presentation::PairSuccessLayout;

QPointF toQt(presentation::PairSuccessPoint p) { return {p.x, p.y}; }

// The tail from its start to the fraction `drawn` of its arc length; Qt
// paths cannot be trimmed, so the curve is split at the parameter instead
// (de Casteljau), which keeps it one quadratic segment.
QPainterPath trimmedTail(const presentation::PairSuccessTail& tail, double drawn) {
  QPainterPath path;
  if (drawn <= 0) return path;
  // Turns a length along the curve into the curve's parameter, since equal steps of the parameter
  // do not cover equal lengths. Values above 1 draw the whole tail.
  const double u = tail.parameter(std::min(drawn, 1.0) * tail.total());
  const QPointF p0 = toQt(tail.from), p1 = toQt(tail.control), p2 = toQt(tail.to);
  // With u = 0.5 and the points (0,0), (10,20) and (20,0), the new control point is (5,10) and the
  // new end (10,10), which lies on the original curve.
  const QPointF c = p0 + (p1 - p0) * u;
  const QPointF end = (1 - u) * (1 - u) * p0 + 2 * (1 - u) * u * p1 + u * u * p2;
  path.moveTo(p0);
  path.quadTo(c, end);
  return path;
}

// The outline starts and closes at its leftmost point, (0, 9.593), about halfway down its height.
// `paint` pins that point to the tail's end.
QPainterPath finShape() {
  QPainterPath fin;
  fin.moveTo(0, 9.593);
  fin.cubicTo(4.783, 5.186, 9.566, 1.944, 16.142, 0);
  fin.cubicTo(13.751, 3.889, 11.957, 7.13, 10.761, 9.593);
  fin.cubicTo(11.957, 12.316, 13.751, 15.556, 15.544, 19.446);
  fin.cubicTo(8.968, 17.501, 4.185, 13.612, 0, 9.593);
  fin.closeSubpath();
  return fin;
}

// The colour fades to zero alpha at the radius, so the circle has no hard rim. The painter's pen
// and brush stay changed afterwards.
void softCircle(QPainter& painter, QPointF centre, double radius, QColor colour) {
  QRadialGradient glow(centre, radius);
  QColor clear = colour;
  clear.setAlphaF(0);
  glow.setColorAt(0, colour);
  glow.setColorAt(1, clear);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(centre, radius, radius);
}

// The device pictures of the window's kit, drawn from the same artwork as
// its cards: the laptop fitted to 0.98 of the box's width, the phone to
// 0.96 of its height, both centred in the square box.
QSvgRenderer& devicePicture(PairSuccessLayout::Device::Kind kind) {
  // Function statics: each picture is loaded on the first call and shared by all later ones.
  static QSvgRenderer laptop(QStringLiteral(":/MacTavrin/Ui/icons/MacDeviceMacBook.svg"));
  static QSvgRenderer phone(QStringLiteral(":/MacTavrin/Ui/icons/MacDeviceIPhone.svg"));
  return kind == PairSuccessLayout::Device::Kind::macBook ? laptop : phone;
}

void drawDevice(QPainter& painter, const PairSuccessLayout::Device& device, double p, double direction) {
  painter.save();
  const double displacement = (1 - p) * 40 * direction;
  const QPointF centre(device.x + displacement + device.width / 2, device.y + device.width / 2);
  painter.translate(centre);
  const double scale = 0.92 + 0.08 * p;
  painter.scale(scale, scale);
  painter.setOpacity(painter.opacity() * p);
  QSvgRenderer& picture = devicePicture(device.kind);
  const QSizeF art = picture.viewBoxF().size();
  QSizeF drawn;
  if (device.kind == PairSuccessLayout::Device::Kind::macBook) {
    // The height follows from the artwork's own proportions: a 200 by 100 picture in a box 100
    // wide is drawn 98 by 49.
    const double w = device.width * 0.98;
    drawn = {w, w * art.height() / art.width()};
  } else {
    const double h = device.width * 0.96;
    drawn = {h * art.width() / art.height(), h};
  }
  picture.render(&painter, QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn));
  painter.restore();
}

void drawRing(QPainter& painter, const PairSuccessLayout::Device& device, double scale, double opacity) {
  if (opacity <= 0) return;
  painter.save();
  painter.setOpacity(opacity * 0.9);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(147, 197, 253), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  // The scale goes into the radius and not the painter, so the line stays 2 units thick as the
  // ring grows.
  const double r = device.haloDiameter / 2 * scale;
  painter.drawEllipse(toQt(device.haloCenter), r, r);
  painter.restore();
}

}  // namespace

PairSuccessStageItem::PairSuccessStageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Fills the layout and frame for the starting values, so the getters and `paint` have them
  // before any setter runs.
  recompute();
}

QString PairSuccessStageItem::platform() const {
  return platform_ == PairSuccessLayout::Platform::mac ? QStringLiteral("mac") : QStringLiteral("iPhone");
}

void PairSuccessStageItem::setPlatform(const QString& platform) {
  // Any text other than "iPhone" selects the Mac layout.
  platform_ = platform == QStringLiteral("iPhone") ? PairSuccessLayout::Platform::iPhone : PairSuccessLayout::Platform::mac;
  recompute();
}

void PairSuccessStageItem::setT(double t) {
  if (t == timeline_.t) return;
  timeline_.t = t;
  recompute();
}

void PairSuccessStageItem::setStill(bool still) {
  if (still == timeline_.still) return;
  timeline_.still = still;
  recompute();
}

// The caches are refreshed before the signal, because QML reads the getters in response to it. One
// signal serves every property that can change.
void PairSuccessStageItem::recompute() {
  layout_ = PairSuccessLayout::forPlatform(platform_);
  frame_ = timeline_.frame();
  Q_EMIT changed();
  update();
}

void PairSuccessStageItem::paint(QPainter* painter) {
  auto& g = *painter;
  g.setRenderHint(QPainter::Antialiasing, true);
  // The stage's own coordinates, scaled about its centre.
  g.translate(stageOverflow, stageOverflow);
  const auto& f = frame_;

  drawRing(g, layout_.sender, f.senderRingScale, f.senderRingOpacity);
  drawRing(g, layout_.receiver, f.receiverRingScale, f.receiverRingOpacity);
  drawDevice(g, layout_.sender, f.deviceOpacity, -1);
  if (f.receiverGlowRadius > 0) {
    QColor glow(96, 165, 250);
    // The alpha grows with the glow's radius: 6.5 gives 0.225 and 13 gives 0.45.
    glow.setAlphaF(0.9 * f.receiverGlowRadius / 13 * 0.5);
    softCircle(g, toQt(layout_.receiver.haloCenter), layout_.receiver.width * 0.5 + f.receiverGlowRadius, glow);
  }
  drawDevice(g, layout_.receiver, f.deviceOpacity, 1);

  const auto& tail = layout_.tail;
  const QPainterPath line = trimmedTail(tail, f.drawn);
  if (!line.isEmpty()) {
    QColor glow(59, 130, 246);
    glow.setAlphaF(0.55 * 0.5);
    // A wide translucent stroke goes under the narrow opaque one and shows as a halo along its
    // edges.
    g.strokePath(line, QPen(glow, 12, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    // The gradient spans the full tail, not the part drawn so far, so colours stay put while the
    // tail grows.
    QLinearGradient gradient(QPointF(tail.from.x, 0), QPointF(tail.to.x, 0));
    gradient.setColorAt(0, QColor(29, 78, 216));
    gradient.setColorAt(0.6, QColor(59, 130, 246));
    gradient.setColorAt(1, QColor(96, 165, 250));
    g.strokePath(line, QPen(QBrush(gradient), 5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
  }
  if (f.finOpacity > 0 && f.finScale > 0) {
    // Points go through these steps from last to first: the fin's leftmost point moves to the
    // origin, then the shape is scaled, turned about that point and carried to the tail's end.
    // Changing the order would swing the fin away from the tail.
    QTransform fin;
    fin.translate(tail.to.x, tail.to.y);
    // The heading is in radians and the swim angle in degrees, hence the conversion.
    fin.rotateRadians(tail.endHeading() + f.finSwimDegrees * std::numbers::pi / 180);
    fin.scale(1.6 * f.finScale, 1.6 * f.finScale);
    fin.translate(0, -9.6);
    g.save();
    g.setOpacity(f.finOpacity);
    g.fillPath(fin.map(finShape()), QColor(96, 165, 250));
    g.restore();
  }
  if (f.head.opacity > 0) {
    const QPointF head = toQt(tail.point(f.head.position));
    g.save();
    // This opacity multiplies the glow's own alpha: at 0.5 the glow's centre is drawn at 0.225.
    g.setOpacity(f.head.opacity);
    QColor glow(96, 165, 250);
    glow.setAlphaF(0.45);
    softCircle(g, head, 16, glow);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(219, 234, 254));
    g.drawEllipse(head, 6, 6);
    g.restore();
  }
}

QVariantList PairSuccessStageItem::vignetteStops() const {
  QVariantList stops;
  // The stops keep the order of the presentation table.
  for (const auto& stop : presentation::pairSuccessVignetteStops)
    stops.append(QVariantMap{{QStringLiteral("position"), stop.position}, {QStringLiteral("opacity"), stop.opacity}});
  return stops;
}

QVariantMap PairSuccessStageItem::vignette(double width, double height) const {
  const auto v = presentation::pairSuccessVignette(width, height);
  return {{QStringLiteral("centerX"), v.centerX}, {QStringLiteral("centerY"), v.centerY},
          {QStringLiteral("radiusX"), v.radiusX}, {QStringLiteral("radiusY"), v.radiusY}};
}

}  // namespace ui
