#pragma once
// The QML face of the pairing screens and the confirmation dialogs: the
// overlay the state adapter published, read at the screen's one-second
// tick, and the owner's answers handed back to the adapter. GUI thread only.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "app/state_adapter.hpp"
#include "platform/clock.hpp"

namespace ui {

class PairingOverlayState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the host")
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
  Q_PROPERTY(QString requestText READ requestText NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY changed)
  Q_PROPERTY(QString countdown READ countdown NOTIFY changed)
  Q_PROPERTY(bool expired READ expired NOTIFY changed)
  Q_PROPERTY(QString qr READ qr NOTIFY changed)
  Q_PROPERTY(bool showsQR READ showsQR NOTIFY changed)
  Q_PROPERTY(QString qrLabel READ qrLabel NOTIFY changed)
  Q_PROPERTY(double qrOpacity READ qrOpacity NOTIFY changed)
  Q_PROPERTY(double codeOpacity READ codeOpacity NOTIFY changed)
  Q_PROPERTY(bool outcomePaired READ outcomePaired NOTIFY changed)
  Q_PROPERTY(QString outcomeTitle READ outcomeTitle NOTIFY changed)
  Q_PROPERTY(QString outcomeBody READ outcomeBody NOTIFY changed)
  Q_PROPERTY(QString outcomeStatus READ outcomeStatus NOTIFY changed)
  Q_PROPERTY(bool retryWaiting READ retryWaiting NOTIFY changed)
  Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY changed)
  Q_PROPERTY(QString dialogBody READ dialogBody NOTIFY changed)
  Q_PROPERTY(QString dialogConfirm READ dialogConfirm NOTIFY changed)
  Q_PROPERTY(QString dialogError READ dialogError NOTIFY changed)

 public:
  using Time = platform::ContinuousClock::time_point;
  // The code's countdown reads `clock`'s continuous time.
  explicit PairingOverlayState(const platform::Clock& clock, QObject* parent = nullptr);

  void setOverlay(std::shared_ptr<const app::MacOverlay> overlay);
  // Re-reads the clock, as each one-second tick does.
  void tick();
  // The owner's answers; none where no adapter exists.
  app::StateAdapter* adapter = nullptr;
  // Told the name of every answer, before it reaches the adapter.
  std::function<void(const QString&)> onAction;

  QString kind() const { return kind_; }
  QString deviceName() const;
  QString requestText() const;
  QString code() const;
  QString codeLabel() const;
  QString countdown() const;
  bool expired() const;
  QString qr() const;
  bool showsQR() const;
  QString qrLabel() const;
  double qrOpacity() const;
  double codeOpacity() const;
  bool outcomePaired() const;
  QString outcomeTitle() const;
  QString outcomeBody() const;
  QString outcomeStatus() const;
  bool retryWaiting() const;
  QString dialogTitle() const;
  QString dialogBody() const;
  QString dialogConfirm() const;
  QString dialogError() const;

  Q_INVOKABLE void accept();
  Q_INVOKABLE void decline();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void cancelCode();
  Q_INVOKABLE void tryAgain();
  Q_INVOKABLE void done();
  Q_INVOKABLE void cancelDialog();
  Q_INVOKABLE void confirmDialog();

 Q_SIGNALS:
  void changed();

 private:
  Time now() const;
  bool act(const QString& name);

  std::shared_ptr<const app::MacOverlay> overlay_;
  const platform::Clock& clock_;
  QString kind_;
  QTimer ticker_;
};

}  // namespace ui
