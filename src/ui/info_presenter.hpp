#pragma once
// The window's one info-card presenter for QML: the open topic, the info
// icons that anchor the cards, the card's placement, and the filter on the
// whole application that takes Escape while a card is open. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>
#include <vector>

#include "presentation/info_popover.hpp"

namespace ui {

class InfoPresenter;

// Installed on the application while a card is open. It holds the
// presenter weakly: once the presenter is gone every event passes.
class EscapeMonitor : public QObject {
  Q_OBJECT
 public:
  explicit EscapeMonitor(InfoPresenter* presenter);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<InfoPresenter> presenter_;
};

class InfoPresenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per window, made by the window state")
  // The open topic's raw value; empty while no card is open.
  Q_PROPERTY(QString open READ open NOTIFY changed)
  // The motion of the last change, in milliseconds (0.18 s in, 0.12 s out).
  Q_PROPERTY(int motion READ motion NOTIFY changed)
  // Bumped whenever an anchor comes or goes.
  Q_PROPERTY(int anchorsVersion READ anchorsVersion NOTIFY anchorsChanged)

 public:
  explicit InfoPresenter(QObject* parent = nullptr);
  ~InfoPresenter() override;

  QString open() const;
  int motion() const { return motion_; }
  int anchorsVersion() const { return anchorsVersion_; }
  bool monitorInstalled() const { return core_.monitorInstalled(); }
  // The key monitor's question; true swallows the event.
  bool escapePressed() {
    filtering_ = true;
    const bool swallowed = core_.keyDown(true);
    filtering_ = false;
    return swallowed;
  }
  EscapeMonitor* monitor() const { return monitor_.get(); }

  Q_INVOKABLE void toggle(const QString& topic);
  Q_INVOKABLE void show(const QString& topic);
  Q_INVOKABLE void close();
  Q_INVOKABLE QString title(const QString& topic) const;
  Q_INVOKABLE QString body(const QString& topic) const;
  Q_INVOKABLE QString buttonLabel(const QString& topic) const;
  // Info icons publish their bounds; of two with one topic the later wins.
  Q_INVOKABLE void registerAnchor(const QString& topic, QQuickItem* icon);
  Q_INVOKABLE void unregisterAnchor(const QString& topic, QQuickItem* icon);
  // The icon of the open topic, null when none is on screen.
  Q_INVOKABLE QQuickItem* anchorFor(const QString& topic) const;
  // {x, y, caretX, caretOnTop, originX, originY} for an anchor rectangle.
  Q_INVOKABLE QVariantMap placement(const QRectF& anchor, double width, double height, double cardHeight) const;

 Q_SIGNALS:
  void changed();
  void anchorsChanged();

 private:
  presentation::InfoPresenter core_;
  std::unique_ptr<EscapeMonitor> monitor_;
  std::map<presentation::InfoTopic, std::vector<QPointer<QQuickItem>>> anchors_;
  int motion_ = 0;
  int anchorsVersion_ = 0;
  bool filtering_ = false;
};

}  // namespace ui
