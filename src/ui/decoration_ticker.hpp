#pragma once
// The clock continuous decoration draws by. Every ticker of the process
// shares one timer with the seas' clocks, so decorations that move together
// draw in one frame of the window rather than one each; a ticker ticks only
// while its owner wants it to, its window shows and is not fully covered,
// it is visible and nothing lies over it. On a software rasteriser it ticks at most
// `presentation::softwareDecorationRate` times a second, elsewhere at most
// once per display frame.
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <vector>

namespace ui {

// Says once that the process's scene turned out to be drawn by a software
// rasteriser, for clocks of their own that follow the decoration's rate.
class RenderingNotice : public QObject {
  Q_OBJECT
 public:
  static RenderingNotice& instance();
 Q_SIGNALS:
  void softwareRenderingFound();
};

// One moving decoration of the process on the shared clock: it says how
// often it wants to draw and is offered each of the clock's ticks.
class DecorationClient {
 public:
  // Seconds between two of its ticks.
  virtual double interval() const = 0;
  // The clock's: ticks when its interval has passed since the last tick.
  virtual void offer(qint64 nowNs) = 0;
  // Joins (true) or leaves (false) the process's one clock, which runs at
  // the shortest interval among its clients; a client leaves before it is
  // destroyed. GUI thread.
  static void follow(DecorationClient* client, bool moving);

 protected:
  ~DecorationClient() = default;
  // Whether a tick at `nowNs` is due after one at `lastNs` (below 0: none yet),
  // and if so takes it as the last.
  static bool takeTick(qint64& lastNs, qint64 nowNs, double interval);
};

class DecorationTicker : public QQuickItem, public DecorationClient {
  Q_OBJECT
  QML_ELEMENT
  // The owner's own rule lets it move (reduce motion off, no fixed time…).
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY changed)
  // A sheet, a layer or a full-window screen lies over it.
  Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY changed)
  // Frames a second at most; 0 for every display frame.
  Q_PROPERTY(double maxRate READ maxRate WRITE setMaxRate NOTIFY changed)
  Q_PROPERTY(bool moving READ moving NOTIFY changed)
  Q_PROPERTY(double ticks READ ticks NOTIFY ticked)

 public:
  explicit DecorationTicker(QQuickItem* parent = nullptr);
  ~DecorationTicker() override;
  bool running() const { return running_; }
  void setRunning(bool running);
  bool covered() const { return covered_; }
  void setCovered(bool covered);
  double maxRate() const { return maxRate_; }
  void setMaxRate(double rate);
  bool moving() const { return moving_; }
  double ticks() const { return ticks_; }

  // Seconds between two of its ticks, from its rate, its screen and the renderer.
  double interval() const override;
  void offer(qint64 nowNs) override;

  // Whether the process's scene is drawn by a software rasteriser, once a
  // window has drawn its first frame.
  static bool softwareRendering();
  // While the shared clock ticks, runs `action` once just before its next
  // tick, so that what it changes draws in the decoration's frame rather
  // than one of its own, and says so; false (and nothing runs) while the
  // clock is stopped. GUI thread.
  static bool atNextTick(std::function<void()> action);

 Q_SIGNALS:
  void changed();
  void ticked();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void reconsider();
  bool running_ = false;
  bool covered_ = false;
  double maxRate_ = 0;
  bool moving_ = false;
  double ticks_ = 0;
  qint64 lastNs_ = -1;
  QPointer<QQuickWindow> watched_;
};

}  // namespace ui
