#pragma once
// Keeps the keyboard inside a modal layer while it shows: the layer takes
// the focus when it appears, and Tab and Shift+Tab go round the layer's own
// controls instead of reaching the window beneath. The keys are taken on
// their way to the window, before the focused control would move the focus
// along the window's whole chain. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class MacFocusTrap : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The layer; the controls inside it are the ones Tab reaches.
  Q_PROPERTY(QQuickItem* scope READ scope WRITE setScope NOTIFY scopeChanged)
  // While the layer shows.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

 public:
  explicit MacFocusTrap(QObject* parent = nullptr);
  ~MacFocusTrap() override;

  QQuickItem* scope() const { return scope_; }
  void setScope(QQuickItem* scope);
  bool active() const { return active_; }
  void setActive(bool active);

  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void scopeChanged();
  void activeChanged();

 private:
  bool inside(const QQuickItem* item) const;
  // Takes the focus into the layer when it comes to show.
  void arm();

  QPointer<QQuickItem> scope_;
  bool active_ = false;
  bool filtering_ = false;
};

}  // namespace ui
