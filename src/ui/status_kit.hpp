#pragma once
// The status pill's indicator for each tone, for the QML kit.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace ui {

class StatusKit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  explicit StatusKit(QObject* parent = nullptr) : QObject(parent) {}
  // kind ("image", "icon", "lane"), name, colorToken, width, height,
  // iconSize and direction.
  Q_INVOKABLE QVariantMap indicator(const QString& tone) const;
};

}  // namespace ui
