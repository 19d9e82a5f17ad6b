#include "ui/low_power_state.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace ui {

namespace {

// The process's value and word of its changes, on the GUI thread.
class ProcessLowPower : public QObject {
  Q_OBJECT
 public:
  static ProcessLowPower& instance() {
    static auto* hub = new ProcessLowPower;
    return *hub;
  }
  bool value = false;
  void set(bool on) {
    if (on == value) return;
    value = on;
    Q_EMIT changed(on);
  }

 Q_SIGNALS:
  void changed(bool on);
};

}  // namespace

LowPowerState::LowPowerState(QObject* parent) : QObject(parent), active_(ProcessLowPower::instance().value) {
  connect(&ProcessLowPower::instance(), &ProcessLowPower::changed, this, &LowPowerState::setActive);
}

void LowPowerState::setActive(bool on) {
  if (on == active_) return;
  active_ = on;
  Q_EMIT activeChanged();
}

void LowPowerState::setProcessLowPower(bool on) { ProcessLowPower::instance().set(on); }

app::ScopedToken LowPowerState::follow(app::LowPowerMode& mode) {
  auto token = mode.observe([](bool on) {
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [on] { setProcessLowPower(on); }, Qt::QueuedConnection);
  });
  // A change between the subscription and this read arrives once more; harmless.
  setProcessLowPower(mode.isOn());
  return token;
}

}  // namespace ui

#include "low_power_state.moc"
