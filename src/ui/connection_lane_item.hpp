#pragma once
// The connection lane drawn for one instant: the track, the travelling
// highlight and the fin, at the lane's size and scale. The QML wrapper calls
// tick() on each display frame while `animating` is true.
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "presentation/connection_lane.hpp"
#include "ui/time_source.hpp"

namespace ui {

class ConnectionLaneItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(ConnectionLaneStage)
  Q_PROPERTY(QString size READ size WRITE setSize NOTIFY changed)
  Q_PROPERTY(QString direction READ direction WRITE setDirection NOTIFY changed)
  Q_PROPERTY(double laneScale READ laneScale WRITE setLaneScale NOTIFY changed)
  Q_PROPERTY(bool connecting READ connecting WRITE setConnecting NOTIFY changed)
  Q_PROPERTY(bool flourishOnAppear READ flourishOnAppear WRITE setFlourishOnAppear NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
  // Where it reads the time since it appeared; none: the shared source.
  Q_PROPERTY(ui::TimeSource* timeSource READ timeSource WRITE setTimeSource NOTIFY changed)
  Q_PROPERTY(bool animating READ animating NOTIFY changed)
  Q_PROPERTY(double frames READ frames NOTIFY changed)

 public:
  explicit ConnectionLaneItem(QQuickItem* parent = nullptr);

  QString size() const;
  void setSize(const QString& size);
  QString direction() const;
  void setDirection(const QString& direction);
  double laneScale() const { return scale_; }
  void setLaneScale(double scale);
  bool connecting() const { return inputs_.connecting; }
  void setConnecting(bool connecting);
  bool flourishOnAppear() const { return inputs_.flourishOnAppear; }
  void setFlourishOnAppear(bool flourish);
  bool reduceMotion() const { return inputs_.reduceMotion; }
  void setReduceMotion(bool reduce);
  TimeSource* timeSource() const { return source_.get(); }
  void setTimeSource(TimeSource* source);
  bool animating() const { return animating_; }
  // How many frames were painted; tests read it to see a still lane stay still.
  double frames() const { return frames_; }

  Q_INVOKABLE void tick();
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 protected:
  void componentComplete() override;

 private:
  double now() const;
  void refresh();

  presentation::LaneInputs inputs_;
  presentation::LaneClock clock_;
  double scale_ = 1;
  OwnTimeSource source_;
  bool animating_ = false;
  bool appeared_ = false;
  double frames_ = 0;
};

}  // namespace ui
