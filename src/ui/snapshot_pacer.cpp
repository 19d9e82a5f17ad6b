/*
 * publish keeps the newest snapshot under lock_ and, when none is waiting, queues arm on the
 * object's own thread. arm either holds a burst back with the timer or goes on to armFrame, which
 * hands the delivery to align_ or times the rest of the frame. Both routes end in deliver, which
 * empties latest_ and clears waiting_ so that the next publish arms again.
 */
#include "ui/snapshot_pacer.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <utility>

#include "presentation/decoration.hpp"
#include "ui/decoration_ticker.hpp"

namespace ui {

SnapshotPacer::SnapshotPacer(std::function<void(Snapshot)> deliver, Frame frame, Align align, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), frame_(std::move(frame)), align_(std::move(align)) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &SnapshotPacer::timedOut);
}

void SnapshotPacer::publish(Snapshot snapshot) {
  if (!snapshot) return;
  {
    std::lock_guard guard(lock_);
    latest_ = std::move(snapshot);
    if (std::exchange(waiting_, true)) return;
  }
  QMetaObject::invokeMethod(this, &SnapshotPacer::arm, Qt::QueuedConnection);
}

void SnapshotPacer::arm() {
  if (timer_.isActive() || aligned_) return;
  if (settle_.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= settle_) bursting_ = false;
    const bool close = delivered_ >= 2 && last_ - previous_ < settle_;
    // With settle_ at 500 ms, deliveries at 0 and 300 ms and arm running at 400 ms, close is true
    // and the timer runs 400 ms, up to 800 ms.
    if ((bursting_ || close) && now - last_ < settle_) {
      bursting_ = true;
      holding_ = true;
      timer_.start(std::chrono::ceil<std::chrono::milliseconds>(last_ + settle_ - now));
      return;
    }
  }
  armFrame();
}

void SnapshotPacer::timedOut() {
  // The end of a settle wait still goes through armFrame, so a held snapshot also joins a frame.
  if (std::exchange(holding_, false)) armFrame();
  else deliver();
}

void SnapshotPacer::armFrame() {
  if (align_ && align_([self = QPointer(this)] {
        if (!self) return;
        self->aligned_ = false;
        self->deliver();
      })) {
    aligned_ = true;
    return;
  }
  const auto frame = frame_ ? frame_() : std::chrono::milliseconds(0);
  const auto since = std::chrono::steady_clock::now() - last_;
  const auto wait = since >= frame ? std::chrono::milliseconds(0)
                                   : std::chrono::ceil<std::chrono::milliseconds>(frame - since);
  timer_.start(wait);
}

void SnapshotPacer::deliver() {
  Snapshot snapshot;
  {
    // Taking latest_ and clearing waiting_ under one lock means a concurrent publish either
    // replaces this snapshot or arms another delivery. The lock is released before deliver_ runs,
    // so deliver_ may publish.
    std::lock_guard guard(lock_);
    snapshot = std::exchange(latest_, nullptr);
    waiting_ = false;
  }
  if (!snapshot) return;
  previous_ = std::exchange(last_, std::chrono::steady_clock::now());
  ++delivered_;
  if (deliver_) deliver_(std::move(snapshot));
}

std::chrono::milliseconds snapshotFrame() {
  const auto* screen = QGuiApplication::primaryScreen();
  const double seconds = presentation::decorationFrameInterval(0, screen ? screen->refreshRate() : 0,
                                                               DecorationTicker::softwareRendering());
  return std::chrono::milliseconds(std::lround(seconds * 1000));
}

}  // namespace ui
