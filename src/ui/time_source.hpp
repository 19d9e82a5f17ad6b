#pragma once
// What the items QML makes read as now. Every source reads the one clock the
// window application shares for the process, unless it is still: then each
// item that reads it stands as it would `still` seconds into its own motion
// (the lane's and the intro's from their start, the glow's from the Unix
// epoch, the gradient's from 2001). The gallery and tests give an item a
// still source of its own; an item given none reads the shared one. GUI
// thread only.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "platform/clock.hpp"

namespace ui {

class TimeSource : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // Seconds; below 0 the clock runs.
  Q_PROPERTY(double still READ still WRITE setStill NOTIFY changed)

 public:
  explicit TimeSource(QObject* parent = nullptr);

  // The source of every item given none; it runs.
  static const TimeSource& shared();
  // From now on every source reads `clock`; none: the system's again.
  static void shareClock(const platform::Clock* clock);

  double still() const { return still_; }
  void setStill(double seconds);
  bool isStill() const { return still_ >= 0; }

  // Each clock in seconds, or the still time.
  double wallSeconds() const;
  double uptimeSeconds() const;
  double continuousSeconds() const;
  // Seconds since 2001-01-01, or the still time.
  double referenceSeconds() const;

 Q_SIGNALS:
  void changed();

 private:
  double still_ = -1;
};

// While it lives, every source reads `clock`, which outlives it.
class ClockShare {
 public:
  explicit ClockShare(const platform::Clock& clock) { TimeSource::shareClock(&clock); }
  ~ClockShare() { TimeSource::shareClock(nullptr); }
  ClockShare(const ClockShare&) = delete;
  ClockShare& operator=(const ClockShare&) = delete;
};

// An item's own source, if it was given one, and the watch on its still time.
class OwnTimeSource {
 public:
  TimeSource* get() const { return source_; }
  // The source the item reads: its own, else the shared one.
  const TimeSource& read() const { return source_ ? *source_ : TimeSource::shared(); }
  // Takes `source`, calling `changed` whenever its still time changes; false
  // when it already was the item's.
  template <typename F>
  bool set(TimeSource* source, QObject* owner, F changed) {
    if (source == source_) return false;
    QObject::disconnect(link_);
    source_ = source;
    if (source) link_ = QObject::connect(source, &TimeSource::changed, owner, std::move(changed));
    return true;
  }

 private:
  QPointer<TimeSource> source_;
  QMetaObject::Connection link_;
};

}  // namespace ui
