#pragma once
// The QML face of the update views: the updater's published state turned
// into what the sidebar card, the Software Update group, the update sheets
// and the relaunch dialog show, and the owner's answers handed back by name.
// GUI thread only.
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "platform/clock.hpp"
#include "presentation/format/locale_format.hpp"
#include "updates/update_state.hpp"

namespace ui {

class UpdateViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the host")
  Q_PROPERTY(QVariantMap card READ card NOTIFY changed)
  Q_PROPERTY(QVariantMap group READ group NOTIFY changed)
  Q_PROPERTY(QString sheetKind READ sheetKind NOTIFY changed)
  Q_PROPERTY(QVariantMap sheet READ sheet NOTIFY changed)
  Q_PROPERTY(QVariantMap relaunch READ relaunch NOTIFY changed)

 public:
  // The last-checked line reads `clock`'s wall time and is written for
  // `locale`; a part left empty is the system's at each reading. The gallery
  // and tests hold them still.
  explicit UpdateViewState(const platform::Clock& clock, presentation::FormatLocale locale = {},
                           QObject* parent = nullptr);

  void setState(const updates::MacUpdateState& state);
  const updates::MacUpdateState& state() const { return state_; }

  QVariantMap card() const;
  QVariantMap group() const;
  QString sheetKind() const;
  QVariantMap sheet() const;
  QVariantMap relaunch() const;

  // The owner's answers: "check", "install", "notes", "cancel", "retry",
  // "relaunch" (asks the window for its relaunch question), "download",
  // "automaticOn", "automaticOff", "later", "installFromSheet", "wait",
  // "stopAndRelaunch" (both answer the question).
  Q_INVOKABLE void act(const QString& action);
  // The card bar's fill ({x, width}) at `seconds` past the reference date,
  // for the card's "moving" and "fraction".
  Q_INVOKABLE QVariantMap barFill(bool moving, double fraction, double barWidth, double seconds,
                                  bool reduceMotion) const;
  std::function<void(const QString&)> onAction;
  // The window's relaunch question asked (true) or answered (false).
  std::function<void(bool)> onRelaunchConfirm;

 Q_SIGNALS:
  void changed();

 private:
  updates::MacUpdateState state_;
  const platform::Clock& clock_;
  presentation::FormatLocale locale_;
};

}  // namespace ui
