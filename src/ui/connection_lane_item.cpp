/*
 * Paints the lane's track, highlight and fin for one moment, and republishes the item's state when
 * an input changes. The setters of plain values ignore an equal one; otherwise they store it and
 * go through refresh(), which resizes the item, works out whether it animates, asks for a repaint
 * and emits changed(). The lane's clock starts in componentComplete(), so animating stays false
 * before that. paint() reads the time afresh, so the picture fits the moment it is drawn, not the
 * last refresh().
 */
#include "ui/connection_lane_item.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <numbers>

namespace ui {

namespace {

using presentation::LaneDirection;
using presentation::LaneSize;

QPointF qt(presentation::LanePoint p) { return {p.x, p.y}; }

QPainterPath cubicPath(const presentation::LaneCubic& c) {
  QPainterPath path;
  path.moveTo(qt(c.p0));
  path.cubicTo(qt(c.c1), qt(c.c2), qt(c.p3));
  return path;
}

// A fin pointing along +x, filling a unit box.
QPainterPath finShape() {
  // The outline runs from the tip at (1, 0.5) along one edge to (0, 0), in to the notch at (0.33,
  // 0.5), out to (0, 1) and back to the tip. paint() relies on the unit box, since it scales by
  // the image's width and height.
  QPainterPath fin;
  fin.moveTo(1, 0.5);
  fin.cubicTo(0.7, 0.2, 0.35, 0.02, 0, 0);
  fin.cubicTo(0.18, 0.2, 0.3, 0.36, 0.33, 0.5);
  fin.cubicTo(0.3, 0.64, 0.18, 0.8, 0, 1);
  fin.cubicTo(0.35, 0.98, 0.7, 0.8, 1, 0.5);
  fin.closeSubpath();
  return fin;
}

}  // namespace

ConnectionLaneItem::ConnectionLaneItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  refresh();
}

QString ConnectionLaneItem::size() const {
  switch (inputs_.size) {
    case LaneSize::inlineGlyph: return QStringLiteral("inline");
    case LaneSize::cardPhone: return QStringLiteral("cardPhone");
    case LaneSize::cardMac: return QStringLiteral("cardMac");
  }
  return QStringLiteral("inline");
}

void ConnectionLaneItem::setSize(const QString& size) {
  // An unknown name falls back to inlineGlyph, so setting "large" reads back as "inline".
  const auto next = size == QStringLiteral("cardPhone") ? LaneSize::cardPhone
                    : size == QStringLiteral("cardMac") ? LaneSize::cardMac
                                                        : LaneSize::inlineGlyph;
  if (next == inputs_.size) return;
  inputs_.size = next;
  refresh();
}

QString ConnectionLaneItem::direction() const {
  switch (inputs_.direction) {
    case LaneDirection::toMac: return QStringLiteral("toMac");
    case LaneDirection::returning: return QStringLiteral("returning");
    case LaneDirection::reach: return QStringLiteral("reach");
  }
  return QStringLiteral("toMac");
}

void ConnectionLaneItem::setDirection(const QString& direction) {
  const auto next = direction == QStringLiteral("reach")       ? LaneDirection::reach
                    : direction == QStringLiteral("returning") ? LaneDirection::returning
                                                               : LaneDirection::toMac;
  if (next == inputs_.direction) return;
  inputs_.direction = next;
  refresh();
}

void ConnectionLaneItem::setLaneScale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  refresh();
}

void ConnectionLaneItem::setConnecting(bool connecting) {
  if (connecting == inputs_.connecting) return;
  inputs_.connecting = connecting;
  // Only changes after the first value settle the lane.
  if (appeared_) clock_.connectingChanged(connecting, now());
  refresh();
}

void ConnectionLaneItem::setFlourishOnAppear(bool flourish) {
  if (flourish == inputs_.flourishOnAppear) return;
  inputs_.flourishOnAppear = flourish;
  refresh();
}

void ConnectionLaneItem::setReduceMotion(bool reduce) {
  if (reduce == inputs_.reduceMotion) return;
  inputs_.reduceMotion = reduce;
  refresh();
}

