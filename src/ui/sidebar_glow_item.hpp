#pragma once
// The sidebar's drifting purple light, and whether any window of the
// application shows, which is what lets it move. X11 tells no occlusion, so
// a window counts as showing while it is mapped, not minimised and exposed.
#include <QObject>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class ApplicationVisibility : public QObject {
  Q_OBJECT
 public:
  // The process's one watcher, made on first use on the GUI thread.
  static ApplicationVisibility& instance();
  bool visible() const { return visible_; }
  void recompute();

 Q_SIGNALS:
  void visibleChanged(bool visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ApplicationVisibility();
  bool visible_ = false;
  bool queued_ = false;
};

class SidebarGlowItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(SidebarGlowStage)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
  // Seconds since the Unix epoch to draw; below 0 the wall clock.
  Q_PROPERTY(double manualTime READ manualTime WRITE setManualTime NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(double frames READ frames NOTIFY changed)

 public:
  explicit SidebarGlowItem(QQuickItem* parent = nullptr);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  double manualTime() const { return manualTime_; }
  void setManualTime(double t);
  bool running() const;
  double frames() const { return frames_; }

  Q_INVOKABLE void tick();
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 private:
  bool reduceMotion_ = false;
  double manualTime_ = -1;
  bool applicationVisible_ = false;
  double frames_ = 0;
};

}  // namespace ui
