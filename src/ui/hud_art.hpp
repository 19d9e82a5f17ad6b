#pragma once
// The notch HUD's artwork for QML: the badge, the orb, the word's light and
// the glow at a moment, from the presentation library. QML only draws what
// these return, and asks again only while a piece is on screen and moving.
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace ui {

class HUDArt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit HUDArt(QObject* parent = nullptr) : QObject(parent) {}

  // Kinds by their raw names ("done", "stopped", …).
  Q_INVOKABLE QVariantMap statusStyle(const QString& kind) const;
  Q_INVOKABLE QVariantMap statusLayout(const QString& kind, double size) const;
  Q_INVOKABLE QVariantMap statusMotion(const QString& kind, double elapsed, bool still) const;
  // The check's open polyline drawn up to `trim`, as SVG path data.
  Q_INVOKABLE QString checkPath(double size, double trim) const;
  Q_INVOKABLE QString orbImage(const QString& productState) const;
  Q_INVOKABLE QVariantMap orbPose(bool fast, bool breathes, bool still, double seconds) const;
  // The light's left edge and width over a word of `width`, for a state's
  // loop at `seconds` on the absolute clock.
  Q_INVOKABLE QVariantMap shineBand(const QString& hudState, double width, double seconds) const;
  Q_INVOKABLE double cappedWidth(double natural, double maxWidth) const;
  // Seconds below 0 stand for a glow that does not move.
  Q_INVOKABLE QVariantMap glow(bool calm, bool dimmed, double topRadius, double width, double height,
                               double seconds) const;
  Q_INVOKABLE QVariantList glowStops() const;
  // Seconds on the absolute clock every orb and word shares.
  Q_INVOKABLE double now() const;
};

}  // namespace ui
