#pragma once
// The sidebar's drifting purple light, and whether any window of the
// application shows, which is what lets it move. A window counts as showing
// while it is mapped, not minimised, exposed and not fully covered by other
// windows (the X server's visibility notices tell the last without a
// compositor).
#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "ui/time_source.hpp"

class QWindow;

namespace ui {

class ApplicationVisibility : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // The process's one watcher, made on first use on the GUI thread.
  static ApplicationVisibility& instance();
  bool visible() const { return visible_; }
  // Whether the X server last said `window` is fully covered by others.
  bool obscured(const QWindow* window) const;
  void recompute();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 Q_SIGNALS:
  void visibleChanged(bool visible);
  // Some window's own presence changed (shown, covered, uncovered).
  void presenceChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ApplicationVisibility();
  void followVisibility(QWindow* window);
  bool visible_ = false;
  bool queued_ = false;
  // X window id -> fully obscured; a window is in here once its visibility
  // notices were asked for.
  QHash<quintptr, bool> obscured_;
};

class SidebarGlowItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(SidebarGlowStage)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
  // A sheet, a layer or a full-window screen lies over the sidebar.
  Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY changed)
  // Where it reads the wall time; none: the shared source.
  Q_PROPERTY(ui::TimeSource* timeSource READ timeSource WRITE setTimeSource NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(double frames READ frames NOTIFY changed)

 public:
  explicit SidebarGlowItem(QQuickItem* parent = nullptr);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  bool covered() const { return covered_; }
  void setCovered(bool covered);
  TimeSource* timeSource() const { return source_.get(); }
  void setTimeSource(TimeSource* source);
  bool running() const;
  double frames() const { return frames_; }

  Q_INVOKABLE void tick();
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  bool reduceMotion_ = false;
  bool covered_ = false;
  OwnTimeSource source_;
  bool applicationVisible_ = false;
  double frames_ = 0;
};

}  // namespace ui
