#pragma once
// The brand's computed poses and layouts for QML: the mascot's layers, the
// lockup's frames, the intro's frames and the shiny primary palette. QML
// only draws what these return.
#include <QObject>
#include <QVariantMap>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "presentation/brand.hpp"

namespace ui {

QVariantMap toVariant(const presentation::B2MarkPose& pose);
QVariantMap toVariant(const presentation::BrandLockupPose& pose);
presentation::B2MarkPose markPoseFrom(const QVariantMap& map);
presentation::BrandLockupPose lockupPoseFrom(const QVariantMap& map);

class BrandVisuals : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit BrandVisuals(QObject* parent = nullptr) : QObject(parent) {}

  // "standard" or "updateCard".
  Q_INVOKABLE QVariantMap shinyPalette(const QString& name) const;
  Q_INVOKABLE QVariantMap shinyPress(bool pressed) const;
  Q_INVOKABLE double shinyPressSeconds() const;

  Q_INVOKABLE QVariantMap markRest() const;
  Q_INVOKABLE QVariantMap lockupRest() const;
  Q_INVOKABLE QVariantMap markGeometry(double size, const QVariantMap& pose) const;
  Q_INVOKABLE QVariantMap lockupLayout(double width, bool compact, const QVariantMap& pose) const;
  // "unlock" or "lookDown" at a percent of its 6 s.
  Q_INVOKABLE QVariantMap moodPose(const QString& mood, double percent) const;
  Q_INVOKABLE QVariantMap welcomePose(double percent) const;
  // {pose, markOpacity, markScale} of the full (3.3 s) or short (1.5 s) intro.
  Q_INVOKABLE QVariantMap introFrame(bool full, double percent) const;
};

}  // namespace ui

namespace ui {

// One lockup's motion: its start, its idle schedule and the pose of the
// current motion at a moment. QML asks for a pose at each tick of its clock
// and redraws only when the pose moved.
class BrandLockupMotionState : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(BrandLockupMotion)
  // "none", "idle", "welcomeIntro", "unlock" or "lookDown".
  Q_PROPERTY(QString motion READ motion WRITE setMotion NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
  Q_PROPERTY(bool animates READ animates NOTIFY changed)

 public:
  explicit BrandLockupMotionState(QObject* parent = nullptr);
  QString motion() const { return motionName_; }
  void setMotion(const QString& name);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on);
  bool animates() const;

  // The pose now, or `seconds` after the start when given (gallery shots).
  Q_INVOKABLE QVariantMap pose();
  Q_INVOKABLE QVariantMap poseAfter(double seconds);
  // The pose now where it differs from the one this last gave; otherwise
  // nothing (undefined), so that a lockup at rest between two blinks draws
  // no frame.
  Q_INVOKABLE QVariant changedPose();
  Q_INVOKABLE void restart();

 Q_SIGNALS:
  void changed();

 private:
  presentation::BrandLockupMotion motion_;
  QString motionName_ = QStringLiteral("none");
  bool reduceMotion_ = false;
  double start_ = 0;  // monotonic seconds
  presentation::BrandIdleSchedule schedule_;
  std::optional<presentation::BrandLockupPose> given_;
};

}  // namespace ui