void ConnectionLaneItem::setTimeSource(TimeSource* source) {
  if (!source_.set(source, this, [this] { refresh(); })) return;
  refresh();
}

double ConnectionLaneItem::now() const { return source_.read().uptimeSeconds(); }

void ConnectionLaneItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  // A still lane stands that long after it appeared.
  clock_ = presentation::LaneClock::appear(inputs_, source_.read().isStill() ? 0 : now());
  // Set only once the clock has its start: from here refresh() may report animating, and
  // setConnecting() passes changes on to the clock. Values set earlier only shape the inputs it
  // starts from.
  appeared_ = true;
  refresh();
}

void ConnectionLaneItem::tick() { refresh(); }

void ConnectionLaneItem::refresh() {
  const auto& g = presentation::laneGeometry(inputs_.size);
  // scale_ multiplies the canvas here and the lengths in paint(), so both must keep using the same
  // factor: at scale 2 both double.
  setImplicitSize(g.canvasWidth * scale_, g.canvasHeight * scale_);
  animating_ = appeared_ && presentation::laneAnimates(inputs_, clock_, now());
  update();
  Q_EMIT changed();
}

void ConnectionLaneItem::paint(QPainter* painter) {
  ++frames_;
  const auto& g = presentation::laneGeometry(inputs_.size);
  const auto frame = presentation::laneFrame(inputs_, clock_, now());
  const double s = scale_;
  painter->setRenderHint(QPainter::Antialiasing);
  if (presentation::laneTurnedHalf(inputs_)) {
    // Half a turn about the canvas centre. The calls apply to a point in reverse, so (0, 0) moves
    // to minus half the canvas, turns to plus half, and lands on the far corner. Track, highlight
    // and fin turn together, as this comes before any of them is drawn.
    painter->translate(g.canvasWidth * s / 2, g.canvasHeight * s / 2);
    painter->rotate(180);
    painter->translate(-g.canvasWidth * s / 2, -g.canvasHeight * s / 2);
  }
  const auto curve = presentation::laneCurve(inputs_.size, s);
  QColor lane(59, 130, 246);
  lane.setAlphaF(frame.trackOpacity);
  QPen track(lane, g.trackWidth * s, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  track.setMiterLimit(10);
  if (frame.drawnTo > 0) {
    painter->setPen(track);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(cubicPath(presentation::trimCubic(curve, 0, frame.drawnTo)));
  }
  if (frame.highlight) {
    QPen light(QColor(147, 197, 253), g.highlightWidth * s, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    light.setMiterLimit(10);
    painter->setPen(light);
    const double from = frame.highlight->start;
    // The highlight stops at the curve's end: a start of 0.9 with length 0.3 draws 0.9 to 1.0.
    painter->drawPath(cubicPath(presentation::trimCubic(curve, from, std::min(from + frame.highlight->length, 1.0))));
  }
  // The fin turns about its box's centre.
  const QRectF box((g.finX + frame.finShift) * s, g.finY * s, g.finWidth * s, g.finHeight * s);
  painter->save();
  painter->translate(box.center());
  // finTurn is in radians and QPainter turns in degrees: pi / 2 becomes 90.
  painter->rotate(frame.finTurn * 180 / std::numbers::pi);
  painter->translate(-box.width() / 2, -box.height() / 2);
  const QRectF image(g.finImageOffset.x * s, g.finImageOffset.y * s, g.finImageWidth * s, g.finImageHeight * s);
  painter->translate(image.topLeft());
  painter->scale(image.width(), image.height());
  // The mac-side lane runs right to left: its fin points the other way.
  if (inputs_.size == LaneSize::cardMac) {
    // Maps x to 1 - x, so the tip moves from 1 to 0. The gradient below is laid out in the same
    // mirrored box, so its pale end stays at the tip.
    painter->translate(1, 0);
    painter->scale(-1, 1);
  }
  QLinearGradient fill(0, 0, 1, 0);
  fill.setColorAt(0, QColor(59, 130, 246));
  fill.setColorAt(1, QColor(219, 234, 254));
  painter->setPen(Qt::NoPen);
  painter->setBrush(fill);
  painter->drawPath(finShape());
  painter->restore();
}

}  // namespace ui
