#pragma once
// Carries a QML item's click signal to a C++ callback.
#include <QObject>

#include <functional>

namespace ui {

class ClickRelay final : public QObject {
  Q_OBJECT
 public:
  std::function<void()> activated;
 public Q_SLOTS:
  void run() {
    if (activated) activated();
  }
};

}  // namespace ui
