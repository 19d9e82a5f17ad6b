#pragma once
// Drives one sea's shader time: ticks of the process's shared decoration
// clock at the sea's frame rate while it animates and the application shows
// a window, so that a sea and the other decoration moving beside it draw in
// one frame of the window; one value when still, none while paused. The
// clock itself keeps running while paused, so a resumed sea jumps ahead by
// the paused time.
#include <QElapsedTimer>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "presentation/sea.hpp"
#include "ui/decoration_ticker.hpp"

namespace ui {

class SeaClock : public QObject, public DecorationClient {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY paramsChanged)
  Q_PROPERTY(bool still READ still WRITE setStill NOTIFY paramsChanged)
  Q_PROPERTY(double stillTime READ stillTime WRITE setStillTime NOTIFY paramsChanged)
  Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY paramsChanged)
  Q_PROPERTY(bool lowPower READ lowPower WRITE setLowPower NOTIFY paramsChanged)
  Q_PROPERTY(double time READ time NOTIFY timeChanged)
  Q_PROPERTY(double frameRate READ frameRate NOTIFY paramsChanged)
  Q_PROPERTY(double ticks READ ticks NOTIFY timeChanged)
  Q_PROPERTY(int octaves READ octaves CONSTANT)
  // The window turned out to be drawn by a software rasteriser.
  Q_PROPERTY(bool softwareRendering READ softwareRendering NOTIFY paramsChanged)

 public:
  explicit SeaClock(QObject* parent = nullptr);
  ~SeaClock() override;
  double speed() const { return params_.speed; }
  void setSpeed(double v);
  bool still() const { return params_.still; }
  void setStill(bool v);
  double stillTime() const { return params_.stillTime; }
  void setStillTime(double v);
  bool paused() const { return params_.paused; }
  void setPaused(bool v);
  bool lowPower() const { return params_.lowPower; }
  void setLowPower(bool v);
  double time() const { return time_; }
  // The rate in force: 0 while still, paused or with no window showing.
  double frameRate() const;
  double ticks() const { return ticks_; }
  int octaves() const { return presentation::seaOctaveCount(); }
  bool softwareRendering() const { return DecorationTicker::softwareRendering(); }

  double interval() const override;
  void offer(qint64 nowNs) override;

 Q_SIGNALS:
  void paramsChanged();
  void timeChanged();

 private:
  void reconfigure();
  void tick();

  presentation::SeaParams params_;
  bool windowShows_ = false;
  QElapsedTimer since_;
  bool following_ = false;
  qint64 lastNs_ = -1;
  double time_ = 0;
  double ticks_ = 0;
};

}  // namespace ui
