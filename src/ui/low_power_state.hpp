#pragma once
// The machine's low power mode on the GUI thread, as every view reads it:
// each engine's `LowPower` starts from the process's value and follows it.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/low_power_mode.hpp"

namespace ui {

class LowPowerState : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LowPower)
  QML_SINGLETON
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

 public:
  explicit LowPowerState(QObject* parent = nullptr);
  bool active() const { return active_; }
  // This engine's value only (fixtures).
  void setActive(bool on);

  // GUI thread: the process's value; every engine's follows.
  static void setProcessLowPower(bool on);
  // GUI thread: the process's value follows `mode` until the token goes,
  // which must happen before `mode` ends.
  [[nodiscard]] static app::ScopedToken follow(app::LowPowerMode& mode);

 Q_SIGNALS:
  void activeChanged();

 private:
  bool active_;
};

}  // namespace ui
