#pragma once
// Carries the state adapter's snapshots from the host thread to the window.
// A burst of sessions publishes many snapshots within one frame; the window
// takes at most one a frame, always the latest, so a host busy with phones
// does not spend itself drawing states nobody could see. While decoration
// moves, a snapshot lands in the decoration's next frame, not one of its own.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/state_adapter.hpp"

namespace ui {

class SnapshotPacer : public QObject {
  Q_OBJECT
 public:
  using Snapshot = std::shared_ptr<const app::MacSnapshot>;
  using Frame = std::function<std::chrono::milliseconds()>;
  // Runs an action with the next frame something else draws anyway, and
  // says so; false: nothing is drawing.
  using Align = std::function<bool(std::function<void()>)>;
  // `deliver` runs on this object's thread with the latest snapshot: with
  // the next frame `align` offers, else no sooner than `frame()` after the
  // one before.
  SnapshotPacer(std::function<void(Snapshot)> deliver, Frame frame, Align align = {}, QObject* parent = nullptr);

  // Any thread. Replaces a snapshot still waiting; the first of a burst
  // arranges the one delivery.
  void publish(Snapshot snapshot);

  // Snapshots that keep coming (phones connecting and leaving many times a
  // second) would keep the window animating from one state to the next
  // without end. Once two deliveries came within `interval` of each other,
  // and for as long as snapshots keep coming within `interval` of the last
  // delivery, the next waits until `interval` after it. None: only frames.
  void settleBursts(std::chrono::milliseconds interval) { settle_ = interval; }

 private:
  void arm();
  void armFrame();
  void timedOut();
  void deliver();

  std::function<void(Snapshot)> deliver_;
  Frame frame_;
  Align align_;
  bool aligned_ = false;
  QTimer timer_;
  std::chrono::milliseconds settle_{0};
  bool bursting_ = false;
  bool holding_ = false;
  int delivered_ = 0;
  std::chrono::steady_clock::time_point previous_{};
  std::chrono::steady_clock::time_point last_{};
  std::mutex lock_;
  Snapshot latest_;
  bool waiting_ = false;
};

// The window's frame for what the host publishes: the primary screen's (60
// a second's where the screen does not say); on a software rasteriser, where
// each frame of the window costs tens of milliseconds of processor time,
// the slower frame of continuous decoration.
std::chrono::milliseconds snapshotFrame();

}  // namespace ui
